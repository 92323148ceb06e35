#include "session/library/recordings_library.h"

#include "base/uuid_text.h"
#include "platform/platform_error.h"
#include "platform/qt_audio_player.h"
#include "platform/sound_thread.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/clock_pump.h"
#include "support/event_loop_stall.h"
#include "support/held_up_stretch.h"
#include "support/media_backend.h"
#include "support/private_sound_server.h"
#include "support/run_queue_wait.h"
#include "support/scoped_environment.h"
#include "support/slow_files.h"
#include "support/sound_files.h"
#include "support/sound_server_stand_in.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <vector>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int rate = 48000;
// One AAC frame: how far a decoded length may lie from the tone written.
constexpr double aacFrame = 1024.0 / rate;

// An answering stand-in that this process's sound clients connect to while it lives.
struct ServerInUse {
    SoundServerStandIn server{SoundServerStandIn::Behaviour::answering};
    ScopedEnvironment address{"PULSE_SERVER", server.address()};
    ScopedEnvironment config{"PULSE_CLIENTCONFIG", server.clientConfig()};
};

// Real playback of saved recordings through the test sound server with the player the
// application uses. Each case takes a few seconds: the null sink renders in blocks of up to
// 2 s, which delays the start and the end of the sound.
class RecordingsLibrarySoundPlaybackTest : public ::testing::Test {
protected:
    RecordingsLibrarySoundPlaybackTest()
    {
        ViewModelEnvironment environment = fixture.environment();
        environment.openAudioPlayer = [this](QString path, CancelToken token) {
            return openNotingTheLength(std::move(path), std::move(token), [this] {
                if (lengthKnown) {
                    lengthKnown();
                }
            });
        };
        vm = std::make_unique<TranslatorViewModel>(environment);
    }

    // A 0.8 s tone of its own frequency as the selected recording's audio.
    RecordingEntry select(const QString& extension, double frequency)
    {
        const QString relativePath = u"Recordings/"_s + uuidText(QUuid::createUuid()) + u"."_s + extension;
        EXPECT_TRUE(QDir().mkpath(fixture.supportPath(u"Recordings"_s)));
        const test::Channels tone{test::sine(frequency, 0.3, rate, 0.8)};
        const QString path = fixture.supportPath(relativePath);
        if (extension == u"wav"_s) {
            test::writeWav(path, tone, rate);
        } else {
            test::writeM4a(path, tone, rate);
        }
        return selectSavedRecording(*vm, relativePath, 0.8);
    }

    ViewModelFixture fixture;
    // Called once an opened file's length is known, before its player is made.
    std::function<void()> lengthKnown;
    std::unique_ptr<TranslatorViewModel> vm;
};

TEST(QtAudioPlayerTest, FilesThatCannotBePlayedAreRefusedWithTheSystemsWords)
{
    TempSupport temp;
    const QString text = temp.path(u"notes.m4a"_s);
    {
        QFile file(text);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are words, not sound\n");
    }
    for (const QString& path : {temp.path(u"missing.m4a"_s), text}) {
        SCOPED_TRACE(path.toStdString());
        try {
            (void)awaitTask(QtAudioPlayer::open(path));
            ADD_FAILURE() << "opened";
        } catch (const PlatformError& error) {
            EXPECT_FALSE(error.errorDescription().trimmed().isEmpty());
        }
    }
}

