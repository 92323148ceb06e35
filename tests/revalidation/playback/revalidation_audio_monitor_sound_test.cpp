#include "revalidation/playback/revalidation_audio_monitor.h"

#include "base/clock.h"
#include "platform/pulse_capture_stream.h"
#include "platform/pulse_connection.h"
#include "platform/pulse_playback_stream.h"
#include "support/await_task.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>
#include <span>
#include <thread>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

constexpr int rate = 24000;
constexpr double toneSeconds = 0.2;
constexpr double amplitude = 0.6;

// A tone frame of PCM16 at frequency, starting at phase 0.
QByteArray toneFrame(double frequency)
{
    QByteArray bytes;
    const int samples = static_cast<int>(toneSeconds * rate);
    for (int i = 0; i < samples; ++i) {
        const auto value = static_cast<std::int16_t>(std::lround(amplitude * 32767 * std::sin(2 * std::numbers::pi * frequency * i / rate)));
        bytes.append(static_cast<char>(static_cast<std::uint16_t>(value) & 0xFF));
        bytes.append(static_cast<char>(static_cast<std::uint16_t>(value) >> 8));
    }
    return bytes;
}

// What the record stream on our own playback delivered: the sound server's thread appends, the
// test reads under the lock.
struct Recorded {
    std::mutex lock;
    std::vector<float> samples;
};

// The first sample at or above level, if any.
std::optional<std::size_t> firstSounding(const std::vector<float>& samples, double level)
{
    const auto at = std::find_if(samples.begin(), samples.end(), [&](float sample) { return std::abs(sample) >= level; });
    return at == samples.end() ? std::nullopt : std::optional(static_cast<std::size_t>(at - samples.begin()));
}

// The real stream, keeping the instant it was started for.
class InstantKeepingStream final : public PcmPlaybackStream {
public:
    explicit InstantKeepingStream(std::unique_ptr<PcmPlaybackStream> inner) : inner_(std::move(inner)) {}

    QCoro::Task<> open(Renderer renderer) override { return inner_->open(std::move(renderer)); }
    void start(std::optional<std::uint64_t> startNanoseconds) override
    {
        *startedFor_ = startNanoseconds;
        inner_->start(startNanoseconds);
    }
    void stop() override { inner_->stop(); }

    // Set on start; read once the stream has been handed to the monitor.
    [[nodiscard]] std::shared_ptr<std::optional<std::optional<std::uint64_t>>> startedFor() const { return startedFor_; }

private:
    std::unique_ptr<PcmPlaybackStream> inner_;
    std::shared_ptr<std::optional<std::optional<std::uint64_t>>> startedFor_ =
        std::make_shared<std::optional<std::optional<std::uint64_t>>>();
};

// Where a tone of toneSeconds begins in samples, judged by its first and its last sounding
// sample near where it is due (our own stream alone is recorded, so nothing else sounds there).
// A stalled machine may drop a stretch of a tone, never move it: a stretch missing at either end
// moves the estimate by half its length at most.
std::optional<double> onsetNear(const std::vector<float>& samples, double level, double due)
{
    const double length = toneSeconds * rate;
    const auto index = [&](double at) {
        return static_cast<std::size_t>(std::clamp(std::round(at), 0.0, static_cast<double>(samples.size())));
    };
    std::optional<std::size_t> first;
    for (std::size_t i = index(due - 0.05 * rate); i < index(due + 0.15 * rate); ++i) {
        if (std::abs(samples[i]) > level / 4) {
            first = i;
            break;
        }
    }
    std::optional<std::size_t> last;
    for (std::size_t i = index(due + length + 0.05 * rate); i > index(due + length - 0.15 * rate); --i) {
        if (std::abs(samples[i - 1]) > level / 4) {
            last = i - 1;
            break;
        }
    }
    if (!first || !last) {
        return std::nullopt;
    }
    return (static_cast<double>(*first) + (static_cast<double>(*last) + 1 - length)) / 2;
}

