#include "audio/pcm/realtime_pcm_encoder.h"

#include "support/pcm_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

using namespace aurelin;
using test::PcmBuffer;
using test::samplesOf;

namespace {

using ByteOrder = PcmBufferView::ByteOrder;

// Left rises by 1/8192 a frame, right stays at 0.25: every output sample says which frame it came from.
std::vector<std::vector<float>> stereoRamp(std::size_t frames)
{
    std::vector<std::vector<float>> planes(2, std::vector<float>(frames, 0.25f));
    for (std::size_t i = 0; i < frames; ++i) {
        planes[0][i] = static_cast<float>(i) / 8192.0f;
    }
    return planes;
}

std::vector<float> interleave(const std::vector<std::vector<float>>& planes)
{
    std::vector<float> samples;
    for (std::size_t i = 0; i < planes.front().size(); ++i) {
        for (const auto& plane : planes) {
            samples.push_back(plane[i]);
        }
    }
    return samples;
}

TEST(RealtimePCMEncoderTest, StereoAt48kBecomesTheChannelMeanOfEverySecondFrame)
{
    const auto planes = stereoRamp(4096);
    auto planar = PcmBuffer::planar(planes, 48000);
    auto interleaved = PcmBuffer::interleaved(interleave(planes), 2, 48000);
    auto bigEndian = PcmBuffer::interleaved(interleave(planes), 2, 48000, ByteOrder::bigEndian);

    const QByteArray pcm = RealtimePCMEncoder::pcm16Mono24k(planar.view());
    ASSERT_EQ(pcm.size(), 4096);
    EXPECT_EQ(RealtimePCMEncoder::pcm16Mono24k(interleaved.view()), pcm);
    EXPECT_EQ(RealtimePCMEncoder::pcm16Mono24k(bigEndian.view()), pcm);

    // Output k is frame 2k: (2k / 8192 + 0.25) / 2 of full scale, truncated.
    const std::vector<qint16> samples = samplesOf(pcm);
    const std::pair<std::size_t, qint16> expected[] = {{0, 4095}, {1, 4099}, {1024, 8191}, {2047, 12283}};
    for (const auto& [k, sample] : expected) {
        EXPECT_EQ(samples[k], sample) << "output " << k;
    }
}

TEST(RealtimePCMEncoderTest, QuantisesWithClippingAndTruncation)
{
    struct Case {
        float input;
        qint16 expected;
    };
    const Case cases[] = {
        {1.0f, 32767},   {1.5f, 32767},  {-1.0f, -32767}, {-4.0f, -32767}, {0.5f, 16383}, {-0.5f, -16383},
        {0.0f, 0},
        // A sample that is not a number, or that interpolation turns into none, is heard as silence.
        {std::numeric_limits<float>::quiet_NaN(), 0},
        {std::numeric_limits<float>::infinity(), 0},
        {-std::numeric_limits<float>::infinity(), 0},
    };
    for (const Case& c : cases) {
        auto buffer = PcmBuffer::interleaved(std::vector<float>{c.input}, 1, 24000);
        EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(buffer.view())), std::vector<qint16>{c.expected})
            << c.input;
    }
}

TEST(RealtimePCMEncoderTest, IntegerSamplesAreScaledBy32767)
{
    auto buffer = PcmBuffer::interleaved(std::vector<qint16>{-32768, 32767, 16384, -1}, 1, 24000);
    // -32768 is -1.000031 and clips to -32767.
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(buffer.view())), (std::vector<qint16>{-32767, 32767, 16384, -1}));

    auto stereo = PcmBuffer::planar(std::vector<std::vector<qint16>>{{1000, 2000}, {3000, -2000}}, 24000, ByteOrder::bigEndian);
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(stereo.view())), (std::vector<qint16>{2000, 0}));
}

TEST(RealtimePCMEncoderTest, InterpolatesLinearlyBetweenNeighbours)
{
    // 12000 Hz doubles the samples: even outputs are inputs, odd ones lie halfway, the last repeats.
    auto slow = PcmBuffer::interleaved(std::vector<float>{0.0f, 0.5f}, 1, 12000);
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(slow.view())), (std::vector<qint16>{0, 8191, 16383, 16383}));

    // 16000 Hz: positions 0, 2/3, 4/3, 2 and 8/3 of a ramp; the last lies past the end and repeats it.
    auto ramp = PcmBuffer::interleaved(std::vector<float>{0.0f, 0.75f, 0.0f}, 1, 16000);
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(ramp.view())), (std::vector<qint16>{0, 16383, 16383, 0, 0}));

    // One frame never gives an empty result.
    auto single = PcmBuffer::interleaved(std::vector<float>{0.25f, 0.25f}, 2, 48000);
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(single.view())), std::vector<qint16>{8191});
}

