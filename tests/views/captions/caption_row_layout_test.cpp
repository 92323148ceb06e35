/*
 * Checks the geometry of one caption row: the time column, the text column with its elements, the
 * action column and the highlight behind the text. A layout is computed in its constructor from a
 * block, its placement in the stream, the callbacks, a width and an optional mark, and is only
 * read afterwards. Fixed distances are written out as numbers, while heights that depend on a font
 * are measured with the layout's own fonts, so the tests do not rely on particular font metrics.
 */
#include "views/captions/caption_row_layout.h"

#include <QFontMetricsF>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Block = CaptionGrouping::CaptionBlock;
using Placement = CaptionStreamModel::Placement;

namespace {

// Gives each block a translation and one sentence id, so tests vary the source and change the rest
// where they need to.
Block captionRowLayoutBlock(std::optional<QString> source)
{
    Block b;
    b.source = std::move(source);
    b.translation = u"好的"_s;
    b.sentenceIDs = {SentenceID::make()};
    return b;
}

} // namespace

TEST(CaptionRowLayoutTest, ColumnsSpacingAndActionsStandWhereTheRowPutsThem)
{
    // With these two callbacks set, the row reserves the action column; the layout at the end of
    // this test leaves them out.
    CaptionStreamInputs inputs;
    inputs.onAssistFromCaption = [](SentenceID, bool) {};
    inputs.onSetAssistDisposition = [](const std::vector<SentenceID>&, AssistCaptionDisposition) {};
    struct Case {
        const char* name;
        std::optional<QString> source;
        Placement placement;
        // How far the actions start below the top of the row: 12 when there is a source, 2 when
        // the translation comes first.
        double actionDrop;
    };
    const Case cases[] = {
        {"first row with a source", u"はい"_s, Placement{true, std::nullopt, 0}, 12},
        {"inside a turn, no source", std::nullopt, Placement{false, std::nullopt, 12}, 2},
        {"new turn after a divider", u"はい"_s, Placement{true, 95.0, 34}, 12},
    };
    for (const Case& c : cases) {
        const Block b = captionRowLayoutBlock(c.source);
        const CaptionRowLayout layout({b, c.placement, inputs, 696, std::nullopt});
        // The divider's value, such as 95.0, does not affect its height; its presence adds 26 plus
        // one line of its font.
        const double divider = c.placement.divider
                                   ? 26 + QFontMetricsF(CaptionRowLayout::dividerFont()).height()
                                   : 0;
        EXPECT_DOUBLE_EQ(layout.menuTop(), divider) << c.name;
        // The space above comes after the divider, so in the last case the row starts 34 below the
        // divider's end, while the menu area starts right at it.
        EXPECT_DOUBLE_EQ(layout.rowTop(), divider + c.placement.spaceAbove) << c.name;
        EXPECT_DOUBLE_EQ(layout.textColumnX(), 80) << c.name;
        // Time column 64, then 16; action column 26 after 16 + 4.
        EXPECT_DOUBLE_EQ(layout.textColumnWidth(), 696 - 80 - 46) << c.name;
        const QRectF actions = layout.actionColumnRect();
        EXPECT_DOUBLE_EQ(actions.left(), 696 - 26) << c.name;
        EXPECT_DOUBLE_EQ(actions.width(), 26) << c.name;
        EXPECT_DOUBLE_EQ(actions.top(), layout.rowTop() + c.actionDrop) << c.name;
        // 3 × 18 + 2 × 2 = 58, the same for each placement.
        EXPECT_DOUBLE_EQ(actions.height(), 3 * 18 + 2 * 2) << c.name;
        // The highlight reaches 12 beyond the text on both sides.
        EXPECT_DOUBLE_EQ(layout.blockRect().left(), 80 - 12) << c.name;
        // With a text column of 570 this is 594, running from 68 to 662, which stays clear of the
        // action column at 670.
        EXPECT_DOUBLE_EQ(layout.blockRect().width(), layout.textColumnWidth() + 24) << c.name;
        EXPECT_GE(layout.height(), actions.bottom()) << c.name;
        // 7 apart inside 7 of padding; a badge has 2 more above it.
        const auto& elements = layout.elements();
        // With a source: source and translation; without: the translation and its badge.
        ASSERT_EQ(elements.size(), 2u) << c.name;
        EXPECT_DOUBLE_EQ(elements[0].rect.top(), layout.rowTop() + 7) << c.name;
        // The gap is 7 between source and translation, but 9 above the badge of the row without a
        // source.
        EXPECT_DOUBLE_EQ(elements[1].rect.top(), elements[0].rect.bottom() + 7 + (c.source ? 0 : 2)) << c.name;
        EXPECT_DOUBLE_EQ(layout.blockRect().bottom(), elements.back().rect.bottom() + 7) << c.name;
    }

    // Without the callbacks the text takes the whole width after the time column.
    const Block b = captionRowLayoutBlock(u"はい"_s);
    const CaptionRowLayout plain({b, Placement{}, CaptionStreamInputs{}, 660, std::nullopt});
    EXPECT_TRUE(plain.actionColumnRect().isEmpty());
    // 580: the 46 kept for the actions and their gaps goes back to the text.
    EXPECT_DOUBLE_EQ(plain.textColumnWidth(), 660 - 80);
}

