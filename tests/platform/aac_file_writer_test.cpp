#include "platform/aac_file_writer.h"

#include "platform/audio_file_decoder.h"
#include "platform/platform_error.h"
#include "base/atomic_file.h"
#include "support/file_size_limit.h"
#include "support/pcm_buffers.h"
#include "support/test_sound.h"
#include "platform/ffmpeg_library.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <numbers>

using namespace aurelin;
using test::PcmBuffer;
namespace support = aurelin::testing;

namespace {

constexpr int rate = 48000;

float sine(double frequency, double amplitude, std::size_t frame)
{
    return static_cast<float>(amplitude * std::sin(2 * std::numbers::pi * frequency * static_cast<double>(frame) / rate));
}

// A stereo tone, left and right at frequencies of their own, from frame `first` on.
PcmBuffer interleavedTone(std::size_t first, std::size_t frames)
{
    std::vector<float> samples;
    for (std::size_t i = first; i < first + frames; ++i) {
        samples.push_back(sine(600, 0.3, i));
        samples.push_back(sine(900, 0.2, i));
    }
    return PcmBuffer::interleaved(samples, 2, rate);
}

PcmBuffer planarTone(std::size_t first, std::size_t frames)
{
    std::vector<std::vector<float>> planes(2);
    for (std::size_t i = first; i < first + frames; ++i) {
        planes[0].push_back(sine(600, 0.3, i));
        planes[1].push_back(sine(900, 0.2, i));
    }
    return PcmBuffer::planar(planes, rate);
}

// Everything the decoder gives, one vector per channel.
std::vector<std::vector<float>> decodeAll(const QString& path, int& sampleRate)
{
    auto decoder = AudioFileDecoder::open(path);
    sampleRate = decoder->sampleRate();
    std::vector<std::vector<float>> channels(static_cast<std::size_t>(decoder->channels()));
    PlanarAudioBuffer block;
    while (decoder->read(block, 4096)) {
        for (int c = 0; c < block.channelCount(); ++c) {
            channels[static_cast<std::size_t>(c)].insert(channels[static_cast<std::size_t>(c)].end(), block.channel(c).begin(),
                                                         block.channel(c).end());
        }
    }
    return channels;
}

// The sound written in buffers of any length and either layout comes back from the file at
// 48 kHz in two channels, exactly as long as written, starting at time 0, each channel with its
// own tone.
TEST(AacFileWriterTest, TheFileHoldsEveryFrameWrittenFromTimeZero)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.m4a"));
    auto writer = AacFileWriter::create(path);
    std::size_t written = 0;
    for (const std::size_t frames : {1000, 4096, 1, 2047, 24000, 17}) {
        PcmBuffer buffer = written % 2 == 0 ? interleavedTone(written, frames) : planarTone(written, frames);
        ASSERT_TRUE(writer->write(buffer.view()));
        written += frames;
    }
    EXPECT_EQ(writer->framesWritten(), written);
    EXPECT_TRUE(writer->finish());
    EXPECT_TRUE(writer->finish()); // once finished, it stays finished

    int sampleRate = 0;
    const auto channels = decodeAll(path, sampleRate);
    EXPECT_EQ(sampleRate, rate);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].size(), written);
    const std::span<const float> middleLeft(channels[0].data() + 8000, 24000);
    const std::span<const float> middleRight(channels[1].data() + 8000, 24000);
    EXPECT_NEAR(support::toneAmplitude(middleLeft, rate, 600), 0.3, 0.02);
    EXPECT_NEAR(support::toneAmplitude(middleLeft, rate, 900), 0, 0.01);
    EXPECT_NEAR(support::toneAmplitude(middleRight, rate, 900), 0.2, 0.02);

    // FFmpeg alone decodes the last packet whole, padding and all.
    const auto plain = support::decodeAudioFile(path);
    ASSERT_TRUE(plain);
    EXPECT_GE(plain->frames(), written);
    EXPECT_LT(plain->frames(), written + 1024);

    AVFormatContext* opened = nullptr;
    ASSERT_EQ(ffmpeg::avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
    ASSERT_GE(ffmpeg::avformat_find_stream_info(opened, nullptr), 0);
    EXPECT_EQ(opened->streams[0]->codecpar->codec_id, AV_CODEC_ID_AAC);
    EXPECT_EQ(opened->streams[0]->start_time, 0);
    EXPECT_EQ(opened->bit_rate > 100000 && opened->bit_rate < 160000, true) << opened->bit_rate;
    ffmpeg::avformat_close_input(&opened);
}

