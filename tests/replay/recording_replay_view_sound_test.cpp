#include "replay/recording_replay_view.h"

#include "base/clock.h"
#include "platform/qt_audio_player.h"
#include "platform/sound_thread.h"
#include "support/event_loop_stall.h"
#include "support/held_up_stretch.h"
#include "support/media_backend.h"
#include "support/qstring_printer.h"
#include "support/run_queue_wait.h"
#include "support/scoped_environment.h"
#include "support/slow_files.h"
#include "support/sound_files.h"
#include "support/sound_server_stand_in.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QPushButton>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <optional>
#include <vector>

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

// A recording of silence, seconds long, in a folder of its own, whose sound goes to a stand-in
// sound server in front of the test's (answering at first) while this lives.
struct SilenceBehindAStandIn {
    SilenceBehindAStandIn(const QString& title, int seconds)
    {
        source.recording.id = QUuid::createUuid();
        source.recording.title = title;
        source.recording.mode = SessionLabel::interpret;
        source.recording.createdAt = Date{800'000'000.0};
        source.recording.duration = seconds;
        source.audioPath = folder.filePath(u"recording.wav"_s);
        QFile file(source.audioPath);
        written = server.isRunning() && file.open(QIODevice::WriteOnly)
                  && file.write(support::monoWav(std::vector<float>(std::size_t(seconds * 48000), 0.0f), 48000)) > 0;
    }

    support::SoundServerStandIn server{support::SoundServerStandIn::Behaviour::answering};
    const support::ScopedEnvironment address{"PULSE_SERVER", server.address()};
    const support::ScopedEnvironment config{"PULSE_CLIENTCONFIG", server.clientConfig()};
    QTemporaryDir folder;
    const support::ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", folder.path().toUtf8()};
    RecordingReplaySource source;
    bool written = false; // the stand-in runs and the recording is on disk
};

// The players the sheet opens, the last one for each path, while the sheet lives.
struct OpenedPlayers {
    std::map<QString, AudioPlayer*> byPath;
};

QCoro::Task<std::unique_ptr<AudioPlayer>> openNoting(QString path, CancelToken token, OpenedPlayers* opened)
{
    QCoro::Task<std::unique_ptr<AudioPlayer>> opening = QtAudioPlayer::open(path, std::move(token));
    std::unique_ptr<AudioPlayer> player = co_await std::move(opening);
    opened->byPath[path] = player.get();
    co_return player;
}

