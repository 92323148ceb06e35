/*
 * Writes short sounds to WAV files in a temporary directory and checks them twice: by decoding
 * them with a separate reader, and by looking at header bytes at fixed offsets. A float file has a
 * 58-byte header with a "fact" chunk, a 16-bit file a plain 44-byte one, and the offsets follow
 * from that. Sound goes in through write, which takes buffers already in the file's form, or
 * writeFloat, which converts. The header's lengths are settled by finish, by the writer's
 * destruction, or afterwards by repairCutOff.
 */
#include "platform/wav_file_writer.h"

#include "base/atomic_file.h"
#include "platform/platform_error.h"
#include "support/file_size_limit.h"
#include "support/pcm_buffers.h"
#include "support/test_sound.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <cerrno>
#include <limits>

using namespace aurelin;
using test::PcmBuffer;
namespace support = aurelin::testing;

namespace {

using SampleFormat = PcmBufferView::SampleFormat;

// WAV lengths are little-endian whatever machine runs the test, hence the conversion. The offset
// may be unaligned, as 46 and 54 are, but nothing checks it: four bytes must be there.
quint32 u32At(const QByteArray& bytes, qsizetype offset)
{
    return qFromLittleEndian<quint32>(bytes.constData() + offset);
}

// What FFmpeg reads back is exactly what was written, in both sample formats, across buffers.
TEST(WavFileWriterTest, FfmpegReadsBackEveryBufferWritten)
{
    // Declared before the writers, so that their files are closed before the directory is removed.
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
        // This length is in bytes while the "fact" count is in frames: 3 frames of 2 channels at 4
        // bytes a sample make 24.
        EXPECT_EQ(u32At(bytes, 54), 24u);
        // The outer length leaves out its own tag and length field, 8 bytes: 58 of header and 24
        // of sound make a file of 82 bytes, stored as 74.
        EXPECT_EQ(u32At(bytes, 4), static_cast<quint32>(bytes.size() - 8));
    }
    {
        const QString path = dir.filePath(QStringLiteral("int16.wav"));
        auto writer = WavFileWriter::create(path, SampleFormat::int16, 1, 24000);
        PcmBuffer buffer = PcmBuffer::interleaved(std::vector<qint16>{1, -2, 32767, -32768}, 1, 24000);
        EXPECT_TRUE(writer->write(buffer.view()));
        writer.reset(); // the destructor completes the header too

        const QByteArray bytes = *readWholeFile(path);
        // Without a "fact" chunk the data length sits at 40 and the sound starts at 44; four mono
        // samples of two bytes are the other 8.
        EXPECT_EQ(bytes.size(), 44 + 8);
        EXPECT_EQ(u32At(bytes, 40), 8u);
        const auto decoded = support::decodeAudioFile(path);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->sampleRate, 24000);
        EXPECT_EQ(decoded->frames(), 4u);
    }
}