// Silence, samples that are not numbers, and buffers in any other shape: the encoder never
// sees an unusable sample, and a refused buffer leaves the file as it was.
TEST(AacFileWriterTest, TakesOnlyFiniteFloatsOfItsOwnShape)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.m4a"));
    auto writer = AacFileWriter::create(path);
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float infinity = std::numeric_limits<float>::infinity();
    std::vector<float> broken(2 * 4800, nan);
    broken[10] = infinity;
    broken[11] = -infinity;
    PcmBuffer notNumbers = PcmBuffer::interleaved(broken, 2, rate);
    EXPECT_TRUE(writer->write(notNumbers.view()));

    PcmBuffer mono = PcmBuffer::interleaved(std::vector<float>(100, 0.1f), 1, rate);
    PcmBuffer otherRate = PcmBuffer::interleaved(std::vector<float>(200, 0.1f), 2, 44100);
    PcmBuffer integers = PcmBuffer::interleaved(std::vector<qint16>(200, 1000), 2, rate);
    PcmBuffer onePlane = PcmBuffer::planar(std::vector<std::vector<float>>{std::vector<float>(100, 0.1f), std::vector<float>(100, 0.1f)}, rate)
                             .keepingPlanes(1);
    for (PcmBuffer* refused : {&mono, &otherRate, &integers, &onePlane}) {
        EXPECT_FALSE(writer->write(refused->view()));
    }
    EXPECT_EQ(writer->framesWritten(), 4800u);
    EXPECT_TRUE(writer->finish());
    PcmBuffer late = interleavedTone(0, 10);
    EXPECT_FALSE(writer->write(late.view()));

    int sampleRate = 0;
    const auto channels = decodeAll(path, sampleRate);
    ASSERT_EQ(channels.size(), 2u);
    EXPECT_EQ(channels[0].size(), 4800u);
    for (const auto& channel : channels) {
        for (const float sample : channel) {
            ASSERT_TRUE(std::isfinite(sample));
            ASSERT_LT(std::abs(sample), 0.01f);
        }
    }
}

// Chunk files hold the user's conversations: only the owner may read them, an existing file is
// never replaced, and a file that cannot be made leaves nothing behind.
TEST(AacFileWriterTest, CreatesOwnerOnlyFilesAndNeverReplacesOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.m4a"));
    auto writer = AacFileWriter::create(path);
    const auto permissions = QFileInfo(path).permissions();
    EXPECT_TRUE(permissions.testFlag(QFile::ReadOwner));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadGroup));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadOther));

    struct Case {
        QString path;
        AacFileWriter::Settings settings;
        bool trackRefused;
    };
    const QString nineChannels = dir.filePath(QStringLiteral("nine.m4a"));
    const QString slowRate = dir.filePath(QStringLiteral("slow.m4a"));
    for (const Case& c : {Case{path, {}, false}, Case{dir.filePath(QStringLiteral("missing/chunk.m4a")), {}, false},
                          Case{nineChannels, {48000, 9, 128000}, false}, Case{slowRate, {1000, 2, 128000}, true}}) {
        try {
            (void)AacFileWriter::create(c.path, c.settings);
            ADD_FAILURE() << "created " << c.path.toStdString();
        } catch (const PlatformError& error) {
            // The user reads the file's name; its path and FFmpeg's words are the detail.
            EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("未能写入文件“") + QFileInfo(c.path).fileName() + QStringLiteral("”")))
                << error.what();
            EXPECT_TRUE(error.systemDetail().startsWith(c.path)) << error.systemDetail().toStdString();
            EXPECT_EQ(dynamic_cast<const AacTrackError*>(&error) != nullptr, c.trackRefused) << error.what();
        }
    }
    EXPECT_FALSE(QFileInfo::exists(nineChannels));
    EXPECT_FALSE(QFileInfo::exists(slowRate));
    EXPECT_TRUE(writer->finish());
}

