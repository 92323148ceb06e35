/*
 * Drives a CaptionStreamView through its inputs, scroll bar and mouse, and checks what a reader
 * would notice: the scroll position, the highlighted row, the actions beside a row, its menu, the
 * selected text, and how many rows had to be measured. Tests build blocks, wrap them with live()
 * or stored(), hand them over through the fixture's show(), then alter the inputs and pass them in
 * again with setInputs(). Scrolling that the view posts for later runs in processEvents(), so
 * checks before and after that call can rightly expect different states.
 */
#include "views/captions/caption_stream_view.h"

#include "views/captions/caption_action_column.h"
#include "views/captions/caption_action_hover_hint.h"
#include "views/captions/caption_newest_button.h"
#include "views/captions/caption_time_label.h"

#include <QAccessible>
#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QScrollBar>
#include <QTest>
#include <QTextLayout>

#include <gtest/gtest.h>

#include <cmath>
#include <map>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Block = CaptionGrouping::CaptionBlock;
using Captions = LiveTranscriptSession::Captions;

namespace {

// The texts carry the index, so the same index gives the same text on each call, while the
// sentence ids are made anew. Tests that compare ids therefore read them from the list they handed
// over.
std::vector<Block> captionStreamViewBlocks(int count, int sentences = 1)
{
    std::vector<Block> result;
    for (int i = 0; i < count; ++i) {
        Block b;
        b.source = u"第%1句，今日は会議の資料を確認します。"_s.arg(i);
        b.translation = u"第%1句，今天确认一下会议资料。"_s.arg(i);
        b.channel = i % 3 == 0 ? CaptureChannel::microphone : CaptureChannel::system;
        // Blocks start five seconds apart, so block 3 starts at 15 seconds, which its time label
        // shows as 0:15.
        b.startOffset = i * 5.0;
        for (int s = 0; s < sentences; ++s) {
            b.sentenceIDs.push_back(SentenceID::make());
        }
        result.push_back(std::move(b));
    }
    return result;
}

// Takes the list by value and moves it on, so a caller that passes a named list keeps its own copy
// to edit and send again.
CaptionStreamInputs live(std::vector<Block> list)
{
    CaptionStreamInputs inputs;
    inputs.blocks = Captions(std::move(list));
    inputs.isLive = true;
    return inputs;
}

// Built on live() so that the two kinds of input differ in nothing but the flag, and a difference
// in behaviour can come from nothing else.
CaptionStreamInputs stored(std::vector<Block> list)
{
    CaptionStreamInputs inputs = live(std::move(list));
    inputs.isLive = false;
    return inputs;
}

class CaptionStreamViewTest : public ::testing::Test {
protected:
    CaptionStreamView view;

    // The size is set before the inputs, so the first layout already has the width under test.
    // Tests that count measurements or compare scroll positions start from this settled state.
    void show(const CaptionStreamInputs& inputs, QSize size = {800, 400})
    {
        view.resize(size);
        view.setInputs(inputs);
        view.show();
        QCoreApplication::processEvents(); // the posted scroll of appearing
    }

    QScrollBar& bar() { return *view.verticalScrollBar(); }

    // The content row at the top of the visible area and how far it lies above it.
    std::pair<int, double> underReader()
    {
        // Reads the row tops only: asking for layouts would measure rows out of view.
        const int count = view.model().count();
        for (int row = 0; row < count; ++row) {
            // A row covers the top edge when the next one starts below it. The last row has no
            // next one, so that test comes first and keeps row + 1 in range. If row 4 starts at
            // -30 and row 5 at 25, the result is {4, -30}.
            if (row == count - 1 || view.rowOrigin(row + 1).y() > 0) {
                return {row, view.rowOrigin(row).y()};
            }
        }
        // Reached only with no rows at all, since the last row is accepted wherever it lies.
        return {-1, 0};
    }
};

} // namespace

