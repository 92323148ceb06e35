/*
 * Follows a caption mark from the context menu to the places it must reach: the selected
 * recording, the badge on the row and the saved index. The fixture builds a one-sentence caption
 * through a live transcript session and stores its event log with a recording of the requested
 * mode. Marks are keyed by sentence id, so the segment and the sentence share one. An assist
 * recording accepts marks, while an interpret recording with the same caption offers none.
 */
#include "app/detail/detail_pane.h"
#include "app/detail/transcript_area.h"
#include "base/json.h"
#include "session/library/recordings_library.h"
#include "support/wait.h"
#include "views/captions/caption_row_layout.h"
#include "views/captions/caption_stream_view.h"
#include "transcript/live_transcript_session.h"
#include "../window_scene.h"

#include <QAction>
#include <QApplication>
#include <QMenu>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class CaptionMarksTest : public ::testing::Test {
protected:
    CaptionMarksTest() { scene.showAndSettle(); }

    // A stored recording of mode with one caption from its event log (captions of rows alone
    // carry no sentences), listed and selected.
    RecordingEntry show(SessionLabel mode)
    {
        LiveTranscriptSession& transcript = *vm().liveTranscript();
        const Date now = vm().clock().now();
        transcript.ingest(u"納期はいつですか。"_s, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system, now, now);
        // The sentence has to be finished before its id is read, and the translation is attached
        // through that id. The log is copied further down, once it holds both.
        transcript.finish(BoundaryReason::sessionEnd, now + 1);
        const Sentence sentence = transcript.snapshot().sentences[0];
        transcript.recordTranslation(u"交期是什么时候？"_s, sentence.id, TranslationOrigin::refined, sentence.channel,
                                     now + 2);

        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"会谈"_s;
        entry.mode = mode;
        entry.status = RecordingStatus::complete;
        entry.createdAt = now;
        TranscriptSegment segment;
        segment.id = sentence.id.raw;
        segment.sourceText = u"納期はいつですか。"_s;
        segment.translatedText = u"交期是什么时候？"_s;
        entry.segments.push_back(segment);
        entry.eventLog = transcript.log();
        vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        vm().selectRecording(entry);
        QCoreApplication::processEvents();
        return entry;
    }

    [[nodiscard]] TranslatorViewModel& vm() const { return scene.vm(); }
    // Fetched anew on each call, and null when the pane shows no caption stream, so tests check it
    // again after events that may have changed the pane.
    [[nodiscard]] CaptionStreamView* stream() const
    {
        auto* area = qobject_cast<TranscriptArea*>(scene.window->detailPane().transcriptArea());
        return area ? area->captionStream() : nullptr;
    }

    WindowScene scene;
};

TEST_F(CaptionMarksTest, TheCaptionMenuMarksTheCaptionInTheRecordingAndTheRowShowsIt)
{
    const RecordingEntry entry = show(SessionLabel::assist);
    ASSERT_TRUE(stream());
    ASSERT_EQ(stream()->inputs().blocks.size(), 1);
    // The mark is stored under this sentence id, so the lookups further down by the segment's id
    // rest on the two being equal.
    ASSERT_EQ(stream()->inputs().blocks[0].sentenceIDs, std::vector<SentenceID>{SentenceID{entry.segments.front().id}});
    // No badge beforehand, so the one found later must come from the mark.
    EXPECT_EQ(stream()->rowLayout(0).badge(), std::nullopt);

    stream()->openBlockMenu(0, stream()->viewport()->mapToGlobal(QPoint(10, 10)));
    QMenu* menu = stream()->openMenu();
    ASSERT_NE(menu, nullptr);
    QAction* mine = nullptr;
    // The action is found by its visible text, and mine stays null if no entry carries it.
    for (QAction* action : menu->actions()) {
        mine = action->text() == u"标记为我说的"_s ? action : mine;
    }
    ASSERT_NE(mine, nullptr);
    mine->trigger();
    // Triggering an action from code does not close its menu, so that is done here before the
    // events are run.
    menu->close();
    QCoreApplication::processEvents();

    const QUuid sentence = entry.segments.front().id;
    // The entry returned by show is a copy taken before the mark, so the recording is read again
    // from the view model.
    const RecordingEntry* selected = vm().selectedRecording();
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->assistCaptionDispositions, (std::map<QUuid, AssistCaptionDisposition>{
                                                       {sentence, AssistCaptionDisposition::mine}}));
    ASSERT_TRUE(stream());
    const auto badge = stream()->rowLayout(0).badge();
    ASSERT_TRUE(badge);
    EXPECT_EQ(badge->text, u"我说的"_s);

    // The index is saved a moment later.
    scene.fixture.clock.advance(2);
    // The index file writes ids in upper case without braces, so the search text is brought into
    // the same form.
    const QByteArray key = sentence.toString(QUuid::WithoutBraces).toUpper().toUtf8();
    ASSERT_TRUE(waitUntil([&] { return scene.fixture.supportFile(u"recordings.json"_s).contains(key); }));
    const QJsonArray index = json::parseArray(scene.fixture.supportFile(u"recordings.json"_s));
    ASSERT_EQ(index.size(), 1);
    // Reading the entry back through fromJson checks that the mark survives saving and loading. If
    // it were lost, at would throw and fail the test.
    const RecordingEntry onDisk = RecordingEntry::fromJson(index.at(0), vm().clock().now());
    EXPECT_EQ(onDisk.assistCaptionDispositions.at(sentence), AssistCaptionDisposition::mine);
}

TEST_F(CaptionMarksTest, AnInterpretRecordingsCaptionsTakeNoMarks)
{
    show(SessionLabel::interpret);
    ASSERT_TRUE(stream());
    // Both the lookup of marks and the callback that sets them are left empty for this mode, so
    // the view has nothing to show or to call.
    EXPECT_FALSE(stream()->inputs().assistDisposition);
    EXPECT_FALSE(stream()->inputs().onSetAssistDisposition);
}

} // namespace
