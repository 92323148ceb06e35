/*
 * Drives playback of stored recordings through the view model and checks what the user would see:
 * position, length, status text, error and debug entry. A fake player factory stands in for real
 * sound. It records the paths asked for and the players opened, and can hold an opening back or
 * make it fail, while a hand-driven clock stands in for time. A test adds and selects a recording,
 * asks for play, pause or seek, changes the fake player's state, then ticks the clock so that the
 * view model notices. The asserts compare the fake's call list with the view model's fields.
 */
#include "session/library/recordings_library.h"

#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/wait.h"

#include <QStringList>

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

// Members are built in the order declared, so the fixture exists before the view model made from
// it and outlives it at the end of a test.
class RecordingsLibraryPlaybackTest : public ::testing::Test {
protected:
    RecordingsLibraryPlaybackTest() : vm(fixture.makeViewModel())
    {
        // Notes the text at each notification, so a test can check the whole sequence of statuses
        // and also that none was set, which the final text alone would not show.
        vm->observe(TranslatorViewModel::Field::statusText, vm.get(), [this] { statuses << vm->statusText(); });
    }

    // A finished recording with an audio path (no file is needed: the fake opens any path).
    RecordingEntry add(std::optional<QString> audioPath = u""_s)
    {
        // The path has three cases: nullopt leaves the entry without audio, an empty string gives
        // a path made from the new id, and other text is stored as it stands, even if it leads out
        // of the support folder.
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"会议"_s;
        entry.createdAt = vm->clock().now();
        entry.mode = SessionLabel::interpret;
        entry.status = RecordingStatus::complete;
        // This is the length noted in the entry, not the one playback uses: with the fake's
        // duration set to 0 the entry still says 60, yet the view model reports 0.01.
        entry.duration = 60;
        if (audioPath) {
            entry.relativeAudioPath = audioPath->isEmpty() ? u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s : *audioPath;
        }
        // The list gets its own copy, so changing the returned entry does not change the library.
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        return entry;
    }
    RecordingEntry addSelected()
    {
        const RecordingEntry entry = add();
        vm->selectRecording(entry);
        return entry;
    }

    // The default is one full playback tick. The clock moves first and the queued calls run after
    // it, so that what the advance set off is done before the test looks.
    void tick(double seconds = 0.15)
    {
        fixture.clock.advance(seconds);
        aurelin::testing::runQueuedCalls();
    }

    // The state is shared with the test, so it can still be read once the player itself is gone,
    // as the checks on destroyed do. It is null while no player has been opened.
    [[nodiscard]] std::shared_ptr<aurelin::testing::FakeAudioPlayer::State> player() const
    {
        return fixture.audioPlayers.last();
    }

    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    QStringList statuses;
};

