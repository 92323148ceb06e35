#pragma once

#include "records/skin.h"
#include "views/design/palette.h"

#include <QPalette>

class QWidget;

namespace aurelin {

// Styles a top-level window for a skin: it becomes the skin scope of everything inside, its
// background is the skin's ground, and a QPalette built from the skin's colours is set on it so
// that standard widgets follow the skin. `night` always resolves dark, so even standard
// controls draw dark while the desktop is light. The window manager draws the frame and title
// bar; they keep the desktop's look.
class WindowPainter {
public:
    WindowPainter() = delete;

    // system: the desktop's appearance; the window is drawn in effectiveAppearance(skin, system).
    static void apply(QWidget* window, Skin skin, Appearance system);

    // The QPalette a window of skin in appearance gets.
    [[nodiscard]] static QPalette windowPalette(Skin skin, Appearance appearance);
};

} // namespace aurelin
