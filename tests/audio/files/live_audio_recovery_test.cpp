#include "audio/files/live_audio_recovery.h"

#include "base/atomic_file.h"
#include "base/uuid_text.h"
#include "platform/aac_file_writer.h"
#include "platform/wav_file_writer.h"
#include "support/sound_files.h"
#include "support/test_sound.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const QUuid recordingA = QUuid::fromString(QStringLiteral("6F9619FF-8B86-D011-B42D-00C04FC964FF"));
const QUuid recordingB = QUuid::fromString(QStringLiteral("1B4E28BA-2FA1-11D2-883F-0016D3CCA427"));
const QString chunk1 = QStringLiteral("0E984725-C51C-4BF4-9960-E1C80E27ABA0");
const QString chunk2 = QStringLiteral("a8098c1a-f86e-11da-bd1a-00112444be1e");
const QString chunk3 = QStringLiteral("F81D4FAE-7DEC-11D0-A765-00A0C91E6BF6");

class LiveAudioRecoveryTest : public ::testing::Test {
protected:
    QTemporaryDir dir;

    // A file modified `second` seconds after 10:00 on a fixed day.
    QString file(const QString& name, int second = 0) const
    {
        const QString path = dir.filePath(name);
        QFile out(path);
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write("chunk");
        out.flush(); // a later write would set the time to now
        EXPECT_TRUE(out.setFileTime(QDateTime(QDate(2025, 3, 14), QTime(10, 0, second), Qt::UTC),
                                    QFileDevice::FileModificationTime));
        return path;
    }
    static QString copyName(const QUuid& recording, const QString& chunk, const QString& extension)
    {
        return uuidText(recording) + QStringLiteral("-chunk-") + chunk + QStringLiteral(".") + extension;
    }
};

TEST_F(LiveAudioRecoveryTest, AFolderThatDoesNotExistHoldsNothing)
{
    EXPECT_TRUE(LiveAudioRecovery::chunks(dir.filePath(QStringLiteral("Recordings"))).isEmpty());
}

// Each recording's chunk copies, oldest first, whatever order they were made in; the chunk
// UUID may be in either case, the extension in any.
TEST_F(LiveAudioRecoveryTest, ChunkCopiesComeBackPerRecordingOldestFirst)
{
    const QString third = file(copyName(recordingA, chunk3, QStringLiteral("m4a")), 29);
    const QString first = file(copyName(recordingA, chunk1, QStringLiteral("wav")), 5);
    const QString second = file(copyName(recordingA, chunk2, QStringLiteral("M4A")), 17);
    const QString other = file(copyName(recordingB, chunk1, QStringLiteral("Wav")), 1);
    // A practice's clip, its name saying where it was spoken.
    const QString clip = file(uuidText(recordingB) + QStringLiteral("-chunk-") + chunk2 + QStringLiteral("-at-61500.wav"), 3);

    const QHash<QUuid, QStringList> found = LiveAudioRecovery::chunks(dir.path());

    EXPECT_EQ(found.size(), 2);
    EXPECT_EQ(found.value(recordingA), (QStringList{first, second, third}));
    EXPECT_EQ(found.value(recordingB), (QStringList{other, clip}));
    EXPECT_EQ(LiveAudioRecovery::spokenAt(clip), 61.5);
    EXPECT_EQ(LiveAudioRecovery::spokenAt(other), std::nullopt);
}

// Everything that is not a chunk copy stays out, and so does a chunk copy that is not a
// regular file.
TEST_F(LiveAudioRecoveryTest, OnlyRegularFilesNamedLikeChunkCopiesCount)
{
    const QString a = uuidText(recordingA);
    const std::vector<QString> names{
        a + QStringLiteral(".m4a"),                                         // a merged or imported recording
        copyName(recordingA, chunk1, QStringLiteral("mp3")),                // another format
        a + QStringLiteral("-chunk-not-a-uuid-at-all-but-long-enough-xxxxxxx.wav"),
        QStringLiteral("x") + copyName(recordingA, chunk1, QStringLiteral("wav")), // text before the recording
        copyName(recordingA, chunk1, QStringLiteral("wav.part")),
        a + QStringLiteral("-Chunk-") + chunk1 + QStringLiteral(".wav"),   // the marker is case-sensitive
        a + QStringLiteral("-chunk-{") + chunk1 + QStringLiteral("}.wav"),
        QStringLiteral("merging-") + chunk1 + QStringLiteral(".m4a"),
        a + QStringLiteral("-chunk-") + chunk1 + QStringLiteral("-at-.wav"), // a place without digits
        a + QStringLiteral("-chunk-") + chunk1 + QStringLiteral("-at--5.wav"),
        a + QStringLiteral("-chunk-") + chunk1 + QStringLiteral("-at-12s.wav"),
        a + QStringLiteral("-chunk-") + chunk1 + QStringLiteral("-12.wav"),
    };
    for (const QString& name : names) {
        file(name);
    }
    ASSERT_TRUE(QDir(dir.path()).mkdir(copyName(recordingA, chunk2, QStringLiteral("wav"))));
    const QString target = file(QStringLiteral("target.wav"));
    ASSERT_TRUE(QFile::link(target, dir.filePath(copyName(recordingA, chunk3, QStringLiteral("wav")))));
    ASSERT_TRUE(QFile::link(dir.filePath(QStringLiteral("nowhere")), dir.filePath(copyName(recordingB, chunk3, QStringLiteral("m4a")))));

    EXPECT_TRUE(LiveAudioRecovery::chunks(dir.path()).isEmpty());
}

