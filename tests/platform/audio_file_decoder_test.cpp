/*
 * Checks that sound files are decoded in blocks of a chosen length, converted to a chosen rate and
 * channel count, measured, and refused when they hold no sound. The fixture writes WAV files with
 * known samples into a temporary folder; other inputs are M4A, MP3 and plain text. Reading follows
 * one pattern: open a decoder, then call read() with the same block until it returns false.
 * Opening and measureDuration() report a bad file by throwing PlatformError, while canDecode() and
 * duration() answer with false or no value.
 */
#include "platform/audio_file_decoder.h"

#include "support/sound_files.h"

#include "platform/platform_error.h"
#include "platform/wav_file_writer.h"
#include "support/fake_openai_service.h"
#include "support/mp3_tone.h"
#include "support/pcm_buffers.h"
#include "support/test_sound.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

using namespace aurelin;
using test::PcmBuffer;
namespace support = aurelin::testing;

namespace {

using SampleFormat = PcmBufferView::SampleFormat;

class AudioFileDecoderTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // A float WAV whose sample i of channel c is (i + 1) / 100000, negated on the second channel.
    QString countingWav(int channels, int rate, std::size_t frames)
    {
        const QString path = dir.filePath(QStringLiteral("counting.wav"));
        std::vector<float> samples;
        for (std::size_t i = 0; i < frames; ++i) {
            for (int c = 0; c < channels; ++c) {
                // Counting from 1 keeps every sample different from zero and from its neighbours,
                // so a dropped, repeated or padded frame shows. With 10000 frames the values stay
                // at or below 0.1.
                const float value = static_cast<float>(i + 1) / 100000.0f;
                samples.push_back(c == 0 ? value : -value);
            }
        }
        auto writer = WavFileWriter::create(path, SampleFormat::float32, channels, rate);
        PcmBuffer buffer = PcmBuffer::interleaved(samples, channels, rate);
        EXPECT_TRUE(writer->write(buffer.view()));
        // The writer is destroyed on return, before the caller opens the path. The tests depend on
        // the file being complete by then, so a writer must not outlive this function.
        return path;
    }

    // Every channel gets the same samples, so mixing channels to their mean leaves the amplitude
    // as it was.
    QString toneWav(const QString& name, int channels, int rate, std::size_t frames, double frequency, double amplitude)
    {
        const QString path = dir.filePath(name);
        std::vector<qint16> samples;
        for (std::size_t i = 0; i < frames; ++i) {
            const double value = amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(i) / rate);
            for (int c = 0; c < channels; ++c) {
                // The amplitude must not exceed 1, or the rounded value no longer fits in 16 bits.
                // An amplitude of 0.25 peaks near 8192.
                samples.push_back(static_cast<qint16>(std::lround(value * 32767)));
            }
        }
        auto writer = WavFileWriter::create(path, SampleFormat::int16, channels, rate);
        PcmBuffer buffer = PcmBuffer::interleaved(samples, channels, rate);
        EXPECT_TRUE(writer->write(buffer.view()));
        return path;
    }
};

// Blocks come in the length asked for, whatever the codec decodes in, the last one short, and
// every sample in order; a read past the end gives an empty block.
TEST_F(AudioFileDecoderTest, ReadsTheFileInBlocksOfTheLengthAskedFor)
{
    auto decoder = AudioFileDecoder::open(countingWav(2, 44100, 10000));
    EXPECT_EQ(decoder->sampleRate(), 44100);
    EXPECT_EQ(decoder->channels(), 2);
    PlanarAudioBuffer block;
    std::vector<std::size_t> lengths;
    // Counts frames across blocks and starts at 1 like the samples, so a gap or an overlap between
    // two blocks breaks the order from there on.
    std::size_t next = 1;
    bool inOrder = true;
    while (decoder->read(block, 4410)) {
        lengths.push_back(block.frames());
        EXPECT_EQ(block.sampleRate(), 44100);
        for (std::size_t i = 0; i < block.frames(); ++i, ++next) {
            const float expected = static_cast<float>(next) / 100000.0f;
            // Exact comparison works because the expected value comes from the same float division
            // that made the sample. One flag gathers the result, so a shift gives one failure
            // instead of thousands.
            inOrder = inOrder && block.channel(0)[i] == expected && block.channel(1)[i] == -expected;
        }
    }
    // 10000 = 4410 + 4410 + 1180. Only the last block may be short.
    EXPECT_EQ(lengths, (std::vector<std::size_t>{4410, 4410, 1180}));
    EXPECT_TRUE(inOrder);
    EXPECT_EQ(block.frames(), 0u);
    EXPECT_FALSE(decoder->read(block, 4410));
}