TEST_F(CaptionStreamViewTest, ALivePinnedStreamKeepsItsEndThroughGrowthAndResizes)
{
    show(live(captionStreamViewBlocks(30)));
    // Without a scroll range the end would be in view whatever the view did, and the checks below
    // would prove nothing.
    ASSERT_GT(bar().maximum(), 0);
    EXPECT_TRUE(view.showsEnd());
    EXPECT_TRUE(view.isPinnedToBottom());

    view.setInputs(live(captionStreamViewBlocks(36)));
    EXPECT_TRUE(view.showsEnd()) << "new blocks keep the end in view";
    std::vector<Block> grown = captionStreamViewBlocks(36);
    grown.back().translation = *grown.back().translation
                               + u"然后又说了很长很长的一段话，长到要换好几行才能放得下。"_s.repeated(4);
    view.setInputs(live(grown));
    EXPECT_TRUE(view.showsEnd()) << "a growing caption keeps the end in view";

    // Shrinking the window by more than 80 leaves the end below: one re-pin is queued for all.
    view.resize(800, 300);
    // No events have run since the resize, so this sees the request while it is still waiting. The
    // two further resizes below arrive before it is served, taking the height from 400 to 200 in
    // all.
    EXPECT_TRUE(view.repinQueued());
    view.resize(800, 250);
    view.resize(800, 200);
    EXPECT_TRUE(view.repinQueued());
    // Until the queued re-pin runs the end really is out of view. This shows that it is the event
    // loop, not the resize itself, that brings it back.
    EXPECT_FALSE(view.showsEnd());
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.repinQueued());
    EXPECT_TRUE(view.showsEnd());
    EXPECT_TRUE(view.isPinnedToBottom());

    // A narrower column wraps rows anew without losing the end.
    view.resize(520, 200);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.showsEnd());
    view.resize(900, 420);
    QCoreApplication::processEvents();
    EXPECT_TRUE(view.showsEnd());
    EXPECT_FALSE(view.newestButton()->isVisible());
}

TEST_F(CaptionStreamViewTest, ScrollingAwayShowsNewestAndGrowthNoLongerMovesTheList)
{
    show(live(captionStreamViewBlocks(30)));
    const int end = bar().value();
    // 200 from the end is beyond the distance of 80 within which the list stays held, so this
    // counts as the reader leaving the end.
    bar().setValue(end - 200);
    EXPECT_FALSE(view.isPinnedToBottom());
    ASSERT_TRUE(view.newestButton()->isVisible());
    // Its capsule sits 20 in from the list's bottom-trailing corner (the widget holds its shadow).
    const QRect area = view.viewport()->geometry();
    const QRect button = view.newestButton()->geometry();
    // The widget is taller than its visible body by the shadow above and below, so half the
    // difference is the shadow on one side. A widget 52 high with a body of 32 would give 10, and
    // that is taken off its right and bottom edges before measuring the gap.
    const int margin = (button.height() - static_cast<CaptionNewestButton*>(view.newestButton())->bodyHeight()) / 2;
    EXPECT_EQ(area.right() - (button.right() - margin), 20);
    EXPECT_EQ(area.bottom() - (button.bottom() - margin), 20);

    const auto before = underReader();
    view.setInputs(live(captionStreamViewBlocks(40)));
    // The bar's maximum has grown with the ten new blocks, but its value must stay, because it
    // counts from the top and the blocks were added below.
    EXPECT_EQ(bar().value(), end - 200) << "new blocks do not move what the reader sees";
    EXPECT_EQ(underReader(), before);
    EXPECT_TRUE(view.newestButton()->isVisible());

    // Back within 80 of the end: held again, and the button goes.
    bar().setValue(bar().maximum() - 24 - 40);
    EXPECT_TRUE(view.isPinnedToBottom());
    EXPECT_FALSE(view.newestButton()->isVisible());

    // Now 364 from the maximum, far enough out for the button to return and be clicked.
    bar().setValue(bar().value() - 300);
    ASSERT_TRUE(view.newestButton()->isVisible());
    QTest::mouseClick(view.newestButton(), Qt::LeftButton);
    EXPECT_TRUE(view.isPinnedToBottom());
    // No events are processed between the click and this check, so the bar must take its final
    // value at once. A position that crept along with the animation would fail here.
    EXPECT_TRUE(view.showsEnd()) << "the animation is visual; the position is its end";
    EXPECT_FALSE(view.newestButton()->isVisible());
    // The click has to restore the holding as well as the position: four more blocks must again
    // leave the end in view.
    view.setInputs(live(captionStreamViewBlocks(44)));
    EXPECT_TRUE(view.showsEnd());
}