// Unlike writeFloat, write converts nothing, so a buffer must agree with the file in channels,
// sample format and layout.
TEST(WavFileWriterTest, RefusesBuffersThatDoNotMatchTheFile)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.wav"));
    auto writer = WavFileWriter::create(path, SampleFormat::float32, 2, 48000);
    // Each buffer is wrong in one respect: too few channels, integer samples, or separate planes.
    // The rest matches the file, so each check has to catch its own case.
    PcmBuffer mono = PcmBuffer::interleaved(std::vector<float>{0.1f}, 1, 48000);
    PcmBuffer integers = PcmBuffer::interleaved(std::vector<qint16>{1, 2}, 2, 48000);
    PcmBuffer planar = PcmBuffer::planar(std::vector<std::vector<float>>{{0.1f}, {0.2f}}, 48000);
    for (PcmBuffer* buffer : {&mono, &integers, &planar}) {
        EXPECT_FALSE(writer->write(buffer->view()));
    }
    EXPECT_EQ(writer->dataBytes(), 0u);
    // A refused buffer is not a failed file: nothing was counted, finishing still succeeds, and
    // the result is a valid file of no frames.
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
    // The first plane is the left channel, the second the right. Between them they hold ordinary
    // values, values beyond full scale on both sides, exact full scale, no number, and a value too
    // small for 16 bits.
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
        // Four frames come from the planar buffer and one from the interleaved one, each of two
        // 2-byte samples.
        ASSERT_EQ(bytes.size(), 44 + 5 * 4);
        std::vector<qint16> samples;
        for (qsizetype at = 44; at < bytes.size(); at += 2) {
            samples.push_back(qFromLittleEndian<qint16>(bytes.constData() + at));
        }
        // Full scale is 32767 on both sides, so -1.0 and the clipped -1.5 give -32767, not -32768.
        // 0.5 gives 16383.5 and is stored as 16384; 0.1 gives 3276.7, stored as 3277; 0.00001
        // gives about 0.33, stored as 0.
        EXPECT_EQ(samples, (std::vector<qint16>{16384, -8192, 32767, 32767, -32767, -32767, 0, 0, 3277, -3277}));
    }
    {
        const QString path = dir.filePath(QStringLiteral("float.wav"));
        auto writer = WavFileWriter::create(path, SampleFormat::float32, 2, 48000);
        PcmBuffer planar = PcmBuffer::planar(planes, 48000);
        EXPECT_TRUE(writer->writeFloat(planar.view()));
        PcmBuffer mono = PcmBuffer::interleaved(std::vector<float>{0.1f}, 1, 48000);
        PcmBuffer integers = PcmBuffer::interleaved(std::vector<qint16>{1, 2}, 2, 48000);
        // Conversion covers layout and sample format, not the channel count, and the input must be
        // float. Both refusals leave the frames already written untouched, as the decoded samples
        // below show.
        EXPECT_FALSE(writer->writeFloat(mono.view()));
        EXPECT_FALSE(writer->writeFloat(integers.view()));
        EXPECT_TRUE(writer->finish());
        const auto decoded = support::decodeAudioFile(path);
        ASSERT_TRUE(decoded);
        // The planes are woven together frame by frame, left then right. Floats are not clipped,
        // so 1.5 and -1.5 survive here, while the value that is no number still becomes 0.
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
    // Read while the writer is still open, so the restriction must hold from creation and not just
    // once the file is finished.
    const auto permissions = QFileInfo(path).permissions();
    EXPECT_TRUE(permissions.testFlag(QFile::ReadOwner));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadGroup));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadOther));

    // One path is already taken, the other lies in a directory that does not exist. Both end in
    // the same file name, so one expected message fits both.
    for (const QString& refused : {path, dir.filePath(QStringLiteral("missing/chunk.wav"))}) {
        try {
            (void)WavFileWriter::create(refused, SampleFormat::float32, 1, 48000);
            ADD_FAILURE() << "created " << refused.toStdString();
        } catch (const PlatformError& error) {
            EXPECT_TRUE(error.errorDescription().startsWith(QStringLiteral("未能写入文件“chunk.wav”，因为")))
                << error.what();
            // The message for the user names just the file; the full path belongs in the system
            // detail.
            EXPECT_TRUE(error.systemDetail().startsWith(refused)) << error.systemDetail().toStdString();
        }
    }
}

// A full disk (here a file-size limit) stops the file after its last whole frame, and says why;
// what was written before plays.
TEST(WavFileWriterTest, AWriteTheDiskRefusesLeavesTheWholeFramesBeforeIt)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("chunk.wav"));
    auto writer = WavFileWriter::create(path, SampleFormat::float32, 2, 48000);
    const std::vector<float> samples(2 * 1000, 0.25f); // 1000 frames, 8000 bytes
    PcmBuffer buffer = PcmBuffer::interleaved(samples, 2, 48000);
    int written = 0;
    {
        // Room for the header, two buffers and part of a third (not a whole frame's end).
        const support::FileSizeLimit limit(58 + 2 * 8000 + 4003);
        while (writer->write(buffer.view())) {
            ++written;
            // Ends the loop should the limit not take effect; otherwise the writes would go on
            // without end.
            ASSERT_LT(written, 10);
        }
    }
    // The third call returns false although part of its buffer is kept, so successful calls cannot
    // be used to count the frames in the file; dataBytes can.
    EXPECT_EQ(written, 2);
    EXPECT_EQ(writer->errorNumber(), EFBIG);
    EXPECT_EQ(writer->dataBytes(), 2u * 8000 + 4000); // 500 whole frames of the third
    // The limit let 4003 bytes of the third buffer through. The last 3 are part of a frame and
    // must be cut off again, which leaves 58 + 20000 bytes on disk.
    EXPECT_EQ(QFileInfo(path).size(), qint64(58 + writer->dataBytes()));
    // The limit ended with its block, and an earlier failed write does not keep the header from
    // being completed.
    EXPECT_TRUE(writer->finish());
    const auto decoded = support::decodeAudioFile(path);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->frames(), 2500u);
}

