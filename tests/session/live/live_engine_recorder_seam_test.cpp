#include "session/live/live_engine.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>

#include <algorithm>

#include <gtest/gtest.h>

#include <mutex>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// Tones of this file's own: tests run at the same time share the sinks.
constexpr double amplitude = 0.1;
constexpr double microphoneFrequency = 740;
constexpr double systemFrequency = 1170;
constexpr double separatedFrequency = 1420;
constexpr double monoFrequency = 820;

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// Realtime PCM as a recorder hands it on, from its own threads.
struct PcmCollector {
    std::mutex lock;
    QByteArray bytes;
    int calls = 0;

    ChunkRecorder::PCMHandler handler()
    {
        return [this](const QByteArray& pcm) {
            std::lock_guard guard(lock);
            bytes += pcm;
            ++calls;
        };
    }
    [[nodiscard]] QByteArray all()
    {
        std::lock_guard guard(lock);
        return bytes;
    }
    [[nodiscard]] int count()
    {
        std::lock_guard guard(lock);
        return calls;
    }
};

// The tone's amplitude in the last half second of realtime PCM.
double recentTone(const QByteArray& pcm, double frequency)
{
    if (pcm.size() < 24000) {
        return 0;
    }
    return support::bestToneAmplitude(support::floatsOfRealtimePcm(pcm.right(24000)), 24000, frequency);
}

class LiveEngineRecorderSeamTest : public ::testing::Test {
protected:
    LiveEngineRecorderSeamTest() : vm(fixture.makeViewModel()), live(vm->live()) {}
    ~LiveEngineRecorderSeamTest() override
    {
        for (const QString& path : chunks) {
            QFile::remove(path);
        }
    }

    void setCapture(AudioCaptureMode mode, bool separateChannels = false)
    {
        TranslatorSettings settings = vm->settings();
        settings.captureMode = mode;
        settings.separateChannels = separateChannels;
        vm->setSettings(settings);
    }
    ChunkRecorder::ChunkHandler onChunk()
    {
        return [this](const QString& path) {
            chunkOffMainThread = chunkOffMainThread || !onMainThread();
            chunks.push_back(path);
        };
    }
    void start(double chunkSeconds, ChunkRecorder::PCMHandler onPCM)
    {
        support::awaitTask(live.startRecorder(chunkSeconds, 256, onChunk(), std::move(onPCM)));
    }
    std::optional<QString> stop()
    {
        std::optional<QString> last = support::awaitTask(live.stopActiveRecorder(false));
        if (last) {
            chunks.push_back(*last);
        }
        return last;
    }
    // Moves the clock on with the time that passes, a drain or more at a time (the mixed
    // recorder drains only then), until done. The mixer dates the sound it is given by this
    // clock: one that ran ahead of the sound would read as sound lost between its fragments and
    // fill the live stream with silence.
    bool advanceUntil(const std::function<bool()>& done, int timeoutMs = 30000)
    {
        QElapsedTimer passed;
        passed.start();
        double moved = 0;
        return support::waitUntil(
            [&] {
                const double now = double(passed.nsecsElapsed()) / 1e9;
                if (now - moved >= MixedAudioChunkRecorder::drainSeconds) {
                    fixture.clock.advance(now - moved);
                    moved = now;
                }
                return done();
            },
            timeoutMs);
    }
    [[nodiscard]] QByteArray pending(CaptureChannel channel) const
    {
        const auto found = vm->pendingPCM().find(channel);
        return found == vm->pendingPCM().end() ? QByteArray() : found->second;
    }
    [[nodiscard]] bool logged(const QString& title) const
    {
        return std::any_of(vm->debugEvents().begin(), vm->debugEvents().end(),
                           [&](const DebugEvent& event) { return event.title == title; });
    }

    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    LiveEngine& live;
    std::vector<QString> chunks;
    bool chunkOffMainThread = false;
};

