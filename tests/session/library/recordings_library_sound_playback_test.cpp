#include "session/library/recordings_library.h"

#include "base/uuid_text.h"
#include "platform/platform_error.h"
#include "platform/qt_audio_player.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/clock_pump.h"
#include "support/event_loop_stall.h"
#include "support/media_backend.h"
#include "support/scoped_environment.h"
#include "support/slow_files.h"
#include "support/sound_files.h"
#include "support/sound_server_stand_in.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>

#include <gtest/gtest.h>

#include <functional>
#include <optional>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int rate = 48000;
// One AAC frame: how far a decoded length may lie from the tone written.
constexpr double aacFrame = 1024.0 / rate;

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

// The sound server goes away while a saved recording plays (it restarts, say): the play fails,
// saying so, and once the server is back the next press opens the recording again, asking the
// server anew, and plays on from where the sound stopped, its position moving on the server's
// clock. The player that failed is not asked to play again: it goes.
TEST_F(RecordingsLibrarySoundPlaybackTest, APlayThatLostItsSoundServerPlaysAtTheNextPressOnceTheServerIsBack)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    SoundServerStandIn server(SoundServerStandIn::Behaviour::answering);
    ASSERT_TRUE(server.isRunning());
    const ScopedEnvironment address("PULSE_SERVER", server.address());
    const ScopedEnvironment config("PULSE_CLIENTCONFIG", server.clientConfig());
    // Silence, so that the sinks the other tests measure hear nothing of it.
    ASSERT_TRUE(QDir().mkpath(fixture.supportPath(u"Recordings"_s)));
    {
        QFile file(fixture.supportPath(u"Recordings/silence.wav"_s));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write(monoWav(std::vector<float>(std::size_t(8 * rate), 0.0f), rate)), 0);
    }
    (void)selectSavedRecording(*vm, u"Recordings/silence.wav"_s, 8);
    ClockPump pump(fixture.clock);
    const auto playsOnFrom = [&](double from) {
        return waitUntil(
            [&] {
                return vm->lastError() || (vm->isPlayingSelectedRecording() && vm->playbackTime() > from + 0.3
                                           && playbackStreamOfProcess(QCoreApplication::applicationPid()) >= 0);
            },
            60000);
    };

    vm->startOrResumePlayback();
    ASSERT_TRUE(playsOnFrom(0));
    ASSERT_EQ(vm->lastError(), std::nullopt);
    const std::weak_ptr<AudioPlayer> first = vm->audioPlayer();

    server.become(SoundServerStandIn::Behaviour::gone);
    ASSERT_TRUE(waitUntil([&] { return vm->lastError().has_value(); }, 60000));
    EXPECT_TRUE(vm->lastError()->startsWith(u"回放失败："_s)) << vm->lastError()->toStdString();
    EXPECT_FALSE(vm->isPlayingSelectedRecording());
    const double stoppedAt = vm->playbackTime();

    server.become(SoundServerStandIn::Behaviour::answering);
    vm->setLastError(std::nullopt);
    vm->startOrResumePlayback();
    ASSERT_TRUE(playsOnFrom(stoppedAt));
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_TRUE(first.expired()) << "the player that failed went, and its connection to the server with it";
    EXPECT_EQ(vm->statusText(), u"正在回放"_s);
    vm->pausePlayback();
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