TEST(CaptionRowLayoutTest, APendingTailIsMarkedAndOnlyPlainLinesAreSelectable)
{
    // Combines a pending tail with a corrected source, so the row has text lines, a badge and a
    // revision at once.
    Block b = captionRowLayoutBlock(u"今日は資料だ"_s);
    b.pendingSource = u"資料だ"_s;
    b.lateCorrection = u"今日は資料です"_s;
    const CaptionRowLayout layout({b, Placement{}, CaptionStreamInputs{}, 660, std::nullopt});
    const auto& elements = layout.elements();
    ASSERT_EQ(elements.size(), 4u); // source, translation, pending badge, revised source
    EXPECT_EQ(elements[0].text(), u"今日は資料だ"_s);
    // The element holds the whole source, and the tail is marked by position: 今日は takes characters
    // 0 to 2, so 資料だ starts at 3.
    EXPECT_EQ(elements[0].tailStart, 3);
    EXPECT_TRUE(elements[0].selectable);
    EXPECT_TRUE(elements[1].selectable);
    EXPECT_FALSE(elements[2].selectable) << "a badge";
    EXPECT_EQ(elements[2].text(), u"还有一句在翻译…"_s);
    EXPECT_TRUE(elements[3].selectable);
    EXPECT_EQ(elements[3].text(), u"后来更正为：今日は資料です"_s);

    // Lines with a reading row are not selectable.
    Block readings = captionRowLayoutBlock(u"東京に行く"_s);
    readings.furigana = u"東京(とうきょう)に行(い)く"_s;
    const CaptionRowLayout withReadings({readings, Placement{}, CaptionStreamInputs{}, 660, std::nullopt});
    ASSERT_TRUE(withReadings.elements()[0].readings);
    // A point in the middle of the line with readings finds no text position, while the plain
    // translation below it does.
    EXPECT_FALSE(withReadings.hit(withReadings.elements()[0].rect.center(), true).has_value());
    EXPECT_TRUE(withReadings.hit(withReadings.elements()[1].rect.center(), true).has_value());
}

TEST(CaptionRowLayoutTest, TheTimeColumnGrowsWithTheTurnLabelAndTheMark)
{
    Block b = captionRowLayoutBlock(u"はい"_s);
    b.channel = CaptureChannel::system;
    b.translation.reset(); // a short block, so the time column decides the height
    // Replaces the source given above with a single mark. There is still a source, so no badge for
    // a missing one is added to the height.
    b.source = u"。"_s;
    const CaptionStreamInputs inputs;
    // The three layouts differ only in the placement's first flag and the mark, so each one adds a
    // single line to the time column.
    const CaptionRowLayout bare({b, Placement{false, std::nullopt, 12}, inputs, 660, std::nullopt});
    const CaptionRowLayout turn({b, Placement{true, std::nullopt, 12}, inputs, 660, std::nullopt});
    const CaptionRowLayout marked({b, Placement{true, std::nullopt, 12}, inputs, 660,
                                   CaptionRowRules::MarkBadge{u"我说的"_s, CaptionRowRules::MarkBadge::Tint::accent}});
    const double turnLine = QFontMetricsF(CaptionRowLayout::turnFont()).height();
    const double markLine = QFontMetricsF(CaptionRowLayout::markFont()).height();
    const double timeColumn = 3 + QFontMetricsF(CaptionRowLayout::timeFont(true)).height();
    // Lower bounds rather than equalities, because the row is also at least as tall as its text,
    // whatever the fonts measure.
    EXPECT_GE(bare.rowHeight(), timeColumn);
    EXPECT_GE(turn.rowHeight(), timeColumn + 3 + turnLine);
    // Each extra line brings a gap of 3 as well as its own height, so the label and the mark
    // together add 6 plus two line heights.
    EXPECT_GE(marked.rowHeight(), timeColumn + 3 + turnLine + 3 + markLine);
    EXPECT_EQ(marked.badge()->text, u"我说的"_s);
}