// The sound server stops answering (it hangs) once the sheet's audio is open, before the replay's
// press of play or while the audio plays: the sheet keeps turning, and the audio fails within the
// bound of the wait for sound, the replay stopping where the sound stopped and saying so, as a
// play refused at once does. Once the server answers again, the next press plays: the audio on
// from where it stopped, and a cue that failed meanwhile at its next time.
TEST(RecordingReplayViewSoundTest, AudioThatTheServerDoesNotTakeStopsTheReplaySayingSoAndTheNextPressPlays)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        const char* server;
        bool whilePlaying;
    };
    const Case cases[] = {{"stops answering before the press", false}, {"stops answering while the audio plays", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        // Longer than the wait for sound: the replay still runs when the audio gives up.
        SilenceBehindAStandIn recording(u"无声"_s, 30);
        ASSERT_TRUE(recording.written);

        SystemClock clock;
        OpenedPlayers opened;
        const AudioPlayerOpener noting = [&opened](QString path, CancelToken token) {
            return openNoting(std::move(path), std::move(token), &opened);
        };
        RecordingReplayView view(recording.source, ReplayWindowServices{clock, noting, nullptr, nullptr});
        view.show();
        ASSERT_TRUE(support::waitUntil([&] { return view.hasPlayer() && !view.loadingAudio(); }));
        ASSERT_EQ(view.errorText(), std::nullopt);
        ASSERT_EQ(view.cuePaths().size(), 2);
        AudioPlayer* const audio = opened.byPath.at(recording.source.audioPath);
        AudioPlayer* const startCue = opened.byPath.at(view.cuePaths().front());
        const double audioStart = view.sequence().audioStartTime();

        if (!c.whilePlaying) {
            recording.server.become(support::SoundServerStandIn::Behaviour::silent);
        }
        view.playButton().click();
        ASSERT_TRUE(view.playing());
        ASSERT_TRUE(support::waitUntil([&] { return view.position() >= audioStart || view.errorText(); }));
        if (c.whilePlaying) {
            ASSERT_TRUE(support::waitUntil([&] { return audio->currentTime() > 0.3 || view.errorText(); }, 60000));
            ASSERT_EQ(view.errorText(), std::nullopt);
            recording.server.become(support::SoundServerStandIn::Behaviour::silent);
        }
        // From the audio's play on, or from its position's last move: what the sheet draws as it
        // starts is no part of it. The failure comes by a timer of the program's: only this
        // thread's hold-ups at the stretch's ends can have delayed it.
        const support::EventLoopStallMeter meter;
        double stood = audio->currentTime();
        std::optional<support::HeldUpStretch> waited(std::in_place, [] { return support::runQueueWaitNs(); });
        ASSERT_TRUE(support::waitUntil(
            [&] {
                if (view.errorText()) {
                    return true;
                }
                if (audio->currentTime() != stood) {
                    stood = audio->currentTime();
                    waited.emplace([] { return support::runQueueWaitNs(); });
                }
                waited->note();
                return false;
            },
            60000));
        EXPECT_LT(waited->ownMs(), mediaBackend::startWaitLimitSeconds * 1000 + support::noticeableStallMs)
            << "ms from the audio's play or last move to the failure, the hold-ups that can have delayed it left out";
        EXPECT_EQ(view.errorText(), u"音频播放失败。"_s);
        EXPECT_FALSE(view.playing());
        EXPECT_EQ(view.playButton().text(), u"播放"_s);
        EXPECT_NEAR(view.position(), audioStart + stood, 0.001) << "the replay stops where the sound stopped";
        EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs) << "ms the sheet's thread went without turning";
        std::fprintf(stderr, "the sheet's thread went %.0f ms at most without turning\n", meter.longestStallMs());

        recording.server.become(support::SoundServerStandIn::Behaviour::answering);
        if (!c.whilePlaying) {
            // Back before the start cue, which failed with the audio.
            view.seek(0);
        }
        std::optional<double> lowest;
        view.playButton().click();
        ASSERT_TRUE(view.playing());
        EXPECT_EQ(view.errorText(), std::nullopt) << "the press asks the sound anew";
        ASSERT_TRUE(support::waitUntil(
            [&] {
                if (view.position() >= audioStart && audio->isPlaying()) {
                    lowest = std::min(lowest.value_or(audio->currentTime()), audio->currentTime());
                }
                return view.errorText() || !view.playing() || audio->currentTime() > stood + 0.3;
            },
            60000));
        EXPECT_EQ(view.errorText(), std::nullopt);
        EXPECT_TRUE(view.playing());
        EXPECT_EQ(audio->failure(), std::nullopt);
        ASSERT_TRUE(lowest);
        EXPECT_GE(*lowest, stood - 0.01) << "the audio played on from where it stopped";
        if (!c.whilePlaying) {
            EXPECT_TRUE(support::waitUntil([&] { return startCue->currentTime() > 0 || startCue->failure(); }, 60000))
                << "the start cue played";
            EXPECT_EQ(startCue->failure(), std::nullopt);
        }
        view.playButton().click();
        // The server goes: what it held on the sound thread is let go before the next row.
        recording.server.become(support::SoundServerStandIn::Behaviour::gone);
        EXPECT_TRUE(support::waitUntil([] { return !soundThread::isBusy(); }, 60000));
    }
}

// What the sheet asked its opener, by path: the players opened and the openings that failed.
struct AskedOpens {
    std::map<QString, AudioPlayer*> opened;
    std::map<QString, int> failed;
    // Called with each path before it is opened.
    std::function<void(const QString&)> before;
};

QCoro::Task<std::unique_ptr<AudioPlayer>> openAsked(QString path, CancelToken token, AskedOpens* asked)
{
    if (asked->before) {
        asked->before(path);
    }
    std::unique_ptr<AudioPlayer> player;
    try {
        QCoro::Task<std::unique_ptr<AudioPlayer>> opening = QtAudioPlayer::open(path, std::move(token));
        std::unique_ptr<AudioPlayer> opened = co_await std::move(opening);
        player = std::move(opened);
    } catch (const std::exception&) {
        ++asked->failed[path];
        throw;
    }
    asked->opened[path] = player.get();
    co_return player;
}

