#include "audio/pcm/pcm16_resampler.h"

#include "support/pcm_buffers.h"

#include <gtest/gtest.h>

using namespace aurelin;
using test::realtimePcm;
using test::samplesOf;

namespace {

TEST(PCM16ResamplerTest, TwoOutputSamplesForEveryThreeInputSamples)
{
    struct Case {
        QByteArray input;
        std::vector<qint16> expected;
    };
    const Case cases[] = {
        {QByteArray(), {}},
        {QByteArray(1, '\x7f'), {}},
        {QByteArray(3, '\x7f'), {}}, // one sample and an odd byte
        {realtimePcm({1200, -5}), {1200}},
        {realtimePcm({1200, 100, 301}), {1200, 201}}, // 100 + 201 / 2 = 200.5, away from zero
        {realtimePcm({7, 0, 1}), {7, 1}},
        {realtimePcm({7, -1, 0}), {7, -1}},
        {realtimePcm({7, -32768, -32767}), {7, -32768}}, // -32767.5 rounds away from zero and stays in range
        {realtimePcm({7, 32767, 32766}), {7, 32767}},
        {realtimePcm({0, 10, 20, 30, 40, 50}), {0, 15, 30, 45}},
        {realtimePcm({0, 10, 20}) + '\x01', {0, 15}}, // the trailing odd byte belongs to no sample
    };
    for (const Case& c : cases) {
        EXPECT_EQ(samplesOf(PCM16Resampler::to16kFrom24k(c.input)), c.expected) << c.input.toHex().constData();
    }
}

TEST(PCM16ResamplerTest, OneSecondAt24kBecomesOneSecondAt16k)
{
    std::vector<qint16> ramp(24000);
    for (std::size_t i = 0; i < ramp.size(); ++i) {
        ramp[i] = static_cast<qint16>(i % 2000);
    }
    const std::vector<qint16> out = samplesOf(PCM16Resampler::to16kFrom24k(realtimePcm(ramp)));
    ASSERT_EQ(out.size(), 16000u);
    EXPECT_EQ(out[2], 3);     // input 3
    EXPECT_EQ(out[3], 5);     // between inputs 4 and 5: 4.5 rounds to 5
    EXPECT_EQ(out[15999], 1999); // input 23998.5 → halfway between 1998 and 1999, rounded up
}

} // namespace