// Converted output: one channel is heard at its own level on both, two become their mean, and
// the rate changes without changing the length in time or the tone.
TEST_F(AudioFileDecoderTest, ConvertsToTheRateAndChannelsAskedFor)
{
    struct Case {
        int channels;
        int rate;
        AudioFileDecoder::Output output;
    };
    // The cases are one channel to two at double the rate, two to one at half the rate, and a
    // change of rate alone, where 0 channels keeps the file's own count.
    for (const Case& c : {Case{1, 24000, {48000, 2}}, Case{2, 48000, {24000, 1}}, Case{2, 44100, {48000, 0}}}) {
        SCOPED_TRACE(::testing::Message() << c.channels << " channels at " << c.rate);
        // The name carries channels and rate, so each case has a file of its own in the shared
        // folder.
        const QString path = toneWav(QStringLiteral("tone-%1-%2.wav").arg(c.channels).arg(c.rate), c.channels, c.rate,
                                     static_cast<std::size_t>(c.rate), 700, 0.25);
        auto decoder = AudioFileDecoder::open(path, c.output);
        const int channels = c.output.channels > 0 ? c.output.channels : c.channels;
        EXPECT_EQ(decoder->sampleRate(), c.output.sampleRate);
        EXPECT_EQ(decoder->channels(), channels);
        std::vector<std::vector<float>> all(static_cast<std::size_t>(channels));
        PlanarAudioBuffer block;
        while (decoder->read(block, 1000)) {
            ASSERT_EQ(block.channelCount(), channels);
            for (int ch = 0; ch < channels; ++ch) {
                all[static_cast<std::size_t>(ch)].insert(all[static_cast<std::size_t>(ch)].end(), block.channel(ch).begin(),
                                                         block.channel(ch).end());
            }
        }
        for (const auto& channel : all) {
            // The source lasts one second, so the frame count should equal the output rate. The
            // tolerance of 0.2 percent is 96 frames at 48 kHz and leaves room for the resampler's
            // edges.
            EXPECT_NEAR(static_cast<double>(channel.size()), c.output.sampleRate, c.output.sampleRate * 0.002);
            // Takes the middle half, away from both ends, where a resampling filter has no full
            // set of neighbours and the level is not steady.
            const std::span<const float> middle(channel.data() + channel.size() / 4, channel.size() / 2);
            // The level must survive both conversions: adding two channels without halving would
            // give 0.5, and splitting one channel over two would lower it.
            EXPECT_NEAR(support::toneAmplitude(middle, c.output.sampleRate, 700), 0.25, 0.01);
        }
    }
}

