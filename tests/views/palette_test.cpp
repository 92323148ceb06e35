/*
 * Checks the colours of each skin against a hand-typed table, then how widgets find their skin and
 * how window palettes and label colours follow from it. The table test compares by index, so
 * skinTable, fieldsOf and the list of field names must keep one order. The widget tests set a skin
 * through setSkinScope or WindowPainter::apply and read it back with skinOf, appearanceOf and
 * designPalette, or from the window's QPalette. Most colours are compared through rgbOf, which
 * ignores alpha, so opacity has checks of its own.
 */
#include "views/design/label_colors.h"
#include "views/design/palette.h"
#include "views/design/skin_scope.h"
#include "views/design/window_painter.h"

#include <QWidget>

#include <gtest/gtest.h>

#include <array>

using namespace aurelin;

namespace {

// The thirteen fields in order, as light/dark pairs typed from the skin table.
struct SkinRow {
    Skin skin;
    // The outer index is the field, in the order of fieldsOf; the inner index is 0 for light and 1
    // for dark.
    std::array<std::array<unsigned, 2>, 13> colours;
};

// In the night rows both values of a pair are equal, because that skin looks the same in either
// appearance.
const SkinRow skinTable[] = {
    {Skin::indigo,
     {{{0xEEF1F6, 0x0F1218}, {0xF8FAFC, 0x181C24}, {0xFFFFFF, 0x1F242E}, {0xE3E8F0, 0x252B36},
       {0xD5DCE7, 0x2E3542}, {0x2F5D9E, 0x7BA6E8}, {0xFFFFFF, 0x0F1218}, {0xE2EAF7, 0x1B2A44},
       {0x1B2430, 0xE9ECF1}, {0xFFFFFF, 0x111419}, {0x2C7A5B, 0x5FC49B}, {0xB06A16, 0xE0A85A},
       {0xB33A2F, 0xF08072}}}},
    {Skin::vermilion,
     {{{0xF3EDE4, 0x14110D}, {0xFAF6EF, 0x1D1915}, {0xFFFDF9, 0x25201B}, {0xEAE1D3, 0x2C2620},
       {0xDCD1BE, 0x363028}, {0xBF3F27, 0xF07A5E}, {0xFFFFFF, 0x14110D}, {0xF7E4DD, 0x38201A},
       {0x241E18, 0xEDE6DC}, {0xFAF6EF, 0x14110D}, {0x4A7A3C, 0x8FC47A}, {0xA9701A, 0xE3AE5A},
       {0xA33224, 0xEF7B68}}}},
    {Skin::pine,
     {{{0xEBF0EC, 0x0D1211}, {0xF6FAF7, 0x161D1A}, {0xFFFFFF, 0x1D2522}, {0xDDE7E0, 0x232C28},
       {0xCEDBD3, 0x2C3733}, {0x1F6E5B, 0x63C2A5}, {0xFFFFFF, 0x0D1211}, {0xDCEDE5, 0x14312A},
       {0x16211D, 0xDCEAE3}, {0xF6FAF7, 0x0D1211}, {0x2C7A5B, 0x63C2A5}, {0x9C6B1A, 0xDCA854},
       {0xA83E33, 0xEC7E6E}}}},
    {Skin::night,
     {{{0x0B0E13, 0x0B0E13}, {0x141924, 0x141924}, {0x1B2130, 0x1B2130}, {0x212938, 0x212938},
       {0x2A3345, 0x2A3345}, {0x4FC3D9, 0x4FC3D9}, {0x0B0E13, 0x0B0E13}, {0x11303A, 0x11303A},
       {0xE9ECF1, 0xE9ECF1}, {0x0B0E13, 0x0B0E13}, {0x54C8A0, 0x54C8A0}, {0xD9A758, 0xD9A758},
       {0xEB7A6C, 0xEB7A6C}}}},
};

// Lines the fields up with the columns of skinTable. A new field has to be added here, in every
// table row and in the names of the first test, and the count 13 raised in each place.
std::array<QColor, 13> fieldsOf(const Palette& p)
{
    return {p.ground, p.surface, p.raised, p.fill, p.hairline, p.accent, p.onAccent,
            p.accentSoft, p.inverse, p.onInverse, p.positive, p.warning, p.negative};
}

unsigned rgbOf(const QColor& colour)
{
    // QColor::rgb() sets the top byte to 0xFF, so 0xFFEEF1F6 has to be masked to 0xEEF1F6 before
    // it can equal a table value.
    return unsigned(colour.rgb()) & 0xFFFFFFu;
}

} // namespace

TEST(PaletteTest, EveryFieldOfEverySkinInBothAppearances)
{
    const char* names[] = {"ground", "surface", "raised", "fill", "hairline", "accent", "onAccent",
                           "accentSoft", "inverse", "onInverse", "positive", "warning", "negative"};
    for (const SkinRow& row : skinTable) {
        const auto light = fieldsOf(Palette::of(row.skin, Appearance::light));
        const auto dark = fieldsOf(Palette::of(row.skin, Appearance::dark));
        for (std::size_t i = 0; i < 13; ++i) {
            // The trace names skin and field but not the appearance; the failing expectation below
            // tells light from dark.
            SCOPED_TRACE(QStringLiteral("%1.%2").arg(toRaw(row.skin), QLatin1String(names[i])).toStdString());
            EXPECT_EQ(rgbOf(light[i]), row.colours[i][0]);
            EXPECT_EQ(rgbOf(dark[i]), row.colours[i][1]);
            // rgbOf has dropped the alpha, so a translucent colour would pass the two comparisons
            // above.
            EXPECT_EQ(light[i].alpha(), 255);
        }
    }
}

