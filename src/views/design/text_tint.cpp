/*
 * Turns a tint into a concrete colour for one widget, from either the label colours or the skin
 * palette, and applies the opacity last.
 */
#include "views/design/text_tint.h"

#include "views/design/skin_scope.h"

namespace aurelin {

QColor TextTint::resolve(const QWidget* widget) const
{
    QColor colour;
    if (isLevel_) {
        const LabelColors labels = labelColors(widget);
        switch (level_) {
        case Level::primary:
            colour = labels.primary;
            break;
        case Level::secondary:
            colour = labels.secondary;
            break;
        case Level::tertiary:
            colour = labels.tertiary;
            break;
        case Level::quaternary:
            colour = labels.quaternary;
            break;
        }
    } else {
        colour = colour_.resolve(designPalette(widget));
    }
    // Opacities have already been multiplied together: atOpacity(0.5) applied twice arrives here
    // as 0.25.
    return withOpacity(colour, opacity_);
}

} // namespace aurelin