TEST_F(RecordingsLibrarySoundPlaybackTest, SavedAudioPlaysToItsEndThroughTheSoundServer)
{
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    struct Case {
        QString extension;
        double frequency;
    };
    const Case cases[] = {{u"wav"_s, 1187.0}, {u"m4a"_s, 1423.0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.extension.toStdString());
        select(c.extension, c.frequency);
        ClockPump pump(fixture.clock);
        bool streamSeen = false;
        vm->startOrResumePlayback();
        // The file is opened on a worker thread; playback starts once it is.
        ASSERT_TRUE(waitUntil([&] { return vm->statusText() == u"正在回放"_s || vm->lastError(); }));
        EXPECT_EQ(vm->lastError(), std::nullopt);
        EXPECT_NEAR(vm->playbackDuration(), 0.8, aacFrame);
        ASSERT_TRUE(waitUntil(
            [&] {
                if (vm->isPlayingSelectedRecording() && playbackStreamOfProcess(QCoreApplication::applicationPid()) >= 0) {
                    streamSeen = true;
                }
                return vm->statusText() == u"回放结束"_s;
            },
            60000));
        EXPECT_TRUE(streamSeen);
        EXPECT_FALSE(vm->isPlayingSelectedRecording());
        EXPECT_EQ(vm->playbackTime(), vm->playbackDuration());
    }
}

TEST_F(RecordingsLibrarySoundPlaybackTest, ASeekBeforePlayingStartsThereOnceTheFileHasLoaded)
{
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    select(u"m4a"_s, 1609.0);
    vm->seekPlayback(0.5 / 0.8);
    ASSERT_TRUE(waitUntil([&] { return vm->audioPlayer() != nullptr; }));
    EXPECT_NEAR(vm->playbackTime(), 0.5, aacFrame);
    std::vector<double> ticked;
    QObject watching;
    vm->observe(TranslatorViewModel::Field::playbackTime, &watching, [&] {
        if (vm->isPlayingSelectedRecording()) {
            ticked.push_back(vm->playbackTime());
        }
    });
    ClockPump pump(fixture.clock);
    vm->startOrResumePlayback();
    ASSERT_TRUE(waitUntil([&] { return vm->statusText() == u"回放结束"_s; }, 60000));
    ASSERT_FALSE(ticked.empty());
    EXPECT_GE(ticked.front(), 0.5 - 0.001);
}

// Eight seconds of silence at path, so that the sinks the other tests measure hear nothing of it.
void writeSilence(const QString& path)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_GT(file.write(monoWav(std::vector<float>(std::size_t(8 * rate), 0.0f), rate)), 0);
}

// Eight seconds of silence as a saved recording's audio; selected.
void selectSilence(ViewModelFixture& fixture, TranslatorViewModel& vm, const QString& name)
{
    ASSERT_TRUE(QDir().mkpath(fixture.supportPath(u"Recordings"_s)));
    ASSERT_NO_FATAL_FAILURE(writeSilence(fixture.supportPath(u"Recordings/"_s + name)));
    (void)selectSavedRecording(vm, u"Recordings/"_s + name, 8);
}

// Whether the selected recording plays on past from, its position moving on the sound server's
// clock and its stream on the server; or an error came.
bool playsOnFrom(TranslatorViewModel& vm, double from)
{
    return waitUntil(
        [&] {
            return vm.lastError() || (vm.isPlayingSelectedRecording() && vm.playbackTime() > from + 0.3
                                      && playbackStreamOfProcess(QCoreApplication::applicationPid()) >= 0);
        },
        60000);
}

// Whether the player plays on past from, its position moving on the sound server's clock; or it
// failed.
bool playsOnFrom(const AudioPlayer& player, double from)
{
    return waitUntil([&] { return player.failure() || (player.isPlaying() && player.currentTime() > from + 0.3); },
                     60000);
}

// The sound server that went comes back through its stand-in: as it was, or, asAnother, as another
// server (held in restarted) whose sink is named otherwise.
void bringBack(SoundServerStandIn& server, std::optional<PrivateSoundServer>& restarted, bool asAnother)
{
    if (asAnother) {
        restarted.emplace(QStringList{u"module-null-sink sink_name=aurelin_restarted_sink rate=48000"_s});
        ASSERT_TRUE(restarted->isRunning());
        server.leadTo(restarted->address());
    }
    server.become(SoundServerStandIn::Behaviour::answering);
}

