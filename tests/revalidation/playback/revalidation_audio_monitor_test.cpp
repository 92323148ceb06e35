/*
 * These tests run a RevalidationAudioMonitor with no sound server by giving it a stream whose
 * samples the test pulls itself. A typical case queues PCM16 frames, starts the monitor, renders a
 * number of samples and compares their positions and values exactly. Successive renders carry on
 * from one another, so at 24000 samples a second the running count of rendered samples is the
 * position on the timeline. Refusals are checked through the text of the exception that enqueue or
 * open throws.
 */
#include "revalidation/playback/revalidation_audio_monitor.h"

#include "base/file_error.h"
#include "platform/platform_error.h"
#include "support/await_task.h"
#include "support/manual_playback_stream.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// Expected word for word both when a monitor is opened for no channels and when a frame is
// refused.
const QString corruptText = QStringLiteral("未能打开文件，因为它的格式不正确。");
const std::set<CaptureChannel> bothChannels{CaptureChannel::system, CaptureChannel::microphone};
const std::set<CaptureChannel> systemOnly{CaptureChannel::system};

// PCM16 little-endian bytes of samples.
QByteArray pcm16(const std::vector<std::int16_t>& samples)
{
    QByteArray bytes;
    for (const std::int16_t sample : samples) {
        // Going through the unsigned type makes the shift move plain bits for negative samples
        // too: -32768 becomes 0x8000 and is written as 00 80.
        const auto raw = static_cast<std::uint16_t>(sample);
        bytes.append(static_cast<char>(raw & 0xFF));
        bytes.append(static_cast<char>(raw >> 8));
    }
    return bytes;
}

// Tests that look for sound by position need a value other than 0, since zero samples can't be
// told from silence.
QByteArray constant(std::int16_t value, std::size_t samples)
{
    return pcm16(std::vector<std::int16_t>(samples, value));
}

RevalidationPCMFrame frameAt(double offset, CaptureChannel channel, QByteArray pcm)
{
    return RevalidationPCMFrame{offset, channel, std::move(pcm)};
}

// A monitor over a stream the test renders by hand.
struct ManualMonitor {
    // Not owned here: open takes the stream over, so this pointer is for use only while the
    // monitor lives.
    support::ManualPlaybackStream* stream = nullptr;
    std::unique_ptr<RevalidationAudioMonitor> monitor;

    explicit ManualMonitor(std::set<CaptureChannel> channels)
    {
        auto owned = std::make_unique<support::ManualPlaybackStream>();
        // Taken before the move below, which leaves owned empty.
        stream = owned.get();
        monitor = support::awaitTask(RevalidationAudioMonitor::open(std::move(channels), std::move(owned)));
    }

    // The default replay clock carries no start instant, so the stream is started with nullopt.
    void start() { monitor->start(RevalidationReplayClock{}); }
};

// The smallest offset whose start sample no longer fits a signed 64-bit integer.
double firstOffsetBeyond64Bits()
{
    constexpr double limit = 9223372036854775808.0; // 2^63
    // The quotient is rounded and may land on either side of the boundary. The first loop climbs
    // until the product reaches 2^63, the second steps back while the next lower double still
    // reaches it. The result is the smallest refused offset, and its neighbour toward zero is the
    // largest accepted one.
    double offset = limit / 24000;
    while (offset * 24000 < limit) {
        offset = std::nextafter(offset, std::numeric_limits<double>::infinity());
    }
    while (std::nextafter(offset, 0.0) * 24000 >= limit) {
        offset = std::nextafter(offset, 0.0);
    }
    return offset;
}

// Indices of the samples that are not silent.
std::vector<std::size_t> sounding(const std::vector<float>& samples)
{
    // Indices count from the start of the given render, not from the start of playback. The
    // comparison with zero is exact, so even a sample of 1/32768 counts as sound.
    std::vector<std::size_t> found;
    for (std::size_t i = 0; i < samples.size(); ++i) {
        if (samples[i] != 0.0f) {
            found.push_back(i);
        }
    }
    return found;
}

