#pragma once

#include "views/design/palette.h"

#include <QColor>

class QWidget;

namespace aurelin {

// The text colour of the appearance (black in light, white in dark) at the four label levels,
// and the fixed red and orange of the desktop.
struct LabelColors {
    QColor primary;
    QColor secondary;
    QColor tertiary;
    QColor quaternary;
    QColor red;
    QColor orange;

    [[nodiscard]] static LabelColors of(Appearance appearance);
};

// LabelColors of the widget's appearance (skin_scope.h).
[[nodiscard]] LabelColors labelColors(const QWidget* widget);

// colour with its alpha multiplied by opacity.
[[nodiscard]] QColor withOpacity(QColor colour, double opacity);

} // namespace aurelin