// Two players of the application's own at once, as the replay sheet's audio and its cues, or a
// recording and the coach's voice: one is paused while the sound server goes away under the
// other, which fails saying so. Once the server is back, as it was or as another, sound plays
// again: the player that failed at its next play, from where it stopped, or a player opened
// since. Each connects anew, whatever the paused one still holds of the server that went.
TEST(QtAudioPlayerTest, SoundPlaysOnceItsServerIsBackWhileAnotherPlayerStillHoldsTheServerThatWent)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        const char* server;
        bool restarted;
        bool opensAnother;
    };
    const Case cases[] = {
        {"back as it was, the failed player asked again", false, false},
        {"back as another server, the failed player asked again", true, false},
        {"back as it was, another player opened", false, true},
        {"back as another server, another player opened", true, true},
    };
    TempSupport temp;
    const QString path = temp.path(u"silence.wav"_s);
    ASSERT_NO_FATAL_FAILURE(writeSilence(path));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ServerInUse inUse;
        SoundServerStandIn& server = inUse.server;
        ASSERT_TRUE(server.isRunning());
        const std::unique_ptr<AudioPlayer> paused = awaitTask(QtAudioPlayer::open(path));
        std::unique_ptr<AudioPlayer> playing = awaitTask(QtAudioPlayer::open(path));
        ASSERT_TRUE(paused->play());
        ASSERT_TRUE(playsOnFrom(*paused, 0));
        paused->pause();
        ASSERT_TRUE(playing->play());
        ASSERT_TRUE(playsOnFrom(*playing, 0));
        ASSERT_EQ(playing->failure(), std::nullopt);

        server.become(SoundServerStandIn::Behaviour::gone);
        ASSERT_TRUE(waitUntil([&] { return playing->failure().has_value(); }, 60000));
        EXPECT_EQ(playing->failure()->description, u"与声音服务器的连接断开了。"_s);
        double from = playing->currentTime();

        std::optional<PrivateSoundServer> restarted;
        ASSERT_NO_FATAL_FAILURE(bringBack(server, restarted, c.restarted));
        if (c.opensAnother) {
            playing.reset();
            playing = awaitTask(QtAudioPlayer::open(path));
            from = 0;
        }
        ASSERT_TRUE(playing->play());
        ASSERT_TRUE(playsOnFrom(*playing, from));
        EXPECT_FALSE(playing->failure().has_value())
            << playing->failure()->description.toStdString() << " " << playing->failure()->detail.toStdString();
        EXPECT_GT(playing->currentTime(), from);
    }
}

// The sound server goes away while a saved recording plays (it restarts, say): the play fails,
// saying so, and once the server is back the next press opens the recording again, asking the
// server anew, and plays on from where the sound stopped, its position moving on the server's
// clock. The player that failed is not asked to play again: it goes. The server comes back as it
// was, or as another whose sink is named otherwise: the new stream goes to its default sink, not
// to the sink the first one had.
TEST_F(RecordingsLibrarySoundPlaybackTest, APlayThatLostItsSoundServerPlaysAtTheNextPressOnceTheServerIsBack)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        const char* server;
        bool renamedSink;
    };
    const Case cases[] = {{"back as it was", false}, {"back with its sink named otherwise", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ServerInUse inUse;
        SoundServerStandIn& server = inUse.server;
        ASSERT_TRUE(server.isRunning());
        ASSERT_NO_FATAL_FAILURE(selectSilence(fixture, *vm, u"silence.wav"_s));
        ClockPump pump(fixture.clock);

        vm->setLastError(std::nullopt);
        vm->startOrResumePlayback();
        ASSERT_TRUE(playsOnFrom(*vm, 0));
        ASSERT_EQ(vm->lastError(), std::nullopt);
        const std::weak_ptr<AudioPlayer> first = vm->audioPlayer();

        server.become(SoundServerStandIn::Behaviour::gone);
        ASSERT_TRUE(waitUntil([&] { return vm->lastError().has_value(); }, 60000));
        EXPECT_EQ(vm->lastError(), u"回放失败：与声音服务器的连接断开了。"_s) << "the server, not the file";
        EXPECT_FALSE(vm->isPlayingSelectedRecording());
        const double stoppedAt = vm->playbackTime();

        std::optional<PrivateSoundServer> restarted;
        ASSERT_NO_FATAL_FAILURE(bringBack(server, restarted, c.renamedSink));
        vm->setLastError(std::nullopt);
        vm->startOrResumePlayback();
        ASSERT_TRUE(playsOnFrom(*vm, stoppedAt));
        EXPECT_EQ(vm->lastError(), std::nullopt) << vm->lastError().value_or(QString()).toStdString();
        EXPECT_TRUE(first.expired()) << "the player that failed went, and its connection to the server with it";
        EXPECT_EQ(vm->statusText(), u"正在回放"_s);
        vm->pausePlayback();
    }
}

