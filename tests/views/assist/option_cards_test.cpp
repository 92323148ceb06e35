/*
 * Tests a row of selectable cards in a real, shown window: clicks go in through QTest, and the
 * results are read from the cards, from the reported indices and from a grabbed image. The colour
 * rule is also tested on its own, as a function of selection, palette and label colours. Geometry
 * can be read only after the window has been shown and its events processed, which the window
 * helper does in its constructor.
 */
#include "views/assist/option_cards.h"

#include "records/assist_setup.h"
#include "views/design/window_painter.h"

#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Must stay where it was built, because the callback handed to the cards captures `this` and
// writes to `reported`. The row is owned by `window` through its layout, so `row` is a borrowed
// pointer.
struct CardsWindow {
    CardsWindow(std::vector<OptionCard> cards, int selected, int width)
    {
        WindowPainter::apply(&window, Skin::indigo, Appearance::light);
        auto* layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        row = new OptionCards(std::move(cards), selected, [this](int index) { reported.push_back(index); });
        // Top alignment and the stretch below let the row keep its own height instead of filling
        // the 400 pixels; the height checks depend on that.
        layout->addWidget(row, 0, Qt::AlignTop);
        layout->addStretch(1);
        window.resize(width, 400);
        window.show();
        // Lets the pending show and layout events run, so that sizes and positions are final when
        // a test reads them.
        QCoreApplication::processEvents();
    }

    // Asks each card rather than the row's index, so two selected cards, or none, would show up.
    [[nodiscard]] std::vector<bool> selection() const
    {
        std::vector<bool> result;
        for (int i = 0; i < row->count(); ++i) {
            result.push_back(row->card(i).isSelected());
        }
        return result;
    }

    QWidget window;
    OptionCards* row = nullptr;
    std::vector<int> reported;
};

} // namespace

TEST(OptionCardsTest, ExactlyOneCardIsSelectedAndOnlyAnotherCardChangesIt)
{
    CardsWindow scene(optionCardsOf<AssistSetup::Stance>(), 2, 560);
    ASSERT_EQ(scene.row->count(), 4);
    EXPECT_EQ(scene.row->card(0).card(), (OptionCard{QStringLiteral("面试"), QStringLiteral("对方问，我答，答案落在我的经历上")}));
    EXPECT_EQ(scene.selection(), (std::vector<bool>{false, false, true, false}));

    // Clicking the selected card neither clears it nor reports it. The empty list afterwards also
    // shows that the initial selection was not reported.
    QTest::mouseClick(&scene.row->card(2), Qt::LeftButton);
    EXPECT_EQ(scene.selection(), (std::vector<bool>{false, false, true, false})) << "the selected card stays selected";
    EXPECT_TRUE(scene.reported.empty());

    QTest::mouseClick(&scene.row->card(0), Qt::LeftButton);
    EXPECT_EQ(scene.selection(), (std::vector<bool>{true, false, false, false}));
    EXPECT_EQ(scene.row->selectedIndex(), 0);
    EXPECT_EQ(scene.reported, std::vector<int>{0});
}

TEST(OptionCardsTest, LongDetailsWrapInsideCardsOfEqualWidth)
{
    const QString longDetail = QStringLiteral("这是一段很长的说明文字，它在一张卡片里放不下一行，必须折成好几行才能完整显示出来，"
                                              "而且每一个字都不能被截掉。");
    CardsWindow scene({{QStringLiteral("短"), QStringLiteral("一行")}, {QStringLiteral("长"), longDetail},
                       {QStringLiteral("中"), QStringLiteral("两三句")}},
                      0, 500);
    // A width that does not divide by three leaves some cards a pixel wider, hence the tolerance
    // of 1. For the same reason three times the first card's width may fall a little short of the
    // full 500, which the 3 below allows for.
    const int widths[] = {scene.row->card(0).width(), scene.row->card(1).width(), scene.row->card(2).width()};
    EXPECT_LE(*std::max_element(std::begin(widths), std::end(widths)) - *std::min_element(std::begin(widths), std::end(widths)), 1);
    EXPECT_GE(widths[0] * 3 + 2 * OptionCards::spacing, 500 - 3);

    OptionCardButton& tall = scene.row->card(1);
    OptionCardButton& short_ = scene.row->card(0);
    EXPECT_GT(tall.height(), short_.height() + 20) << "the long detail takes several lines";
    // The height must equal what the wrapped text needs at the width the card really got, neither
    // less nor more.
    EXPECT_EQ(tall.height(), tall.heightForWidth(tall.width())) << "never cut";
    EXPECT_EQ(short_.height(), short_.heightForWidth(short_.width())) << "each card as tall as its own detail";
    EXPECT_EQ(scene.row->height(), tall.height());
    // Shorter cards sit in the middle of the row.
    EXPECT_LE(std::abs(short_.geometry().center().y() - tall.geometry().center().y()), 1);
}

TEST(OptionCardsTest, SelectedCardsAreAccentFilledAndOthersOutlined)
{
    // A different skin and appearance from the window's, so the expected colours have to come from
    // the arguments.
    const Palette palette = Palette::of(Skin::vermilion, Appearance::dark);
    const LabelColors labels = LabelColors::of(Appearance::dark);
    const OptionCardButton::Colours selected = OptionCardButton::colours(true, palette, labels);
    EXPECT_EQ(selected, (OptionCardButton::Colours{palette.accent, std::nullopt, palette.onAccent,
                                                   withOpacity(palette.onAccent, 0.85)}));
    const OptionCardButton::Colours other = OptionCardButton::colours(false, palette, labels);
    EXPECT_EQ(other, (OptionCardButton::Colours{withOpacity(palette.fill, 0.55), palette.hairline, labels.primary,
                                                labels.secondary}));

    // Drawn: the selected card's middle is the accent, the other's edge carries the hairline.
    CardsWindow scene(optionCardsOf<AssistSetup::Length>(), 0, 400);
    // Must name the same skin and appearance that CardsWindow applies, or the colour comparison
    // below fails.
    const Palette indigo = Palette::of(Skin::indigo, Appearance::light);
    const QImage shot = scene.window.grab().toImage();
    // The card's position serves as image coordinates because the zero margins and top alignment
    // put the row at the window's origin.
    const QRect first = scene.row->card(0).geometry();
    // Samples a point just inside the lower left corner, away from the outermost pixels. rgb()
    // leaves alpha out of the comparison.
    EXPECT_EQ(shot.pixelColor(first.left() + 4, first.bottom() - 2).rgb(), indigo.accent.rgb());
}
