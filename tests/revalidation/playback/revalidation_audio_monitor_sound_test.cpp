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

// What the record stream on our own playback delivered, and when: the sound server's thread
// appends, the test reads once the stream is gone.
struct Recorded {
    std::mutex lock;
    std::vector<float> samples;
    // Per fragment: when it arrived on the monotonic clock, and how many samples had arrived by then.
    std::vector<std::pair<double, std::size_t>> arrivals;

    // The monotonic instant of sample 0. A sample is never delivered before it was played, so
    // the arrival of the fragment that came soonest after its playing bounds it most tightly.
    [[nodiscard]] double instantOfFirstSample() const
    {
        double earliest = std::numeric_limits<double>::infinity();
        for (const auto& [at, count] : arrivals) {
            earliest = std::min(earliest, at - static_cast<double>(count) / rate);
        }
        return earliest;
    }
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
// other tests' sound on that sink does not count): each tone begins at the deadline plus its offset
// on the same monotonic clock, and blocking the main thread between the two onsets moves neither,
// since the sound server's thread never waits for the main thread. Real time by nature: about 2 s.
TEST(RevalidationAudioMonitorSoundTest, TonesSoundAtTheDeadlinePlusTheirOffsetsWhileTheMainThreadIsBlocked)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    SystemClock clock;
    auto monitor = support::awaitTask(RevalidationAudioMonitor::open(
        {CaptureChannel::system, CaptureChannel::microphone},
        // More queued than the product's 40 ms, so that a loaded machine seldom drops a stretch
        // of a tone, and a stream that ignored its latency would miss by more than the tolerance.
        std::make_unique<PulsePlaybackStream>(QStringLiteral("Aurelin test"), QStringLiteral("revalidation monitor"), 0.25)));

    qint64 playback = -1;
    ASSERT_TRUE(support::waitUntil([&] {
        playback = support::playbackStreamOfProcess(QCoreApplication::applicationPid());
        return playback >= 0;
    }));

    PulseConnection connection(QStringLiteral("Aurelin test recorder"));
    support::awaitTask([&]() -> QCoro::Task<> { co_await connection.connected(); }());
    Recorded recorded;
    recorded.samples.reserve(10 * rate);
    recorded.arrivals.reserve(2000);
    auto capture = std::make_unique<PulseCaptureStream>(
        connection, support::speakerSink + QStringLiteral(".monitor"), PulseCaptureStream::Format{1, rate},
        QStringLiteral("monitor check"),
        [&](const PcmBufferView& view) {
            const double at = clock.monotonicNow();
            std::lock_guard guard(recorded.lock);
            const auto* data = static_cast<const float*>(view.planes[0]);
            recorded.samples.insert(recorded.samples.end(), data, data + view.frames);
            recorded.arrivals.emplace_back(at, recorded.samples.size());
        },
        [](PulseCaptureStream::Event, const QString&) {}, 0.01, static_cast<std::uint32_t>(playback));
    support::awaitTask([&]() -> QCoro::Task<> { co_await capture->ready(); }());

    // Both queued before the start.
    monitor->enqueue(RevalidationPCMFrame{0.3, CaptureChannel::system, toneFrame(440)});
    monitor->enqueue(RevalidationPCMFrame{0.6, CaptureChannel::microphone, toneFrame(660)});
    const RevalidationReplayClock replay = RevalidationReplayClock::make(clock);
    monitor->start(replay);

    // The main thread stops answering from after the first onset until before the second.
    ASSERT_TRUE(support::waitUntil([&] { return clock.monotonicNow() >= replay.deadline + 0.35; }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_TRUE(support::waitUntil([&] {
        std::lock_guard guard(recorded.lock);
        return !recorded.arrivals.empty() && recorded.arrivals.back().first >= replay.deadline + 1.1;
    }));
    capture.reset();
    monitor->stop();

    const double first = recorded.instantOfFirstSample();
    ASSERT_TRUE(std::isfinite(first));
    struct Tone {
        double offset;
        double frequency;
    };
    const double level = amplitude * 0.5; // two channels play at half volume each
    for (const Tone tone : {Tone{0.3, 440}, Tone{0.6, 660}}) {
        SCOPED_TRACE(tone.frequency);
        const double due = replay.deadline + tone.offset;
        const std::optional<double> onset = onsetNear(recorded.samples, level, (due - first) * rate);
        ASSERT_TRUE(onset) << "no tone near its time";
        const auto from = static_cast<std::size_t>(std::max(0.0, *onset));
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(toneSeconds * rate), recorded.samples.size() - from);
        EXPECT_GT(support::bestToneAmplitude(std::span(recorded.samples).subspan(from, length), rate, tone.frequency, 0.05),
                  level / 2)
            << "another sound than the tone";
        const double heardAt = first + *onset / rate;
        EXPECT_NEAR(heardAt, due, 0.05);
    }
}

} // namespace