TEST_F(RecordingsLibraryPlaybackTest, WithoutAudioToPlayNothingOpensAndTheUserIsTold)
{
    struct Case {
        const char* name;
        bool select;
        std::optional<QString> audioPath;
    };
    // The first case adds a recording that could be played but does not select it, so the refusal
    // comes from the missing selection alone.
    const Case cases[] = {
        {"nothing selected", false, u""_s},
        {"a recording without audio", true, std::nullopt},
        {"a stored path leading out of the support folder", true, u"../elsewhere.m4a"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->deselectRecording();
        vm->setLastError(std::nullopt);
        const RecordingEntry entry = add(c.audioPath);
        if (c.select) {
            vm->selectRecording(entry);
        }
        vm->startOrResumePlayback();
        EXPECT_EQ(vm->lastError(), u"这条记录没有音频文件。"_s);
        // Cleared between the two requests, so that the seek has to report the error by itself and
        // cannot pass on the message the play left.
        vm->setLastError(std::nullopt);
        vm->seekPlayback(0.5);
        EXPECT_EQ(vm->lastError(), u"这条记录没有音频文件。"_s);
        // The fake notes a path even when the opening fails, so an empty list means that no
        // opening was tried at all.
        EXPECT_TRUE(fixture.audioPlayers.paths.isEmpty());
        EXPECT_EQ(vm->audioPlayer(), nullptr);
        EXPECT_FALSE(vm->isPlayingSelectedRecording());
        EXPECT_FALSE(vm->playbackTimer().isActive());
    }
}

TEST_F(RecordingsLibraryPlaybackTest, AFileThatCannotBeOpenedIsReportedOnceAndTriedAgainNextTime)
{
    const RecordingEntry entry = addSelected();
    // Stays in force for later openings until it is reset below.
    fixture.audioPlayers.failure = u"No such file or directory"_s;

    vm->startOrResumePlayback();

    EXPECT_EQ(vm->lastError(), u"回放失败：No such file or directory"_s);
    const auto entries = aurelin::testing::debugEntries(*vm, u"playback_failed"_s);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DebugEvent::Level::error);
    EXPECT_EQ(entries[0].category, DebugEvent::Category::audio);
    EXPECT_EQ(entries[0].title, u"回放失败"_s);
    // The details hold the bare reason, while the user's message puts a prefix before it.
    EXPECT_EQ(entries[0].details, u"No such file or directory"_s);
    EXPECT_EQ(vm->audioPlayer(), nullptr);
    EXPECT_EQ(vm->audioPlayerRecordingID(), std::nullopt);
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    // A file that fails to open leaves the status text alone. A player that opens and then fails
    // does change it, as the last two tests show.
    EXPECT_TRUE(statuses.isEmpty());

    fixture.audioPlayers.failure.reset();
    vm->startOrResumePlayback();
    // Two paths for two plays: the failed opening is not remembered, so the same file is asked for
    // again.
    ASSERT_EQ(fixture.audioPlayers.paths.size(), 2);
    EXPECT_EQ(fixture.audioPlayers.paths[1], fixture.supportPath(*entry.relativeAudioPath));
    EXPECT_TRUE(vm->isPlayingSelectedRecording());
}

TEST_F(RecordingsLibraryPlaybackTest, PlayPausePlayContinuesFromWherePlaybackWasPaused)
{
    addSelected();
    vm->startOrResumePlayback();
    ASSERT_TRUE(player());
    EXPECT_TRUE(player()->playing);
    EXPECT_EQ(player()->calls.first(), u"prepareToPlay"_s);
    EXPECT_EQ(vm->playbackDuration(), 60.0);

    // Moving the fake tells the view model nothing. The new position shows after the next tick,
    // when the timer reads it.
    player()->moveTo(12.3);
    tick();
    EXPECT_EQ(vm->playbackTime(), 12.3);
    vm->pausePlayback();
    EXPECT_FALSE(player()->playing);
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    EXPECT_FALSE(vm->playbackTimer().isActive());

    vm->startOrResumePlayback();
    EXPECT_TRUE(player()->playing);
    EXPECT_EQ(player()->time, 12.3);
    // No seek stands between the pause and the second play: the player is resumed where it stood,
    // not opened or positioned again.
    EXPECT_EQ(player()->calls, (QStringList{u"prepareToPlay"_s, u"play"_s, u"pause"_s, u"play"_s}));
    EXPECT_EQ(statuses, (QStringList{u"正在回放"_s, u"回放已暂停"_s, u"正在回放"_s}));
    EXPECT_EQ(fixture.audioPlayers.opened.size(), 1u);
}

TEST_F(RecordingsLibraryPlaybackTest, TheFirstPositionComesOneTickAfterTheStart)
{
    addSelected();
    vm->startOrResumePlayback();
    // The player is already at 0.14, but the clock is 0.01 s short of a tick, so the view model
    // still shows 0. The next 0.01 s completes the 0.15 s and the position is read.
    player()->moveTo(0.14);
    tick(0.14);
    EXPECT_EQ(vm->playbackTime(), 0.0);
    player()->moveTo(0.15);
    tick(0.01);
    EXPECT_EQ(vm->playbackTime(), 0.15);
}

