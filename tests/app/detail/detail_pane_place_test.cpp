/*
 * Checks that a reader's place in a long transcript survives changes to the window around it. The
 * fixture shows a window with 120 stored rows and one answer, and the test scrolls to the middle
 * and notes the row at the top. It then opens and closes the panel, changes the caption size and
 * moves the answer band, letting the window settle after each step. The same widgets must still be
 * there, with the same row at the same height.
 */
#include "app/detail/control_deck.h"
#include "app/detail/detail_pane.h"
#include "app/detail/transcript_area.h"
#include "app/window_state.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "views/captions/caption_row_layout.h"
#include "views/captions/caption_stream_view.h"
#include "../window_scene.h"

#include <QCoreApplication>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

using namespace aurelin;
using aurelin::testing::WindowScene;
using namespace Qt::Literals::StringLiterals;

namespace {

// A long stored interpretation, read from its middle, while the window around it changes. An
// answer shows in the answer band.
class DetailPanePlaceTest : public ::testing::Test {
protected:
    DetailPanePlaceTest()
    {
        // A set size before the first layout, so that the wrapping of the rows and the number that
        // fit do not depend on a default window size.
        scene.window->resize(1180, 760);
        scene.showAndSettle();
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"长会"_s;
        entry.mode = SessionLabel::interpret;
        entry.status = RecordingStatus::complete;
        entry.createdAt = scene.vm().clock().now();
        // Rows start 4 seconds apart and are numbered from 1: the last has i = 119, sequence 120
        // and a start 476 seconds after the recording's.
        for (int i = 0; i < 120; ++i) {
            TranscriptSegment row;
            row.id = QUuid::createUuid();
            row.sequence = i + 1;
            row.startedAt = entry.createdAt + 4.0 * i;
            row.sourceText = u"本日の議題は来期の予算と人員の配置についてです。第%1項。"_s.arg(i);
            row.translatedText = u"今天的议题是下一期的预算和人员配置。第%1项。"_s.arg(i);
            entry.segments.push_back(row);
        }
        // Has to come after the rows are added and before the entry is copied into the list, so
        // that the listed copy holds the derived text too.
        entry.refreshDerivedText();
        scene.vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        scene.vm().recordingsLibrary().selectRecording(entry);
        ResponseSuggestion answer;
        answer.id = QUuid::createUuid();
        answer.round = 1;
        answer.replies.push_back(SuggestedReply{QUuid::createUuid(), u"はい、承知しました。"_s, u"好的，明白了。"_s});
        scene.vm().setSuggestionHistory({answer});
        settle();
    }

    void settle()
    {
        // Bounded at 400 rounds, so an animation that never stops leads to a failed expectation
        // and not to a test that hangs.
        for (int i = 0; i < 400 && scene.window->detailPane().isAnimating(); ++i) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
        }
        // Handling one event may post another, such as a layout that asks for a repaint, so a few
        // more rounds follow the animation.
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::processEvents();
        }
    }

    [[nodiscard]] TranscriptArea* area() const
    {
        // Null when the pane shows something else in that place, which stream() passes on as null.
        return qobject_cast<TranscriptArea*>(scene.window->detailPane().transcriptArea());
    }
    [[nodiscard]] CaptionStreamView* stream() const { return area() ? area()->captionStream() : nullptr; }

    // The first row the last paint drew: the one at the top of the visible area. Read without
    // measuring rows out of view, which would move them.
    [[nodiscard]] int topRow() const { return stream()->lastPaintedRows().first; }

    WindowScene scene;
};

TEST_F(DetailPanePlaceTest, PanelCaptionSizeAndBandSideKeepTheWidgetsAndTheReadersPlace)
{
    ASSERT_TRUE(stream());
    ASSERT_GT(stream()->model().count(), 100);

    // The reader scrolls back to the middle.
    stream()->scrollTo(u"block60"_s, false);
    settle();
    ASSERT_FALSE(stream()->showsEnd());
    const int row = topRow();
    // The top row must lie between 21 and 59 of the 120, far enough from both ends that a jump to
    // either would be noticed.
    ASSERT_GT(row, 20);
    ASSERT_LT(row, 60);

    DetailPane& pane = scene.window->detailPane();
    // Kept only to compare addresses: a rebuilt widget would differ here even if it looked the
    // same.
    QWidget* const transcript = pane.transcriptArea();
    QWidget* const band = pane.answerBand();
    const ControlDeck* const deck = pane.controlDeck();
    const CaptionStreamView* const captions = stream();
    ASSERT_TRUE(band && band->isVisible());
    const auto bandAbove = [&] { return pane.answerBand()->y() < pane.transcriptArea()->y(); };
    // The cases run in order on one window and build on each other. The last three undo the first
    // three, so each kind of change is tried in both directions.
    const struct {
        const char* name;
        std::function<void()> change;
        bool widthChanges;
        bool bandMoves;
    } changes[] = {
        {"the reference panel opens", [&] { scene.state().setShowAssistant(true); }, true, false},
        {"the captions grow", [&] { scene.vm().adjustCaptionTextSize(+1); }, false, false},
        {"the answer band moves above the captions", [&] { scene.state().setAnswerOnTop(true); }, false, true},
        {"the captions shrink", [&] { scene.vm().adjustCaptionTextSize(-1); }, false, false},
        {"the reference panel closes", [&] { scene.state().setShowAssistant(false); }, true, false},
        {"the answer band moves below the captions", [&] { scene.state().setAnswerOnTop(false); }, false, true},
    };
    for (const auto& c : changes) {
        // Measured anew before each change, so small shifts are judged one step at a time and do
        // not add up over the six steps.
        const double top = stream()->rowOrigin(row).y();
        const int width = stream()->viewport()->width();
        const bool above = bandAbove();
        c.change();
        settle();
        EXPECT_EQ(pane.transcriptArea(), transcript) << c.name;
        EXPECT_EQ(pane.answerBand(), band) << c.name;
        EXPECT_EQ(pane.controlDeck(), deck) << c.name;
        // Asserted, since the measurements below compare positions within this very view.
        ASSERT_EQ(stream(), captions) << c.name;
        if (c.widthChanges) {
            EXPECT_NE(stream()->viewport()->width(), width) << c.name << ": the change the case is about happened";
        }
        EXPECT_EQ(bandAbove(), c.bandMoves ? !above : above) << c.name;
        // The row the reader was looking at stays where it was, to the pixel the scroll bar has.
        EXPECT_EQ(topRow(), row) << c.name;
        // Positions may differ by a fraction because the scroll bar holds whole numbers; a shift
        // of more than 1 is a real jump.
        EXPECT_LE(std::abs(stream()->rowOrigin(row).y() - top), 1.0) << c.name;
        // A stream that had gone to its end would then no longer be at the place the reader chose.
        EXPECT_FALSE(stream()->showsEnd()) << c.name;
    }
}

} // namespace
