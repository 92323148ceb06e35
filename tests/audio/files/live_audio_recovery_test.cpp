#include "audio/files/live_audio_recovery.h"

#include "base/uuid_text.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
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

    const QHash<QUuid, QStringList> found = LiveAudioRecovery::chunks(dir.path());

    EXPECT_EQ(found.size(), 2);
    EXPECT_EQ(found.value(recordingA), (QStringList{first, second, third}));
    EXPECT_EQ(found.value(recordingB), QStringList{other});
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

} // namespace