// The sound server goes away while the sheet opens its cues (once the audio is open), and comes
// back before the press of play or after it, before the cues' times: each cue sounds at its next
// time. The replay's clock is the test's, so that it stands at the cue's time while a cue opened
// there is made; the players are the application's.
TEST(RecordingReplayViewSoundTest, CuesThatCouldNotOpenWhileTheServerWasAwaySoundAtTheirNextTime)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        const char* server;
        bool backBeforeThePress;
    };
    const Case cases[] = {{"back before the press", true}, {"back after the press, before the cues", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        SilenceBehindAStandIn recording(u"提示音"_s, 1);
        ASSERT_TRUE(recording.written);

        ManualClock clock;
        AskedOpens asked;
        asked.before = [&](const QString& path) {
            if (path != recording.source.audioPath && asked.opened.size() == 1 && asked.failed.empty()) {
                recording.server.become(support::SoundServerStandIn::Behaviour::gone);
            }
        };
        const AudioPlayerOpener opener = [&asked](QString path, CancelToken token) {
            return openAsked(std::move(path), std::move(token), &asked);
        };
        RecordingReplayView view(recording.source, ReplayWindowServices{clock, opener, nullptr, nullptr});
        view.show();
        ASSERT_TRUE(support::waitUntil([&] { return view.hasPlayer() && !view.loadingAudio(); }));
        ASSERT_EQ(view.errorText(), std::nullopt);
        ASSERT_EQ(asked.opened.size(), 1u) << "the cues opened while the server was away";
        const QStringList cues = view.cuePaths();
        EXPECT_EQ(cues.size(), 2) << "the cues written are kept";
        const auto cueFailures = [&] {
            int failures = 0;
            for (const QString& cue : cues) {
                failures += asked.failed.contains(cue) ? asked.failed.at(cue) : 0;
            }
            return failures;
        };
        const auto cuePlayer = [&](qsizetype index) -> AudioPlayer* {
            if (index >= cues.size() || !asked.opened.contains(cues[index])) {
                return nullptr;
            }
            return asked.opened.at(cues[index]);
        };

        if (c.backBeforeThePress) {
            recording.server.become(support::SoundServerStandIn::Behaviour::answering);
        }
        const int failedAtLoad = cueFailures();
        view.playButton().click();
        ASSERT_TRUE(view.playing());
        if (c.backBeforeThePress) {
            EXPECT_TRUE(support::waitUntil([&] { return cuePlayer(0) && cuePlayer(1); }))
                << "the press opened the cues again";
        } else {
            EXPECT_TRUE(support::waitUntil([&] { return cueFailures() == failedAtLoad + 2; }))
                << "the press asked for the cues again: " << cueFailures() - failedAtLoad << " failed";
            recording.server.become(support::SoundServerStandIn::Behaviour::answering);
        }

        // Each cue's time passes; the clock stands just past it until the cue has sounded there.
        const RecordingReplaySequence replay = view.sequence();
        const double times[] = {replay.startPressTime(), replay.audioStartTime() + replay.stopOffset()};
        for (qsizetype i = 0; i < 2; ++i) {
            SCOPED_TRACE(i == 0 ? "the start cue" : "the stop cue");
            const double at = times[i] + 0.02;
            // The replay's clock moves it a tick at a time.
            ASSERT_TRUE(support::waitUntil([&] {
                if (view.position() < at) {
                    clock.advance(RecordingReplayView::tickSeconds);
                }
                return view.position() >= at;
            }));
            double played = 0;
            EXPECT_TRUE(support::waitUntil(
                [&] {
                    AudioPlayer* const cue = cuePlayer(i);
                    if (cue) {
                        played = std::max(played, cue->currentTime());
                    }
                    return played > 0.02 || (cue && cue->failure());
                },
                60000))
                << "the cue " << (cuePlayer(i) ? "opened" : "never opened") << " and played " << played << " s";
            if (cuePlayer(i)) {
                EXPECT_EQ(cuePlayer(i)->failure(), std::nullopt);
            }
            EXPECT_TRUE(view.playing());
        }
        EXPECT_EQ(view.errorText(), std::nullopt);
        view.playButton().click();
        // The server goes: what it held on the sound thread is let go before the next row.
        recording.server.become(support::SoundServerStandIn::Behaviour::gone);
        EXPECT_TRUE(support::waitUntil([] { return !soundThread::isBusy(); }, 60000));
    }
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
