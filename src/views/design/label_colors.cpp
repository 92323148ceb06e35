/*
 * Derives the label levels of an appearance from one text colour at falling opacities, and offers
 * helpers to look up, set and fade colours on widgets.
 */
#include "views/design/label_colors.h"

#include "views/design/skin_scope.h"

#include <QWidget>

namespace aurelin {

LabelColors LabelColors::of(Appearance appearance)
{
    const bool dark = appearance == Appearance::dark;
    const QColor text = dark ? QColor(Qt::white) : QColor(Qt::black);
    return LabelColors{withOpacity(text, 0.85),
                       withOpacity(text, dark ? 0.55 : 0.50),
                       withOpacity(text, dark ? 0.25 : 0.26),
                       withOpacity(text, 0.10),
                       QColor::fromRgb(dark ? 0xFF453A : 0xFF3B30),
                       QColor::fromRgb(dark ? 0xFF9F0A : 0xFF9500),
                       QColor::fromRgb(dark ? 0x30D158 : 0x34C759)};
}

LabelColors labelColors(const QWidget* widget)
{
    return LabelColors::of(appearanceOf(widget));
}

void setRoleColor(QWidget& widget, QPalette::ColorRole role, const QColor& colour)
{
    // Changes a copy and sets it back, so the widget's other roles keep their colours.
    QPalette palette = widget.palette();
    palette.setColor(role, colour);
    widget.setPalette(palette);
}

QColor withOpacity(QColor colour, double opacity)
{
    // Multiplies instead of replacing, so a translucent colour stays so: alpha 0.5 at opacity 0.4
    // becomes 0.2.
    colour.setAlphaF(float(colour.alphaF() * opacity));
    return colour;
}

} // namespace aurelin