TEST_F(CaptionStreamViewTest, AStoredRecordingOpensAtItsEndAndNeverMovesByItself)
{
    show(stored(captionStreamViewBlocks(30)));
    EXPECT_TRUE(view.showsEnd());
    const int opened = bar().value();
    // The same growth in a live stream would have moved the bar. Here the value must match
    // exactly, although the view had opened at its end and was still there.
    view.setInputs(stored(captionStreamViewBlocks(40)));
    EXPECT_EQ(bar().value(), opened);
    EXPECT_FALSE(view.newestButton()->isVisible()) << "only a live stream offers the newest";
    EXPECT_EQ(view.highlightIndex(), std::nullopt);
    view.resize(800, 200);
    QCoreApplication::processEvents();
    EXPECT_FALSE(view.repinQueued());
}

TEST_F(CaptionStreamViewTest, PlayingCentresTheNewlyHighlightedRow)
{
    CaptionStreamInputs inputs = stored(captionStreamViewBlocks(40));
    // The highlight follows the share of the duration that has passed, not the blocks' start
    // offsets: with 40 blocks over 400 seconds, time 5 gives 5 / 400 * 40 = 0.5, so row 0,
    // although block 1 starts at 5.
    inputs.playbackDuration = 400;
    inputs.playbackTime = 5;
    inputs.isPlaying = true;
    show(inputs);
    EXPECT_EQ(view.highlightIndex(), 0);
    const int opened = bar().value();

    // Half of the duration, so row 20 of 40. Going by the five-second offsets, 200 would lie past
    // the last block.
    inputs.playbackTime = 200;
    view.setInputs(inputs);
    ASSERT_EQ(view.highlightIndex(), 20);
    EXPECT_NE(bar().value(), opened);
    const CaptionRowLayout& layout = view.rowLayout(20);
    // rowRect starts at menuTop, which takes in the space above the row. Subtracting it gives the
    // row's origin, and rowTop plus half the height then leads to the middle of the row proper. A
    // tolerance of 1 is needed because the bar holds whole numbers and the layout does not.
    const double centre = view.rowRect(20).top() - layout.menuTop() + layout.rowTop() + layout.rowHeight() / 2;
    EXPECT_NEAR(centre, bar().value() + view.viewport()->height() / 2.0, 1.0)
        << "the scroll position is already the animation's end";

    // Paused: a moved position highlights but does not scroll.
    inputs.isPlaying = false;
    // 300 of 400 seconds gives row 30, so the highlight has to move ten rows on while the bar
    // stays where playing left it.
    inputs.playbackTime = 300;
    const int held = bar().value();
    view.setInputs(inputs);
    EXPECT_EQ(view.highlightIndex(), 30);
    EXPECT_EQ(bar().value(), held);
}

TEST_F(CaptionStreamViewTest, AnEmptyStreamSaysWhetherItListensAndDoesNotScroll)
{
    show(live({}));
    EXPECT_EQ(view.emptyText(), u"正在聆听…"_s);
    EXPECT_EQ(bar().maximum(), 0);
    EXPECT_EQ(bar().value(), 0);
    view.setInputs(stored({}));
    EXPECT_EQ(view.emptyText(), u"—"_s);
    // Asking for the end with no rows must leave the bar at 0, as there is no range to scroll
    // through.
    view.scrollToBottom(false);
    EXPECT_EQ(bar().value(), 0);
    // Painting is run here for its own sake: it has to get through a model without rows.
    EXPECT_FALSE(view.grab().isNull());
    EXPECT_GT(view.endMarkerBottom(), CaptionStreamView::paddingV) << "the end marker is still there";
}

