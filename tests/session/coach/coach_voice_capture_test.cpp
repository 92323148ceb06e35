/*
 * Checks that what the teacher says during a practice is kept for replay: one Speech entry in the
 * recording's replay performance and one mp3 file per clip played. A card's clips wait in the
 * fixture's queue player, and the tests act as the loudspeaker by moving the current clip on and
 * finishing it. Between those steps the clock must advance, because starts and ends are noticed
 * when the player looks at its queue, not when they happen. Keeping depends on a practice being
 * under way, while playing does not.
 */
#include "session/coach/coach_voice_fixture.h"

#include "base/uuid_text.h"
#include "records/recording_replay_performance_store.h"
#include "session/file_writes_landed.h"

#include <QDir>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

class CoachVoiceCaptureTest : public CoachVoiceTest {
protected:
    [[nodiscard]] QString folderOf(const QUuid& recordingID) const
    {
        return QStringLiteral("replay-performance/") + uuidText(recordingID);
    }
    // Returns a copy, and an empty list when the recording has no replay record yet, so a test can
    // compare it before and after more clips play.
    [[nodiscard]] std::vector<RecordingReplayPerformance::Speech> speechOf(const QUuid& recordingID) const
    {
        const auto record = vm->replayPerformances().find(recordingID);
        return record == vm->replayPerformances().end() ? std::vector<RecordingReplayPerformance::Speech>{}
                                                        : record->second.speech;
    }
    // A card filed by the teacher into a running practice, its three clips synthesised and queued.
    std::pair<QUuid, QUuid> fileSpokenCard()
    {
        const QUuid id = startPractice();
        // The reply has to be in place before the turn is flushed, since the flush is what makes
        // the teacher ask for it. Its answer splits at the brackets into 说, おはようございます and 就可以。,
        // hence the three clips.
        teacherReplies.push_back(teacherReply(QStringLiteral(R"({"answer":"说「おはようございます」就可以。"})")));
        flushTurn(id, QStringLiteral("早上好怎么说"));
        EXPECT_TRUE(waitUntil([&] { return vm->coachCards().size() == 1; }));
        const QUuid cardID = vm->coachCards().at(0).id;
        waitForSegments(cardID, 3);
        EXPECT_EQ(queued().size(), 3);
        return {id, cardID};
    }
};

TEST_F(CoachVoiceCaptureTest, EachPlayedClipOfAPracticeIsKeptForReplayWithItsStartEndAndTimePlayed)
{
    const auto [id, cardID] = fileSpokenCard();
    const QList<QByteArray> clips{clip(QStringLiteral("说")), clip(QStringLiteral("おはようございます")),
                                  clip(QStringLiteral("就可以。"))};
    std::vector<Date> starts;
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const Date before = now();
        fixture.clock.advance(0.05);
        std::vector<RecordingReplayPerformance::Speech> speech = speechOf(id);
        // Three clips are queued, but an entry appears only once its clip is seen playing: one
        // entry after the first look, two after the second.
        ASSERT_EQ(speech.size(), size_t(index + 1));
        EXPECT_EQ(speech.back().cardID, cardID);
        // Seen by the player's next look at the queue.
        starts.push_back(speech.back().startedAt);
        EXPECT_GT(starts.back().seconds, before.seconds);
        EXPECT_LE(starts.back().seconds, now().seconds);
        EXPECT_EQ(speech.back().endedAt, std::nullopt) << "still playing";
        EXPECT_EQ(fixture.supportFile(folderOf(id) + QStringLiteral("/") + uuidText(speech.back().id) + QStringLiteral(".mp3")),
                  clips[index]);
        // The clips play 0.25, 0.35 and 0.45 s. These differ so that a duration filed under the
        // wrong clip shows. The clock moves before the finish to let the player read how far the
        // clip got.
        queue().playCurrentTo(0.25 + 0.1 * index);
        fixture.clock.advance(0.05);
        queue().finishCurrent();
    }
    fixture.clock.advance(0.05);

    const std::vector<RecordingReplayPerformance::Speech> speech = speechOf(id);
    ASSERT_EQ(speech.size(), 3u);
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        const double played = 0.25 + 0.1 * index;
        ASSERT_TRUE(speech[index].playedDuration.has_value());
        EXPECT_DOUBLE_EQ(*speech[index].playedDuration, played);
        // The end is the start plus the time played, not the later moment when the player noticed
        // that the clip was over.
        EXPECT_EQ(speech[index].endedAt, starts[index] + played);
    }
    // Saving doesn't finish within the call, so the writes have to land before the record is read
    // back from disk.
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(*vm));
    const std::optional<RecordingReplayPerformance> stored = RecordingReplayPerformanceStore::load(
        id, QDir(fixture.supportFolder()).filePath(QStringLiteral("replay-performance")));
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->speech, speech);
}

