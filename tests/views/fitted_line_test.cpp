/*
 * Checks text on a single line that first shrinks to fit and is cut with an ellipsis only when
 * shrinking is not enough. fitLine is tested alone, with widths measured from the sample text;
 * then the widget is resized inside a window and asked what it shows. The last test changes tint
 * and skin on one widget to show that its colour is worked out when asked for, not stored.
 */
#include "views/design/fitted_line.h"

#include "views/design/fonts.h"
#include "views/design/label_colors.h"
#include "views/design/window_painter.h"

#include <QFontMetricsF>
#include <QHBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const QString sampleTitle = QStringLiteral("请他换个说法 ask again");

double advance(const QString& text, const QFont& font)
{
    return QFontMetricsF(font).horizontalAdvance(text);
}

} // namespace

TEST(FittedLineTest, FitsShrinksDownToEightyPercentThenElides)
{
    const QFont font = fonts::sized(12, QFont::Medium);
    const double natural = advance(sampleTitle, font);
    // Advances do not scale exactly with the size (glyphs snap to pixels), so the floor is
    // measured rather than computed.
    QFont smallest = font;
    smallest.setPointSizeF(font.pointSizeF() * 0.8);
    const double floor = advance(sampleTitle, smallest);
    struct Case {
        const char* name;
        double width;
        bool whole;
        // The accepted range for the scale. It is a range because glyph advances do not follow the
        // font size exactly.
        double leastScale;
        double mostScale;
    };
    // Widths are relative to the measured text, so the cases hold for whichever font is installed.
    // If the text measured 200, "a little short" would offer 190 and a scale near 0.95 would be
    // expected.
    const Case cases[] = {
        {"roomy", natural * 1.5, true, 1.0, 1.0},
        {"exact", natural, true, 1.0, 1.0},
        {"a little short", natural * 0.95, true, 0.85, 0.99},
        {"at the floor", floor + 0.01, true, 0.8, 0.9},
        {"below the floor", floor - 1, false, 0.8, 0.8},
        {"nothing", 0.0, false, 0.8, 0.8},
    };
    for (const Case& c : cases) {
        const double width = c.width;
        const LineFit fit = fitLine(sampleTitle, font, width);
        EXPECT_GE(fit.scale, c.leastScale - 1e-9) << c.name;
        EXPECT_LE(fit.scale, c.mostScale + 1e-9) << c.name;
        EXPECT_NEAR(fit.font.pointSizeF(), font.pointSizeF() * fit.scale, 1e-6) << c.name;
        EXPECT_EQ(fit.font.family(), font.family()) << c.name;
        EXPECT_EQ(fit.font.weight(), font.weight()) << c.name;
        if (c.whole) {
            EXPECT_EQ(fit.text, sampleTitle) << c.name;
        } else {
            EXPECT_TRUE(fit.text.endsWith(QStringLiteral("…")) || fit.text.isEmpty()) << c.name;
            // Without its final ellipsis, the text must be the beginning of the title. Empty text
            // has no ellipsis, so nothing is chopped from it.
            EXPECT_TRUE(sampleTitle.startsWith(fit.text.chopped(fit.text.isEmpty() ? 0 : 1))) << c.name;
        }
        // Whatever is drawn stays inside the width (an empty width draws nothing).
        EXPECT_LE(advance(fit.text, fit.font), std::max(width, 0.0) + 1e-6) << c.name;
    }
}

TEST(FittedLineTest, TheWidgetAsksForItsWholeTextAndKeepsItsLineHeightWhenNarrowed)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::pine, Appearance::light);
    auto* layout = new QHBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    const QFont font = fonts::sized(9.5, QFont::Medium);
    auto* line = new FittedLine(sampleTitle, font, TextTint::Level::tertiary, &window);
    layout->addWidget(line);
    // Takes the room beyond the line's size hint, so that the line stays at its natural width in a
    // wider window.
    layout->addStretch();

    const QSize hint = line->sizeHint();
    EXPECT_GE(hint.width(), int(advance(sampleTitle, font)));
    // The layout will not let the window become narrower than its minimum, so this must be small
    // for the resize to half the width below to take effect.
    EXPECT_LT(line->minimumSizeHint().width(), hint.width() / 2);
    EXPECT_EQ(line->minimumSizeHint().height(), hint.height());

    window.resize(hint.width() + 40, 40);
    window.show();
    EXPECT_EQ(line->width(), hint.width());
    EXPECT_EQ(line->shown().text, sampleTitle);
    EXPECT_DOUBLE_EQ(line->shown().scale, 1.0);

    // Narrowed, it shrinks without moving the lines around it.
    window.resize(int(hint.width() * 0.9), 40);
    // The checks that follow mean something only if the line really became narrower. Nine tenths
    // of the width is still above the 0.8 floor, so the whole text must remain.
    ASSERT_LT(line->width(), hint.width());
    EXPECT_EQ(line->height(), hint.height());
    EXPECT_EQ(line->shown().text, sampleTitle);
    EXPECT_LT(line->shown().scale, 1.0);

    // Half the width is well below the floor, so the scale stops at its minimum and the rest of
    // the text is cut.
    window.resize(hint.width() / 2, 40);
    EXPECT_DOUBLE_EQ(line->shown().scale, defaultMinimumLineScale);
    EXPECT_TRUE(line->shown().text.endsWith(QStringLiteral("…")));

    // A new text asks for its own width; breaks never make a second line.
    line->setText(QStringLiteral("短\n一点"));
    // The line break is turned into a space, which keeps the text on one line and the height
    // unchanged.
    EXPECT_EQ(line->text(), QStringLiteral("短 一点"));
    EXPECT_LT(line->sizeHint().width(), hint.width());
    EXPECT_EQ(line->sizeHint().height(), hint.height());
}

TEST(FittedLineTest, TintsResolveAgainstTheSkinAtEachDraw)
{
    QWidget window;
    WindowPainter::apply(&window, Skin::pine, Appearance::light);
    auto* line = new FittedLine(sampleTitle, fonts::sized(10), TextTint::Level::tertiary, &window);
    EXPECT_EQ(line->textColour(), labelColors(line).tertiary);

    line->setTint(TextTint(&Palette::accent).atOpacity(0.8));
    // Kept as a value, because the same lookup gives another colour once the skin changes.
    const QColor pineAccent = designPalette(line).accent;
    EXPECT_EQ(line->textColour(), withOpacity(pineAccent, 0.8));

    WindowPainter::apply(&window, Skin::night, Appearance::light);
    // The night skin uses its dark palette even when light is asked for. setTint is not called
    // again, so the new colour comes from the skin alone.
    EXPECT_EQ(line->textColour(), withOpacity(Palette::of(Skin::night, Appearance::dark).accent, 0.8));
    EXPECT_NE(line->textColour(), withOpacity(pineAccent, 0.8));

    // A plain colour, unlike a palette member, is used exactly as given.
    line->setTint(QColor(10, 20, 30));
    EXPECT_EQ(line->textColour(), QColor(10, 20, 30));
}
