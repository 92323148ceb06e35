/*
 * Checks the writer that puts a 44-byte WAV header in front of 16-bit PCM. The first tests read
 * the header fields back at fixed offsets and try values too large for them, for which the writer
 * returns an empty array. The last one has FFmpeg open a written file, so the format is also
 * judged by a reader that shares no code with the writer.
 */
#include "audio/pcm/pcm16_wav_writer.h"

#include "support/pcm_buffers.h"
#include "platform/ffmpeg_library.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QtEndian>

using namespace aurelin;
using test::realtimePcm;

namespace {

// Neither helper checks bounds, so the caller must first make sure that the array reaches past the
// offset.
quint32 u32(const QByteArray& bytes, int offset) { return qFromLittleEndian<quint32>(bytes.constData() + offset); }
quint16 u16(const QByteArray& bytes, int offset) { return qFromLittleEndian<quint16>(bytes.constData() + offset); }

TEST(PCM16WavWriterTest, HeaderFieldsAtTheirOffsets)
{
    struct Case {
        QByteArray data;
        int sampleRate;
        int channels;
    };
    const Case cases[] = {
        {QByteArray(), 24000, 1},
        {realtimePcm({1, -2, 3, -4}), 24000, 2},
        {QByteArray("\x01\x02\x03", 3), 16000, 1}, // odd length: no pad byte
    };
    for (const Case& c : cases) {
        const QByteArray wav = PCM16WavWriter::data(c.data, c.sampleRate, c.channels);
        // Has to stop the test on failure, since the reads below rely on a complete header.
        ASSERT_EQ(wav.size(), 44 + c.data.size());
        const auto count = static_cast<quint32>(c.data.size());
        EXPECT_EQ(wav.left(4), "RIFF");
        // The RIFF size leaves out its own eight bytes: 44 - 8 = 36 plus the data.
        EXPECT_EQ(u32(wav, 4), count + 36);
        EXPECT_EQ(wav.mid(8, 8), "WAVEfmt ");
        EXPECT_EQ(u32(wav, 16), 16u);
        EXPECT_EQ(u16(wav, 20), 1u);
        EXPECT_EQ(u16(wav, 22), c.channels);
        EXPECT_EQ(u32(wav, 24), static_cast<quint32>(c.sampleRate));
        EXPECT_EQ(u32(wav, 28), static_cast<quint32>(c.sampleRate * c.channels * 2));
        EXPECT_EQ(u16(wav, 32), c.channels * 2);
        EXPECT_EQ(u16(wav, 34), 16u);
        EXPECT_EQ(wav.mid(36, 4), "data");
        EXPECT_EQ(u32(wav, 40), count);
        EXPECT_EQ(wav.mid(44), c.data);
    }
    // Literal numbers back up the formulas above: 24000 * 2 channels * 2 bytes = 96000 a second,
    // and 4 bytes a frame.
    const QByteArray stereo = PCM16WavWriter::data(QByteArray(), 24000, 2);
    EXPECT_EQ(u32(stereo, 28), 96000u);
    EXPECT_EQ(u16(stereo, 32), 4u);
}

TEST(PCM16WavWriterTest, RefusesValuesTheHeaderCannotHold)
{
    const QByteArray data = realtimePcm({1, 2});
    EXPECT_TRUE(PCM16WavWriter::data(data, 24000, 0).isEmpty());
    EXPECT_TRUE(PCM16WavWriter::data(data, 0, 1).isEmpty());
    // 40000 * 2 = 80000 exceeds 65535, while the 32767 channels accepted below need 65534 and just
    // fit.
    EXPECT_TRUE(PCM16WavWriter::data(data, 24000, 40000).isEmpty());    // bytes per frame past 16 bits
    EXPECT_TRUE(PCM16WavWriter::data(data, 2'000'000'000, 2).isEmpty()); // bytes per second past 32 bits
    EXPECT_FALSE(PCM16WavWriter::data(data, 24000, 32767).isEmpty());
}

// A demuxer reads the image back as the two channels that went in, system sound on the left.
TEST(PCM16WavWriterTest, FFmpegReadsTheImageBack)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.wav"));
    const QByteArray frames = realtimePcm({100, -100, 2000, -2000, 32767, -32768});
    {
        // The inner scope closes the file, which flushes it to disk before FFmpeg opens it by
        // path.
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(PCM16WavWriter::data(frames, 24000, 2));
    }

    AVFormatContext* format = nullptr;
    ASSERT_EQ(ffmpeg::avformat_open_input(&format, path.toUtf8().constData(), nullptr, nullptr), 0);
    ASSERT_GE(ffmpeg::avformat_find_stream_info(format, nullptr), 0);
    ASSERT_EQ(format->nb_streams, 1u);
    const AVCodecParameters* codec = format->streams[0]->codecpar;
    EXPECT_EQ(codec->codec_id, AV_CODEC_ID_PCM_S16LE);
    EXPECT_EQ(codec->sample_rate, 24000);
    EXPECT_EQ(codec->ch_layout.nb_channels, 2);
    // The packets of a PCM stream carry the sample bytes as stored, so joining them gives the data
    // back without a decoder, however the demuxer splits it.
    QByteArray read;
    AVPacket* packet = ffmpeg::av_packet_alloc();
    while (ffmpeg::av_read_frame(format, packet) >= 0) {
        read.append(reinterpret_cast<const char*>(packet->data), packet->size);
        // Each successful read hands over a reference to the packet's data, which must be released
        // before the packet is used again.
        ffmpeg::av_packet_unref(packet);
    }
    ffmpeg::av_packet_free(&packet);
    ffmpeg::avformat_close_input(&format);
    EXPECT_EQ(read, frames);
}

} // namespace
