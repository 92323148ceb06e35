/*
 * Exercises a recording's playback bar inside a complete window, mostly against a fake audio
 * player. The fixture tests store and select a recording with show, then press or move the bar's
 * widgets or call the view model, and read the result from the fake player, the status text and
 * the widgets. Time is manual: tick advances the fixture's clock and runs the queued calls, which
 * is how a new player position reaches the slider. No player exists until a press, a seek or a
 * caption has opened one, so tests do that before reading its state. The last test replaces the
 * fake with the real Qt player.
 */
#include "app/detail/audio_player_bar.h"

#include "app/detail/caption_stream_inputs.h"
#include "app/detail/control_deck.h"
#include "app/detail/deck_rules.h"
#include "app/detail/detail_pane.h"
#include "app/detail/transcript_area.h"
#include "platform/qt_audio_player.h"
#include "session/library/recordings_library.h"
#include "support/wait.h"
#include "support/wave64_tone.h"
#include "views/captions/caption_stream_view.h"
#include "../window_scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QSlider>
#include <QTest>
#include <QToolButton>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

class AudioPlayerBarTest : public ::testing::Test {
protected:
    AudioPlayerBarTest() { scene.showAndSettle(); }

    // A finished recording of `duration` seconds with captions and, unless told otherwise,
    // audio; listed and selected.
    RecordingEntry show(double duration = 75, bool audio = true, int sentences = 1)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.title = u"会谈"_s;
        entry.mode = SessionLabel::interpret;
        entry.status = RecordingStatus::complete;
        entry.createdAt = vm().clock().now();
        entry.duration = duration;
        for (int i = 0; i < sentences; ++i) {
            TranscriptSegment segment;
            segment.id = QUuid::createUuid();
            segment.sourceText = u"よろしくお願いします。"_s;
            segment.translatedText = u"请多关照。"_s;
            entry.segments.push_back(segment);
        }
        // The path is only a name here, since nothing is written to disk and the fake player does
        // not need the file. An entry without a path gets a deck without a bar.
        if (audio) {
            entry.relativeAudioPath = u"Recordings/talk.m4a"_s;
        }
        // The entry must be in the library before it is selected. The pending events are run
        // afterwards so that the pane already shows the recording when the caller looks for its
        // widgets.
        vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
        vm().recordingsLibrary().selectRecording(entry);
        QCoreApplication::processEvents();
        return entry;
    }

    [[nodiscard]] TranslatorViewModel& vm() const { return scene.vm(); }
    [[nodiscard]] ControlDeck* deck() const { return scene.window->detailPane().controlDeck(); }
    // Looked up on each call because a new selection can give the deck another bar. A missing deck
    // or bar is thrown, since a reference cannot be null, and GoogleTest reports the exception as
    // a failure of the running test.
    [[nodiscard]] AudioPlayerBar& bar() const
    {
        AudioPlayerBar* bar = deck() ? deck()->playerBar() : nullptr;
        if (!bar) {
            throw std::runtime_error("no player bar in the deck");
        }
        return *bar;
    }
    // The most recently opened player, or null as long as nothing has been opened, hence the
    // ASSERT_TRUE(player()) before tests dereference it.
    [[nodiscard]] std::shared_ptr<FakeAudioPlayer::State> player() const
    {
        return scene.fixture.audioPlayers.last();
    }
    // Lets the playback ticker run once time has moved on by 0.15 s. A position set with moveTo
    // shows in the bar only after this.
    void tick()
    {
        scene.fixture.clock.advance(0.15);
        runQueuedCalls();
    }
    // Counts the recorded calls that contain the name, because filter matches substrings. Without
    // a player the count is 0, so it can be asked at any time.
    [[nodiscard]] int seeks() const
    {
        return player() ? int(player()->calls.filter(u"setCurrentTime"_s).size()) : 0;
    }

    WindowScene scene;
};

TEST(DeckRulesTotalTimeTest, TheLoadedLengthOnceThereIsOneElseTheStoredDuration)
{
    struct Case {
        double playbackDuration;
        double recordingDuration;
        double total;
    };
    // A loaded length wins as soon as it is above zero, even 0.01 against a stored 75. Zero and
    // negative values count as not loaded and fall back to the stored duration, so -1 with 12
    // gives 12.
    const Case cases[] = {{0, 75, 75}, {0.01, 75, 0.01}, {90.4, 75, 90.4}, {-1, 12, 12}, {0, 0, 0}};
    for (const Case& c : cases) {
        EXPECT_EQ(DeckRules::barTotalTime(c.playbackDuration, c.recordingDuration), c.total)
            << c.playbackDuration << " " << c.recordingDuration;
    }
}

