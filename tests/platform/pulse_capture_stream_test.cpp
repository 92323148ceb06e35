#include "platform/pulse_capture_stream.h"

#include "platform/platform_error.h"
#include "platform/pulse_connection.h"
#include "support/await_task.h"
#include "support/scoped_environment.h"
#include "support/sound_server_hole.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoroTask>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

TEST(PulseConnectionTest, AnUnreachableServerFailsTheConnectionWithoutBlocking)
{
    QTemporaryDir dir;
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    PulseConnection connection(QStringLiteral("Aurelin test"));
    EXPECT_THROW(support::awaitTask([&]() -> QCoro::Task<> { co_await connection.connected(); }()), PlatformError);
    EXPECT_THROW(support::awaitTask([&]() -> QCoro::Task<> { co_await connection.serverInfo(); }()), PlatformError);
}

TEST(PulseConnectionTest, DescribesTheServersDefaultSourceAndItsFormat)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    PulseConnection connection(QStringLiteral("Aurelin test"));
    const auto [server, sources] = support::awaitTask([&]() -> QCoro::Task<std::pair<PulseServerInfo, std::vector<PulseSourceInfo>>> {
        co_await connection.connected();
        auto server = co_await connection.serverInfo();
        co_return std::pair(server, co_await connection.sources());
    }());
    EXPECT_EQ(server.defaultSinkName, support::speakerSink);
    EXPECT_EQ(server.defaultSourceName, support::microphoneSink + QStringLiteral(".monitor"));
    const auto found = std::find_if(sources.begin(), sources.end(),
                                    [&](const PulseSourceInfo& source) { return source.name == server.defaultSourceName; });
    ASSERT_NE(found, sources.end());
    EXPECT_TRUE(found->isMonitor);
    EXPECT_EQ(found->channels, 2);
    EXPECT_EQ(found->sampleRate, 48000);
}

// What a capture stream hands over, kept by the sound server's thread.
struct Captured {
    std::mutex lock;
    std::vector<float> left;
    std::size_t largestFragment = 0;
    bool formatAsAsked = true;
    bool onServerThread = true;
    std::thread::id mainThread = std::this_thread::get_id();

    std::size_t frames()
    {
        std::lock_guard guard(lock);
        return left.size();
    }
};

// The tone played into the microphone sink arrives as float frames at the source's own format,
// in fragments far below the server's 2 s default.
TEST(PulseCaptureStreamTest, DeliversTheSourcesSoundInSmallFloatFragments)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    support::TonePlayer tone(support::microphoneSink, 523);
    ASSERT_TRUE(tone.isPlaying());
    PulseConnection connection(QStringLiteral("Aurelin test"));
    support::awaitTask([&]() -> QCoro::Task<> { co_await connection.connected(); }());

    Captured captured;
    // The allocation here is the test's own bookkeeping; the product's handler only copies.
    PulseCaptureStream stream(
        connection, QString(), {2, 48000}, QStringLiteral("test capture"),
        [&](const PcmBufferView& view, double) {
            std::lock_guard guard(captured.lock);
            captured.formatAsAsked = captured.formatAsAsked && view.format == PcmBufferView::SampleFormat::float32
                && view.layout == PcmBufferView::Layout::interleaved && view.channels == 2 && view.sampleRate == 48000;
            captured.onServerThread = captured.onServerThread && std::this_thread::get_id() != captured.mainThread;
            captured.largestFragment = std::max(captured.largestFragment, view.frames);
            const auto* samples = static_cast<const float*>(view.planes[0]);
            for (std::size_t i = 0; i < view.frames; ++i) {
                captured.left.push_back(samples[2 * i]);
            }
        },
        [](PulseCaptureStream::Event, const QString&) {});
    support::awaitTask([&]() -> QCoro::Task<> { co_await stream.ready(); }());

    // The tone reaches the sink a moment after the player starts: wait until the last 0.5 s hold it.
    double heard = 0;
    EXPECT_TRUE(support::waitUntil([&] {
        std::lock_guard guard(captured.lock);
        if (captured.left.size() < 24000) {
            return false;
        }
        heard = support::toneAmplitude(std::span<const float>(captured.left.end() - 24000, captured.left.end()), 48000, 523);
        return std::abs(heard - 0.1) < 0.02;
    })) << "tone amplitude " << heard;
    std::lock_guard guard(captured.lock);
    EXPECT_TRUE(captured.formatAsAsked);
    EXPECT_TRUE(captured.onServerThread);
    EXPECT_LE(captured.largestFragment, 4800u) << "fragments of more than 100 ms";
}