TEST_F(CaptionStreamViewTest, ActionColumnsFollowTheCallbacksAndPassTheLastSentence)
{
    std::vector<std::pair<SentenceID, bool>> assisted;
    // Three sentences to a block make the last id, at index 2, differ from the first, so passing
    // the wrong one would show.
    std::vector<Block> list = captionStreamViewBlocks(4, 3);
    list[1].sentenceIDs.clear();
    CaptionStreamInputs inputs = stored(list);
    inputs.onAssistFromCaption = [&](SentenceID id, bool continuing) { assisted.emplace_back(id, continuing); };
    inputs.onSetAssistDisposition = [](const std::vector<SentenceID>&, AssistCaptionDisposition) {};
    show(inputs, {1000, 900});
    // The column is 36 wider than the 660 expected at the end of this test, where neither callback
    // is set and no room is needed for actions.
    EXPECT_EQ(view.columnWidth(), 696);

    CaptionActionColumn* column = view.actionColumn(0);
    ASSERT_NE(column, nullptr);
    EXPECT_EQ(view.actionColumn(1), nullptr) << "a block without sentences has no actions";
    EXPECT_TRUE(column->answerButton()->isVisible());
    EXPECT_TRUE(column->continueButton()->isVisible());
    EXPECT_TRUE(column->menuButton()->isVisible());
    EXPECT_EQ(column->answerButton()->accessibleName(), u"助答这句"_s);
    EXPECT_EQ(column->continueButton()->accessibleDescription(), u"以我刚说的这段为上下文，生成下一句"_s);
    EXPECT_EQ(column->menuButton()->accessibleName(), u"说话人和自动助答设置"_s);
    EXPECT_EQ(column->menuButton()->popupMode(), QToolButton::InstantPopup);
    QTest::mouseClick(column->answerButton(), Qt::LeftButton);
    QTest::mouseClick(column->continueButton(), Qt::LeftButton);
    ASSERT_EQ(assisted.size(), 2u);
    EXPECT_EQ(assisted[0], std::make_pair(inputs.blocks[0].sentenceIDs[2], false));
    // Both buttons report the same sentence; the flag alone tells them apart, false for answering
    // and true for continuing.
    EXPECT_EQ(assisted[1], std::make_pair(inputs.blocks[0].sentenceIDs[2], true));

    // Without the answer callback only the menu button is left.
    inputs.onAssistFromCaption = nullptr;
    // The view has to be given the inputs again after the callback is cleared, and the column is
    // then fetched anew, this time for row 2.
    view.setInputs(inputs);
    column = view.actionColumn(2);
    ASSERT_NE(column, nullptr);
    EXPECT_FALSE(column->answerButton()->isVisible());
    EXPECT_TRUE(column->menuButton()->isVisible());
    // One tile is 18 high, so this is the height of the menu button alone, with no room kept for
    // the two hidden ones.
    EXPECT_EQ(view.rowLayout(2).actionColumnRect().height(), 18);

    // Without either: the narrow column and no actions.
    inputs.onSetAssistDisposition = nullptr;
    view.setInputs(inputs);
    EXPECT_EQ(view.columnWidth(), 660);
    EXPECT_EQ(view.actionColumn(0), nullptr);
    // Read through the pointer fetched for row 2 before the callbacks went, so the check relies on
    // the column being hidden and not destroyed by setInputs().
    EXPECT_FALSE(column->isVisible());
}