// Each capture mode on real sound: its recorder hands on 24 kHz mono PCM carrying the tone
// played into its input, rotates its chunk file when the clock reaches the chunk length and
// moves the level meter. About a second of real sound per mode.
TEST_F(LiveEngineRecorderSeamTest, EachCaptureModeDeliversItsTonePcmChunksAndLevels)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        AudioCaptureMode mode;
        QString sink;
        double frequency;
    };
    const Case cases[] = {
        {AudioCaptureMode::microphone, support::microphoneSink, microphoneFrequency},
        {AudioCaptureMode::systemAudio, support::speakerSink, systemFrequency},
        {AudioCaptureMode::mixed, support::speakerSink, systemFrequency},
    };
    // The one rotation is the test's own: the drain steps of a wait (one per poll, a poll at most
    // every 10 ms for at most 30 s) never reach a chunk length. Rotations that the steps made
    // while a loaded machine held the capture's thread back would otherwise queue up behind
    // the sound awaited below and leave the last chunk empty.
    constexpr double chunkSeconds = 300;
    for (const Case& c : cases) {
        SCOPED_TRACE(toRaw(c.mode).toStdString());
        support::TonePlayer tone(c.sink, c.frequency, amplitude);
        ASSERT_TRUE(tone.isPlaying());
        setCapture(c.mode);
        vm->setInputLevel(0);
        chunks.clear();
        PcmCollector pcm;
        start(chunkSeconds, pcm.handler());
        const Date started = fixture.clock.now();
        EXPECT_EQ(live.recorderChunkSeconds(), chunkSeconds);
        // The level arrives through the event loop and follows the sound: watch for it while
        // waiting.
        double loudest = 0;
        ASSERT_TRUE(advanceUntil([&] {
            loudest = std::max(loudest, vm->inputLevel());
            return recentTone(pcm.all(), c.frequency) > 0.05 && loudest > 0.0;
        })) << "tone heard: " << recentTone(pcm.all(), c.frequency) << ", loudest level: " << loudest;
        EXPECT_TRUE(chunks.empty()) << "a chunk before the chunk length";
        fixture.clock.advance(chunkSeconds - fixture.clock.now().secondsSince(started)
                              + MixedAudioChunkRecorder::drainSeconds);
        // The rotated chunk holds the tone heard, so it is reported; after it the clock stays
        // short of the next rotation.
        ASSERT_TRUE(support::waitUntil([&] { return !chunks.empty(); }));
        EXPECT_FALSE(chunkOffMainThread);
        EXPECT_TRUE(vm->pendingPCM().empty()); // one stream: nothing went through the channel handlers
        // The recorder handed on everything before the rotation by the time it reported the
        // chunk, so PCM from here on was captured after it and the last chunk holds it (a last
        // chunk with next to no sound is rightly dropped at the stop). A single stream hands on
        // its PCM as it captures; the mixed one at a drain.
        const qsizetype heard = pcm.all().size();
        ASSERT_TRUE(advanceUntil([&] { return pcm.all().size() >= heard + 4800; }));
        const std::optional<QString> last = stop();
        ASSERT_TRUE(last);
        EXPECT_TRUE(QFile::exists(*last));
        EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 0);
    }
}

TEST_F(LiveEngineRecorderSeamTest, CoachModeRecordsTheRoomWhateverTheCaptureSetting)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    setCapture(AudioCaptureMode::mixed);
    vm->setMode(AppMode::coach);
    PcmCollector pcm;
    start(3600, pcm.handler());
    EXPECT_TRUE(vm->microphoneRecorder().isRunning());
    EXPECT_FALSE(vm->mixedRecorder().isRunning());
    ASSERT_TRUE(support::waitUntil([&] { return pcm.count() > 0; }));
    EXPECT_TRUE(stop());
    EXPECT_FALSE(vm->microphoneRecorder().isRunning());
}

// The recorder started is the one stopped, whatever changed meanwhile; a second start while it
// runs starts nothing else and keeps its callbacks.
TEST_F(LiveEngineRecorderSeamTest, TheStopEndsTheRecorderThatWasStarted)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    EXPECT_EQ(support::awaitTask(live.stopActiveRecorder(false)), std::nullopt);
    EXPECT_EQ(live.recorderChunkSeconds(), std::nullopt);

    setCapture(AudioCaptureMode::microphone);
    PcmCollector first;
    start(3600, first.handler());
    ASSERT_TRUE(vm->microphoneRecorder().isRunning());
    setCapture(AudioCaptureMode::mixed, true);
    PcmCollector second;
    start(12, second.handler());
    EXPECT_FALSE(vm->mixedRecorder().isRunning());
    EXPECT_FALSE(vm->systemAudioRecorder().isRunning());
    EXPECT_FALSE(logged(QStringLiteral("混合采集已启动")));
    EXPECT_EQ(live.recorderChunkSeconds(), 3600) << "the running recorder keeps its chunk length";
    // A one-input recorder reports its own side; a start while running changes nothing.
    ChunkRecorder& microphoneRecorder = vm->microphoneRecorder();
    EXPECT_EQ(support::awaitTask(microphoneRecorder.start(ChunkRecorder::Request{})),
              (ChunkRecorder::StartReport{false, true, std::nullopt, std::nullopt}));
    ASSERT_TRUE(support::waitUntil([&] { return first.count() > 2; }));
    EXPECT_EQ(second.count(), 0);

    setCapture(AudioCaptureMode::systemAudio);
    EXPECT_TRUE(stop());
    EXPECT_FALSE(vm->microphoneRecorder().isRunning());
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 0);
    EXPECT_EQ(support::awaitTask(live.stopActiveRecorder(false)), std::nullopt);
    EXPECT_EQ(live.recorderChunkSeconds(), 3600); // known until the next start

    // The mode changes to coach during a capture of the computer's sound.
    PcmCollector system;
    start(3600, system.handler());
    ASSERT_TRUE(vm->systemAudioRecorder().isRunning());
    ChunkRecorder& systemRecorder = vm->systemAudioRecorder();
    EXPECT_EQ(support::awaitTask(systemRecorder.start(ChunkRecorder::Request{})),
              (ChunkRecorder::StartReport{true, false, std::nullopt, std::nullopt}));
    vm->setMode(AppMode::coach);
    ASSERT_TRUE(support::waitUntil([&] { return system.all().size() > 9600; }));
    EXPECT_TRUE(stop());
    EXPECT_FALSE(vm->systemAudioRecorder().isRunning());
    EXPECT_EQ(support::soundServerObjectsOfThisProcess(QStringLiteral("source-outputs")), 0);
}