// The chunks a recorder was writing when the application ended become chunk copies of their
// recording, as a running session would have stored them: each mended to its last whole frame or
// fragment and kept at its time, so that the copies sort with the others, a clip keeping where it
// was spoken. A file that never took
// any sound goes; anything else is left where it is.
TEST_F(LiveAudioRecoveryTest, ChunksOfAnEndedCaptureBecomeChunkCopiesInTheirPlace)
{
    const QString capture = dir.filePath(QStringLiteral("tmp/instance/capture-") + uuidText(recordingA));
    const QString recordings = dir.filePath(QStringLiteral("Recordings"));
    ASSERT_TRUE(QDir().mkpath(capture));
    ASSERT_TRUE(QDir().mkpath(recordings));
    const auto setTime = [](const QString& path, int second) {
        QFile touched(path);
        ASSERT_TRUE(touched.open(QIODevice::ReadWrite));
        ASSERT_TRUE(touched.setFileTime(QDateTime(QDate(2025, 3, 14), QTime(10, 0, second), Qt::UTC),
                                        QFileDevice::FileModificationTime));
    };
    // What the disk holds of a file still being written, with a torn end.
    const auto cutOff = [&](const QString& written, const QString& copy, const QByteArray& torn) {
        ASSERT_FALSE(writeFileAtomically(copy, *readWholeFile(written) + torn).has_value());
    };

    // The microphone's chunk: 0.75 s of 48 kHz float stereo, a practice's clip whose name says
    // where it was spoken.
    const QString microphone = capture + QStringLiteral("/vlm-1-at-12345.wav");
    {
        auto writer = WavFileWriter::create(dir.filePath(QStringLiteral("mic.wav")), PcmBufferView::SampleFormat::float32, 2, 48000);
        const std::vector<float> tone = test::sine(440, 0.3, 48000, 0.75);
        ASSERT_TRUE(writer->writeFloat(test::planar({tone, tone}, 48000).view()));
        cutOff(writer->path(), microphone, QByteArray(5, '\x7f'));
    }
    setTime(microphone, 40);
    // The computer's sound: fragments of half a second, the last one torn.
    const QString system = capture + QStringLiteral("/vlm-system-2.m4a");
    {
        auto writer = AacFileWriter::create(dir.filePath(QStringLiteral("system.m4a")), AacFileWriter::Settings{48000, 2, 128000, 0.5});
        const std::vector<float> tone = test::sine(660, 0.3, 48000, 2.2);
        ASSERT_TRUE(writer->write(test::planar({tone, tone}, 48000).view()));
        cutOff(writer->path(), system, QByteArray("\0\0\x10\0moof", 8) + QByteArray(100, '\1'));
    }
    setTime(system, 50);
    const QString empty = capture + QStringLiteral("/vlm-3.wav");
    ASSERT_FALSE(writeFileAtomically(empty, {}).has_value());
    const QString unreadable = capture + QStringLiteral("/vlm-mixed-4.wav");
    ASSERT_FALSE(writeFileAtomically(unreadable, QByteArray(300, 'x')).has_value());
    const QString other = capture + QStringLiteral("/notes.txt");
    ASSERT_FALSE(writeFileAtomically(other, "not a chunk").has_value());
    // A copy stored before them.
    const QString stored = file(QStringLiteral("Recordings/") + copyName(recordingA, chunk1, QStringLiteral("wav")), 5);

    EXPECT_EQ(LiveAudioRecovery::adoptCaptureFolder(capture, recordingA, recordings), 2);
    EXPECT_EQ(QDir(capture).entryList(QDir::Files), QStringList{QStringLiteral("notes.txt")});

    const QHash<QUuid, QStringList> found = LiveAudioRecovery::chunks(recordings);
    ASSERT_EQ(found.value(recordingA).size(), 3);
    EXPECT_EQ(found.value(recordingA)[0], stored);
    const QString wav = found.value(recordingA)[1];
    const QString m4a = found.value(recordingA)[2];
    EXPECT_TRUE(wav.endsWith(QStringLiteral(".wav")));
    EXPECT_TRUE(m4a.endsWith(QStringLiteral(".m4a")));
    EXPECT_EQ(QFileInfo(wav).lastModified(), QDateTime(QDate(2025, 3, 14), QTime(10, 0, 40), Qt::UTC));
    // Where the clip was spoken goes with it; a chunk named without it says nothing.
    EXPECT_EQ(LiveAudioRecovery::spokenAt(wav), std::optional(12.345));
    EXPECT_EQ(LiveAudioRecovery::spokenAt(m4a), std::nullopt);

    const auto microphoneSound = aurelin::testing::decodeAudioFile(wav);
    ASSERT_TRUE(microphoneSound);
    EXPECT_EQ(microphoneSound->frames(), 36000u);
    const auto systemSound = aurelin::testing::decodeAudioFile(m4a);
    ASSERT_TRUE(systemSound);
    // Every whole fragment, at least up to 1.5 s, plays; the torn one is gone.
    EXPECT_GE(systemSound->seconds(), 1.5);
    EXPECT_LE(systemSound->seconds(), 2.2);
}

} // namespace