TEST_F(AudioPlayerBarTest, TheButtonTogglesPlayAndPauseAndItsFaceFollows)
{
    show();
    EXPECT_EQ(bar().symbol(), u"play.circle.fill"_s);
    EXPECT_EQ(bar().playButton().toolTip(), u"播放"_s);
    EXPECT_FALSE(bar().playButton().icon().isNull());

    QTest::mouseClick(&bar().playButton(), Qt::LeftButton);
    ASSERT_TRUE(player());
    EXPECT_TRUE(player()->playing);
    EXPECT_EQ(vm().statusText(), u"正在回放"_s);
    EXPECT_EQ(bar().symbol(), u"pause.circle.fill"_s);
    EXPECT_EQ(bar().playButton().toolTip(), u"暂停"_s);

    QTest::mouseClick(&bar().playButton(), Qt::LeftButton);
    EXPECT_FALSE(player()->playing);
    EXPECT_EQ(vm().statusText(), u"回放已暂停"_s);
    EXPECT_EQ(bar().symbol(), u"play.circle.fill"_s);
    EXPECT_EQ(bar().playButton().toolTip(), u"播放"_s);
}

// While a play waits for its player (the file opening, the sound's backend starting) the button
// shows an hourglass; a second press calls the play off, and the player then opens paused.
TEST_F(AudioPlayerBarTest, APressWhileThePlayerOpensShowsAnHourglassAndASecondCallsItOff)
{
    // Must be set before the press: the open then stays pending until release, which keeps the bar
    // in its waiting state long enough to be checked.
    scene.fixture.audioPlayers.holdOpens = true;
    show();
    QTest::mouseClick(&bar().playButton(), Qt::LeftButton);
    EXPECT_EQ(bar().symbol(), u"hourglass"_s);
    EXPECT_EQ(bar().playButton().toolTip(), u"正在启动…"_s);

    QTest::mouseClick(&bar().playButton(), Qt::LeftButton);
    EXPECT_EQ(bar().symbol(), u"play.circle.fill"_s);
    EXPECT_EQ(bar().playButton().toolTip(), u"播放"_s);
    // The held open now completes and still delivers a player. The cancelled press must not start
    // it, so it arrives paused.
    scene.fixture.audioPlayers.release();
    ASSERT_TRUE(player());
    EXPECT_FALSE(player()->playing);
    EXPECT_EQ(bar().symbol(), u"play.circle.fill"_s);
}

TEST_F(AudioPlayerBarTest, TheUsersMovesSeekWhileTheTickerOnlyMovesTheSlider)
{
    // With 100 s loaded, one slider step is one millisecond, so 35000 stands for 35.0 s. The
    // stored duration stays at 75, which shows that the loaded length sets the scale.
    scene.fixture.audioPlayers.duration = 100;
    show();
    QSlider& slider = bar().slider();
    // A drag: every position it passes is sought, and ticks do not pull the held slider back.
    slider.setSliderDown(true);
    // Pressing play while the slider is held opens the player that the drag below seeks in.
    QTest::mouseClick(&bar().playButton(), Qt::LeftButton);
    ASSERT_TRUE(player());
    for (const int value : {10000, 20000, 35000}) {
        // While the slider is down, setSliderPosition emits sliderMoved just as a mouse drag does,
        // so this takes the user's path and not the ticker's.
        slider.setSliderPosition(value);
        EXPECT_DOUBLE_EQ(player()->time, value / 1000.0);
    }
    EXPECT_EQ(seeks(), 3);
    // 50 s would put the slider at 50000, but it must stay under the user's hand at 35000.
    player()->moveTo(50);
    tick();
    EXPECT_EQ(slider.value(), 35000);
    slider.setSliderDown(false);

    // Keys move it too.
    slider.setFocus();
    // One key press moves 1000 steps from the slider's own 35000, giving 36.0 s and not 51. The
    // count going from 3 to 4 also shows that letting go of the slider did not seek by itself.
    QTest::keyClick(&slider, Qt::Key_Right);
    EXPECT_EQ(seeks(), 4);
    EXPECT_DOUBLE_EQ(player()->time, 36.0);

    // The ticker's positions move the slider and the elapsed time without seeking.
    player()->moveTo(62.5);
    tick();
    EXPECT_EQ(slider.value(), 62500);
    // The label rounds to the nearest second: 62.5 s becomes 63 and reads 1:03.
    EXPECT_EQ(bar().elapsedLabel().text(), u"1:03"_s);
    EXPECT_EQ(seeks(), 4);
    EXPECT_TRUE(player()->playing);
}