// A file whose writing was cut off (a crash: the header still says "no length yet") is given the
// length of the whole frames on disk; a finished one is left alone.
TEST(WavFileWriterTest, ACutOffFileIsMendedToItsWholeFrames)
{
    struct Case {
        const char* name;
        SampleFormat format;
        int channels;
        int frames;       // written before the cut
        int extraBytes;   // of a frame cut in the middle
        bool finished;
    };
    const Case cases[] = {
        {"float stereo cut mid-frame", SampleFormat::float32, 2, 700, 5, false},
        {"int16 mono cut between frames", SampleFormat::int16, 1, 480, 0, false},
        {"int16 stereo cut mid-sample", SampleFormat::int16, 2, 100, 3, false},
        {"nothing written yet", SampleFormat::float32, 2, 0, 0, false},
        {"finished", SampleFormat::int16, 1, 300, 0, true},
    };
    QTemporaryDir dir;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString path = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral(".wav"));
        const QString cut = dir.filePath(QString::fromLatin1(c.name) + QStringLiteral("-cut.wav"));
        auto writer = WavFileWriter::create(path, c.format, c.channels, 24000);
        const std::vector<float> samples(std::size_t(c.frames * c.channels), 0.5f);
        // With no frames the file stays a bare header, the state right after creation.
        if (c.frames > 0) {
            PcmBuffer buffer = PcmBuffer::interleaved(samples, c.channels, 24000);
            ASSERT_TRUE(writer->writeFloat(buffer.view()));
        }
        if (c.finished) {
            ASSERT_TRUE(writer->finish());
        }
        // What the disk holds at this moment, as a crash would leave it.
        QByteArray onDisk = *readWholeFile(path);
        // The writer is still open here, so its sound must reach the file with each write, not at
        // the end. The added bytes stand for the start of a frame that was cut off.
        onDisk.append(QByteArray(c.extraBytes, '\x11'));
        // The copy gets a name of its own because the writer completes the original when it is
        // destroyed at the end of the round. An empty result means the write succeeded.
        ASSERT_FALSE(writeFileAtomically(cut, onDisk).has_value());

        const int bytesPerFrame = c.channels * (c.format == SampleFormat::int16 ? 2 : 4);
        // The result is the length of the sound in bytes, without the broken frame: 700 float
        // stereo frames give 5600 and the 5 extra bytes are dropped. No sound gives 0, which
        // differs from no result.
        EXPECT_EQ(WavFileWriter::repairCutOff(cut), std::optional<std::uint64_t>(c.frames * bytesPerFrame));
        const QByteArray mended = *readWholeFile(cut);
        const qsizetype header = c.format == SampleFormat::float32 ? 58 : 44;
        EXPECT_EQ(mended.size(), header + c.frames * bytesPerFrame + (c.finished ? c.extraBytes : 0));
        EXPECT_EQ(u32At(mended, header - 4), quint32(c.frames * bytesPerFrame));
        // For 480 mono 16-bit frames this is 44 - 8 + 960 = 996.
        EXPECT_EQ(u32At(mended, 4), quint32(header - 8 + c.frames * bytesPerFrame));
        if (c.format == SampleFormat::float32) {
            EXPECT_EQ(u32At(mended, 46), quint32(c.frames)); // "fact"
        }
        const auto decoded = support::decodeAudioFile(cut);
        ASSERT_TRUE(decoded);
        EXPECT_EQ(decoded->frames(), std::size_t(c.frames));
    }

    const QString notWav = dir.filePath(QStringLiteral("text.wav"));
    // The right first four letters are not enough. A file that is no WAV and one that does not
    // exist both give no result, without an exception.
    ASSERT_FALSE(writeFileAtomically(notWav, "RIFF but nothing else").has_value());
    EXPECT_EQ(WavFileWriter::repairCutOff(notWav), std::nullopt);
    EXPECT_EQ(WavFileWriter::repairCutOff(dir.filePath(QStringLiteral("missing.wav"))), std::nullopt);
}

} // namespace
