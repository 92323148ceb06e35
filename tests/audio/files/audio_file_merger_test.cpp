#include "audio/files/audio_file_merger.h"

#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"
#include "support/sound_files.h"
#include "support/await_task.h"
#include "support/test_sound.h"
#include "platform/ffmpeg_library.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>

using namespace aurelin;
namespace support = aurelin::testing;
using Format = PcmBufferView::SampleFormat;

namespace {

constexpr int rate = 24000;

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// An M4A container whose only track is text: a chunk without an audio track.
void writeTextOnlyM4a(const QString& path)
{
    AVFormatContext* output = nullptr;
    ASSERT_GE(ffmpeg::avformat_alloc_output_context2(&output, nullptr, "mp4", QFile::encodeName(path).constData()), 0);
    AVStream* stream = ffmpeg::avformat_new_stream(output, nullptr);
    stream->codecpar->codec_type = AVMEDIA_TYPE_SUBTITLE;
    stream->codecpar->codec_id = AV_CODEC_ID_MOV_TEXT;
    stream->time_base = AVRational{1, 1000};
    ASSERT_GE(ffmpeg::avio_open(&output->pb, QFile::encodeName(path).constData(), AVIO_FLAG_WRITE), 0);
    ASSERT_GE(ffmpeg::avformat_write_header(output, nullptr), 0);
    AVPacket* packet = ffmpeg::av_packet_alloc();
    std::array<std::uint8_t, 4> text{0, 2, 'h', 'i'};
    packet->data = text.data();
    packet->size = static_cast<int>(text.size());
    packet->pts = packet->dts = 0;
    packet->duration = 1000;
    EXPECT_GE(ffmpeg::av_write_frame(output, packet), 0);
    ffmpeg::av_packet_free(&packet);
    EXPECT_GE(ffmpeg::av_write_trailer(output), 0);
    ffmpeg::avio_closep(&output->pb);
    ffmpeg::avformat_free_context(output);
}

class AudioFileMergerTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    static constexpr int placedRate = 24000;

