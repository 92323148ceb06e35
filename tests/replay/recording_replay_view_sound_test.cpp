#include "replay/recording_replay_view.h"

#include "base/clock.h"
#include "platform/qt_audio_player.h"
#include "support/event_loop_stall.h"
#include "support/media_backend.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
#include "support/slow_files.h"
#include "support/sound_files.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
namespace support = aurelin::testing;

namespace {

// With the player the application uses and the wall clock. This case takes a few seconds: the
// replay of a 1 s recording lasts about three, and the test sound server's null sink may start
// a new stream late.
TEST(RecordingReplayViewSoundTest, AOneSecondRecordingPlaysFromTheAudioStartAndTheReplayEnds)
{
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    QTemporaryDir folder;
    support::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", folder.path().toUtf8());
    RecordingReplaySource source;
    source.recording.id = QUuid::createUuid();
    source.recording.title = u"一秒"_s;
    source.recording.mode = SessionLabel::interpret;
    source.recording.createdAt = Date{800'000'000.0};
    source.recording.duration = 1.0;
    source.audioPath = folder.filePath(u"recording.wav"_s);
    test::writeWav(source.audioPath, {test::sine(997.0, 0.3, 48000, 1.0)}, 48000);

    SystemClock clock;
    RecordingReplayView view(source, ReplayWindowServices{clock, &QtAudioPlayer::open, nullptr, nullptr});
    view.show();
    ASSERT_TRUE(support::waitUntil([&] { return view.hasPlayer() && !view.loadingAudio(); }));
    EXPECT_NEAR(view.audioDuration(), 1.0, 0.01);
    EXPECT_EQ(view.cuePaths().size(), 2);

    view.playButton().click();
    ASSERT_TRUE(view.playing());
    ASSERT_TRUE(support::waitUntil([&] { return view.position() >= 0.72; }));
    EXPECT_TRUE(support::waitUntil(
        [] { return support::playbackStreamOfProcess(QCoreApplication::applicationPid()) >= 0; }))
        << "no playback stream of this process on the sound server";
    ASSERT_TRUE(support::waitUntil([&] { return !view.playing(); }, 30000));
    EXPECT_DOUBLE_EQ(view.position(), view.duration());
    EXPECT_EQ(view.playButton().text(), u"播放"_s);
}

// Two hours of MP3 without a frame count are decoded to their end to learn their length, twice
// (the length, then the player); the sheet keeps drawing meanwhile. In the test build that takes
// seven seconds at rest and over forty beside a busy machine's other work.
TEST(RecordingReplayViewSoundTest, ATwoHourRecordingOpensWhileTheSheetKeepsTurning)
{
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    QTemporaryDir folder;
    support::ScopedEnvironment runtimeDir("XDG_RUNTIME_DIR", folder.path().toUtf8());
    RecordingReplaySource source;
    source.recording.id = QUuid::createUuid();
    source.recording.title = u"两小时"_s;
    source.recording.mode = SessionLabel::interpret;
    source.recording.createdAt = Date{800'000'000.0};
    source.recording.duration = 7200.0;
    source.audioPath = folder.filePath(u"recording.mp3"_s);
    ASSERT_TRUE(support::writeHeaderlessMp3(source.audioPath, 7200));

    SystemClock clock;
    // The longest the event loop went without a turn from before a sheet on path showed (its
    // showing starts the opening) until it knew the length of the file it plays, measured twice:
    // the sheet's paints and both measurings, not the media backend's players made after them.
    const auto openingStall = [&](const QString& path, double seconds) {
        RecordingReplaySource opened = source;
        opened.recording.duration = seconds;
        opened.audioPath = path;
        support::EventLoopStallMeter meter;
        std::optional<double> stall;
        const AudioPlayerOpener noting = [&](QString file, CancelToken token) {
            const bool played = file == path;
            return support::openNotingTheLength(std::move(file), std::move(token), [&stall, &meter, played] {
                if (played) {
                    stall = meter.longestStallMs();
                }
            });
        };
        RecordingReplayView view(opened, ReplayWindowServices{clock, noting, nullptr, nullptr});
        // Building the sheet costs the same for any file; timed is what follows.
        meter.reset();
        view.show();
        EXPECT_TRUE(support::waitUntil([&] { return view.hasPlayer() && !view.loadingAudio(); }, 120000));
        EXPECT_EQ(view.errorText(), std::nullopt);
        EXPECT_NEAR(view.audioDuration(), seconds, 1.0);
        EXPECT_TRUE(stall) << "the played file's length never came";
        return stall.value_or(0.0);
    };
    // The first sheet of a process loads fonts, and the media backend its plug-ins, once,
    // whatever the file's length: that is done before the two hours are timed. Measuring them on
    // this thread would stall it for seconds; what stays on it, the sheet's own drawing, comes to
    // a few tens of milliseconds here and to less than two hundred on a loaded machine.
    support::loadMediaBackend(folder.path());
    const QString second = folder.filePath(u"second.mp3"_s);
    ASSERT_TRUE(support::writeHeaderlessMp3(second, 1.0));
    (void)openingStall(second, 1.0);
    EXPECT_LT(openingStall(source.audioPath, 7200.0), 2 * support::noticeableStallMs);
}

} // namespace