// Separate channels in a realtime session: the computer's sound goes through the system
// channel's handler only, the mixed stream stays empty, and the chunks keep both sides.
TEST_F(LiveEngineRecorderSeamTest, SeparatedChannelsRouteEachSideToItsOwnHandler)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer tone(support::speakerSink, separatedFrequency, amplitude);
    ASSERT_TRUE(tone.isPlaying());
    setCapture(AudioCaptureMode::mixed, true);
    PcmCollector mixed;
    start(3600, mixed.handler());
    EXPECT_TRUE(vm->mixedRecorder().isRunning());
    EXPECT_TRUE(vm->mixedRecorder().preserveRecordingChannels());
    EXPECT_TRUE(logged(QStringLiteral("混合采集已启动")));
    EXPECT_EQ(vm->degradedCapture(), std::nullopt);
    ASSERT_TRUE(advanceUntil([&] {
        return recentTone(pending(CaptureChannel::system), separatedFrequency) > 0.05
               && pending(CaptureChannel::microphone).size() >= 24000;
    }));
    EXPECT_LT(recentTone(pending(CaptureChannel::microphone), separatedFrequency), 0.005);
    EXPECT_EQ(mixed.count(), 0);
    const std::optional<QString> last = stop();
    ASSERT_TRUE(last);
    const auto audio = support::decodeAudioFile(*last);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->channels, 2);
}

// Without a realtime callback (a plain recording) the mixed chunks hold the mono mix and no PCM
// reaches the channels.
TEST_F(LiveEngineRecorderSeamTest, MixedWithoutARealtimeCallbackWritesMonoChunksOnly)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer tone(support::microphoneSink, monoFrequency, amplitude);
    ASSERT_TRUE(tone.isPlaying());
    setCapture(AudioCaptureMode::mixed, true);
    start(3600, nullptr);
    EXPECT_FALSE(vm->mixedRecorder().preserveRecordingChannels());
    ASSERT_TRUE(advanceUntil([&] { return vm->inputLevel() > 0.05; }));
    const std::optional<QString> last = stop();
    ASSERT_TRUE(last);
    const auto audio = support::decodeAudioFile(*last);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_TRUE(vm->pendingPCM().empty());
    EXPECT_TRUE(vm->witnesses().empty());
}

// A server without any sink: the mixed start runs on the microphone alone and says so.
TEST_F(LiveEngineRecorderSeamTest, AOneSidedMixedStartIsReportedThroughTheStart)
{
    support::PrivateSoundServer own(
        {QStringLiteral("module-null-source source_name=aurelin_private_room rate=48000 max_latency_msec=20")},
        QStringLiteral("aurelin_private_room"));
    if (!own.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment server("PULSE_SERVER", own.address());
    setCapture(AudioCaptureMode::mixed);
    vm->setWakeups(PerChannel<ChannelWakeup>{{CaptureChannel::system, ChannelWakeup{}}});
    start(3600, nullptr);
    EXPECT_TRUE(vm->mixedRecorder().isRunning());
    ASSERT_FALSE(vm->debugEvents().empty());
    EXPECT_EQ(vm->debugEvents().front().code, QStringLiteral("mixed_system_unavailable"));
    EXPECT_EQ(vm->degradedCapture(), QStringLiteral("仅麦克风（系统声音不可用）"));
    EXPECT_TRUE(vm->wakeups().empty());
    stop();
}

} // namespace