TEST_F(CoachVoiceCaptureTest, TheReplayButtonCapturesAgainDuringThePracticeAndNothingAfterIt)
{
    const auto [id, cardID] = fileSpokenCard();
    for (int index = 0; index < 3; ++index) {
        playOut(0.2);
    }
    ASSERT_EQ(speechOf(id).size(), 3u);

    vm->speakCoachTurn(cardID);
    for (int index = 0; index < 3; ++index) {
        playOut(0.2);
    }
    const std::vector<RecordingReplayPerformance::Speech> speech = speechOf(id);
    ASSERT_EQ(speech.size(), 6u);
    // Replaying the card plays the same three texts, but every playing gets an id and a file of
    // its own: 3 + 3 = 6 entries and 6 files, with nothing overwritten.
    QSet<QUuid> clipIDs;
    for (const RecordingReplayPerformance::Speech& entry : speech) {
        clipIDs.insert(entry.id);
        EXPECT_EQ(entry.cardID, cardID);
        EXPECT_TRUE(entry.endedAt.has_value());
    }
    EXPECT_EQ(clipIDs.size(), 6) << "every playing is an entry of its own";
    EXPECT_EQ(QDir(fixture.supportPath(folderOf(id))).entryList({QStringLiteral("*.mp3")}, QDir::Files).size(), 6);

    // The practice ends.
    vm->setIsLiveInterpreting(false);
    vm->setActiveRecordingID(std::nullopt);
    vm->speakCoachTurn(cardID);
    for (int index = 0; index < 3; ++index) {
        playOut(0.2);
    }
    // 3 x 3 = 9 clips queued shows that the third round did play. Entries and files staying at 6
    // therefore means it wasn't captured, not that it stayed silent.
    EXPECT_EQ(queued().size(), 9);
    EXPECT_EQ(speechOf(id).size(), 6u);
    EXPECT_EQ(QDir(fixture.supportPath(folderOf(id))).entryList({QStringLiteral("*.mp3")}, QDir::Files).size(), 6);
}

TEST_F(CoachVoiceCaptureTest, AClipThatCannotBeKeptIsLoggedAndStillPlays)
{
    const QUuid id = startPractice();
    // A plain file stands where the recording's replay folder belongs.
    fixture.putSupportFile(folderOf(id), "not a folder");
    // With a file in the folder's place the clip can't be written there. The failure must stay
    // beside the playback: one warning, no Speech entry without its clip, and the answer still
    // heard.
    const CoachReview card = showCard(QStringLiteral("「はい」"), id);
    vm->speakCoachTurn(card.id, id);
    waitForSegments(card.id, 1);
    playOut(0.3);

    const std::vector<DebugEvent> failures = debugTitled(QStringLiteral("老师语音保存失败"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(failures[0].category, DebugEvent::Category::audio);
    EXPECT_FALSE(failures[0].details.isEmpty());
    EXPECT_EQ(failures[0].code, std::nullopt);
    EXPECT_TRUE(speechOf(id).empty());
    EXPECT_EQ(queued(), QList<QByteArray>{clip(QStringLiteral("はい"))});
    EXPECT_TRUE(stepUntil([&] { return !vm->coachSpeakingCardID(); })) << "the answer played to its end";
}

} // namespace
