/*
 * Resolves a skin and an appearance into a Palette of concrete colours. tableOf() finds the skin's
 * constant table, and Palette::of() takes the light or dark half of each pair in turn. The tables
 * are tied to Palette by position alone, so their order has to follow the order of its fields.
 */
#include "views/design/palette.h"

#include <array>

namespace aurelin {

namespace {

// Light and dark value of one colour as 0xRRGGBB.
struct Pair {
    unsigned light;
    unsigned dark;
};

constexpr Pair both(unsigned value) { return {value, value}; }

// Field order: ground, surface, raised, fill, hairline, accent, onAccent, accentSoft, inverse,
// onInverse, positive, warning, negative.
using SkinTable = std::array<Pair, 13>;

// A pair too many does not compile, but one too few does: the last entry is then zero, which draws
// as black.
constexpr SkinTable indigoColours{{{0xEEF1F6, 0x0F1218}, {0xF8FAFC, 0x181C24}, {0xFFFFFF, 0x1F242E},
                                   {0xE3E8F0, 0x252B36}, {0xD5DCE7, 0x2E3542}, {0x2F5D9E, 0x7BA6E8},
                                   {0xFFFFFF, 0x0F1218}, {0xE2EAF7, 0x1B2A44}, {0x1B2430, 0xE9ECF1},
                                   {0xFFFFFF, 0x111419}, {0x2C7A5B, 0x5FC49B}, {0xB06A16, 0xE0A85A},
                                   {0xB33A2F, 0xF08072}}};
constexpr SkinTable vermilionColours{{{0xF3EDE4, 0x14110D}, {0xFAF6EF, 0x1D1915}, {0xFFFDF9, 0x25201B},
                                      {0xEAE1D3, 0x2C2620}, {0xDCD1BE, 0x363028}, {0xBF3F27, 0xF07A5E},
                                      {0xFFFFFF, 0x14110D}, {0xF7E4DD, 0x38201A}, {0x241E18, 0xEDE6DC},
                                      {0xFAF6EF, 0x14110D}, {0x4A7A3C, 0x8FC47A}, {0xA9701A, 0xE3AE5A},
                                      {0xA33224, 0xEF7B68}}};
constexpr SkinTable pineColours{{{0xEBF0EC, 0x0D1211}, {0xF6FAF7, 0x161D1A}, {0xFFFFFF, 0x1D2522},
                                 {0xDDE7E0, 0x232C28}, {0xCEDBD3, 0x2C3733}, {0x1F6E5B, 0x63C2A5},
                                 {0xFFFFFF, 0x0D1211}, {0xDCEDE5, 0x14312A}, {0x16211D, 0xDCEAE3},
                                 {0xF6FAF7, 0x0D1211}, {0x2C7A5B, 0x63C2A5}, {0x9C6B1A, 0xDCA854},
                                 {0xA83E33, 0xEC7E6E}}};
// Built with both(), so the appearance passed to Palette::of() makes no difference for this skin.
constexpr SkinTable nightColours{{both(0x0B0E13), both(0x141924), both(0x1B2130), both(0x212938),
                                  both(0x2A3345), both(0x4FC3D9), both(0x0B0E13), both(0x11303A),
                                  both(0xE9ECF1), both(0x0B0E13), both(0x54C8A0), both(0xD9A758),
                                  both(0xEB7A6C)}};

const SkinTable& tableOf(Skin skin)
{
    switch (skin) {
    case Skin::indigo:
        return indigoColours;
    case Skin::vermilion:
        return vermilionColours;
    case Skin::pine:
        return pineColours;
    case Skin::night:
        return nightColours;
    }
    // Reached only by a value outside the enumerators; such a skin gets the indigo table.
    return indigoColours;
}

} // namespace

Palette Palette::of(Skin skin, Appearance appearance)
{
    const SkinTable& table = tableOf(skin);
    // For pine in dark, pick(5) gives the accent 0x63C2A5. fromRgb() ignores the alpha bits, so
    // the six-digit values come out opaque.
    const auto pick = [&](std::size_t i) {
        return QColor::fromRgb(QRgb(appearance == Appearance::dark ? table[i].dark : table[i].light));
    };
    return Palette{pick(0), pick(1), pick(2), pick(3), pick(4), pick(5), pick(6),
                   pick(7), pick(8), pick(9), pick(10), pick(11), pick(12)};
}

// Palette::of() does not apply this itself. It matters to code that chooses something by
// appearance other than the palette's colours.
Appearance effectiveAppearance(Skin skin, Appearance system)
{
    return skin == Skin::night ? Appearance::dark : system;
}

} // namespace aurelin
