#include "audio/files/recording_audio_balancer.h"

#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"
#include "support/sound_files.h"
#include "support/await_task.h"
#include "support/test_sound.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

using namespace aurelin;
namespace support = aurelin::testing;
using Format = PcmBufferView::SampleFormat;

namespace {

constexpr int audioBalancerRate = 24000; // tenths of 2400 frames
constexpr double seconds = 3.0;
// Whole periods in every tenth, and a sample at every crest.
constexpr double leftFrequency = 600;
constexpr double rightFrequency = 1500;

QByteArray audioBalancerContents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList transients(const QString& folder)
{
    return QDir(folder).entryList({QStringLiteral("balanced-*")}, QDir::Files | QDir::Hidden);
}

// One side of a test recording: a steady tone, and optionally one tenth (2.0 s to 2.1 s) of
// the same tone louder, which sets the peak without moving the reference level.
struct Side {
    double steady = 0;
    double burst = 0;
    bool nanEverySecondSample = false;
};

std::vector<float> side(const Side& s, double frequency)
{
    std::vector<float> samples = test::sine(frequency, s.steady, audioBalancerRate, seconds);
    if (s.burst > 0) {
        const std::vector<float> loud = test::sine(frequency, s.burst, audioBalancerRate, seconds);
        std::copy(loud.begin() + 2 * audioBalancerRate, loud.begin() + 2 * audioBalancerRate + audioBalancerRate / 10, samples.begin() + 2 * audioBalancerRate);
    }
    if (s.nanEverySecondSample) {
        for (std::size_t i = 1; i < samples.size(); i += 2) {
            samples[i] = std::numeric_limits<float>::quiet_NaN();
        }
    }
    return samples;
}

// Float samples as they are, NaN included (writeFloat would turn a NaN into silence).
void writeRawFloatWav(const QString& path, const test::Channels& channels)
{
    std::vector<float> interleaved;
    for (std::size_t i = 0; i < channels.front().size(); ++i) {
        for (const auto& channel : channels) {
            interleaved.push_back(channel[i]);
        }
    }
    auto writer = WavFileWriter::create(path, Format::float32, static_cast<int>(channels.size()), audioBalancerRate);
    const void* plane = interleaved.data();
    ASSERT_TRUE(writer->write(PcmBufferView::interleavedFloat32(plane, static_cast<int>(channels.size()), audioBalancerRate,
                                                                channels.front().size())));
    ASSERT_TRUE(writer->finish());
}

class RecordingAudioBalancerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;
    QString path(const char* name) const { return dir.filePath(QString::fromUtf8(name)); }
};

// The gain rule on its own: each side to a level of 0.14 in its loud tenths, within a quarter and
// 64 times, and never past a peak of 0.9.
TEST(RecordingAudioBalancerGainTest, BringsTheLoudTenthsToTheTargetWithinItsLimits)
{
    struct Case {
        const char* name;
        double peak;
        std::vector<double> levels;
        double gain;
    };
    const std::vector<Case> cases{
        {"the peak limits it", 0.1, {0.014}, 9.0},
        {"the level rule", 1.0, {0.5}, 0.28},
        {"at most down to a quarter", 1.0, {0.9}, 0.25},
        {"at most 64 times", 0.005, {0.001}, 64.0},
        {"silence", 0.0, {0.0, 0.0}, 1.0},
        {"no tenth above a hundredth of the peak", 1.0, {0.01, 0.005}, 1.0},
        {"no tenth above the floor of 0.00001", 0.0005, {0.00001}, 1.0},
        // Unsorted, with tenths at or below the floor of a hundredth of the peak: of ten loud tenths
        // the reference is the ninth (0.14, gain 1.0), of eleven the tenth (0.5, gain 0.28).
        {"the lower neighbour of the 90th percentile of ten", 0.5,
         {0.5, 0.05, 0.14, 0.06, 0.12, 0.07, 0.11, 0.08, 0.10, 0.09, 0.005, 0.0}, 1.0},
        {"the 90th percentile of eleven", 0.5, {0.6, 0.5, 0.05, 0.14, 0.06, 0.12, 0.07, 0.11, 0.08, 0.10, 0.09}, 0.28},
        {"a single loud tenth", 0.5, {0.0001, 0.035}, 1.8},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(RecordingAudioBalancer::gain(c.peak, c.levels), c.gain, 1e-9);
    }
}