    QString path(const QString& name) const { return dir.filePath(name); }
    // The output's place in the recordings folder, as the library names it.
    QString output() const { return dir.filePath(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF.m4a")); }

    // A mono chunk of the mixed recorder: a tone at 24 kHz in 16 bits.
    QString mixedChunk(const QString& name, double frequency, double seconds) const
    {
        test::writeWav(path(name), {test::sine(frequency, 0.3, rate, seconds)}, rate);
        return path(name);
    }

    [[nodiscard]] QStringList leftovers() const
    {
        return QDir(dir.path()).entryList({QStringLiteral("merging-*"), QStringLiteral("balanced-*")}, QDir::Files);
    }
};

// Two chunks of 12 s become one AAC file of 24 s, the first chunk's sound first.
TEST_F(AudioFileMergerTest, ChunksAreLaidBackToBackIntoOneAacFile)
{
    const QStringList chunks{mixedChunk(QStringLiteral("a.wav"), 600, 12), mixedChunk(QStringLiteral("b.wav"), 1500, 12)};
    const QByteArray first = contents(chunks[0]);

    EXPECT_EQ(support::awaitTask(AudioFileMerger::mergeAudioChunks(chunks, output(), false)), output());

    const auto audio = support::decodeAudioFile(output());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, rate);
    EXPECT_EQ(audio->channels, 1);
    EXPECT_TRUE(test::hasAacLength(audio->frames(), rate, 24.0));
    const std::span<const float> early(audio->samples.data() + 5 * rate, rate);
    const std::span<const float> late(audio->samples.data() + 17 * rate, rate);
    EXPECT_NEAR(support::toneAmplitude(early, rate, 600), 0.3, 0.01);
    EXPECT_LT(support::toneAmplitude(early, rate, 1500), 0.005);
    EXPECT_NEAR(support::toneAmplitude(late, rate, 1500), 0.3, 0.01);
    EXPECT_LT(support::toneAmplitude(late, rate, 600), 0.005);
    EXPECT_EQ(contents(chunks[0]), first);
    EXPECT_TRUE(leftovers().isEmpty());
}

// The chunks of one recording may come from different recorders: the result takes the highest
// rate and the most channels, and every chunk keeps its length.
TEST_F(AudioFileMergerTest, ChunksOfEveryRecorderJoinAtTheHighestRateAndMostChannels)
{
    const QString system = path(QStringLiteral("vlm-system.m4a"));
    const QString microphone = path(QStringLiteral("vlm-microphone.wav"));
    test::writeM4a(system, {test::sine(600, 0.3, 48000, 1.5), test::sine(600, 0.3, 48000, 1.5)}, 48000);
    test::writeWav(microphone, {test::sine(1500, 0.3, 44100, 1), test::sine(1500, 0.3, 44100, 1)}, 44100, Format::float32);
    const QStringList chunks{system, mixedChunk(QStringLiteral("vlm-mixed.wav"), 750, 2), microphone};

    support::awaitTask(AudioFileMerger::mergeAudioChunks(chunks, output(), false));

    const auto audio = support::decodeAudioFile(output());
    ASSERT_TRUE(audio);
    EXPECT_EQ(audio->sampleRate, 48000);
    EXPECT_EQ(audio->channels, 2);
    EXPECT_TRUE(test::hasAacLength(audio->frames(), 48000, 4.5));
    const std::vector<float> right = audio->channel(1);
    // The mono chunk is heard on both channels.
    const std::span<const float> mixed(right.data() + 48000 * 2, 48000);
    EXPECT_NEAR(support::toneAmplitude(mixed, 48000, 750), 0.3, 0.01);
    const std::span<const float> last(right.data() + 48000 * 7 / 2 + 2400, 48000 * 8 / 10);
    EXPECT_NEAR(support::toneAmplitude(last, 48000, 1500), 0.3, 0.01);
}

// The system recorder's chunks cut one continuous tone into M4A files of 0.5 s. Merged, they
// decode to exactly the frames played, with no silence and no jump at the joins: the encoder's
// priming and padding of every chunk are trimmed.
TEST_F(AudioFileMergerTest, AacChunksOfOneToneJoinWithoutGapsOrPriming)
{
    constexpr int chunkRate = 48000;
    constexpr std::size_t chunkFrames = 24000;
    constexpr int chunkCount = 4;
    constexpr double frequency = 1000;
    constexpr double amplitude = 0.3;
    const std::vector<float> tone = test::sine(frequency, amplitude, chunkRate, double(chunkCount * chunkFrames) / chunkRate);
    QStringList chunks;
    for (int i = 0; i < chunkCount; ++i) {
        const std::vector<float> part(tone.begin() + i * static_cast<std::ptrdiff_t>(chunkFrames),
                                      tone.begin() + (i + 1) * static_cast<std::ptrdiff_t>(chunkFrames));
        chunks << path(QStringLiteral("vlm-system-%1.m4a").arg(i));
        test::writeM4a(chunks.back(), {part, part}, chunkRate);
    }

    support::awaitTask(AudioFileMerger::mergeAudioChunks(chunks, output(), false));

    const auto audio = support::decodeAudioFile(output());
    ASSERT_TRUE(audio);
    const std::vector<float> merged = audio->channel(0);
    EXPECT_EQ(merged.size(), tone.size());
    EXPECT_EQ(support::silentGaps(merged, chunkRate, amplitude / 10), 0);
    // Each join, 20 ms either side, follows the played tone sample by sample: AAC's error at a
    // chunk's edge stays below a third of the tone, a chunk shifted by its priming (1024 frames,
    // a third of a period here) would be off by more than the whole tone.
    for (int join = 1; join < chunkCount; ++join) {
        SCOPED_TRACE(::testing::Message() << "join " << join);
        const std::size_t at = static_cast<std::size_t>(join) * chunkFrames;
        ASSERT_GE(merged.size(), at + 960);
        float worst = 0;
        for (std::size_t i = at - 960; i < at + 960; ++i) {
            worst = std::max(worst, std::abs(merged[i] - tone[i]));
        }
        EXPECT_LT(worst, 0.1f);
    }
}

// Chunks that hold no sound add nothing: one without an audio track, one with an empty track.
// With none left, the merge fails.
TEST_F(AudioFileMergerTest, ChunksWithoutSoundAreLeftOut)
{
    const QString textOnly = path(QStringLiteral("text.m4a"));
    const QString empty = path(QStringLiteral("empty.wav"));
    writeTextOnlyM4a(textOnly);
    test::writeWav(empty, {std::vector<float>{}}, rate);
    const QStringList chunks{mixedChunk(QStringLiteral("a.wav"), 600, 2), textOnly, empty,
                             mixedChunk(QStringLiteral("b.wav"), 1500, 3)};

    support::awaitTask(AudioFileMerger::mergeAudioChunks(chunks, output(), false));
    const auto audio = support::decodeAudioFile(output());
    ASSERT_TRUE(audio);
    EXPECT_TRUE(test::hasAacLength(audio->frames(), rate, 5.0));

    const QString other = path(QStringLiteral("other.m4a"));
    EXPECT_EQ(test::recordingFailure(AudioFileMerger::mergeAudioChunks({textOnly, empty}, other, false)),
              QStringLiteral("音频分段没有有效音轨。"));
    EXPECT_FALSE(QFileInfo::exists(other));
    // One chunk is taken as it is, sound or not.
    support::awaitTask(AudioFileMerger::mergeAudioChunks({textOnly}, other, false));
    EXPECT_EQ(contents(other), contents(textOnly));
    EXPECT_TRUE(leftovers().isEmpty());
}

// A single chunk is copied byte for byte, whatever its format (a WAV under the ".m4a" name),
// replacing an earlier file at the output.
TEST_F(AudioFileMergerTest, ASingleChunkIsCopiedUnchanged)
{
    const QString chunk = mixedChunk(QStringLiteral("only.wav"), 600, 1);
    QFile earlier(output());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("an earlier merge");
    earlier.close();

    support::awaitTask(AudioFileMerger::mergeAudioChunks({chunk}, output(), false));

    EXPECT_EQ(contents(output()), contents(chunk));
    EXPECT_TRUE(QFileInfo::exists(chunk));
    EXPECT_TRUE(leftovers().isEmpty());
}

// Balancing: a mixed recording that kept its sides apart ends as one channel, merged or single;
// a single one-channel chunk is copied as it is.
TEST_F(AudioFileMergerTest, AMixedRecordingIsBalancedIntoOneChannel)
{
    const auto twoSides = [&](const QString& name, double seconds) {
        test::writeWav(path(name), {test::sine(600, 0.05, rate, seconds), test::sine(1500, 0.6, rate, seconds)}, rate);
        return path(name);
    };
    struct Case {
        const char* name;
        QStringList chunks;
        int channels;
        double seconds;
    };
    const std::vector<Case> cases{
        {"two chunks", {twoSides(QStringLiteral("a.wav"), 2), twoSides(QStringLiteral("b.wav"), 1)}, 1, 3.0},
        {"one chunk", {twoSides(QStringLiteral("c.wav"), 2)}, 1, 2.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString merged = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".m4a"));
        EXPECT_EQ(support::awaitTask(AudioFileMerger::mergeAudioChunks(c.chunks, merged, true)), merged);
        const auto audio = support::decodeAudioFile(merged);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_TRUE(test::hasAacLength(audio->frames(), rate, c.seconds));
        // Both sides brought to a level of 0.14 and mixed at half: a tone of 0.099 each.
        const std::span<const float> steady(audio->samples.data() + rate / 2, rate);
        EXPECT_NEAR(support::toneAmplitude(steady, rate, 600), 0.099, 0.004);
        EXPECT_NEAR(support::toneAmplitude(steady, rate, 1500), 0.099, 0.004);
    }

