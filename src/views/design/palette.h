#pragma once

#include "records/skin.h"

#include <QColor>

namespace aurelin {

// Light or dark: which half of a skin's colour pairs is drawn.
enum class Appearance { light, dark };

// The thirteen colours a skin draws with, resolved for one appearance. `night` has the same
// values in both appearances.
struct Palette {
    QColor ground;     // the window's base
    QColor surface;    // a layer above ground
    QColor raised;     // a layer above surface
    QColor fill;       // neutral fill a step away from surface
    QColor hairline;   // separators and borders
    QColor accent;     // the skin's tint
    QColor onAccent;   // content drawn on accent
    QColor accentSoft; // a wash of the accent for tinted backgrounds
    QColor inverse;    // strongly contrasting surface
    QColor onInverse;  // content drawn on inverse
    QColor positive;
    QColor warning;
    QColor negative;

    [[nodiscard]] static Palette of(Skin skin, Appearance appearance);
};

// The appearance a skin is drawn in: `night` is dark whatever the system shows.
[[nodiscard]] Appearance effectiveAppearance(Skin skin, Appearance system);

} // namespace aurelin