// Buffers of one stream, of any lengths (odd ones come at chunk rotations), give the PCM of the
// whole stream as one buffer: at 48 kHz every second frame of the stream, none lost at a buffer's
// end; at other rates the interpolation spans the buffers' joins.
TEST(RealtimePCMEncoderTest, AStreamCutIntoBuffersOfAnyLengthsGivesThePcmOfOneBuffer)
{
    const std::size_t cuts[] = {1, 3, 2, 7, 480, 1, 1, 479, 5, 1024, 333, 2};
    std::size_t total = 0;
    for (const std::size_t cut : cuts) {
        total += cut;
    }
    for (const double rate : {48000.0, 44100.0, 16000.0}) {
        SCOPED_TRACE(rate);
        std::vector<float> samples(2 * total);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            samples[i] = static_cast<float>(std::sin(0.01 * static_cast<double>(i)) * (i % 2 == 0 ? 0.5 : 0.25));
        }
        auto whole = PcmBuffer::interleaved(samples, 2, rate);
        const std::vector<qint16> expected = samplesOf(RealtimePCMEncoder::pcm16Mono24k(whole.view()));
        ASSERT_EQ(expected.size(), static_cast<std::size_t>(std::ceil(static_cast<double>(total) * 24000 / rate)));

        RealtimePCMEncoder encoder;
        QByteArray streamed;
        std::size_t at = 0;
        for (const std::size_t cut : cuts) {
            auto part = PcmBuffer::interleaved(std::vector<float>(samples.begin() + static_cast<std::ptrdiff_t>(2 * at),
                                                                  samples.begin() + static_cast<std::ptrdiff_t>(2 * (at + cut))),
                                               2, rate);
            streamed += encoder.encode(part.view());
            at += cut;
        }
        // The stream goes on, so an output past its last frame may still wait for the next buffer.
        const std::vector<qint16> got = samplesOf(streamed);
        ASSERT_GE(got.size() + 1, expected.size());
        ASSERT_LE(got.size(), expected.size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), expected.begin()));
        if (rate == 48000.0) {
            EXPECT_EQ(got, expected);
        }
    }
}

TEST(RealtimePCMEncoderTest, UnusableBuffersGiveNothing)
{
    const std::vector<float> samples(96, 0.5f);
    auto noFrames = PcmBuffer::interleaved(std::vector<float>{}, 2, 48000);
    auto noChannels = PcmBuffer::interleaved(samples, 0, 48000);
    auto noRate = PcmBuffer::interleaved(samples, 2, 0);
    auto negativeRate = PcmBuffer::interleaved(samples, 2, -48000);
    auto endlessRate = PcmBuffer::interleaved(samples, 2, std::numeric_limits<double>::infinity());
    auto tinyRate = PcmBuffer::interleaved(samples, 2, 1e-12);
    auto wideIntegers = PcmBuffer::interleaved(std::vector<qint32>(96, 1 << 30), 2, 48000);
    for (PcmBuffer* buffer : {&noFrames, &noChannels, &noRate, &negativeRate, &endlessRate, &tinyRate, &wideIntegers}) {
        EXPECT_TRUE(RealtimePCMEncoder::pcm16Mono24k(buffer->view()).isEmpty());
    }
}

TEST(RealtimePCMEncoderTest, MissingSampleDataIsSilenceAndMissingPlanesLeaveTheMean)
{
    const std::vector<float> samples(96, 0.5f);
    auto withoutPlane = PcmBuffer::interleaved(samples, 2, 48000).keepingPlanes(0);
    auto nullPlane = PcmBuffer::interleaved(samples, 2, 48000).withoutData(0);
    for (PcmBuffer* buffer : {&withoutPlane, &nullPlane}) {
        EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(buffer->view())), std::vector<qint16>(24, 0));
    }

    // A plane without data is left out of the mean instead of counting as silence.
    const std::vector<std::vector<float>> planes{{0.5f, 0.5f}, {0.1f, 0.1f}, {0.25f, 0.25f}};
    auto thirdEmpty = PcmBuffer::planar(planes, 24000).withoutData(1);
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(thirdEmpty.view())), (std::vector<qint16>{12287, 12287}));
    auto allEmpty = PcmBuffer::planar(planes, 24000).withoutData(0).withoutData(1).withoutData(2);
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(allEmpty.view())), (std::vector<qint16>{0, 0}));
    // Fewer planes than channels: only those present count.
    auto twoOfThree = PcmBuffer::planar(planes, 24000).keepingPlanes(1);
    EXPECT_EQ(samplesOf(RealtimePCMEncoder::pcm16Mono24k(twoOfThree.view())), (std::vector<qint16>{16383, 16383}));
}

} // namespace