TEST_F(AudioPlayerBarTest, TheTotalIsTheStoredDurationUntilTheAudioIsLoaded)
{
    scene.fixture.audioPlayers.duration = 90.4;
    show(75);
    EXPECT_EQ(bar().totalLabel().text(), u"1:15"_s);
    EXPECT_EQ(bar().elapsedLabel().text(), u"0:00"_s);
    EXPECT_EQ(bar().slider().value(), 0);
    // The argument is a fraction of the length. Seeking opens the player without starting it, so
    // the total changes from the stored 75 s to the loaded 90.4 s, shown as 1:30, and the slider
    // lands at half its steps.
    vm().seekPlayback(0.5);
    QCoreApplication::processEvents();
    EXPECT_EQ(bar().totalLabel().text(), u"1:30"_s);
    EXPECT_EQ(bar().slider().value(), AudioPlayerBar::sliderSteps / 2);
    EXPECT_FALSE(player()->playing);
}

TEST_F(AudioPlayerBarTest, NoBarWithoutAudioAndNoUseWhileASessionRuns)
{
    show(75, false);
    ASSERT_TRUE(deck());
    EXPECT_EQ(deck()->firstRow(), ControlDeck::FirstRow::player);
    EXPECT_EQ(deck()->playerBar(), nullptr);

    const RecordingEntry entry = show(75, true);
    EXPECT_GE(bar().minimumWidth(), AudioPlayerBar::minimumBarWidth);
    // A bar of its own, outside the deck, so its enabled state can be checked whatever the window
    // shows during a session. The test calls refresh itself after each change of the flag.
    AudioPlayerBar detached(vm(), entry);
    EXPECT_TRUE(detached.playButton().isEnabled());
    vm().setIsManualRecording(true);
    detached.refresh();
    EXPECT_FALSE(detached.playButton().isEnabled());
    EXPECT_FALSE(detached.slider().isEnabled());
    vm().setIsManualRecording(false);
    detached.refresh();
    EXPECT_TRUE(detached.slider().isEnabled());
}

TEST_F(AudioPlayerBarTest, TheDeckAsksForTheQualityMeasureWhenItMatters)
{
    // Recordings too short to measure: each request announces the measurement task once.
    int requests = 0;
    // The count is compared only after runQueuedCalls, so announcements that arrive through the
    // queue are included, and a surplus one would show as well.
    vm().observe(TranslatorViewModel::Field::qualityTask, &vm(), [&] { ++requests; });
    show(5);
    runQueuedCalls();
    EXPECT_EQ(requests, 1) << "when the deck is first shown";

    show(6);
    runQueuedCalls();
    EXPECT_EQ(requests, 2) << "on a new selection";

    vm().setStatusText(u"别的"_s);
    vm().setPlaybackTime(3.0);
    vm().setLiveNotice(u"网络不稳"_s);
    runQueuedCalls();
    EXPECT_EQ(requests, 2) << "not on unrelated changes";

    vm().setIsManualRecording(true);
    runQueuedCalls();
    EXPECT_EQ(requests, 3) << "when a session starts";
    vm().setIsManualRecording(false);
    runQueuedCalls();
    EXPECT_EQ(requests, 4) << "when it ends";
}