TEST_F(RecordingsLibraryPlaybackTest, TheEndIsNoticedWithinOneTickAndTheNextPlayStartsOver)
{
    addSelected();
    vm->startOrResumePlayback();
    tick();
    player()->finish();
    tick();

    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    // At the end the position is set to the length itself, so the bar is full whatever the last
    // tick had read.
    EXPECT_EQ(vm->playbackTime(), vm->playbackDuration());
    EXPECT_EQ(vm->statusText(), u"回放结束"_s);
    EXPECT_FALSE(vm->playbackTimer().isActive());
    // The timer must not leave a wait behind on the clock once playback is over.
    EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);

    vm->startOrResumePlayback();
    EXPECT_EQ(player()->time, 0.0);
    EXPECT_EQ(vm->playbackTime(), 0.0);
    EXPECT_TRUE(vm->isPlayingSelectedRecording());
}

TEST_F(RecordingsLibraryPlaybackTest, APlayRequestStartsOverOnlyWithinFiftyMillisecondsOfTheEnd)
{
    struct Case {
        double position;
        double startsAt;
    };
    // With a length of 60, position 59.96 leaves 0.04 s and starts over at 0, while 59.94 leaves
    // 0.06 s and plays on from there.
    const Case cases[] = {{60.0, 0.0}, {59.96, 0.0}, {59.94, 59.94}, {30.0, 30.0}};
    addSelected();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        // On the first pass this seek also loads the player, without which player() would be null
        // on the next line. The move then sets the exact position, free of the rounding from
        // dividing by 60 and multiplying back.
        vm->seekPlayback(c.position / 60.0);
        player()->moveTo(c.position);
        vm->startOrResumePlayback();
        EXPECT_NEAR(player()->time, c.startsAt, 1e-9);
        vm->pausePlayback();
    }
}

TEST_F(RecordingsLibraryPlaybackTest, SeeksAreClampedToTheLengthAndLeavePlayingOrPausedAsItWas)
{
    struct Case {
        double fraction;
        double position;
    };
    // Fractions are limited to 0 to 1 before they are scaled: 1.7 becomes 1 and gives 60, -0.3
    // gives 0, and 0.25 gives 15. NaN fails every comparison, so it needs a case of its own, and
    // it must end at 0.
    const Case cases[] = {
        {-0.3, 0.0}, {0.0, 0.0}, {0.25, 15.0}, {1.0, 60.0}, {1.7, 60.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}};
    addSelected();
    // Paused comes first because the first seek loads a player that has not been started; one play
    // then turns the same player to the second round.
    for (const bool playing : {false, true}) {
        if (playing) {
            vm->startOrResumePlayback();
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.fraction << (playing ? " playing" : " paused"));
            // Drops the status set by the play, so that the check below sees the seek alone.
            statuses.clear();
            vm->seekPlayback(c.fraction);
            EXPECT_EQ(player()->time, c.position);
            EXPECT_EQ(vm->playbackTime(), c.position);
            EXPECT_EQ(player()->playing, playing);
            EXPECT_EQ(vm->isPlayingSelectedRecording(), playing);
            EXPECT_EQ(vm->playbackTimer().isActive(), playing);
            EXPECT_TRUE(statuses.isEmpty());
        }
    }
    // Twelve seeks and one play share a single player.
    EXPECT_EQ(fixture.audioPlayers.opened.size(), 1u);
}

TEST_F(RecordingsLibraryPlaybackTest, ASeekBeforeAnyPlayLoadsThePlayerWithoutPlaying)
{
    const RecordingEntry entry = addSelected();
    EXPECT_EQ(vm->playbackFraction(), 0.0);
    vm->setPlaybackTime(5.0); // no length loaded: still nothing to show
    // The fraction is the time divided by the length. With a length of 0 it has to be 0, not the
    // result of dividing 5 by 0.
    EXPECT_EQ(vm->playbackFraction(), 0.0);

    vm->seekPlayback(0.5);

    ASSERT_EQ(fixture.audioPlayers.opened.size(), 1u);
    EXPECT_EQ(player()->path, fixture.supportPath(*entry.relativeAudioPath));
    EXPECT_EQ(vm->audioPlayerRecordingID(), entry.id);
    EXPECT_EQ(vm->playbackDuration(), 60.0);
    EXPECT_EQ(vm->playbackTime(), 30.0);
    EXPECT_EQ(vm->playbackFraction(), 0.5);
    EXPECT_FALSE(player()->playing);
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
}

