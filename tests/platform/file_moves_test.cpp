/*
 * Moves and copies files in real temporary folders and reads the results back from disk. A failed
 * call has to arrive as a FileMoveError, whose error number and texts are then checked. The move
 * test works on the same files throughout: the refused move must leave both in place, and the file
 * produced by the second move is then offered to another file system.
 */
#include "platform/file_moves.h"

#include "base/atomic_file.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <sys/stat.h>

using namespace aurelin;

namespace {

// Gives 0 when stat fails, so a missing file cannot pass for one with mode 0600.
mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// A move is a rename and nothing else: never a copy to another file system (which would hold up
// its caller for as long as the file is big), never over a file that is there.
TEST(FileMovesTest, AMoveIsARenameOrFails)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("chunk.wav"));
    const QString to = dir.filePath(QStringLiteral("stored.wav"));
    ASSERT_FALSE(writeFileAtomically(from, "sound").has_value());
    ASSERT_FALSE(writeFileAtomically(to, "kept").has_value());
    try {
        FileMoves::moveToNew(from, to);
        ADD_FAILURE() << "moved over a file";
    } catch (const FileMoveError& error) {
        EXPECT_EQ(error.errorNumber(), EEXIST);
        EXPECT_FALSE(error.isCrossDevice());
    }
    EXPECT_EQ(readWholeFile(to), QByteArray("kept"));
    ASSERT_TRUE(QFile::remove(to));
    FileMoves::moveToNew(from, to);
    EXPECT_EQ(readWholeFile(to), QByteArray("sound"));
    EXPECT_FALSE(QFile::exists(from));

    // /dev/shm is normally a file system in memory, so a rename into it from the disk fails with
    // EXDEV. The device numbers are compared first because the other temporary folder may lie on
    // the same one.
    QTemporaryDir memory(QStringLiteral("/dev/shm/aurelin-moves-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    struct stat shm {};
    struct stat disk {};
    ASSERT_EQ(::stat(QFile::encodeName(memory.path()).constData(), &shm), 0);
    ASSERT_EQ(::stat(QFile::encodeName(dir.path()).constData(), &disk), 0);
    if (shm.st_dev == disk.st_dev) {
        GTEST_SKIP() << "no second file system here";
    }
    const QString elsewhere = memory.filePath(QStringLiteral("chunk.wav"));
    try {
        FileMoves::moveToNew(to, elsewhere);
        ADD_FAILURE() << "moved to another file system";
    } catch (const FileMoveError& error) {
        EXPECT_TRUE(error.isCrossDevice());
    }
    EXPECT_TRUE(QFile::exists(to));
    EXPECT_FALSE(QFile::exists(elsewhere));
}

// A copy is the owner's alone, byte for byte, never over a file; a failed one leaves nothing.
TEST(FileMovesTest, ACopyIsOwnerOnlyAndWholeOrNothing)
{
    QTemporaryDir dir;
    const QString from = dir.filePath(QStringLiteral("recording.m4a"));
    // The 17 bytes beyond 3 MiB leave a short last block, so a copy that drops it is noticed. The
    // period of 251 does not divide a block size that is a power of two, so swapped or repeated
    // blocks show too.
    QByteArray bytes(3 * 1024 * 1024 + 17, Qt::Uninitialized);
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        bytes[i] = char(i % 251);
    }
    ASSERT_FALSE(writeFileAtomically(from, bytes).has_value());
    // The source is readable by everyone, so the 0600 of the copy cannot have been taken over from
    // it.
    ASSERT_EQ(::chmod(QFile::encodeName(from).constData(), 0644), 0);
    const QString to = dir.filePath(QStringLiteral(".recording.m4a.part"));
    FileMoves::copyToNew(from, to);
    EXPECT_EQ(readWholeFile(to), bytes);
    EXPECT_EQ(modeOf(to), mode_t(0600));
    EXPECT_THROW(FileMoves::copyToNew(from, to), FileMoveError);

    const QString missing = dir.filePath(QStringLiteral("missing.m4a"));
    const QString target = dir.filePath(QStringLiteral("copy.m4a"));
    try {
        FileMoves::copyToNew(missing, target);
        ADD_FAILURE() << "copied a missing file";
    } catch (const FileMoveError& error) {
        EXPECT_EQ(error.errorNumber(), ENOENT);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("未能复制文件“missing.m4a”，因为文件已不存在。"));
        EXPECT_TRUE(error.systemDetail().contains(missing)) << error.systemDetail().toStdString();
    }
    EXPECT_FALSE(QFile::exists(target));
}

} // namespace
