/*
 * Maps a skin's colours onto Qt's palette roles and puts the result on a window. The apply step
 * first settles which appearance is in effect, then records skin and appearance as the window's
 * scope, and last sets the palette built from the same pair, so custom-painted and standard
 * widgets agree.
 */
#include "views/design/window_painter.h"

#include "views/design/label_colors.h"
#include "views/design/skin_scope.h"

#include <QWidget>

namespace aurelin {

QPalette WindowPainter::windowPalette(Skin skin, Appearance appearance)
{
    const Palette colours = Palette::of(skin, appearance);
    const LabelColors labels = LabelColors::of(appearance);
    QPalette palette;
    // QPalette keeps separate colours for each group, so all three are filled. Active and Inactive
    // come out equal, which keeps a window from changing colour when it loses focus; Disabled
    // differs only in its text roles.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool disabled = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, colours.ground);
        palette.setColor(group, QPalette::Base, colours.surface);
        palette.setColor(group, QPalette::AlternateBase, colours.fill);
        palette.setColor(group, QPalette::Button, colours.raised);
        palette.setColor(group, QPalette::Light, colours.raised);
        palette.setColor(group, QPalette::Midlight, colours.surface);
        palette.setColor(group, QPalette::Mid, colours.hairline);
        palette.setColor(group, QPalette::Dark, colours.hairline);
        palette.setColor(group, QPalette::Shadow, colours.hairline);
        palette.setColor(group, QPalette::Highlight, colours.accent);
        palette.setColor(group, QPalette::Link, colours.accent);
        palette.setColor(group, QPalette::LinkVisited, colours.accent);
        palette.setColor(group, QPalette::HighlightedText, colours.onAccent);
        palette.setColor(group, QPalette::ToolTipBase, colours.inverse);
        palette.setColor(group, QPalette::ToolTipText, colours.onInverse);
        // Disabled text drops to the tertiary label colour, while the backgrounds stay as they
        // are.
        palette.setColor(group, QPalette::WindowText, disabled ? labels.tertiary : labels.primary);
        palette.setColor(group, QPalette::Text, disabled ? labels.tertiary : labels.primary);
        palette.setColor(group, QPalette::ButtonText, disabled ? labels.tertiary : labels.primary);
        palette.setColor(group, QPalette::BrightText, colours.onAccent);
        palette.setColor(group, QPalette::PlaceholderText, labels.tertiary);
    }
    return palette;
}

void WindowPainter::apply(QWidget* window, Skin skin, Appearance system)
{
    // A null window is ignored.
    if (window == nullptr) {
        return;
    }
    const Appearance appearance = effectiveAppearance(skin, system);
    // The scope first: the palette change below repaints the custom widgets, which read it.
    setSkinScope(window, skin, appearance);
    // The fill uses the Window role, which windowPalette sets to the skin's ground.
    window->setAutoFillBackground(true);
    window->setPalette(windowPalette(skin, appearance));
}

} // namespace aurelin
