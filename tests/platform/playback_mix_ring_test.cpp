#include "platform/playback_mix_ring.h"

#include "support/pcm_buffers.h"

#include <gtest/gtest.h>

using namespace aurelin;
using test::PcmBuffer;

namespace {

// Frames numbered from `first`: frame n is (n, -n).
PcmBuffer frames(int first, int count)
{
    std::vector<float> samples;
    for (int n = first; n < first + count; ++n) {
        samples.push_back(static_cast<float>(n));
        samples.push_back(static_cast<float>(-n));
    }
    return PcmBuffer::interleaved(samples, 2, 48000);
}

// What one mix of `count` frames takes: the left samples added to a silent mix.
std::vector<float> take(PlaybackMixRing& ring, std::size_t count)
{
    std::vector<float> mix(2 * count, 0.0f);
    ring.addInto(mix.data(), count);
    std::vector<float> left;
    for (std::size_t i = 0; i < count; ++i) {
        EXPECT_EQ(mix[2 * i + 1], -mix[2 * i]);
        left.push_back(mix[2 * i]);
    }
    return left;
}

// A cushion of 2 frames, a backlog of 4, room for 6.
TEST(PlaybackMixRingTest, WaitsForItsCushionAfterEveryUnderrun)
{
    PlaybackMixRing ring(2, 4, 6);
    PcmBuffer one = frames(1, 1);
    ring.push(one.view());
    EXPECT_EQ(take(ring, 1), (std::vector<float>{0})); // below the cushion: nothing yet
    PcmBuffer two = frames(2, 1);
    ring.push(two.view());
    EXPECT_EQ(take(ring, 1), (std::vector<float>{1}));
    EXPECT_EQ(take(ring, 3), (std::vector<float>{2, 0, 0})); // runs dry part-way
    PcmBuffer three = frames(3, 1);
    ring.push(three.view());
    EXPECT_EQ(take(ring, 1), (std::vector<float>{0})); // the cushion again
    PcmBuffer four = frames(4, 1);
    ring.push(four.view());
    EXPECT_EQ(take(ring, 2), (std::vector<float>{3, 4}));
}

TEST(PlaybackMixRingTest, ABacklogBeyondTheLimitIsCutBackToTheCushion)
{
    PlaybackMixRing ring(2, 4, 6);
    PcmBuffer six = frames(1, 6);
    ring.push(six.view());
    EXPECT_EQ(take(ring, 1), (std::vector<float>{1})); // 5 left: over the backlog, 3 dropped
    EXPECT_EQ(ring.framesHeld(), 2u);
    EXPECT_EQ(take(ring, 2), (std::vector<float>{5, 6}));
}

TEST(PlaybackMixRingTest, AFullRingKeepsTheNewestFramesAndRefusesOtherShapes)
{
    PlaybackMixRing ring(0, 6, 6);
    PcmBuffer first = frames(1, 4);
    PcmBuffer second = frames(5, 4);
    ring.push(first.view());
    ring.push(second.view());
    EXPECT_EQ(ring.framesHeld(), 6u);
    PcmBuffer mono = PcmBuffer::interleaved(std::vector<float>{9, 9}, 1, 48000);
    PcmBuffer integers = PcmBuffer::interleaved(std::vector<qint16>{9, 9}, 2, 48000);
    ring.push(mono.view());
    ring.push(integers.view());
    EXPECT_EQ(take(ring, 6), (std::vector<float>{3, 4, 5, 6, 7, 8}));
    PcmBuffer tooLong = frames(1, 8);
    ring.push(tooLong.view());
    EXPECT_EQ(take(ring, 6), (std::vector<float>{3, 4, 5, 6, 7, 8}));
}

} // namespace