// Only FileError is turned into text; another exception escapes and fails the test. A call that
// throws nothing yields a text that can't equal corruptText, so the comparison fails then too.
QString corruptionOf(const std::function<void()>& call)
{
    try {
        call();
    } catch (const FileError& error) {
        return error.errorDescription();
    }
    return QStringLiteral("nothing thrown");
}

TEST(RevalidationAudioMonitorTest, AnEmptySetOrAStreamThatCannotOpenLeavesNoMonitor)
{
    EXPECT_EQ(corruptionOf([] {
                  (void)support::awaitTask(
                      RevalidationAudioMonitor::open({}, std::make_unique<support::ManualPlaybackStream>()));
              }),
              corruptText);

    // The stream refuses to open with this text, which must come out of open unchanged and as a
    // PlatformError, not as the FileError used for bad input.
    const QString refusal = QStringLiteral("连不上声音服务器，无法播放原声。");
    try {
        (void)support::awaitTask(
            RevalidationAudioMonitor::open(systemOnly, std::make_unique<support::ManualPlaybackStream>(refusal)));
        FAIL() << "a stream that cannot open makes no monitor";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorDescription(), refusal);
    }
}

TEST(RevalidationAudioMonitorTest, RefusedFramesScheduleNothing)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double infinity = std::numeric_limits<double>::infinity();
    struct Case {
        const char* name;
        RevalidationPCMFrame frame;
    };
    // The byte count 2'000'002 is even, so that frame is refused for its size alone, one sample
    // above the largest frame accepted in the next test. The frames at offset 0 that have bytes
    // carry nonzero samples, which would be heard if they slipped through.
    const std::vector<Case> cases{
        {"a channel without a player", frameAt(0, CaptureChannel::microphone, constant(1000, 10))},
        {"not a number", frameAt(nan, CaptureChannel::system, constant(1000, 10))},
        {"infinite", frameAt(infinity, CaptureChannel::system, constant(1000, 10))},
        {"minus infinity", frameAt(-infinity, CaptureChannel::system, constant(1000, 10))},
        {"negative", frameAt(-0.001, CaptureChannel::system, constant(1000, 10))},
        {"a start sample far beyond 64 bits", frameAt(1e300, CaptureChannel::system, constant(1000, 10))},
        {"the first start sample beyond 64 bits", frameAt(firstOffsetBeyond64Bits(), CaptureChannel::system, constant(1000, 10))},
        {"no bytes", frameAt(0, CaptureChannel::system, QByteArray())},
        {"an odd byte count", frameAt(0, CaptureChannel::system, QByteArray(3, '\x10'))},
        {"more bytes than allowed", frameAt(0, CaptureChannel::system, QByteArray(2'000'002, '\x10'))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMonitor rig(systemOnly);
        EXPECT_EQ(corruptionOf([&] { rig.monitor->enqueue(c.frame); }), corruptText);
        // The throw alone doesn't show that nothing was queued, so a full second is rendered and
        // must be silent.
        rig.start();
        EXPECT_TRUE(sounding(rig.stream->render(24000)).empty());
    }
}

