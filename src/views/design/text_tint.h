#pragma once

#include "views/design/label_colors.h"
#include "views/design/theme_color.h"

#include <QColor>

class QWidget;

namespace aurelin {

// The colour a text is drawn in: a label level of the appearance (secondary, tertiary, ...), a
// role of the skin's palette or a fixed colour, at an opacity. Resolved each time the text is
// drawn, so it follows skin and appearance changes.
class TextTint {
public:
    enum class Level { primary, secondary, tertiary, quaternary };

    // Implicit on purpose: a level, a palette role or a colour reads as a tint.
    TextTint(Level level) // NOLINT(google-explicit-constructor)
        : level_(level), isLevel_(true)
    {
    }
    TextTint(ThemeColor colour) // NOLINT(google-explicit-constructor)
        : colour_(colour)
    {
    }
    TextTint(ThemeColor::Role role) // NOLINT(google-explicit-constructor)
        : colour_(role)
    {
    }
    TextTint(const QColor& fixed) // NOLINT(google-explicit-constructor)
        : colour_(fixed)
    {
    }

    // This tint with its alpha multiplied by opacity.
    [[nodiscard]] TextTint atOpacity(double opacity) const
    {
        TextTint copy = *this;
        copy.opacity_ *= opacity;
        return copy;
    }

    [[nodiscard]] QColor resolve(const QWidget* widget) const;

private:
    Level level_ = Level::primary;
    bool isLevel_ = false;
    ThemeColor colour_ = QColor();
    double opacity_ = 1.0;
};

} // namespace aurelin