    const QString mono = mixedChunk(QStringLiteral("mono.wav"), 600, 1);
    support::awaitTask(AudioFileMerger::mergeAudioChunks({mono}, output(), true));
    EXPECT_EQ(contents(output()), contents(mono));
    EXPECT_TRUE(leftovers().isEmpty());
}

// A merge that fails leaves the earlier file at the output as it was, and the chunks too.
TEST_F(AudioFileMergerTest, AFailedMergeLeavesTheEarlierFileUntouched)
{
    const QString garbage = path(QStringLiteral("garbage.wav"));
    QFile bad(garbage);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(4000, 'x'));
    bad.close();
    const QString good = mixedChunk(QStringLiteral("good.wav"), 600, 1);
    const QString twoSides = path(QStringLiteral("two.wav"));
    test::writeWav(twoSides, {test::sine(600, 0.3, rate, 1), test::sine(600, 0.3, rate, 1)}, rate);
    QFile earlier(output());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("the recording's only audio");
    earlier.close();
    const QByteArray before = contents(output());

    struct Case {
        const char* name;
        QStringList chunks;
        bool balance;
    };
    const std::vector<Case> cases{
        {"an unreadable chunk among others", {good, garbage, good}, false},
        {"a missing single chunk", {path(QStringLiteral("missing.wav"))}, false},
        {"a missing single chunk to balance", {path(QStringLiteral("missing.wav"))}, true},
        {"only unreadable chunks, to balance", {path(QStringLiteral("missing.wav")), garbage}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_THROW(support::awaitTask(AudioFileMerger::mergeAudioChunks(c.chunks, output(), c.balance)), PlatformError);
        EXPECT_EQ(contents(output()), before);
    }
    EXPECT_EQ(test::recordingFailure(AudioFileMerger::mergeAudioChunks({}, output(), false)),
              QStringLiteral("没有可合并的音频分段。"));
    const CancelToken token;
    token.cancel();
    EXPECT_THROW(support::awaitTask(AudioFileMerger::mergeAudioChunks({good, twoSides}, output(), true, token)),
                 CancelledError);
    EXPECT_EQ(contents(output()), before);
    EXPECT_TRUE(QFileInfo::exists(garbage) && QFileInfo::exists(good));
    EXPECT_TRUE(leftovers().isEmpty());
}