TEST(RevalidationAudioMonitorTest, FramesStartAtTheirOffsetRoundedHalfAwayFromZero)
{
    struct Case {
        const char* name;
        double offset;
        std::size_t bytes;
        std::size_t firstSample;
        std::size_t samples;
    };
    // The start sample is offset times 24000: 1.25 s gives 30000, and 1/48000 s gives 0.5, which
    // must become 1 where rounding to even would give 0. Two bytes make a sample, so 200 bytes
    // sound for 100 samples.
    const std::vector<Case> cases{
        {"1.25 s", 1.25, 200, 30000, 100},
        {"half a sample rounds up", 1.0 / 48000, 200, 1, 100},
        {"minus zero counts as zero", -0.0, 200, 0, 100},
        {"one second of bytes", 0.5, 48000, 12000, 24000},
        {"the largest frame", 0, 2'000'000, 0, 1'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ManualMonitor rig(systemOnly);
        rig.monitor->enqueue(frameAt(c.offset, CaptureChannel::system, constant(1000, c.bytes / 2)));
        rig.start();
        const std::vector<std::size_t> heard = sounding(rig.stream->render(c.firstSample + c.samples + 1000));
        // The right count between the right first and last index leaves no room for a gap, and the
        // 1000 extra samples rendered would reveal a frame that runs on too long.
        ASSERT_EQ(heard.size(), c.samples);
        EXPECT_EQ(heard.front(), c.firstSample);
        EXPECT_EQ(heard.back(), c.firstSample + c.samples - 1);
    }

    // The last start sample that fits 64 bits is scheduled, its end past the range and all.
    ManualMonitor far(systemOnly);
    // Doubles of this size lie 0.0625 s apart, which is 1500 samples, so one step toward zero is
    // enough to get back into range.
    const double lastOffset = std::nextafter(firstOffsetBeyond64Bits(), 0.0);
    EXPECT_NO_THROW(far.monitor->enqueue(frameAt(lastOffset, CaptureChannel::system, constant(1000, 2000))));
    far.start();
    EXPECT_TRUE(sounding(far.stream->render(1000)).empty());
}

TEST(RevalidationAudioMonitorTest, SamplesAreLittleEndianPcm16OverTwoToTheFifteenth)
{
    ManualMonitor rig(systemOnly);
    // The length is given because the bytes include zeros, at which a plain string would end. The
    // pairs read as -32768, 32767, 16384, -16384 and 1; dividing by 32768 is exact in float, so
    // the results are compared without tolerance.
    const QByteArray bytes("\x00\x80\xFF\x7F\x00\x40\x00\xC0\x01\x00", 10);
    rig.monitor->enqueue(frameAt(0, CaptureChannel::system, bytes));
    rig.start();
    const std::vector<float> out = rig.stream->render(5);
    EXPECT_EQ(out[0], -1.0f);
    EXPECT_EQ(out[1], 0.999969482421875f);
    EXPECT_EQ(out[2], 0.5f);
    EXPECT_EQ(out[3], -0.5f);
    EXPECT_EQ(out[4], 1.0f / 32768);
}

// With two channels each plays at half volume and the two add up; one channel plays at full.
TEST(RevalidationAudioMonitorTest, TwoChannelsMixAtHalfGainEachAndOnePlaysAtFull)
{
    ManualMonitor both(bothChannels);
    // 0x4000 is 0.5, halved to 0.25, on samples 0 to 3; 0x2000 is 0.25, halved to 0.125, on
    // samples 2 to 5. They overlap on 2 and 3, giving 0.375, and sample 6 is silent again.
    both.monitor->enqueue(frameAt(0, CaptureChannel::system, constant(0x4000, 4)));
    both.monitor->enqueue(frameAt(2.0 / 24000, CaptureChannel::microphone, constant(0x2000, 4)));
    both.start();
    EXPECT_EQ(both.stream->render(7), (std::vector<float>{0.25f, 0.25f, 0.375f, 0.375f, 0.125f, 0.125f, 0.0f}));

    ManualMonitor one(std::set<CaptureChannel>{CaptureChannel::microphone});
    one.monitor->enqueue(frameAt(0, CaptureChannel::microphone, constant(0x2000, 2)));
    one.start();
    EXPECT_EQ(one.stream->render(3), (std::vector<float>{0.25f, 0.25f, 0.0f}));
}

// Frames queued before the start, in any order, sound at their offsets together with the other
// channel's; a frame queued after the start keeps its place too, and of one queued late only
// what is still ahead is heard.
TEST(RevalidationAudioMonitorTest, FramesKeepTheirPlaceWhenQueuedBeforeOrAfterTheStart)
{
    ManualMonitor rig(bothChannels);
    rig.monitor->enqueue(frameAt(0.5, CaptureChannel::system, constant(0x4000, 100)));
    rig.monitor->enqueue(frameAt(0.25, CaptureChannel::system, constant(0x4000, 100)));
    rig.monitor->enqueue(frameAt(0.25, CaptureChannel::microphone, constant(0x4000, 100)));
    EXPECT_FALSE(rig.stream->isStarted());
    rig.start();
    EXPECT_TRUE(rig.stream->isStarted());
    EXPECT_EQ(rig.stream->startedWith(), std::nullopt);

    std::vector<float> out = rig.stream->render(7000);
    // Both channels' frames at 0.25 s cover the same samples from 6000, so 100 indices sound, each
    // at 0.25 + 0.25. The frame at 0.5 s starts at 12000, beyond this render.
    ASSERT_EQ(sounding(out).size(), 100u);
    EXPECT_EQ(sounding(out).front(), 6000u);
    EXPECT_EQ(out[6000], 0.5f);
    EXPECT_EQ(out[6099], 0.5f);

    // Queued at sample 7000: one frame ahead, one that began 100 samples ago.
    rig.monitor->enqueue(frameAt(0.375, CaptureChannel::microphone, constant(0x4000, 100)));
    // Covers samples 6900 to 7199, of which 100 have already gone by and 200 can still be heard.
    rig.monitor->enqueue(frameAt(6900.0 / 24000, CaptureChannel::microphone, constant(0x4000, 300)));
    // Index i is now sample 7000 + i. One channel sounds at a time here, hence 0.25 rather than
    // 0.5.
    out = rig.stream->render(6000);
    const std::vector<std::size_t> heard = sounding(out);
    ASSERT_EQ(heard.size(), 200u + 100u + 100u);
    EXPECT_EQ(heard.front(), 0u);   // sample 7000: the late frame's part still ahead
    EXPECT_EQ(heard[199], 199u);
    EXPECT_EQ(heard[200], 2000u);   // sample 9000
    EXPECT_EQ(heard[300], 5000u);   // sample 12000
    EXPECT_EQ(out[2000], 0.25f);
    EXPECT_EQ(out[5000], 0.25f);
}

// A long run passes many times more frames through the monitor than the queues between the
// threads hold at once: played buffers are handed back and freed, so every frame is heard. A
// burst before the start larger than one queue waits on the main thread and follows with the
// next frame.
TEST(RevalidationAudioMonitorTest, FramesBeyondWhatTheQueuesHoldAllPlay)
{
    constexpr std::size_t burst = 10000;
    constexpr std::size_t total = 40000;
    constexpr std::size_t step = 100;
    // Values run from 1 to 1000 and repeat, so none is silent and neighbours differ: a lost,
    // doubled or shifted frame shows up as a mismatch.
    const auto valueOf = [](std::size_t i) { return static_cast<std::int16_t>(1 + i % 1000); };
    ManualMonitor rig(systemOnly);
    const auto enqueueSample = [&](std::size_t i) {
        rig.monitor->enqueue(frameAt(static_cast<double>(i) / 24000, CaptureChannel::system, constant(valueOf(i), 1)));
    };
    for (std::size_t i = 0; i < burst; ++i) {
        enqueueSample(i);
    }
    rig.start();
    std::vector<float> out;
    std::size_t queued = burst;
    // Each round renders 100 samples and then tops the queue up to 10000 samples ahead of what has
    // been rendered; after the first round, for instance, frames 10000 to 10099 are added.
    // Rendering and queueing must alternate for buffers to be handed back along the way.
    while (out.size() < total) {
        const std::vector<float> next = rig.stream->render(step);
        out.insert(out.end(), next.begin(), next.end());
        // The run reads its frames a little ahead of their time.
        while (queued < total && queued < out.size() + burst) {
            enqueueSample(queued++);
        }
    }
    // The assertion ends the test at the first wrong sample, instead of reporting every later one
    // after a shift.
    for (std::size_t i = 0; i < total; ++i) {
        ASSERT_EQ(out[i], static_cast<float>(valueOf(i)) / 32768) << "sample " << i;
    }
}

TEST(RevalidationAudioMonitorTest, StoppingTwiceIsHarmlessAndNothingStartsAfterwards)
{
    ManualMonitor rig(systemOnly);
    rig.monitor->enqueue(frameAt(0, CaptureChannel::system, constant(1000, 10)));
    rig.monitor->stop();
    rig.monitor->stop();
    // Both calls reach the stream: the monitor passes the second stop on as well.
    EXPECT_EQ(rig.stream->stops(), 2);
    // A frame was queued before the stop, yet a later start must not reach the stream.
    rig.start();
    EXPECT_FALSE(rig.stream->isStarted());
}

} // namespace
