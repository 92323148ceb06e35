#include "platform/system_audio_capture.h"

#include "platform/platform_error.h"
#include "platform/pulse_connection.h"
#include "support/await_task.h"
#include "support/own_tone_player.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// The capture's mixed sound, kept by the sound server's thread.
struct Mixed {
    std::mutex lock;
    std::vector<float> left;
    std::vector<float> right;
    bool formatAsPromised = true;

    SystemAudioCapture::BufferHandler handler()
    {
        return [this](const PcmBufferView& buffer, double) {
            std::lock_guard guard(lock);
            formatAsPromised = formatAsPromised && buffer.channels == 2 && buffer.sampleRate == 48000
                               && buffer.layout == PcmBufferView::Layout::interleaved
                               && buffer.format == PcmBufferView::SampleFormat::float32;
            const auto* samples = static_cast<const float*>(buffer.planes[0]);
            for (std::size_t i = 0; i < buffer.frames; ++i) {
                left.push_back(samples[2 * i]);
                right.push_back(samples[2 * i + 1]);
            }
        };
    }
    std::size_t frames()
    {
        std::lock_guard guard(lock);
        return left.size();
    }
    // The tone's amplitude in the best 50 ms block of the last quarter second of each channel.
    std::pair<double, double> lastWindow(double frequency)
    {
        std::lock_guard guard(lock);
        const std::size_t count = std::min<std::size_t>(left.size(), window);
        return {support::bestToneAmplitude(std::span(left).last(count), 48000, frequency, 0.05),
                support::bestToneAmplitude(std::span(right).last(count), 48000, frequency, 0.05)};
    }
    // Waits until a new window has been mixed.
    bool nextWindow()
    {
        const std::size_t from = frames();
        return support::waitUntil([&] { return frames() >= from + window; });
    }

    static constexpr std::size_t window = 12000;
};

bool follows(const SystemAudioCapture& capture, qint64 sinkInput)
{
    const auto followed = capture.followedPlayback();
    return std::find(followed.begin(), followed.end(), static_cast<std::uint32_t>(sinkInput)) != followed.end();
}

bool moveToSink(qint64 sinkInput, const QString& sink)
{
    return QProcess::execute(QStringLiteral("pactl"), {QStringLiteral("move-sink-input"), QString::number(sinkInput), sink}) == 0;
}

class SystemAudioCaptureTest : public ::testing::Test {
protected:
    PulseConnection connection{QStringLiteral("Aurelin test")};
    PulseServerInfo server;
    std::vector<PulseSinkInfo> sinks;

    void SetUp() override
    {
        AURELIN_SKIP_WITHOUT_SOUND_SERVER();
        support::awaitTask([&]() -> QCoro::Task<> {
            co_await connection.connected();
            server = co_await connection.serverInfo();
            sinks = co_await connection.sinks();
        }());
    }

    [[nodiscard]] PulseSinkInfo sinkNamed(const QString& name) const
    {
        const auto found = std::find_if(sinks.begin(), sinks.end(), [&](const PulseSinkInfo& sink) { return sink.name == name; });
        return found != sinks.end() ? *found : PulseSinkInfo{};
    }
};

// The computer's sound is what the speakers play; a sink whose monitor is the microphone is not.
TEST_F(SystemAudioCaptureTest, TheSinksOfTheComputersSoundLeaveOutTheMicrophonesSink)
{
    const auto capturable = SystemAudioCapture::capturableSinks(sinks, server.defaultSourceName);
    ASSERT_EQ(capturable.size(), 1u);
    EXPECT_EQ(capturable.front().name, support::speakerSink);
    EXPECT_EQ(capturable.front().monitorSourceName, support::speakerSink + QStringLiteral(".monitor"));
    EXPECT_TRUE(SystemAudioCapture::capturableSinks({PulseSinkInfo{1, QStringLiteral("no-monitor"), {}, 2, 48000}}, {}).empty());
}