TEST_F(CaptionStreamViewTest, TilesKeepTheirSizeWhileSymbolsScaleAndTheHintSitsBeside)
{
    CaptionStreamInputs inputs = stored(captionStreamViewBlocks(3, 1));
    inputs.textScale = 1.5;
    inputs.onAssistFromCaption = [](SentenceID, bool) {};
    inputs.onSetAssistDisposition = [](const std::vector<SentenceID>&, AssistCaptionDisposition) {};
    show(inputs, {1000, 900});
    CaptionActionColumn* column = view.actionColumn(0);
    ASSERT_NE(column, nullptr);
    CaptionActionColumn::Button* menu = column->menuButton();
    // The symbol grows with the text, 11 * 1.5 = 16.5, while the tile around it keeps the 24 by 18
    // it has at any scale checked here.
    EXPECT_DOUBLE_EQ(menu->symbolSize(), 16.5);
    EXPECT_EQ(menu->size(), QSize(24, 18));

    CaptionActionHoverHint* hint = column->hoverHint(menu);
    ASSERT_NE(hint, nullptr);
    EXPECT_EQ(hint->text(), u"更多：标记说话人或关闭自动助答"_s);
    EXPECT_FALSE(hint->label()->isVisible());
    QEvent enter(QEvent::Enter);
    // The event is sent straight to the button, so the result does not depend on where the real
    // pointer is.
    QApplication::sendEvent(menu, &enter);
    EXPECT_TRUE(hint->isHovering());
    ASSERT_TRUE(hint->label()->isVisible());
    // 11 * 0.75 = 8.25 points; had the text scale of 1.5 been applied, this would be 12.375.
    EXPECT_DOUBLE_EQ(hint->label()->font().pointSizeF(), 11 * 0.75) << "not scaled";
    EXPECT_TRUE(hint->label()->testAttribute(Qt::WA_TransparentForMouseEvents));
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(hint->label());
    ASSERT_NE(accessible, nullptr);
    EXPECT_TRUE(accessible->state().invisible) << "hidden from accessibility";
    // The label's geometry is in viewport coordinates, so the button, which sits inside the
    // column, is mapped there before the two are compared.
    const QRect button(menu->mapTo(view.viewport(), QPoint(0, 0)), menu->size());
    const QRect label = hint->label()->geometry().adjusted(6, 6, -6, -6);
    // QRect::right() is one less than the true edge, hence the + 1 on both sides. From the tile's
    // right edge, 30 is its own width of 24 plus the gap of 6.
    EXPECT_EQ(label.right() + 1, button.right() + 1 - 30) << "ends 6 before the tile";
    EXPECT_LT(label.left(), button.left());
    // Clicks pass through the label to what lies under it.
    EXPECT_NE(view.viewport()->childAt(label.center()), hint->label());
    QEvent leave(QEvent::Leave);
    QApplication::sendEvent(menu, &leave);
    EXPECT_FALSE(hint->label()->isVisible());
}

TEST_F(CaptionStreamViewTest, TimeLabelsPlayFromTheirRowOnlyWithTheCallback)
{
    std::vector<std::pair<int, int>> played;
    CaptionStreamInputs inputs = stored(captionStreamViewBlocks(10));
    // A stored recording opens at its end, so the window is made very tall to have row 3 in view,
    // where its label can be found and clicked.
    show(inputs, {900, 2400});
    CaptionTimeLabel* label = view.timeLabel(3);
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), u"0:15"_s);
    EXPECT_FALSE(label->isEnabled());
    EXPECT_TRUE(label->toolTip().isEmpty());

    inputs.onPlayFromSentence = [&](int index, int count) { played.emplace_back(index, count); };
    view.setInputs(inputs);
    label = view.timeLabel(3);
    ASSERT_NE(label, nullptr);
    EXPECT_TRUE(label->isEnabled());
    EXPECT_EQ(label->toolTip(), u"从这里开始播放"_s);
    QTest::mouseClick(label, Qt::LeftButton);
    // The callback gets the row's index and the number of blocks, here 3 of 10, the same pair that
    // the menu action in the next test reports.
    EXPECT_EQ(played, (std::vector<std::pair<int, int>>{{3, 10}}));
}