TEST_F(RecordingsLibraryPlaybackTest, AnEmptyFileStillHasALengthToSeekIn)
{
    fixture.audioPlayers.duration = 0;
    addSelected();
    vm->seekPlayback(1.0);
    // A length of 0 is raised to 0.01, so that fractions stay defined: a seek to 0.5 gives 0.005,
    // and 0.005 / 0.01 is 0.5 again.
    EXPECT_EQ(vm->playbackDuration(), 0.01);
    EXPECT_EQ(vm->playbackTime(), 0.01);
    vm->seekPlayback(0.5);
    EXPECT_EQ(vm->playbackTime(), 0.005);
    EXPECT_EQ(vm->playbackFraction(), 0.5);
}

TEST_F(RecordingsLibraryPlaybackTest, PausingWhenNothingPlaysLeavesTheStatusAlone)
{
    vm->setStatusText(u"已导入"_s);
    // Removes the entry made by setting the text just above.
    statuses.clear();
    vm->pausePlayback();
    addSelected();
    vm->seekPlayback(0.2);
    // The first pause met no player at all; this one meets a player that is loaded but not
    // playing. Neither may announce a pause.
    vm->pausePlayback();
    EXPECT_EQ(vm->statusText(), u"已导入"_s);
    EXPECT_TRUE(statuses.isEmpty());
}

TEST_F(RecordingsLibraryPlaybackTest, AnotherRecordingGetsAPlayerOfItsOwn)
{
    const RecordingEntry first = addSelected();
    vm->startOrResumePlayback();
    // Kept here because player() returns the newest one as soon as the second recording is opened.
    const auto old = player();
    const RecordingEntry second = add();
    vm->selectRecording(second);
    EXPECT_TRUE(old->destroyed);
    EXPECT_EQ(old->calls.last(), u"stop"_s);
    // Taken after the stop. Comparing with it later proves that the seek and play for the second
    // recording did not reach the first player.
    const QStringList oldCalls = old->calls;

    vm->seekPlayback(0.5);
    vm->startOrResumePlayback();

    ASSERT_EQ(fixture.audioPlayers.opened.size(), 2u);
    EXPECT_EQ(fixture.audioPlayers.opened[0]->path, fixture.supportPath(*first.relativeAudioPath));
    EXPECT_EQ(player()->path, fixture.supportPath(*second.relativeAudioPath));
    // The play keeps the position of the seek before it, 0.5 of 60 s.
    EXPECT_EQ(player()->time, 30.0);
    EXPECT_EQ(old->calls, oldCalls);
    EXPECT_EQ(vm->audioPlayerRecordingID(), second.id);
}

TEST_F(RecordingsLibraryPlaybackTest, StoppingPlaybackStopsAndDropsThePlayer)
{
    addSelected();
    vm->startOrResumePlayback();
    const auto state = player();
    vm->recordingsLibrary().stopPlayback();
    EXPECT_EQ(vm->audioPlayer(), nullptr);
    EXPECT_TRUE(state->destroyed);
    EXPECT_EQ(state->calls.last(), u"stop"_s);
    EXPECT_EQ(vm->statusText(), u"回放已停止"_s);
    EXPECT_FALSE(vm->playbackTimer().isActive());
    // With the player gone the length is back to 0, the state in which nothing is loaded.
    EXPECT_EQ(vm->playbackDuration(), 0.0);
}