// Each fragment says how long ago its last frame was captured, from the server's timing: small
// while the stream keeps up, and grown by what waited when the server's thread was held. Held
// fragments then arrive together, so only their dates keep them apart: arrival less delay must
// advance with the sound itself, as measured here.
TEST(PulseCaptureStreamTest, EachFragmentSaysHowLongAgoItWasCaptured)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    PulseConnection connection(QStringLiteral("Aurelin test"));
    support::awaitTask([&]() -> QCoro::Task<> { co_await connection.connected(); }());

    struct Fragment {
        double arrival = 0; // seconds on the steady clock
        double delay = 0;
        std::size_t framesSoFar = 0; // up to and with this fragment
    };
    constexpr int rate = 48000;
    // The first moments come in a burst, before the server's timing is known; they are not judged.
    constexpr std::size_t settled = rate / 4;
    constexpr std::size_t heldAfter = rate / 2;
    constexpr double hold = 0.4;
    bool held = false;
    std::mutex lock;
    std::vector<Fragment> fragments;
    fragments.reserve(4096); // the server may send pieces far smaller than asked
    std::size_t frames = 0;
    const auto now = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
    PulseCaptureStream stream(
        connection, QString(), {2, rate}, QStringLiteral("test capture"),
        [&](const PcmBufferView& view, double delay) {
            const double arrival = now();
            bool holdNow = false;
            {
                std::lock_guard guard(lock);
                frames += view.frames;
                fragments.push_back({arrival, delay, frames});
                holdNow = frames >= heldAfter && !std::exchange(held, true);
            }
            if (holdNow) {
                std::this_thread::sleep_for(std::chrono::duration<double>(hold)); // the server's thread, held
            }
        },
        [](PulseCaptureStream::Event, const QString&) {}, 0.1);
    support::awaitTask([&]() -> QCoro::Task<> { co_await stream.ready(); }());
    EXPECT_TRUE(support::waitUntil([&] {
        std::lock_guard guard(lock);
        return frames >= heldAfter + static_cast<std::size_t>((hold + 0.5) * rate);
    }));

    std::lock_guard guard(lock);
    double earliest = std::numeric_limits<double>::max();
    double latest = std::numeric_limits<double>::lowest();
    double largestDelay = 0;
    for (std::size_t i = 0; i < fragments.size(); ++i) {
        const Fragment& fragment = fragments[i];
        if (fragment.framesSoFar <= settled) {
            continue;
        }
        if (fragment.framesSoFar <= heldAfter) {
            EXPECT_GE(fragment.delay, 0.0) << "fragment " << i;
            EXPECT_LE(fragment.delay, 0.5) << "fragment " << i;
        }
        largestDelay = std::max(largestDelay, fragment.delay);
        const double capturedAt = fragment.arrival - fragment.delay - double(fragment.framesSoFar) / rate;
        earliest = std::min(earliest, capturedAt);
        latest = std::max(latest, capturedAt);
    }
    EXPECT_GE(largestDelay, hold - 0.1) << "the hold did not show in any delay";
    EXPECT_LT(latest - earliest, 0.15) << "capture dates disagree with the sound by up to " << (latest - earliest) << " s";
}