// The monitor's output, recorded from the speaker sink's monitor (our own stream alone, so the
// other tests' sound on that sink does not count): the stream starts at the replay clock's
// instant, and each tone lies its offset after a mark at offset 0, counted in recorded samples;
// blocking the main thread between the two tones moves neither, since the sound server's thread
// never waits for the main thread. Real sound: about 2 s.
TEST(RevalidationAudioMonitorSoundTest, TonesSoundAtTheirOffsetsOnTheTimelineWhileTheMainThreadIsBlocked)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    SystemClock clock;
    // More queued than the product's 40 ms, so that a loaded machine seldom drops a stretch of a
    // tone.
    auto stream = std::make_unique<InstantKeepingStream>(
        std::make_unique<PulsePlaybackStream>(QStringLiteral("Aurelin test"), QStringLiteral("revalidation monitor"), 0.25));
    const auto startedFor = stream->startedFor();
    auto monitor = support::awaitTask(
        RevalidationAudioMonitor::open({CaptureChannel::system, CaptureChannel::microphone}, std::move(stream)));

    qint64 playback = -1;
    ASSERT_TRUE(support::waitUntil([&] {
        playback = support::playbackStreamOfProcess(QCoreApplication::applicationPid());
        return playback >= 0;
    }));

    PulseConnection connection(QStringLiteral("Aurelin test recorder"));
    support::awaitTask([&]() -> QCoro::Task<> { co_await connection.connected(); }());
    Recorded recorded;
    recorded.samples.reserve(10 * rate);
    auto capture = std::make_unique<PulseCaptureStream>(
        connection, support::speakerSink + QStringLiteral(".monitor"), PulseCaptureStream::Format{1, rate},
        QStringLiteral("monitor check"),
        [&](const PcmBufferView& view, double) {
            std::lock_guard guard(recorded.lock);
            const auto* data = static_cast<const float*>(view.planes[0]);
            recorded.samples.insert(recorded.samples.end(), data, data + view.frames);
        },
        [](PulseCaptureStream::Event, const QString&) {}, 0.01, static_cast<std::uint32_t>(playback));
    support::awaitTask([&]() -> QCoro::Task<> { co_await capture->ready(); }());

    struct Tone {
        double offset;
        CaptureChannel channel;
        double frequency;
    };
    const Tone mark{0.0, CaptureChannel::system, 880};
    const Tone tones[] = {{0.3, CaptureChannel::system, 440}, {0.6, CaptureChannel::microphone, 660}};
    const double level = amplitude * 0.5; // two channels play at half volume each
    // All queued before the start.
    for (const Tone& tone : {mark, tones[0], tones[1]}) {
        monitor->enqueue(RevalidationPCMFrame{tone.offset, tone.channel, toneFrame(tone.frequency)});
    }
    const RevalidationReplayClock replay = RevalidationReplayClock::make(clock);
    monitor->start(replay);
    ASSERT_TRUE(startedFor->has_value());
    EXPECT_EQ(**startedFor, std::optional(replay.audioHostTime));

    // The main thread stops answering from after the first tone is due until before the second.
    ASSERT_TRUE(support::waitUntil([&] { return clock.monotonicNow() >= replay.deadline + 0.35; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Until the recording holds the last tone and a little silence after it.
    const double end = tones[1].offset + toneSeconds + 0.1;
    ASSERT_TRUE(support::waitUntil([&] {
        std::lock_guard guard(recorded.lock);
        const std::optional<std::size_t> first = firstSounding(recorded.samples, level / 4);
        return first && static_cast<double>(recorded.samples.size()) >= static_cast<double>(*first) + end * rate;
    }));
    capture.reset();
    monitor->stop();

    const std::optional<std::size_t> firstLoud = firstSounding(recorded.samples, level / 4);
    ASSERT_TRUE(firstLoud);
    const std::optional<double> zero = onsetNear(recorded.samples, level, static_cast<double>(*firstLoud));
    ASSERT_TRUE(zero) << "no mark at offset 0";
    for (const Tone& tone : {mark, tones[0], tones[1]}) {
        SCOPED_TRACE(tone.frequency);
        const std::optional<double> onset = onsetNear(recorded.samples, level, *zero + tone.offset * rate);
        ASSERT_TRUE(onset) << "no tone near its offset";
        const auto from = static_cast<std::size_t>(std::max(0.0, *onset));
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(toneSeconds * rate), recorded.samples.size() - from);
        EXPECT_GT(support::bestToneAmplitude(std::span(recorded.samples).subspan(from, length), rate, tone.frequency, 0.05),
                  level / 2)
            << "another sound than the tone";
        // Counted in samples of the recording: a stretch dropped at either end of a tone moves
        // its onset by half the stretch at most.
        EXPECT_NEAR((*onset - *zero) / rate, tone.offset, 0.05);
    }
}

} // namespace