TEST(PaletteTest, NightIsDarkWhateverTheDesktopShows)
{
    // Only night overrides the requested appearance here; pine passes both values through
    // unchanged.
    EXPECT_EQ(effectiveAppearance(Skin::night, Appearance::light), Appearance::dark);
    EXPECT_EQ(effectiveAppearance(Skin::pine, Appearance::light), Appearance::light);
    EXPECT_EQ(effectiveAppearance(Skin::pine, Appearance::dark), Appearance::dark);
}

TEST(PaletteTest, WidgetOutsideAnyScopeDrawsWithIndigo)
{
    // No scope is set on this widget or above it, only a light palette, and the expected ground is
    // indigo's light one.
    QWidget lone;
    lone.setPalette(WindowPainter::windowPalette(Skin::indigo, Appearance::light));
    EXPECT_EQ(skinOf(&lone), Skin::indigo);
    EXPECT_EQ(rgbOf(designPalette(&lone).ground), 0xEEF1F6u);

    // Inside a scope, the nearest ancestor's skin wins.
    QWidget window;
    auto* inner = new QWidget(&window);
    auto* leaf = new QWidget(inner);
    setSkinScope(&window, Skin::pine, Appearance::light);
    EXPECT_EQ(skinOf(leaf), Skin::pine);
    // The window keeps its pine scope; the leaf meets the scope on its parent first, so its ground
    // becomes vermilion's dark 0x14110D.
    setSkinScope(inner, Skin::vermilion, Appearance::dark);
    EXPECT_EQ(skinOf(leaf), Skin::vermilion);
    EXPECT_EQ(rgbOf(designPalette(leaf).ground), 0x14110Du);

    // A scope fixed to the light appearance still draws `night` dark, labels included.
    setSkinScope(inner, Skin::night, Appearance::light);
    EXPECT_EQ(appearanceOf(leaf), Appearance::dark);
    // Lightness runs from 0 to 255, so a value above 128 means light text, as a dark ground needs.
    EXPECT_GT(labelColors(leaf).primary.lightness(), 128);
    // Changing the inner scope twice must leave the outer one as it was.
    EXPECT_EQ(appearanceOf(&window), Appearance::light);
}

TEST(PaletteTest, NightGivesADarkWindowPaletteInTheLightAppearanceAndLeavingItFollowsTheDesktop)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::night, Appearance::light);
    EXPECT_EQ(rgbOf(window.palette().color(QPalette::Window)), 0x0B0E13u);
    EXPECT_LT(window.palette().color(QPalette::Base).lightness(), 128);
    EXPECT_GT(window.palette().color(QPalette::WindowText).lightness(), 128);
    EXPECT_EQ(appearanceOf(&window), Appearance::dark);

    // Applied to the same window again, so nothing of night may remain: ground, text and reported
    // appearance all have to turn light.
    WindowPainter::apply(&window, Skin::indigo, Appearance::light);
    EXPECT_EQ(rgbOf(window.palette().color(QPalette::Window)), 0xEEF1F6u);
    EXPECT_LT(window.palette().color(QPalette::WindowText).lightness(), 128);
    EXPECT_EQ(appearanceOf(&window), Appearance::light);

    // The values tie palette roles to skin fields: Base is the surface, Button the raised colour,
    // Highlight and Link the accent, HighlightedText the colour used on the accent.
    const QPalette pine = WindowPainter::windowPalette(Skin::pine, Appearance::light);
    EXPECT_EQ(rgbOf(pine.color(QPalette::Base)), 0xF6FAF7u);
    EXPECT_EQ(rgbOf(pine.color(QPalette::Button)), 0xFFFFFFu);
    EXPECT_EQ(rgbOf(pine.color(QPalette::Highlight)), 0x1F6E5Bu);
    EXPECT_EQ(rgbOf(pine.color(QPalette::Link)), 0x1F6E5Bu);
    EXPECT_EQ(rgbOf(pine.color(QPalette::HighlightedText)), 0xFFFFFFu);
}

TEST(PaletteTest, LabelLevelsAreTheAppearancesTextColourAtFourOpacities)
{
    const LabelColors light = LabelColors::of(Appearance::light);
    const LabelColors dark = LabelColors::of(Appearance::dark);
    EXPECT_EQ(rgbOf(light.primary), 0x000000u);
    EXPECT_EQ(rgbOf(dark.primary), 0xFFFFFFu);
    // The two appearances differ in the middle levels: secondary is 0.50 in light and 0.55 in
    // dark, tertiary 0.26 and 0.25.
    const std::pair<QColor, double> levels[] = {{light.primary, 0.85}, {light.secondary, 0.50},
                                                {light.tertiary, 0.26}, {light.quaternary, 0.10},
                                                {dark.primary, 0.85},  {dark.secondary, 0.55},
                                                {dark.tertiary, 0.25},  {dark.quaternary, 0.10}};
    for (const auto& [colour, alpha] : levels) {
        // The tolerance leaves room for an alpha rounded to 8 bits, which is off by at most half
        // of 1/255, about 0.002.
        EXPECT_NEAR(colour.alphaF(), alpha, 0.003);
    }
    EXPECT_EQ(rgbOf(light.red), 0xFF3B30u);
    EXPECT_EQ(rgbOf(dark.red), 0xFF453Au);
    EXPECT_EQ(rgbOf(light.orange), 0xFF9500u);
    EXPECT_EQ(rgbOf(dark.orange), 0xFF9F0Au);
    EXPECT_EQ(rgbOf(light.green), 0x34C759u);
    EXPECT_EQ(rgbOf(dark.green), 0x30D158u);
}