TEST_F(CaptionStreamViewTest, ASecondaryClickOnARowOrItsSpaceAboveOpensItsMenu)
{
    std::vector<std::pair<int, int>> played;
    CaptionStreamInputs inputs = stored(captionStreamViewBlocks(10));
    inputs.onPlayFromSentence = [&](int index, int count) { played.emplace_back(index, count); };
    show(inputs, {900, 2400});
    const QPointF origin = view.rowOrigin(3);
    const CaptionRowLayout& layout = view.rowLayout(3);
    // Just inside the space above the row.
    const QPoint inSpace(int(origin.x() + 200), int(origin.y() + layout.menuTop() + 1));
    QContextMenuEvent event(QContextMenuEvent::Mouse, inSpace, view.viewport()->mapToGlobal(inSpace));
    QApplication::sendEvent(view.viewport(), &event);
    // sendEvent() has already returned with the menu still open, so the menu must be shown without
    // blocking; one run in its own loop would hold up the test.
    QMenu* menu = view.openMenu();
    ASSERT_NE(menu, nullptr);
    QStringList texts;
    for (QAction* action : menu->actions()) {
        texts << action->text();
    }
    EXPECT_EQ(texts, (QStringList{u"复制译文"_s, u"复制原文"_s, u"复制双语"_s, u"从这句开始播放"_s}));
    // The play action comes last and depends on the callback set above. Triggering it directly
    // avoids having to find its place on the screen.
    menu->actions().last()->trigger();
    EXPECT_EQ(played, (std::vector<std::pair<int, int>>{{3, 10}}));
    menu->close();
}

TEST_F(CaptionStreamViewTest, DraggingOverATranslationSelectsItAndCopyTakesThePlainText)
{
    show(stored(captionStreamViewBlocks(2)), {900, 600});
    const CaptionRowLayout& layout = view.rowLayout(0);
    const auto& elements = layout.elements();
    ASSERT_GE(elements.size(), 2u);
    const auto& translation = elements[1];
    ASSERT_TRUE(translation.selectable);
    const QPointF origin = view.rowOrigin(0);
    const QTextLine line = translation.layout->lineAt(0);
    const double y = origin.y() + translation.textOrigin.y() + line.height() / 2;
    // One pixel inside the first character, and for the other end one pixel short of the boundary
    // after the fourth, so that rounding to whole pixels cannot take in a neighbour. The four
    // characters are 第0句，.
    const QPoint from(int(origin.x() + translation.textOrigin.x() + line.cursorToX(0) + 1), int(y));
    const QPoint to(int(origin.x() + translation.textOrigin.x() + line.cursorToX(4)) - 1, int(y));
    QTest::mousePress(view.viewport(), Qt::LeftButton, {}, from);
    // The left button is given as held, which makes this move a drag; the button that changed is
    // none.
    QMouseEvent move(QEvent::MouseMove, QPointF(to), view.viewport()->mapToGlobal(QPointF(to)), Qt::NoButton,
                     Qt::LeftButton, {});
    QApplication::sendEvent(view.viewport(), &move);
    QTest::mouseRelease(view.viewport(), Qt::LeftButton, {}, to);
    EXPECT_EQ(view.selectedText(), translation.text().mid(0, 4));
    QTest::keyClick(&view, Qt::Key_C, Qt::ControlModifier);
    EXPECT_EQ(QApplication::clipboard()->text(), translation.text().mid(0, 4));
}