TEST_F(AudioFileDecoderTest, AFileWithoutDecodableAudioIsRefused)
{
    // The name promises M4A but the content is text, so the refusal has to come from the content.
    // The missing file in the loop covers the other way to fail.
    const QString text = dir.filePath(QStringLiteral("notes.m4a"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("these are notes, not sound\n");
    file.close();
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing.wav"))}) {
        try {
            (void)AudioFileDecoder::open(path);
            // Records the failure without leaving the test, so the second path is still tried.
            ADD_FAILURE() << "opened " << path.toStdString();
        } catch (const PlatformError& error) {
            // The user reads the file's name and the cause; the path stays in the detail.
            EXPECT_TRUE(error.errorDescription().contains(QStringLiteral("“") + QFileInfo(path).fileName() + QStringLiteral("”"))) << error.what();
            EXPECT_FALSE(error.errorDescription().contains(dir.path())) << error.what();
            EXPECT_TRUE(error.systemDetail().startsWith(path)) << error.systemDetail().toStdString();
        }
    }
}

// The checks the view model makes before playing or measuring a file it did not write itself.
TEST_F(AudioFileDecoderTest, TellsWhetherAFileDecodes)
{
    // The file is closed when the lambda returns, so its bytes are on disk before canDecode()
    // looks. An ASSERT could not be used here, because it returns without a value.
    const auto write = [&](const QString& name, const QByteArray& data) {
        const QString path = dir.filePath(name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(data);
        return path;
    };
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const QString m4a = dir.filePath(QStringLiteral("tone.m4a"));
    test::writeWav(wav, {test::sine(440, 0.3, 24000, 0.5)}, 24000);
    test::writeM4a(m4a, {test::sine(440, 0.3, 48000, 0.5)}, 48000);
    // Among the refused files are a JSON error message and an empty file, both named as MP3, so
    // the name alone must not decide.
    const struct {
        QString path;
        bool decodes;
    } cases[] = {
        {write(QStringLiteral("tone.mp3"), support::mp3Tone(0.4, 440)), true},
        {write(QStringLiteral("silence.mp3"), support::FakeOpenAIService::silentMp3()), true},
        {wav, true},
        {m4a, true},
        {write(QStringLiteral("reply.mp3"), "{\"error\": {\"message\": \"quota\"}}\n"), false},
        {write(QStringLiteral("empty.mp3"), QByteArray()), false},
        {dir.filePath(QStringLiteral("missing.mp3")), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AudioFileDecoder::canDecode(c.path), c.decodes) << c.path.toStdString();
    }
}

// WAV states its exact length, M4A its length without the encoder's priming and padding; an MP3
// without a frame count is decoded to its end.
TEST_F(AudioFileDecoderTest, MeasuresThePlayingTimeOfAFile)
{
    const QString wav = dir.filePath(QStringLiteral("tone.wav"));
    const QString m4a = dir.filePath(QStringLiteral("tone.m4a"));
    const QString mp3 = dir.filePath(QStringLiteral("silence.mp3"));
    const QString text = dir.filePath(QStringLiteral("notes.txt"));
    // Two channels of 2.5 s at 44.1 kHz are 110250 frames each. 110250 / 44100 is exactly 2.5,
    // which allows the exact comparison below; counting samples of both channels would give 5.
    test::writeWav(wav, {test::sine(440, 0.3, 44100, 2.5), test::sine(660, 0.3, 44100, 2.5)}, 44100);
    test::writeM4a(m4a, {test::sine(440, 0.3, 48000, 2.5)}, 48000);
    for (const auto& [path, data] : {std::pair{mp3, support::FakeOpenAIService::silentMp3(10)},
                                     std::pair{text, QByteArray("these are notes, not sound\n")}}) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        // The file is closed at the end of each pass, before anything measures it.
        file.write(data);
    }

    EXPECT_EQ(AudioFileDecoder::duration(wav), 2.5);
    const std::optional<double> aac = AudioFileDecoder::duration(m4a);
    ASSERT_TRUE(aac.has_value());
    // One AAC frame, 1024 samples or about 21 ms at 48 kHz, is the error allowed.
    EXPECT_NEAR(*aac, 2.5, 1024.0 / 48000);
    // Ten MPEG-1 layer III frames of 1152 samples.
    const std::optional<double> silence = AudioFileDecoder::duration(mp3);
    ASSERT_TRUE(silence.has_value());
    // 11520 samples at 44.1 kHz are about 0.261 s, and the result may be off by one frame, about
    // 0.026 s.
    EXPECT_NEAR(*silence, 10 * 1152 / 44100.0, 1152 / 44100.0);
    EXPECT_EQ(AudioFileDecoder::duration(text), std::nullopt);
    EXPECT_EQ(AudioFileDecoder::duration(dir.filePath(QStringLiteral("missing.wav"))), std::nullopt);
}

// The throwing form says why a file has no length, and gives 0 for a file without sound.
TEST_F(AudioFileDecoderTest, MeasuringSaysWhyAFileHasNoLength)
{
    // 4000 frames at 16 kHz.
    EXPECT_EQ(AudioFileDecoder::measureDuration(toneWav(QStringLiteral("short.wav"), 1, 16000, 4000, 440, 0.3)), 0.25);
    const QString empty = dir.filePath(QStringLiteral("empty.wav"));
    // Finishing without a write leaves a valid WAV with no frames. It opens without error, so it
    // tests "no sound" apart from "not a sound file".
    ASSERT_TRUE(WavFileWriter::create(empty, SampleFormat::int16, 1, 16000)->finish());
    EXPECT_EQ(AudioFileDecoder::measureDuration(empty), 0.0);
    // The same file gives 0 from the throwing form but no value here: duration() answers only with
    // a usable length.
    EXPECT_EQ(AudioFileDecoder::duration(empty), std::nullopt);

    const QString text = dir.filePath(QStringLiteral("x.wav"));
    QFile file(text);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("these are notes, not sound\n");
    file.close();
    for (const QString& path : {text, dir.filePath(QStringLiteral("missing.wav"))}) {
        try {
            (void)AudioFileDecoder::measureDuration(path);
            ADD_FAILURE() << "measured " << path.toStdString();
        } catch (const PlatformError& error) {
            // Whichever way the file fails, unreadable content or a missing file, the message
            // names it.
            EXPECT_TRUE(error.errorDescription().contains(QFileInfo(path).fileName()))
                << error.errorDescription().toStdString();
        }
    }
}

} // namespace
