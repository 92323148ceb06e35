/*
 * Checks a gate that holds back PCM buffers until two loud ones arrive in a row, then returns
 * everything held as one joined buffer and passes later input straight through. Loudness is judged
 * per buffer from its peak sample, and a byte limit on the held audio drops the oldest buffers
 * first. Each test feeds buffers in order to its own gate, since the result depends on what came
 * before.
 */
#include "audio/live/channel_wakeup.h"

#include "support/pcm_buffers.h"

#include <gtest/gtest.h>

using namespace aurelin;
using test::realtimePcm;

namespace {

const QByteArray loud = realtimePcm({0, 2000, -1500, 0});
const QByteArray quiet = realtimePcm({0, 20, -30, 0});

TEST(ChannelWakeupTest, TwoLoudBuffersInARowReleaseEverythingHeld)
{
    ChannelWakeup gate;
    const QByteArray sequence[] = {loud, quiet, loud};
    for (const QByteArray& pcm : sequence) {
        EXPECT_FALSE(gate.consider(pcm).has_value());
    }
    // The quiet buffer reset the run, so only the last loud one counts; all three stay held, 3 * 4
    // samples * 2 bytes = 24.
    EXPECT_EQ(gate.loudFrames, 1);
    EXPECT_EQ(gate.bufferedBytes, 24);

    const QByteArray last = realtimePcm({1, 500, 2, 3});
    EXPECT_EQ(gate.consider(last), loud + quiet + loud + last);
    EXPECT_TRUE(gate.isAwake);
    EXPECT_TRUE(gate.buffer.empty());
    EXPECT_EQ(gate.bufferedBytes, 0);
    // Open for good: even silence passes unchanged.
    EXPECT_EQ(gate.consider(quiet), quiet);
    // An empty result here is still a value, unlike the nullopt returned while holding.
    EXPECT_EQ(gate.consider(QByteArray()), QByteArray());
}

TEST(ChannelWakeupTest, PeakIsTheLargestSampleOfFullScale)
{
    struct Case {
        QByteArray pcm;
        float expected;
        bool loud;
    };
    const Case cases[] = {
        {QByteArray(), 0.0f, false},
        {QByteArray(1, '\x7f'), 0.0f, false},
        {realtimePcm({0, 327, -12}), 327.0f / 32767.0f, false}, // 0.00998
        {realtimePcm({0, -328, 12}), 328.0f / 32767.0f, true},  // 0.01001
        {realtimePcm({100, -32768}), 1.0f, true},
        {realtimePcm({32767}), 1.0f, true},
        {realtimePcm({5}) + QByteArray("\xff", 1), 5.0f / 32767.0f, false}, // the odd byte is no sample
    };
    for (const Case& c : cases) {
        EXPECT_FLOAT_EQ(ChannelWakeup::peak(c.pcm), c.expected) << c.pcm.toHex().constData();
        EXPECT_EQ(ChannelWakeup::peak(c.pcm) >= ChannelWakeup::loudPeak, c.loud) << c.pcm.toHex().constData();
    }
}

TEST(ChannelWakeupTest, HoldsAtMostTwoSecondsButAlwaysTheNewestBuffer)
{
    ChannelWakeup gate;
    std::vector<QByteArray> buffers;
    for (qint16 i = 1; i <= 11; ++i) {
        buffers.push_back(realtimePcm(i, 4800)); // 9600 bytes each, all quiet
        EXPECT_FALSE(gate.consider(buffers.back()).has_value());
        EXPECT_EQ(gate.buffer.size(), std::min<std::size_t>(i, 10));
    }
    // Ten buffers of 9600 bytes exactly fill the limit, so reaching it drops nothing.
    EXPECT_EQ(gate.bufferedBytes, 96000);
    EXPECT_EQ(gate.buffer.front(), buffers[1]); // the eleventh pushed out the first

    ChannelWakeup big;
    const QByteArray huge = realtimePcm(1000, 60000); // 120000 bytes, loud
    EXPECT_FALSE(big.consider(huge).has_value());
    // Above 96000, yet kept because it is the newest.
    EXPECT_EQ(big.bufferedBytes, 120000);
    const QByteArray next = realtimePcm(1000, 10);
    EXPECT_EQ(big.consider(next), next); // the trim pushed the big buffer out before the gate opened
}

} // namespace