// Opening reads the file away from the main thread (and waits for the sound's backend to start).
// What the user asks meanwhile waits for the player: one opening per recording, the latest seek
// first, then the play unless a pause called it off; a play waiting says so (the button shows it
// starting); another selection drops the opening. A called-off opening that fails is no news.
TEST_F(RecordingsLibraryPlaybackTest, RequestsMadeWhileTheFileOpensWaitForThePlayer)
{
    struct Case {
        const char* name;
        std::function<void()> ask; // after the first play
        // Whether a play is still wanted once ask has run. It decides the starting state during
        // the wait, the playing state after it, and whether a failure is reported.
        bool plays;
        double position;
        bool openingFails = false;
    };
    // Positions follow the last seek: 0.25 then 0.5 gives 30, and 0.75 gives 45. Without a seek
    // the player stays at 0.
    const Case cases[] = {
        {"a second play", [this] { vm->startOrResumePlayback(); }, true, 0.0},
        {"seeks", [this] { vm->seekPlayback(0.25); vm->seekPlayback(0.5); }, true, 30.0},
        {"a pause", [this] { vm->pausePlayback(); }, false, 0.0},
        {"a pause, then a seek", [this] { vm->pausePlayback(); vm->seekPlayback(0.75); }, false, 45.0},
        {"a pause, then the opening fails", [this] { vm->pausePlayback(); }, false, 0.0, true},
        {"a second play, then the opening fails", [this] { vm->startOrResumePlayback(); }, true, 0.0, true},
    };
    // Openings now stay pending until release is called, which gives each case time to make its
    // request in between.
    fixture.audioPlayers.holdOpens = true;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Deselecting comes first so that the previous pass's player is dropped before the records
        // are emptied; the counts below then belong to this pass alone.
        vm->deselectRecording();
        fixture.audioPlayers.opened.clear();
        fixture.audioPlayers.paths.clear();
        statuses.clear();
        addSelected();

        vm->setLastError(std::nullopt);
        fixture.audioPlayers.failure.reset();

        vm->startOrResumePlayback();
        EXPECT_TRUE(vm->isStartingPlayback());
        c.ask();
        EXPECT_EQ(fixture.audioPlayers.paths.size(), 1) << "one opening";
        EXPECT_EQ(vm->audioPlayer(), nullptr);
        EXPECT_FALSE(vm->isPlayingSelectedRecording());
        // A pause ends the starting state at once, although the opening itself is still pending.
        EXPECT_EQ(vm->isStartingPlayback(), c.plays);
        EXPECT_TRUE(statuses.isEmpty());

        if (c.openingFails) {
            // Set while the opening is held: the fake looks at it on release, so the request was
            // accepted and fails later.
            fixture.audioPlayers.failure = u"播放组件启动超时，暂时无法播放。"_s;
        }
        fixture.audioPlayers.release();
        EXPECT_FALSE(vm->isStartingPlayback());
        if (c.openingFails) {
            EXPECT_EQ(player(), nullptr);
            EXPECT_FALSE(vm->isPlayingSelectedRecording());
            EXPECT_EQ(vm->lastError(), c.plays ? std::optional(u"回放失败：播放组件启动超时，暂时无法播放。"_s) : std::nullopt);
            continue;
        }
        ASSERT_TRUE(player());
        EXPECT_EQ(vm->playbackDuration(), 60.0);
        EXPECT_EQ(player()->time, c.position);
        EXPECT_EQ(vm->playbackTime(), c.position);
        EXPECT_EQ(player()->playing, c.plays);
        EXPECT_EQ(vm->isPlayingSelectedRecording(), c.plays);
        // The status appears once the player has started. A player that was merely loaded, or
        // loaded and moved, announces nothing.
        EXPECT_EQ(statuses, c.plays ? QStringList{u"正在回放"_s} : QStringList{});
    }

    // Another selection before the file has opened: nothing is loaded for either.
    vm->deselectRecording();
    fixture.audioPlayers.opened.clear();
    // The last case left a failure behind. With it still set, no player would open in any event
    // and the checks below would prove nothing.
    fixture.audioPlayers.failure.reset();
    vm->setLastError(std::nullopt);
    addSelected();
    vm->startOrResumePlayback();
    // The first recording's opening is still held when the selection moves on, so its result
    // arrives for a recording no longer selected.
    vm->selectRecording(add());
    fixture.audioPlayers.release();
    EXPECT_TRUE(fixture.audioPlayers.opened.empty());
    EXPECT_EQ(vm->audioPlayer(), nullptr);
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    EXPECT_EQ(vm->lastError(), std::nullopt);
}