// The sound server stops taking the sound of a recording that plays (it hangs): the play fails,
// saying so, once the position stood still for the wait for sound, or, where the server answers
// again before that, once the player, its clock run on without the server, leaps to the end it
// never played: neither is the recording's end. Nothing shows a place the sound never reached:
// the player's time and the bar, read at every turn of the window's thread, stay where the sound
// stopped, the window's thread turns all along, and once the server answers the next press plays
// on from there.
TEST_F(RecordingsLibrarySoundPlaybackTest, SoundThatStopsWhilePlayingFailsWhereItStoodAndTheNextPressPlaysOnFromThere)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        const char* server;
        double playedFirst; // seconds of the eight played before the server stops answering
        bool backBeforeTheLimit;
    };
    const Case cases[] = {
        {"answers again after the wait for sound", 0.3, false},
        {"answers again before it, once the rest could have played", 2.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        ServerInUse inUse;
        SoundServerStandIn& server = inUse.server;
        ASSERT_TRUE(server.isRunning());
        ASSERT_NO_FATAL_FAILURE(selectSilence(fixture, *vm, u"silence.wav"_s));
        ClockPump pump(fixture.clock);
        vm->setLastError(std::nullopt);
        vm->startOrResumePlayback();
        ASSERT_TRUE(playsOnFrom(*vm, c.playedFirst));
        ASSERT_EQ(vm->lastError(), std::nullopt);
        const std::shared_ptr<AudioPlayer> player = vm->audioPlayer();
        ASSERT_TRUE(player);

        server.become(SoundServerStandIn::Behaviour::silent);
        const EventLoopStallMeter meter;
        // Where the position stands, and since when as this thread saw it (the player saw it
        // first): the failure comes by a timer of the program's, due the wait for sound after
        // the position last moved, so only this thread's hold-ups at the stretch's ends can have
        // delayed it; the real time it stood is at most what the player counts.
        double stood = -1;
        std::optional<HeldUpStretch> standing;
        QElapsedTimer standingReal;
        bool back = false;
        double furthestShown = 0; // once the server answers again, up to the failure
        ASSERT_TRUE(waitUntil(
            [&] {
                if (back) {
                    furthestShown = std::max({furthestShown, player->currentTime(), vm->playbackTime()});
                }
                if (vm->lastError() || vm->statusText() == u"回放结束"_s) {
                    return true;
                }
                // Once the server answers again, what the player's clock ran on meanwhile is
                // reported in leaps, none of it played: the sound stood where it stood.
                if (!back && player->currentTime() != stood) {
                    stood = player->currentTime();
                    standing.emplace([] { return runQueueWaitNs(); });
                    standingReal.start();
                }
                standing->note();
                // Longer than the rest of the recording takes to play, with a second to spare.
                if (c.backBeforeTheLimit && !back && standingReal.elapsed() > qint64((8 - stood) * 1000) + 1000) {
                    server.become(SoundServerStandIn::Behaviour::answering);
                    back = true;
                }
                return false;
            },
            60000));
        if (!c.backBeforeTheLimit) {
            EXPECT_LT(standing->ownMs(), mediaBackend::startWaitLimitSeconds * 1000 + noticeableStallMs)
                << "ms from the position's last move to the failure, the hold-ups that can have delayed it left out";
            std::fprintf(stderr, "the play failed %.0f ms after the position last moved, the hold-ups left out\n",
                         standing->ownMs());
        } else {
            EXPECT_TRUE(back) << "failed before the server answered again";
            EXPECT_LT(furthestShown, stood + 0.001) << "s shown once the server answered again; the sound stood at " << stood;
            std::fprintf(stderr, "once the server answered again, %.3f s was shown at the furthest; the sound stood at %.3f s\n",
                         furthestShown, stood);
        }
        EXPECT_EQ(vm->lastError(), u"回放失败：声音服务器没有应答，暂时无法播放。"_s);
        EXPECT_EQ(vm->statusText(), u"回放失败"_s) << "not the recording's end";
        EXPECT_FALSE(vm->isPlayingSelectedRecording());
        EXPECT_GT(stood, c.playedFirst);
        EXPECT_LT(stood, 8 - 2.0) << "the sound stood far from the end";
        EXPECT_NEAR(vm->playbackTime(), stood, 0.001) << "the bar stays where the sound stopped";
        EXPECT_NEAR(player->currentTime(), stood, 0.001);
        EXPECT_LT(meter.longestStallMs(), noticeableStallMs) << "ms the window's thread went without turning";
        std::fprintf(stderr, "the window's thread went %.0f ms at most without turning\n", meter.longestStallMs());

        if (!back) {
            server.become(SoundServerStandIn::Behaviour::answering);
        }
        std::vector<double> ticked;
        QObject watching;
        vm->observe(TranslatorViewModel::Field::playbackTime, &watching, [&] {
            if (vm->isPlayingSelectedRecording()) {
                ticked.push_back(vm->playbackTime());
            }
        });
        vm->setLastError(std::nullopt);
        vm->startOrResumePlayback();
        EXPECT_NEAR(vm->playbackTime(), stood, 0.001) << "the bar stays where the sound stopped while the file opens again";
        ASSERT_TRUE(playsOnFrom(*vm, stood));
        EXPECT_EQ(vm->lastError(), std::nullopt) << vm->lastError().value_or(QString()).toStdString();
        EXPECT_EQ(vm->statusText(), u"正在回放"_s);
        ASSERT_FALSE(ticked.empty());
        EXPECT_GE(*std::min_element(ticked.begin(), ticked.end()), stood - 0.01) << "played on from where it stopped";
        vm->pausePlayback();
        // The server goes: what it held on the sound thread is let go for the next row.
        server.become(SoundServerStandIn::Behaviour::gone);
        ASSERT_TRUE(waitUntil([] { return !soundThread::isBusy(); }, 60000));
    }
}