TEST_F(CaptionStreamViewTest, ADeltaMeasuresOnlyTheRowsItChanged)
{
    std::vector<Block> list = captionStreamViewBlocks(300);
    show(live(list), {900, 500});
    const qint64 before = view.measureCount();
    list.back().translation = *list.back().translation + u"补充"_s;
    view.setInputs(live(list));
    // The other 299 blocks are equal to what the view already has, so only the last one, whose
    // text grew, may be measured.
    EXPECT_EQ(view.measureCount() - before, 1);
    list.push_back(captionStreamViewBlocks(1).front());
    view.setInputs(live(list));
    // Counted from the same starting point, so the limit includes the one measurement above and
    // leaves at most two for the added block.
    EXPECT_LE(view.measureCount() - before, 3);
    EXPECT_TRUE(view.showsEnd());
    // Painting touches only the rows in view.
    view.grab();
    const auto [first, last] = view.lastPaintedRows();
    EXPECT_EQ(last, int(list.size()) - 1);
    // At a height of 500, fewer than 21 of the 301 rows may be painted, so the cost of painting
    // does not follow the length of the stream.
    EXPECT_LT(last - first, 20);
}

TEST_F(CaptionStreamViewTest, AMarkSetByTheOwnerShowsAtTheNextChangeOfTheFields)
{
    std::map<QUuid, AssistCaptionDisposition> marks;
    CaptionStreamInputs inputs = stored(captionStreamViewBlocks(3));
    // Looks up the mark by the block's last sentence. The test for an empty list comes first
    // because back() on an empty vector is undefined, and such a block counts as automatic.
    inputs.assistDisposition = [&marks](const std::vector<SentenceID>& ids) {
        const auto found = ids.empty() ? marks.end() : marks.find(ids.back().raw);
        return found == marks.end() ? AssistCaptionDisposition::automatic : found->second;
    };
    inputs.onSetAssistDisposition = [&marks](const std::vector<SentenceID>& ids, AssistCaptionDisposition d) {
        for (const SentenceID& id : ids) {
            marks[id.raw] = d;
        }
    };
    show(inputs, {1000, 900});
    EXPECT_EQ(view.rowLayout(1).badge(), std::nullopt);
    const double before = view.rowLayout(1).height();

    inputs.onSetAssistDisposition(inputs.blocks[1].sentenceIDs, AssistCaptionDisposition::blocked);
    // The blocks are the same as before and only the answer of assistDisposition has changed, so
    // the view must ask it again and not stop at finding equal blocks.
    view.setInputs(inputs);
    const auto badge = view.rowLayout(1).badge();
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text, u"不自动助答"_s);
    EXPECT_GE(view.rowLayout(1).height(), before);
    EXPECT_EQ(view.rowLayout(0).badge(), std::nullopt);
}

TEST_F(CaptionStreamViewTest, AWidthChangeKeepsTheRowUnderTheReaderAndMeasuresOnlyWhatComesIntoView)
{
    show(stored(captionStreamViewBlocks(400)), {900, 500});
    bar().setValue(bar().maximum() / 2);
    ASSERT_FALSE(view.isPinnedToBottom());
    const auto before = underReader();
    const qint64 measured = view.measureCount();

    view.resize(560, 500);
    QCoreApplication::processEvents();
    const auto after = underReader();
    EXPECT_EQ(after.first, before.first);
    // The row keeps its place to within a pixel although the rows above may wrap differently at
    // 560 than at 900. The bar's whole numbers account for the tolerance.
    EXPECT_NEAR(after.second, before.second, 1.0);
    EXPECT_LT(view.measureCount() - measured, 40) << "rows out of view wait until they come into view";

    // Rows scrolled into view are measured at the new width as they come.
    const qint64 resized = view.measureCount();
    bar().setValue(bar().value() - 3000);
    // Read before any events run, so the rows must be measured during the scroll itself.
    const qint64 scrolled = view.measureCount();
    EXPECT_GT(scrolled, resized);
    const int top = underReader().first;
    EXPECT_EQ(view.rowLayout(top).width(), view.columnWidth());
    // rowLayout() above would have measured the row if it were still missing, and the count would
    // have risen. That is why the count is taken before it and underReader() reads row tops only.
    EXPECT_EQ(view.measureCount(), scrolled) << "measured when it came into view";
}
