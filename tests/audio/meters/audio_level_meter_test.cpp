/*
 * Checks the level that a meter gives for one PCM buffer: eight times the root mean square of its
 * samples, as a fraction of full scale, and at most 1. The buffers differ in sample type, layout,
 * byte order and rate, and some lack frames, channels, planes or data. Unusable buffers must read
 * as 0 instead of failing. Each call stands alone, with no level carried over from one buffer to
 * the next.
 */
#include "audio/meters/audio_level_meter.h"

#include "support/pcm_buffers.h"

#include <gtest/gtest.h>

#include <limits>

using namespace aurelin;
using test::PcmBuffer;

namespace {

using ByteOrder = PcmBufferView::ByteOrder;

TEST(AudioLevelMeterTest, EightTimesTheRootMeanSquareCappedAtOne)
{
    struct Case {
        const char* name;
        PcmBuffer buffer;
        double expected;
    };
    // A constant signal's root mean square is its magnitude, so 0.05 gives 8 * 0.05 = 0.4 with
    // either sign, and 0.125 is the smallest value that reaches the cap. For int32, 1 << 24 is
    // 1/128 of full scale, which gives 0.0625. A single NaN makes the level of the whole buffer 0,
    // even beside a valid 0.1.
    Case cases[] = {
        {"float 0.125", PcmBuffer::interleaved(std::vector<float>(512, 0.125f), 2, 48000), 1.0},
        {"float 0.05", PcmBuffer::interleaved(std::vector<float>(512, 0.05f), 2, 48000), 0.4},
        {"float -0.05", PcmBuffer::planar(std::vector<std::vector<float>>(2, std::vector<float>(256, -0.05f)), 48000), 0.4},
        {"float zeros", PcmBuffer::interleaved(std::vector<float>(512, 0.0f), 2, 48000), 0.0},
        {"int16 full scale", PcmBuffer::interleaved(std::vector<qint16>(512, 32767), 1, 48000), 1.0},
        {"int16 1024", PcmBuffer::interleaved(std::vector<qint16>(512, 1024), 1, 48000), 8.0 * 1024 / 32767},
        {"int32 half", PcmBuffer::interleaved(std::vector<qint32>(512, 1 << 24), 2, 48000), 8.0 * (1 << 24) / 2147483647.0},
        {"float NaN", PcmBuffer::interleaved(std::vector<float>{0.1f, std::numeric_limits<float>::quiet_NaN()}, 1, 48000), 0.0},
        {"no frames", PcmBuffer::interleaved(std::vector<float>{}, 2, 48000), 0.0},
        {"no channels", PcmBuffer::interleaved(std::vector<float>(512, 0.5f), 0, 48000), 0.0},
        {"no sample data", PcmBuffer::interleaved(std::vector<float>(512, 0.5f), 2, 48000).withoutData(0), 0.0},
        {"no planes", PcmBuffer::interleaved(std::vector<float>(512, 0.5f), 2, 48000).keepingPlanes(0), 0.0},
    };
    for (Case& c : cases) {
        EXPECT_NEAR(AudioLevelMeter::normalizedLevel(c.buffer.view()), c.expected, 1e-6) << c.name;
    }
}

// Every sample counts once: the same sound gives the same level in any layout and byte order.
TEST(AudioLevelMeterTest, LayoutAndByteOrderDoNotChangeTheLevel)
{
    std::vector<qint16> shorts;
    std::vector<qint32> ints;
    std::vector<float> floats;
    for (int i = 0; i < 1000; ++i) {
        // Scatters the values over -3000 to 2999 without repeats, as 7919 and 6000 share no
        // factor. Times 65536 they still fit in 32 bits.
        const int value = (i * 7919) % 6000 - 3000;
        shorts.push_back(static_cast<qint16>(value));
        ints.push_back(value * 65536);
        floats.push_back(static_cast<float>(value) / 32767.0f);
    }
    const double level = AudioLevelMeter::normalizedLevel(PcmBuffer::interleaved(shorts, 2, 48000).view());
    // The level must lie below the cap: if it were clipped to 1, the comparisons below would pass
    // even for samples read wrongly.
    ASSERT_GT(level, 0.1);
    ASSERT_LT(level, 1.0);

    // The halves of the list become the planes, so samples sit in other channels than when
    // interleaved. The mean over all of them stays the same.
    const std::vector<std::vector<qint16>> planes{std::vector<qint16>(shorts.begin(), shorts.begin() + 500),
                                                  std::vector<qint16>(shorts.begin() + 500, shorts.end())};
    const double others[] = {
        AudioLevelMeter::normalizedLevel(PcmBuffer::interleaved(shorts, 2, 48000, ByteOrder::bigEndian).view()),
        AudioLevelMeter::normalizedLevel(PcmBuffer::planar(planes, 48000).view()),
        AudioLevelMeter::normalizedLevel(PcmBuffer::planar(planes, 48000, ByteOrder::bigEndian).view()),
        AudioLevelMeter::normalizedLevel(PcmBuffer::interleaved(ints, 2, 48000).view()),
        AudioLevelMeter::normalizedLevel(PcmBuffer::interleaved(ints, 2, 48000, ByteOrder::bigEndian).view()),
        AudioLevelMeter::normalizedLevel(PcmBuffer::interleaved(floats, 1, 44100).view()),
        AudioLevelMeter::normalizedLevel(PcmBuffer::interleaved(floats, 1, 44100, ByteOrder::bigEndian).view()),
    };
    for (double other : others) {
        // The tolerance covers the integer scales: value * 65536 over 2147483647 is about value /
        // 32768, while the 16-bit samples are divided by 32767.
        EXPECT_NEAR(other, level, 1e-4);
    }
}

TEST(AudioLevelMeterTest, PlanesWithoutDataAreSkipped)
{
    // Without its data the silent plane is left out and the level is 8 * 0.05 = 0.4. With data,
    // its zeros are half of all samples, which halves the mean square and divides the level by the
    // square root of 2.
    const std::vector<std::vector<float>> planes{std::vector<float>(100, 0.05f), std::vector<float>(100, 0.0f)};
    EXPECT_NEAR(AudioLevelMeter::normalizedLevel(PcmBuffer::planar(planes, 48000).withoutData(1).view()), 0.4, 1e-6);
    EXPECT_NEAR(AudioLevelMeter::normalizedLevel(PcmBuffer::planar(planes, 48000).view()), 0.4 / std::sqrt(2.0), 1e-6);
}

} // namespace