TEST_F(AudioPlayerBarTest, PlayingFromACaptionSeeksAndStartsOnce)
{
    const RecordingEntry entry = show(60);
    const auto operations = CaptionStreamOperations::of(vm(), scene.state());
    const auto inputs = captionStreamInputs(CaptionStreamSources::of(vm(), entry), operations);
    ASSERT_TRUE(inputs.onPlayFromSentence);

    // Sentence 3 of 12 starts at 3/12 of the 60 s, which is 15 s. The later call with 6 of 12
    // gives 30 s and only seeks, as the player is already running: one play call and one opened
    // file in total.
    inputs.onPlayFromSentence(3, 12);
    ASSERT_TRUE(player());
    EXPECT_EQ(player()->time, 15.0);
    EXPECT_TRUE(player()->playing);
    EXPECT_EQ(vm().statusText(), u"正在回放"_s);

    inputs.onPlayFromSentence(6, 12);
    EXPECT_EQ(player()->time, 30.0);
    EXPECT_EQ(player()->calls.filter(u"play"_s).size(), 1);
    EXPECT_EQ(scene.fixture.audioPlayers.opened.size(), 1u);
}

TEST_F(AudioPlayerBarTest, TheCaptionHighlightFollowsThePlayback)
{
    show(60, true, 4);
    auto* area = qobject_cast<TranscriptArea*>(scene.window->detailPane().transcriptArea());
    ASSERT_TRUE(area);
    CaptionStreamView* stream = area->captionStream();
    ASSERT_TRUE(stream);
    const int count = int(vm().captionBlocks().size());
    // With a single block the highlight could not move, and the comparison of first and last below
    // would prove nothing.
    ASSERT_GE(count, 2);

    vm().startOrResumePlayback();
    ASSERT_TRUE(player());
    std::vector<std::optional<int>> seen;
    // These are 3, 33 and 57 s of the 60, chosen to fall in the first block, in a later one and in
    // the last.
    for (const double fraction : {0.05, 0.55, 0.95}) {
        player()->moveTo(fraction * 60);
        tick();
        QCoreApplication::processEvents();
        seen.push_back(stream->highlightIndex());
    }
    EXPECT_EQ(seen.front(), 0);
    EXPECT_EQ(seen.back(), count - 1);
    EXPECT_LT(*seen[0], *seen[1]);
}

// A file FFmpeg reads but the media backend cannot decode (Sony Wave64, for which GStreamer has
// no plug-in here): pressing play ends in a failure the user reads, not in "回放结束" with the
// bar at its end.
TEST_F(AudioPlayerBarTest, AFileTheMediaBackendCannotDecodeEndsInAFailureNotAnEnd)
{
    // True for an unset variable as well as an empty one, so the test is skipped wherever the
    // sound server has not been set up.
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    // Sends opens to the real player, so it has to be in place before the button is pressed.
    scene.fixture.audioPlayers.through = &QtAudioPlayer::open;
    const RecordingEntry entry = show(3);
    // The file goes exactly where the entry's relative path resolves, and must exist before the
    // press that opens it.
    const QString path = scene.fixture.supportPath(*entry.relativeAudioPath);
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
    ASSERT_TRUE(writeWave64Tone(path, 3.0, 880));

    QTest::mouseClick(&bar().playButton(), Qt::LeftButton);
    // The file opens on a worker thread, the backend fails on it later; the ticker runs on the
    // manual clock.
    ASSERT_TRUE(waitUntil(
        [&] {
            // Ticking on every poll is needed because real time passes in the backend while the
            // manual clock stands still unless advanced.
            tick();
            return vm().lastError().has_value();
        }));
    EXPECT_EQ(vm().lastError(), u"回放失败：音频文件无法播放：可能已被移动、删除、损坏，或格式不受支持。"_s);
    EXPECT_EQ(vm().statusText(), u"回放失败"_s);
    EXPECT_FALSE(vm().isPlayingSelectedRecording());
    // The length is known although nothing could be played. That makes the next check meaningful:
    // a position below 3.0 s tells a failure from a normal end.
    EXPECT_NEAR(vm().playbackDuration(), 3.0, 0.001);
    EXPECT_LT(vm().playbackTime(), vm().playbackDuration()) << "the bar stays where the sound stopped";
    QCoreApplication::processEvents();
    EXPECT_LT(bar().slider().value(), bar().slider().maximum());
    EXPECT_EQ(bar().symbol(), u"play.circle.fill"_s);
    const auto entries = debugEntries(vm(), u"playback_failed"_s);
    // Polling may tick many times, yet the failure must be logged once only.
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].title, u"回放失败"_s);
    EXPECT_TRUE(entries[0].details.contains(path)) << "the file and the backend's words are kept for the log";
}

} // namespace