// Other processes' playback is followed as it starts, mixed while it plays, followed again
// after it moves between sinks, and dropped when it moves where it does not count or ends; this
// process's own playback is never followed and never heard. Real sound flows for about 3.5 s.
TEST_F(SystemAudioCaptureTest, FollowsOtherProcessesPlaybackAsItComesMovesAndGoes)
{
    support::OwnTonePlayer own(support::speakerSink, 2200, 0.1);
    ASSERT_TRUE(support::waitUntil([&] { return own.isPlaying(); }));
    Mixed mixed;
    SystemAudioCapture capture(connection, sinkNamed(support::speakerSink), server.defaultSourceName, mixed.handler());
    support::awaitTask(capture.ready());

    // Two tones of their own processes, started after the capture: both are picked up and mixed.
    support::TonePlayer first(support::speakerSink, 1600, 0.1);
    std::optional<support::TonePlayer> second(std::in_place, support::speakerSink, 1900, 0.05);
    qint64 firstStream = -1;
    qint64 secondStream = -1;
    ASSERT_TRUE(support::waitUntil([&] {
        firstStream = support::playbackStreamOfProcess(first.processId());
        secondStream = support::playbackStreamOfProcess(second->processId());
        return follows(capture, firstStream) && follows(capture, secondStream);
    }));
    ASSERT_TRUE(support::waitUntil([&] { return mixed.lastWindow(1600).first > 0.08; }));
    ASSERT_TRUE(mixed.nextWindow());
    for (const auto& [frequency, amplitude] : std::vector<std::pair<double, double>>{{1600, 0.1}, {1900, 0.05}, {2200, 0}}) {
        const auto [left, right] = mixed.lastWindow(frequency);
        EXPECT_NEAR(left, amplitude, 0.01) << frequency;
        EXPECT_NEAR(right, amplitude, 0.01) << frequency;
    }
    const qint64 ownStream = support::playbackStreamOfProcess(QCoreApplication::applicationPid());
    ASSERT_GE(ownStream, 0);
    EXPECT_FALSE(follows(capture, ownStream));

    // Into the microphone's sink: no longer the computer's sound. Back: followed and heard again.
    // The mix runs behind the sink, so what a stream played before it left still comes out in
    // the window after; the window after that is silent.
    ASSERT_TRUE(moveToSink(firstStream, support::microphoneSink));
    ASSERT_TRUE(support::waitUntil([&] { return !follows(capture, firstStream); }));
    ASSERT_TRUE(mixed.nextWindow() && mixed.nextWindow());
    EXPECT_LT(mixed.lastWindow(1600).first, 0.01);
    ASSERT_TRUE(moveToSink(firstStream, support::speakerSink));
    ASSERT_TRUE(support::waitUntil([&] { return follows(capture, firstStream); }));
    ASSERT_TRUE(support::waitUntil([&] { return mixed.lastWindow(1600).first > 0.08; }));

    // A player that ends is dropped, and its sound with it.
    second.reset();
    ASSERT_TRUE(support::waitUntil([&] { return !follows(capture, secondStream); }));
    ASSERT_TRUE(mixed.nextWindow() && mixed.nextWindow());
    EXPECT_LT(mixed.lastWindow(1900).first, 0.01);
    EXPECT_FALSE(follows(capture, ownStream));

    std::lock_guard guard(mixed.lock);
    EXPECT_TRUE(mixed.formatAsPromised);
}

// Sound flows at the sink's pace, whatever plays: while the capture gives a second of sound, the
// sink asks a player of its own for a second too. Both counts follow the sound server's clock, so
// a machine that stalls the test does not change them; a capture at a wrong rate would be off by
// far more than the players' buffers.
TEST_F(SystemAudioCaptureTest, SoundFlowsAtTheSinksPace)
{
    support::OwnTonePlayer reference(support::speakerSink, 2600, 0.01);
    ASSERT_TRUE(support::waitUntil([&] { return reference.isPlaying() && reference.framesWritten() > 0; }));
    Mixed mixed;
    SystemAudioCapture capture(connection, sinkNamed(support::speakerSink), server.defaultSourceName, mixed.handler());
    support::awaitTask(capture.ready());
    ASSERT_TRUE(support::waitUntil([&] { return mixed.frames() > 0; }));
    const std::size_t from = mixed.frames();
    const std::uint64_t referenceFrom = reference.framesWritten();
    ASSERT_TRUE(support::waitUntil([&] { return mixed.frames() >= from + 48000; }));
    const double seconds = static_cast<double>(mixed.frames() - from) / 48000.0;
    const double sinkSeconds = static_cast<double>(reference.framesWritten() - referenceFrom) / 48000.0;
    EXPECT_NEAR(seconds, sinkSeconds, 0.15);
}

// A computer that plays nothing still gives sound: silence, so that a quiet meeting is not
// taken for a capture that delivers nothing. On a server of its own where nothing plays; its
// idle sink hands out its first sound only after the block of up to 2 s in progress.
TEST(SystemAudioCaptureAloneTest, SilenceFlowsWhenNothingPlays)
{
    support::PrivateSoundServer own({QStringLiteral("module-null-sink sink_name=speakers rate=48000")});
    if (!own.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    support::ScopedEnvironment address("PULSE_SERVER", own.address());
    PulseConnection connection(QStringLiteral("Aurelin test"));
    std::vector<PulseSinkInfo> sinks;
    support::awaitTask([&]() -> QCoro::Task<> {
        co_await connection.connected();
        sinks = co_await connection.sinks();
    }());
    ASSERT_EQ(sinks.size(), 1u);
    Mixed mixed;
    SystemAudioCapture capture(connection, sinks.front(), {}, mixed.handler());
    support::awaitTask(capture.ready());
    ASSERT_TRUE(support::waitUntil([&] { return mixed.frames() > 0; }));
    ASSERT_TRUE(mixed.nextWindow());
    EXPECT_TRUE(capture.followedPlayback().empty());
    std::lock_guard guard(mixed.lock);
    EXPECT_TRUE(std::all_of(mixed.left.begin(), mixed.left.end(), [](float sample) { return sample == 0; }));
}

TEST_F(SystemAudioCaptureTest, APacingSinkWithoutMonitorFailsTheStart)
{
    Mixed mixed;
    PulseSinkInfo missing{9999, QStringLiteral("missing"), QStringLiteral("missing.monitor"), 2, 48000};
    SystemAudioCapture capture(connection, missing, server.defaultSourceName, mixed.handler());
    EXPECT_THROW(support::awaitTask(capture.ready()), PlatformError);
}

} // namespace