// A player that breaks off (a stream the media backend cannot decode, a sound server gone) is a
// failure, not an end: the user reads why, the debug log keeps the system's words, the bar stays
// where it was, and the next play tries again: it opens the file anew and plays on from there,
// the player that failed left alone.
TEST_F(RecordingsLibraryPlaybackTest, PlaybackThatBreaksOffIsReportedAsAFailure)
{
    addSelected();
    vm->startOrResumePlayback();
    player()->moveTo(12.3);
    tick();
    player()->moveTo(0.0); // a failed player may well forget where it was
    player()->fail({u"这段音频的格式无法播放。"_s, u"Could not decode the stream\n/tmp/a.m4a"_s});
    // The failure is noticed on a tick, like a new position or the end.
    tick();

    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    EXPECT_EQ(vm->playbackTime(), 12.3);
    EXPECT_EQ(vm->statusText(), u"回放失败"_s);
    EXPECT_EQ(vm->lastError(), u"回放失败：这段音频的格式无法播放。"_s);
    EXPECT_FALSE(vm->playbackTimer().isActive());
    const auto entries = aurelin::testing::debugEntries(*vm, u"playback_failed"_s);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].level, DebugEvent::Level::error);
    EXPECT_EQ(entries[0].category, DebugEvent::Category::audio);
    EXPECT_EQ(entries[0].title, u"回放失败"_s);
    // The user's sentence comes first and the system's words follow on a new line.
    EXPECT_EQ(entries[0].details, u"这段音频的格式无法播放。\nCould not decode the stream\n/tmp/a.m4a"_s);
    EXPECT_EQ(statuses, (QStringList{u"正在回放"_s, u"回放失败"_s}));

    const std::shared_ptr<aurelin::testing::FakeAudioPlayer::State> failed = player();
    const QStringList failedCalls = failed->calls;
    vm->setLastError(std::nullopt);
    vm->startOrResumePlayback();
    tick();
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_EQ(aurelin::testing::debugEntries(*vm, u"playback_failed"_s).size(), 1u);
    ASSERT_EQ(fixture.audioPlayers.opened.size(), 2u) << "opened anew";
    // Skips the calls made before the retry, so that what is left is what the retry did to the
    // failed player: it stopped it and did not start it again.
    EXPECT_EQ(failed->calls.mid(failedCalls.size()), QStringList{u"stop"_s}) << "the failed player is not played";
    EXPECT_TRUE(failed->destroyed);
    // The new player is moved to 12.3 before it plays, so nothing is heard from the beginning of
    // the file.
    EXPECT_EQ(player()->calls, (QStringList{u"prepareToPlay"_s, u"setCurrentTime 12.3"_s, u"play"_s}));
    EXPECT_TRUE(vm->isPlayingSelectedRecording());
    EXPECT_NEAR(vm->playbackTime(), 12.3, 1e-9);
}

// A player that cannot play at all (no sound server to play to) refuses the play and says why:
// the user reads it at once, instead of a bar that runs to its end in silence.
TEST_F(RecordingsLibraryPlaybackTest, APlayerThatCannotReachASoundOutputIsReportedAtThePress)
{
    // The opening itself succeeds here; it is the player that refuses to play. So the status
    // becomes a failure, unlike with a file that cannot be opened.
    fixture.audioPlayers.playerFailure =
        AudioPlayer::Failure{u"连不上声音服务器，没有可以播放的声音输出。"_s, u"Qt Multimedia lists no audio output"_s};
    addSelected();
    vm->startOrResumePlayback();

    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    EXPECT_FALSE(vm->isStartingPlayback());
    EXPECT_EQ(vm->statusText(), u"回放失败"_s);
    EXPECT_EQ(vm->lastError(), u"回放失败：连不上声音服务器，没有可以播放的声音输出。"_s);
    EXPECT_FALSE(vm->playbackTimer().isActive());
    const auto entries = aurelin::testing::debugEntries(*vm, u"playback_failed"_s);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].details, u"连不上声音服务器，没有可以播放的声音输出。\nQt Multimedia lists no audio output"_s);
    // The playing status must not flash up before the failure.
    EXPECT_EQ(statuses, QStringList{u"回放失败"_s});
}

} // namespace