// A hole the server names in the recorded sound (its size, and no sound) comes as that much
// silence in its place, between the sound before and after it, sample for sample. A hole longer
// than any stream holds is a corrupt size: no silence for it. (A hole of part of a frame makes the
// client's library abort when it is dropped, so only whole frames come here.)
TEST(PulseCaptureStreamTest, AHoleTheServerNamesComesAsSilenceOfItsSize)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    constexpr int rate = 48000;
    constexpr std::size_t frameBytes = 2 * sizeof(float);
    constexpr std::size_t holeFrames = rate / 10;
    struct Row {
        const char* name;
        std::int64_t holeBytes;
        std::size_t silentFrames;
        bool pieceAfterKept; // the client's library drops the piece after a seek beyond its buffer
    };
    const Row rows[] = {
        {"whole frames", std::int64_t(holeFrames * frameBytes), holeFrames, true},
        {"a day of sound", std::int64_t(24) * 3600 * rate * frameBytes, 0, false},
    };
    // Sound on either side of the hole, whose frames a hole's length apart differ (no whole
    // number of its cycles fits the hole).
    support::TonePlayer tone(support::microphoneSink, 1735);
    ASSERT_TRUE(tone.isPlaying());
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        support::SoundServerHole hole(rate / 4 * frameBytes, row.holeBytes);
        ASSERT_TRUE(hole.isRunning());
        const support::ScopedEnvironment server("PULSE_SERVER", hole.address());
        const support::ScopedEnvironment config("PULSE_CLIENTCONFIG", hole.clientConfig());
        PulseConnection connection(QStringLiteral("Aurelin test"));
        support::awaitTask([&]() -> QCoro::Task<> { co_await connection.connected(); }());

        // Past the hole and 0.3 s on, the samples are kept; the frames are counted all along.
        const std::size_t kept = rate / 4 + 2 * holeFrames + rate * 3 / 10;
        std::mutex lock;
        std::vector<float> samples;
        samples.reserve(2 * kept);
        std::size_t frames = 0;
        {
            PulseCaptureStream stream(
                connection, QString(), {2, rate}, QStringLiteral("test capture"),
                [&](const PcmBufferView& view, double) {
                    std::lock_guard guard(lock);
                    frames += view.frames;
                    const auto* handed = static_cast<const float*>(view.planes[0]);
                    const std::size_t room = 2 * kept - samples.size();
                    samples.insert(samples.end(), handed, handed + std::min(room, 2 * view.frames));
                },
                [](PulseCaptureStream::Event, const QString&) {});
            support::awaitTask([&]() -> QCoro::Task<> { co_await stream.ready(); }());
            EXPECT_TRUE(support::waitUntil([&] {
                std::lock_guard guard(lock);
                return samples.size() == 2 * kept;
            }));
        }
        const support::SoundServerHole::Relayed relayed = hole.relayed();
        ASSERT_TRUE(relayed.holeAt.has_value());
        // What the stream should hand: the sound relayed, with the hole's silence where it opened.
        QByteArray expected = relayed.sound.left(qsizetype(*relayed.holeAt));
        expected.append(QByteArray(qsizetype(row.silentFrames * frameBytes), '\0'));
        expected.append(relayed.sound.mid(qsizetype(*relayed.holeAt + (row.pieceAfterKept ? 0 : relayed.pieceAfterHole))));
        std::lock_guard guard(lock);
        ASSERT_GE(std::size_t(expected.size()), frames * frameBytes) << "frames handed beyond the sound and the hole";
        ASSERT_EQ(samples.size(), 2 * kept);
        const std::size_t holeAt = *relayed.holeAt / frameBytes;
        std::size_t differ = 0;
        std::size_t firstDiffering = kept;
        for (std::size_t i = 0; i < kept; ++i) {
            float want[2] = {};
            std::memcpy(want, expected.constData() + i * frameBytes, frameBytes);
            if (samples[2 * i] != want[0] || samples[2 * i + 1] != want[1]) {
                firstDiffering = std::min(firstDiffering, i);
                ++differ;
            }
        }
        EXPECT_EQ(differ, 0u) << "frames handed that differ, of " << kept << "; the hole opened at frame " << holeAt
                              << ", the first that differs is " << firstDiffering << "; " << frames << " frames handed in all";
    }
}

TEST(PulseCaptureStreamTest, AnUnknownSourceFailsWithTheServersWords)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    PulseConnection connection(QStringLiteral("Aurelin test"));
    support::awaitTask([&]() -> QCoro::Task<> { co_await connection.connected(); }());
    PulseCaptureStream stream(connection, QStringLiteral("no-such-source"), {2, 48000}, QStringLiteral("test capture"),
                              [](const PcmBufferView&, double) {}, [](PulseCaptureStream::Event, const QString&) {});
    try {
        support::awaitTask([&]() -> QCoro::Task<> { co_await stream.ready(); }());
        ADD_FAILURE() << "a stream on a missing source became ready";
    } catch (const PlatformError& error) {
        EXPECT_FALSE(error.errorDescription().isEmpty());
    }
}

} // namespace
