/*
 * Pins the arithmetic behind two level meters and the input level helper: the silence threshold,
 * the clamp, the bar heights and the colours. Nearly all of it goes through static functions fed
 * with plain numbers, and a meter is built only to read its size, tool tip or accessible name. In
 * both meters a level outside 0 to 1, or one that is not a number, must end at a bound instead of
 * reaching the geometry.
 */
#include "views/controls/input_level.h"
#include "views/controls/input_level_meter.h"
#include "views/controls/wide_level_meter.h"

#include <QAccessible>

#include <gtest/gtest.h>

#include <limits>

using namespace aurelin;

namespace {
// Every ordered comparison with this value is false, so a clamp made of comparisons can let it
// through. The tables below demand silence and 0 for it.
constexpr double notANumber = std::numeric_limits<double>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
} // namespace

TEST(LevelMeterTest, SilenceThresholdAndClamp)
{
    struct Case {
        double level;
        bool sound;
        double clamped;
    };
    // The threshold itself is still silent: 0.02 is no sound, 0.0201 is.
    const Case cases[] = {{0, false, 0},    {0.02, false, 0.02}, {0.0201, true, 0.0201}, {0.5, true, 0.5},
                          {1, true, 1},     {1.7, true, 1},      {-0.3, false, 0},       {notANumber, false, 0},
                          {infinity, true, 1}};
    for (const Case& c : cases) {
        EXPECT_EQ(InputLevel::isSound(c.level), c.sound) << c.level;
        EXPECT_DOUBLE_EQ(InputLevel::clamped(c.level), c.clamped) << c.level;
    }
}

TEST(LevelMeterTest, FiveBarsBetweenThreeAndSixteen)
{
    const Palette palette = Palette::of(Skin::pine, Appearance::light);
    const QColor quiet = withOpacity(palette.warning, 0.7);
    struct Case {
        double level;
        double scale; // of 13 × weight above the 3-pixel floor
        QColor colour;
    };
    // The scale is the clamped level, so 0.5 gives 3 + 6.5 × weight and 1.4 counts as 1. At 0.02
    // the bars already rise a little while the colour is still the quiet one.
    const Case cases[] = {
        {0, 0, quiet}, {0.02, 0.02, quiet}, {0.5, 0.5, palette.positive}, {1.4, 1, palette.positive},
        {-1, 0, quiet}, {notANumber, 0, quiet},
    };
    for (const Case& c : cases) {
        const auto heights = InputLevelMeter::barHeights(c.level);
        for (std::size_t i = 0; i < heights.size(); ++i) {
            EXPECT_DOUBLE_EQ(heights[i], 3 + 13 * c.scale * InputLevelMeter::weights[i]) << c.level;
        }
        EXPECT_EQ(InputLevelMeter::barColor(c.level, palette), c.colour) << c.level;
    }
    // 0.02: 3 + 0.26 × weight.
    EXPECT_DOUBLE_EQ(InputLevelMeter::barHeights(0.02)[2], 3.26);
    // This bar has weight 1 and the level clamps to 1, so 3 + 13 gives the full 16.
    EXPECT_DOUBLE_EQ(InputLevelMeter::barHeights(2)[2], 16);
    // The tolerance is needed because QColor stores alpha in integer steps.
    EXPECT_NEAR(InputLevelMeter::barColor(0.02, palette).alphaF(), 0.7, 0.003);

    const InputLevelMeter meter(0.3);
    EXPECT_EQ(meter.size(), QSize(25, 16));
    EXPECT_EQ(meter.toolTip(), QStringLiteral("音频输入电平"));
    EXPECT_DOUBLE_EQ(5 * InputLevelMeter::barWidth + 4 * InputLevelMeter::barSpacing, 25.0);
}

TEST(LevelMeterTest, WideBarsFillTheSizeAndGrowFromTheMiddle)
{
    const QSizeF size(150, 40);
    struct Case {
        double level;
        double scale;
    };
    for (const Case& c : {Case{0, 0}, Case{0.5, 0.5}, Case{3, 1}, Case{-2, 0}, Case{notANumber, 0}}) {
        const auto bars = WideLevelMeter::bars(c.level, size);
        ASSERT_EQ(bars.size(), 11u);
        for (std::size_t i = 0; i < bars.size(); ++i) {
            // The floor is 16 % of the height, here 6.4, and the level scales the other 33.6. At
            // level 0.5 a bar of weight 1 is 6.4 + 16.8 = 23.2 high.
            const double expected = 40 * 0.16 + c.scale * WideLevelMeter::weights[i] * (40 - 40 * 0.16);
            EXPECT_DOUBLE_EQ(bars[i].height(), expected) << c.level << " bar " << i;
            EXPECT_GE(bars[i].height(), 40 * 0.16 - 1e-9);
            EXPECT_LE(bars[i].height(), 40 + 1e-9);
            EXPECT_DOUBLE_EQ(bars[i].center().y(), 20) << "centred";
            // The 40 here is the ten gaps of 4 between eleven bars, not the height: 110 / 11
            // leaves 10 for each bar.
            EXPECT_DOUBLE_EQ(bars[i].width(), (150 - 40) / 11.0);
        }
        EXPECT_DOUBLE_EQ(bars[1].left() - bars[0].right(), 4);
        EXPECT_DOUBLE_EQ(bars.back().right(), 150);
    }
    EXPECT_DOUBLE_EQ(WideLevelMeter::bars(5, size)[3].height(), 40) << "weight 1 at full level is H";

    const QColor tint(0x12, 0x34, 0x56);
    const QColor secondary = QColor(0, 0, 0, 128);
    EXPECT_EQ(WideLevelMeter::barColor(0.3, tint, secondary), tint);
    EXPECT_EQ(WideLevelMeter::barColor(0.02, tint, secondary), withOpacity(secondary, 0.28));
    EXPECT_EQ(WideLevelMeter::barColor(notANumber, tint, secondary), withOpacity(secondary, 0.28));

    const WideLevelMeter meter(0.2, ThemeColor(&Palette::accent));
    EXPECT_EQ(meter.accessibleName(), QStringLiteral("音频输入电平"));
}
