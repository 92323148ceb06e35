#pragma once

#include "views/design/palette.h"

#include <QColor>

namespace aurelin {

// A colour a caller hands to a view: a role of the skin's palette, resolved each time the view
// draws (so it follows skin and appearance changes), or a fixed colour.
class ThemeColor {
public:
    using Role = QColor Palette::*;

    // Implicit on purpose: ThemeColor(&Palette::accent) and ThemeColor(QColor(...)) read as colours.
    ThemeColor(Role role) // NOLINT(google-explicit-constructor)
        : role_(role)
    {
    }
    ThemeColor(const QColor& fixed) // NOLINT(google-explicit-constructor)
        : fixed_(fixed)
    {
    }

    [[nodiscard]] QColor resolve(const Palette& palette) const { return role_ ? palette.*role_ : fixed_; }
    // Whether this is the palette's role, or a fixed colour of the same value as it.
    [[nodiscard]] bool is(Role role, const Palette& palette) const
    {
        return role_ ? role_ == role : fixed_ == palette.*role;
    }

private:
    Role role_ = nullptr;
    QColor fixed_;
};

} // namespace aurelin