// The sound server stops answering (it hangs) while a recording's player is loaded: whatever the
// user does then never holds the window's thread, and the next press of play fails within the
// bound of the wait for sound, saying why. The rows: a paused player pressed to play on; one that
// plays, paused and pressed again; a paused one left for another recording, which is played (the
// first player goes).
TEST_F(RecordingsLibrarySoundPlaybackTest, AServerThatStopsAnsweringUnderALoadedPlayerNeverHoldsTheWindow)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    enum class Then { playOn, pause, playAnother };
    struct Case {
        const char* player;
        bool pausedFirst;
        Then then;
    };
    const Case cases[] = {
        {"paused, pressed to play on", true, Then::playOn},
        {"playing, paused and pressed again", false, Then::pause},
        {"paused, another recording played", true, Then::playAnother},
    };
    const qint64 pid = QCoreApplication::applicationPid();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player);
        ServerInUse inUse;
        SoundServerStandIn& server = inUse.server;
        ASSERT_TRUE(server.isRunning());
        ASSERT_NO_FATAL_FAILURE(selectSilence(fixture, *vm, u"silence.wav"_s));
        ClockPump pump(fixture.clock);
        vm->setLastError(std::nullopt);
        vm->startOrResumePlayback();
        ASSERT_TRUE(playsOnFrom(*vm, 0));
        ASSERT_EQ(vm->lastError(), std::nullopt);
        if (c.pausedFirst) {
            vm->pausePlayback();
            ASSERT_TRUE(waitUntil([&] { return playbackStreamIsCorked(pid); })) << "the pause reached the server";
        }

        server.become(SoundServerStandIn::Behaviour::silent);
        const EventLoopStallMeter meter;
        switch (c.then) {
        case Then::playOn:
            break;
        case Then::pause:
            vm->pausePlayback();
            EXPECT_EQ(vm->statusText(), u"回放已暂停"_s);
            break;
        case Then::playAnother:
            ASSERT_NO_FATAL_FAILURE(selectSilence(fixture, *vm, u"other.wav"_s));
            break;
        }
        // The failure comes by a timer of the program's: only this thread's hold-ups at the
        // stretch's ends can have delayed it.
        HeldUpStretch waited([] { return runQueueWaitNs(); });
        vm->startOrResumePlayback();
        ASSERT_TRUE(waitUntil(
            [&] {
                waited.note();
                return vm->lastError().has_value();
            },
            60000));
        EXPECT_LT(waited.ownMs(), mediaBackend::startWaitLimitSeconds * 1000 + noticeableStallMs)
            << "ms from the press to the failure, the hold-ups that can have delayed it left out";
        EXPECT_TRUE(vm->lastError()->startsWith(u"回放失败：声音服务器没有应答"_s)) << vm->lastError()->toStdString();
        EXPECT_FALSE(vm->isStartingPlayback());
        EXPECT_FALSE(vm->isPlayingSelectedRecording());
        EXPECT_LT(meter.longestStallMs(), noticeableStallMs) << "ms the window's thread went without turning";
        std::fprintf(stderr, "the window's thread went %.0f ms at most without turning\n", meter.longestStallMs());

        vm->pausePlayback();
        // The server goes: what it held on the sound thread is let go for the next row.
        server.become(SoundServerStandIn::Behaviour::gone);
        ASSERT_TRUE(waitUntil([] { return !soundThread::isBusy(); }, 60000));
    }
}

