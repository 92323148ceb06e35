#include "platform/wav_file_writer.h"

#include "base/atomic_file.h"
#include "platform/platform_error.h"
#include "support/pcm_buffers.h"
#include "support/test_sound.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <limits>

using namespace aurelin;
using test::PcmBuffer;
namespace support = aurelin::testing;

namespace {

using SampleFormat = PcmBufferView::SampleFormat;

quint32 u32At(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// What FFmpeg reads back is exactly what was written, in both sample formats, across buffers.
TEST(WavFileWriterTest, FfmpegReadsBackEveryBufferWritten)
{
    QTemporaryDir dir;
    {
        const QString path = dir.filePath(QStringLiteral("float.wav"));
        auto writer = WavFileWriter::create(path, SampleFormat::float32, 2, 48000);
        PcmBuffer first = PcmBuffer::interleaved(std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f}, 2, 48000);
        PcmBuffer second = PcmBuffer::interleaved(std::vector<float>{1.0f, -1.0f}, 2, 48000);
        EXPECT_TRUE(writer->write(first.view()));
        EXPECT_TRUE(writer->write(second.view()));
        EXPECT_TRUE(writer->finish());

        const auto decoded = support::decodeAudioFile(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->sampleRate, 48000);
        EXPECT_EQ(decoded->channels, 2);
        EXPECT_EQ(decoded->samples, (std::vector<float>{0.5f, -0.5f, 0.25f, -0.25f, 1.0f, -1.0f}));

        // IEEE float, its "fact" chunk counting 3 frames, and sizes that match the file.
        const QByteArray bytes = *readWholeFile(path);
        EXPECT_EQ(qFromLittleEndian<quint16>(bytes.constData() + 20), 3);
        EXPECT_EQ(bytes.mid(38, 4), QByteArray("fact"));
        EXPECT_EQ(u32At(bytes, 46), 3u);
        EXPECT_EQ(bytes.mid(50, 4), QByteArray("data"));
        EXPECT_EQ(u32At(bytes, 54), 24u);
        EXPECT_EQ(u32At(bytes, 4), static_cast<quint32>(bytes.size() - 8));
    }
    {
        const QString path = dir.filePath(QStringLiteral("int16.wav"));
        auto writer = WavFileWriter::create(path, SampleFormat::int16, 1, 24000);
        PcmBuffer buffer = PcmBuffer::interleaved(std::vector<qint16>{1, -2, 32767, -32768}, 1, 24000);
        EXPECT_TRUE(writer->write(buffer.view()));
        writer.reset(); // the destructor completes the header too

        const QByteArray bytes = *readWholeFile(path);
        EXPECT_EQ(bytes.size(), 44 + 8);
        EXPECT_EQ(u32At(bytes, 40), 8u);
        const auto decoded = support::decodeAudioFile(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->sampleRate, 24000);
        EXPECT_EQ(decoded->frames(), 4u);
    }
}

TEST(WavFileWriterTest, RefusesBuffersThatDoNotMatchTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.wav"));
    auto writer = WavFileWriter::create(path, SampleFormat::float32, 2, 48000);
    PcmBuffer mono = PcmBuffer::interleaved(std::vector<float>{0.1f}, 1, 48000);
    PcmBuffer integers = PcmBuffer::interleaved(std::vector<qint16>{1, 2}, 2, 48000);
    PcmBuffer planar = PcmBuffer::planar(std::vector<std::vector<float>>{{0.1f}, {0.2f}}, 48000);
    for (PcmBuffer* buffer : {&mono, &integers, &planar}) {
        EXPECT_FALSE(writer->write(buffer->view()));
    }
    EXPECT_EQ(writer->dataBytes(), 0u);
    EXPECT_TRUE(writer->finish());
    const auto decoded = support::decodeAudioFile(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frames(), 0u);
}

// Float sound in either layout becomes the file's own samples: 16-bit integers rounded from
// full scale and clipped, or interleaved floats; a sample that is no number is silence.
TEST(WavFileWriterTest, WritesFloatSoundInTheFilesSampleFormat)
{
    QTemporaryDir dir;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<std::vector<float>> planes{{0.5f, 1.5f, -1.5f, nan}, {-0.25f, 1.0f, -1.0f, 0.00001f}};
    {
        const QString path = dir.filePath(QStringLiteral("int16.wav"));
        auto writer = WavFileWriter::create(path, SampleFormat::int16, 2, 24000);
        PcmBuffer planar = PcmBuffer::planar(planes, 24000);
        EXPECT_TRUE(writer->writeFloat(planar.view()));
        PcmBuffer interleaved = PcmBuffer::interleaved(std::vector<float>{0.1f, -0.1f}, 2, 24000);
        EXPECT_TRUE(writer->writeFloat(interleaved.view()));
        EXPECT_TRUE(writer->finish());
        const QByteArray bytes = *readWholeFile(path);
        ASSERT_EQ(bytes.size(), 44 + 5 * 4);
        std::vector<qint16> samples;
        for (qsizetype at = 44; at < bytes.size(); at += 2) {
            samples.push_back(qFromLittleEndian<qint16>(bytes.constData() + at));
        }
        EXPECT_EQ(samples, (std::vector<qint16>{16384, -8192, 32767, 32767, -32767, -32767, 0, 0, 3277, -3277}));
    }
    {
        const QString path = dir.filePath(QStringLiteral("float.wav"));
        auto writer = WavFileWriter::create(path, SampleFormat::float32, 2, 48000);
        PcmBuffer planar = PcmBuffer::planar(planes, 48000);
        EXPECT_TRUE(writer->writeFloat(planar.view()));
        PcmBuffer mono = PcmBuffer::interleaved(std::vector<float>{0.1f}, 1, 48000);
        PcmBuffer integers = PcmBuffer::interleaved(std::vector<qint16>{1, 2}, 2, 48000);
        EXPECT_FALSE(writer->writeFloat(mono.view()));
        EXPECT_FALSE(writer->writeFloat(integers.view()));
        EXPECT_TRUE(writer->finish());
        const auto decoded = support::decodeAudioFile(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->samples, (std::vector<float>{0.5f, -0.25f, 1.5f, 1.0f, -1.5f, -1.0f, 0.0f, 0.00001f}));
    }
}

// Chunk files hold the user's conversations: only the owner may read them, and an existing file
// is never overwritten.
TEST(WavFileWriterTest, CreatesOwnerOnlyFilesAndNeverReplacesOne)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.wav"));
    auto writer = WavFileWriter::create(path, SampleFormat::float32, 1, 48000);
    const auto permissions = QFileInfo(path).permissions();
    EXPECT_TRUE(permissions.testFlag(QFile::ReadOwner));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadGroup));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadOther));

    for (const QString& refused : {path, dir.filePath(QStringLiteral("missing/chunk.wav"))}) {
        try {
            (void)WavFileWriter::create(refused, SampleFormat::float32, 1, 48000);
            ADD_FAILURE() << "created " << refused.toStdString();
        } catch (const PlatformError& error) {
            EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("未能写入文件“chunk.wav”，因为")))
                << error.what();
            EXPECT_TRUE(error.systemDetail().startsWith(refused)) << error.systemDetail().toStdString();
        }
    }
}

} // namespace