// Written in fragments, the file plays while it is still being written: a copy taken then (as a
// crash leaves it, its last fragment torn) plays up to its last whole fragment once mended. The
// finished file is the one a plain writer makes: every frame from time 0, exactly as long.
TEST(AacFileWriterTest, AFragmentedFilePlaysWhileWrittenAndIsPlainOnceFinished)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.m4a"));
    auto writer = AacFileWriter::create(path, AacFileWriter::Settings{rate, 2, 128000, 0.5});
    std::size_t written = 0;
    for (int i = 0; i < 25; ++i) { // 25 buffers of 0.1 s
        PcmBuffer buffer = interleavedTone(written, 4800);
        ASSERT_TRUE(writer->write(buffer.view()));
        written += 4800;
    }
    const QString cut = dir.filePath(QStringLiteral("cut.m4a"));
    ASSERT_FALSE(writeFileAtomically(cut, *readWholeFile(path) + QByteArray(37, '\x05')).has_value());
    const std::optional<std::uint64_t> kept = AacFileWriter::repairCutOff(cut);
    ASSERT_TRUE(kept);
    EXPECT_GT(*kept, 0u);
    int sampleRate = 0;
    const auto partial = decodeAll(cut, sampleRate);
    ASSERT_EQ(partial.size(), 2u);
    EXPECT_GE(partial[0].size(), std::size_t(rate * 3 / 2)); // three fragments of half a second at least
    EXPECT_LE(partial[0].size(), written);
    const std::span<const float> early(partial[0].data() + 2400, 24000);
    EXPECT_NEAR(support::toneAmplitude(early, rate, 600), 0.3, 0.02);

    EXPECT_TRUE(writer->finish());
    EXPECT_EQ(writer->fileSize(), QFileInfo(path).size());
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden).size(), 2); // no helper file left
    const auto whole = decodeAll(path, sampleRate);
    ASSERT_EQ(whole.size(), 2u);
    EXPECT_EQ(whole[0].size(), written);
    EXPECT_NEAR(support::toneAmplitude(std::span<const float>(whole[0].data(), 4800), rate, 600), 0.3, 0.03);
    AVFormatContext* opened = nullptr;
    ASSERT_EQ(ffmpeg::avformat_open_input(&opened, QFile::encodeName(path).constData(), nullptr, nullptr), 0);
    ASSERT_GE(ffmpeg::avformat_find_stream_info(opened, nullptr), 0);
    EXPECT_EQ(opened->streams[0]->start_time, 0);
    ffmpeg::avformat_close_input(&opened);
    // A finished file needs no mending.
    EXPECT_EQ(AacFileWriter::repairCutOff(path).has_value(), true);
    EXPECT_EQ(QFileInfo(path).size(), writer->fileSize());
}

// A disk that fills up refuses a fragment: the writer says why, and what the disk holds plays up
// to the fragment before.
TEST(AacFileWriterTest, AFullDiskIsToldWithTheSystemsReason)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.m4a"));
    auto writer = AacFileWriter::create(path, AacFileWriter::Settings{rate, 2, 128000, 0.5});
    std::size_t written = 0;
    {
        const support::FileSizeLimit limit(20'000);
        for (int i = 0; i < 50 && writer->errorNumber() == 0; ++i) {
            PcmBuffer buffer = interleavedTone(written, 4800);
            (void)writer->write(buffer.view());
            written += 4800;
        }
        EXPECT_FALSE(writer->finish());
    }
    EXPECT_EQ(writer->errorNumber(), EFBIG);
    ASSERT_TRUE(AacFileWriter::repairCutOff(path).value_or(0) > 0);
    int sampleRate = 0;
    const auto kept = decodeAll(path, sampleRate);
    ASSERT_EQ(kept.size(), 2u);
    EXPECT_GE(kept[0].size(), std::size_t(rate / 2));
    EXPECT_LE(QFileInfo(path).size(), 20'000);
}

} // namespace