// Two hours of MP3 without a frame count are decoded to their end to learn their length: that
// happens on a worker thread (about two seconds on this thread's own time; six in all in the test
// build at rest, over thirty beside a busy machine's other work), and playback starts once it is
// known; the window keeps turning meanwhile. Timed is the press up to the length known:
// the media backend's player is made after it on the window's thread, as it must be, and waits
// there on the sound server for as long as a loaded machine keeps it.
TEST_F(RecordingsLibrarySoundPlaybackTest, ATwoHourFileOpensWhileTheWindowKeepsTurning)
{
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"长会"_s;
    entry.mode = SessionLabel::interpret;
    entry.status = RecordingStatus::complete;
    entry.createdAt = vm->clock().now();
    entry.duration = 7200;
    entry.relativeAudioPath = u"Recordings/"_s + uuidText(entry.id) + u".mp3"_s;
    ASSERT_TRUE(QDir().mkpath(fixture.supportPath(u"Recordings"_s)));
    ASSERT_TRUE(writeHeaderlessMp3(fixture.supportPath(*entry.relativeAudioPath), 7200));
    vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
    vm->selectRecording(entry);

    // The backend's plug-ins load once per process, whatever the file: before the hour is timed.
    loadMediaBackend(fixture.supportPath(u"Recordings"_s));
    ClockPump pump(fixture.clock);
    EventLoopStallMeter meter;
    std::optional<double> stall;
    lengthKnown = [&] { stall = meter.longestStallMs(); };
    vm->startOrResumePlayback();
    ASSERT_TRUE(waitUntil([&] { return vm->statusText() == u"正在回放"_s || vm->lastError(); }, 120000));
    lengthKnown = nullptr;
    ASSERT_TRUE(stall) << "the file's length never came";
    EXPECT_LT(*stall, noticeableStallMs);
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_NEAR(vm->playbackDuration(), 7200.0, 1.0);
    vm->pausePlayback();
}

} // namespace