// Takes of a push-to-talk practice laid out on its time line: each sounds where it was spoken, or
// right after the take before it while that one still sounds; silence fills the rest up to the
// practice's length. Sound is judged well inside each stretch, away from AAC's smear at an edge.
TEST_F(AudioFileMergerTest, TakesAreLaidOutWhereTheyWereSpokenWithSilenceBetween)
{
    struct Take {
        double frequency;
        double seconds;
        double at;
        int rate = AudioFileMergerTest::placedRate;
        int channels = 1;
    };
    struct Stretch {
        double frequency; // 0: silence
        double from;
        double to;
    };
    struct Case {
        const char* name;
        std::vector<Take> takes;
        double minimum;
        int rate;
        int channels;
        double seconds;
        std::vector<Stretch> heard;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases{
        {"two takes with a pause and a tail", {{600, 1, 0.5}, {1500, 1, 3}}, 6, placedRate, 1, 6,
         {{0, 0, 0.4}, {600, 0.55, 1.45}, {0, 1.6, 2.9}, {1500, 3.05, 3.95}, {0, 4.1, 6}}},
        {"out of order, the later one pushed past the earlier one's end", {{1500, 1, 1.5}, {600, 2, 0}}, 1, placedRate, 1, 3,
         {{600, 0.05, 1.95}, {1500, 2.05, 2.95}}},
        {"a time before the start or unknown counts as the start", {{600, 1, -4}, {1500, 1, nan}}, 0, placedRate, 1, 2,
         {{600, 0.05, 0.95}, {1500, 1.05, 1.95}}},
        {"the highest rate and most channels of the takes", {{600, 1, 0, 48000, 2}, {1500, 1, 2}}, 3, 48000, 2, 3,
         {{600, 0.05, 0.95}, {0, 1.1, 1.9}, {1500, 2.05, 2.95}}},
    };
    for (std::size_t at = 0; at < cases.size(); ++at) {
        const Case& c = cases[at];
        SCOPED_TRACE(c.name);
        std::vector<AudioFileMerger::PlacedChunk> chunks;
        for (const Take& take : c.takes) {
            const QString name = QStringLiteral("take-%1-%2.wav").arg(at).arg(chunks.size());
            test::Channels channels(std::size_t(take.channels), test::sine(take.frequency, 0.3, take.rate, take.seconds));
            test::writeWav(path(name), channels, take.rate, Format::float32);
            chunks.push_back({path(name), take.at});
        }
        const QString placed = dir.filePath(QString::fromUtf8(c.name) + QStringLiteral(".m4a"));

        EXPECT_EQ(support::awaitTask(AudioFileMerger::placeAudioChunks(chunks, c.minimum, placed)), placed);

        const auto audio = support::decodeAudioFile(placed);
        ASSERT_TRUE(audio);
        EXPECT_EQ(audio->sampleRate, c.rate);
        EXPECT_EQ(audio->channels, c.channels);
        EXPECT_TRUE(test::hasAacLength(audio->frames(), c.rate, c.seconds));
        const std::vector<float> first = audio->channel(0);
        for (const Stretch& stretch : c.heard) {
            SCOPED_TRACE(::testing::Message() << stretch.frequency << " Hz from " << stretch.from << " s");
            const auto from = std::size_t(std::lround(stretch.from * c.rate));
            const auto to = std::min(first.size(), std::size_t(std::lround(stretch.to * c.rate)));
            ASSERT_LT(from, to);
            const std::span<const float> part(first.data() + from, to - from);
            if (stretch.frequency == 0) {
                EXPECT_LT(*std::max_element(part.begin(), part.end(), [](float a, float b) {
                    return std::abs(a) < std::abs(b);
                }), 0.01f);
            } else {
                EXPECT_NEAR(support::toneAmplitude(part, c.rate, stretch.frequency), 0.3, 0.02);
            }
        }
        for (const AudioFileMerger::PlacedChunk& chunk : chunks) {
            EXPECT_TRUE(QFileInfo::exists(chunk.path)) << "takes are never changed";
        }
    }
    EXPECT_TRUE(leftovers().isEmpty());
}

// Laying out fails as a merge does, and leaves the earlier file at the output as it was.
TEST_F(AudioFileMergerTest, AFailedLayoutLeavesTheEarlierFileUntouched)
{
    const QString good = mixedChunk(QStringLiteral("good.wav"), 600, 1);
    const QString textOnly = path(QStringLiteral("text.m4a"));
    writeTextOnlyM4a(textOnly);
    const QString garbage = path(QStringLiteral("garbage.wav"));
    QFile bad(garbage);
    ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
    bad.write(QByteArray(4000, 'x'));
    bad.close();
    QFile earlier(output());
    ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
    earlier.write("the recording's only audio");
    earlier.close();
    const QByteArray before = contents(output());
    using Chunks = std::vector<AudioFileMerger::PlacedChunk>;

    EXPECT_EQ(test::recordingFailure(AudioFileMerger::placeAudioChunks({}, 5, output())),
              QStringLiteral("没有可合并的音频分段。"));
    EXPECT_EQ(test::recordingFailure(AudioFileMerger::placeAudioChunks(Chunks{{textOnly, 0}}, 5, output())),
              QStringLiteral("音频分段没有有效音轨。"));
    EXPECT_THROW(support::awaitTask(AudioFileMerger::placeAudioChunks(Chunks{{good, 0}, {garbage, 2}}, 5, output())),
                 PlatformError);
    const CancelToken token;
    token.cancel();
    EXPECT_THROW(support::awaitTask(AudioFileMerger::placeAudioChunks(Chunks{{good, 0}}, 5, output(), token)),
                 CancelledError);
    EXPECT_EQ(contents(output()), before);
    EXPECT_TRUE(leftovers().isEmpty());
}

} // namespace