// The balanced file: one channel of AAC in which each side's tone comes out at half its gain
// times its amplitude, measured in the output's steady part and, for the peak, in the burst.
TEST_F(RecordingAudioBalancerTest, EachSideIsBroughtToTheTargetAndMixedAtHalf)
{
    struct Case {
        const char* name;
        Side left;
        Side right;
        double leftGain;
        double rightGain;
    };
    const std::vector<Case> cases{
        {"peak-limited and brought down", {0.0198, 0.1}, {0.9, 0}, 9.0, 0.25},
        {"at most 64 times beside the level rule", {0.001414, 0.005}, {0.1, 0}, 64.0, 0.14 / (0.1 / std::sqrt(2.0))},
        {"a silent microphone keeps gain 1", {0.1, 0}, {0, 0}, 0.14 / (0.1 / std::sqrt(2.0)), 1.0},
        // Half the samples not a number: they mix as 0 and count as frames, so the level is
        // that of half the tone's power.
        {"not a number", {0.1, 0, true}, {0.1, 0}, 0.14 / 0.05, 0.14 / (0.1 / std::sqrt(2.0))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString input = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".wav"));
        const QString output = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".m4a"));
        writeRawFloatWav(input, {side(c.left, leftFrequency), side(c.right, rightFrequency)});
        const QByteArray before = audioBalancerContents(input);

        EXPECT_EQ(support::awaitTask(RecordingAudioBalancer::balance(input, output)), output);

        EXPECT_EQ(audioBalancerContents(input), before);
        EXPECT_TRUE(transients(dir.path()).isEmpty());
        const auto audio = support::decodeAudioFile(output);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->channels, 1);
        EXPECT_EQ(audio->sampleRate, audioBalancerRate);
        EXPECT_TRUE(test::hasAacLength(audio->frames(), audioBalancerRate, seconds));
        const std::span<const float> steady(audio->samples.data() + audioBalancerRate / 2, audioBalancerRate);
        // Every second sample missing halves the tone's amplitude.
        const double leftAmplitude = c.left.nanEverySecondSample ? c.left.steady / 2 : c.left.steady;
        const double expectedLeft = 0.5 * c.leftGain * leftAmplitude;
        const double expectedRight = 0.5 * c.rightGain * c.right.steady;
        EXPECT_NEAR(support::toneAmplitude(steady, audioBalancerRate, leftFrequency), expectedLeft, 0.03 * expectedLeft + 0.001);
        EXPECT_NEAR(support::toneAmplitude(steady, audioBalancerRate, rightFrequency), expectedRight, 0.03 * expectedRight + 0.001);
        const float peak = std::ranges::max(audio->samples, {}, [](float s) { return std::abs(s); });
        EXPECT_LE(std::abs(peak), 0.9f + 0.02f);
        if (c.left.burst > 0) {
            const std::span<const float> burst(audio->samples.data() + 2 * audioBalancerRate, audioBalancerRate / 10);
            EXPECT_NEAR(support::toneAmplitude(burst, audioBalancerRate, leftFrequency), 0.5 * c.leftGain * c.left.burst,
                        0.05 * 0.5 * c.leftGain * c.left.burst);
        }
    }
}

// Anything but two channels is not balanced: copied to another path as it is, left alone in place.
TEST_F(RecordingAudioBalancerTest, AnInputWithoutTwoChannelsIsCopiedOrLeftAlone)
{
    for (const int channels : {1, 4}) {
        SCOPED_TRACE(channels);
        const QString input = dir.filePath(QStringLiteral("%1.wav").arg(channels));
        const QString output = dir.filePath(QStringLiteral("%1.m4a").arg(channels));
        test::writeWav(input, test::Channels(static_cast<std::size_t>(channels), test::sine(600, 0.3, audioBalancerRate, 1)), audioBalancerRate);
        const QByteArray before = audioBalancerContents(input);
        const QDateTime modified = QFileInfo(input).lastModified();

        EXPECT_EQ(support::awaitTask(RecordingAudioBalancer::balance(input, output)), output);
        EXPECT_EQ(audioBalancerContents(output), before);
        EXPECT_EQ(support::awaitTask(RecordingAudioBalancer::balance(input, input)), input);
        EXPECT_EQ(audioBalancerContents(input), before);
        EXPECT_EQ(QFileInfo(input).lastModified(), modified);
        // A copy never replaces a file.
        EXPECT_THROW(support::awaitTask(RecordingAudioBalancer::balance(input, output)), PlatformError);
    }
    EXPECT_TRUE(transients(dir.path()).isEmpty());
}

TEST_F(RecordingAudioBalancerTest, BalancingInPlaceReplacesTheFileWithItsOneChannelForm)
{
    const QString file = path("merged.m4a");
    test::writeM4a(file, {test::sine(leftFrequency, 0.1, audioBalancerRate, 2), test::sine(rightFrequency, 0.4, audioBalancerRate, 2)}, audioBalancerRate);

    EXPECT_EQ(support::awaitTask(RecordingAudioBalancer::balance(file, file)), file);

    const auto audio = support::decodeAudioFile(file);
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_TRUE(test::hasAacLength(audio->frames(), audioBalancerRate, 2.0));
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("merged.m4a")});
}

// The balancer's own failures, and a cancelled run: the input stays as it was, an existing
// output is never replaced, and no transient file stays behind.
TEST_F(RecordingAudioBalancerTest, FailuresLeaveEveryFileAsItWas)
{
    const QString input = path("two.wav");
    const QString existing = path("existing.m4a");
    const QString empty = path("empty.wav");
    test::writeWav(input, {test::sine(600, 0.3, audioBalancerRate, 1), test::sine(600, 0.3, audioBalancerRate, 1)}, audioBalancerRate);
    test::writeWav(empty, {std::vector<float>{}, std::vector<float>{}}, audioBalancerRate);
    ASSERT_TRUE(QFile::copy(input, existing));
    const QByteArray inputBytes = audioBalancerContents(input);
    const QByteArray existingBytes = audioBalancerContents(existing);

    EXPECT_EQ(test::recordingFailure(RecordingAudioBalancer::balance(input, existing)),
              QStringLiteral("回放音轨已存在，未覆盖原录音。"));
    EXPECT_EQ(test::recordingFailure(RecordingAudioBalancer::balance(empty, path("empty.m4a"))),
              QStringLiteral("分路录音没有有效音频。"));
    EXPECT_THROW(support::awaitTask(RecordingAudioBalancer::balance(path("missing.wav"), path("missing.m4a"))),
                 PlatformError);

    const CancelToken token;
    token.cancel();
    EXPECT_THROW(support::awaitTask(RecordingAudioBalancer::balance(input, input, token)), CancelledError);

    EXPECT_EQ(audioBalancerContents(input), inputBytes);
    EXPECT_EQ(audioBalancerContents(existing), existingBytes);
    EXPECT_FALSE(QFileInfo::exists(path("empty.m4a")));
    EXPECT_TRUE(transients(dir.path()).isEmpty());
}

} // namespace
