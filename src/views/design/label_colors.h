#pragma once

#include "views/design/palette.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace aurelin {

// The text colour of the appearance (black in light, white in dark) at the four label levels,
// and the fixed red, orange and green of the desktop.
struct LabelColors {
    QColor primary;
    QColor secondary;
    QColor tertiary;
    QColor quaternary;
    QColor red;
    QColor orange;
    QColor green;

    [[nodiscard]] static LabelColors of(Appearance appearance);
};

// LabelColors of the widget's appearance (skin_scope.h).
[[nodiscard]] LabelColors labelColors(const QWidget* widget);

// Sets one colour role of widget's own palette (a label's text colour, a field's placeholder).
void setRoleColor(QWidget& widget, QPalette::ColorRole role, const QColor& colour);

// colour with its alpha multiplied by opacity.
[[nodiscard]] QColor withOpacity(QColor colour, double opacity);

} // namespace aurelin
