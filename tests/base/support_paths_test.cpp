/*
 * Exercises path resolution, owner-only folders and whole-file writes on real temporary
 * directories, so the checks read back what the file system holds. Each test builds its own
 * directory. Folder modes are compared under a fixed umask, because the umask decides what a plain
 * mkdir leaves behind.
 */
#include "base/atomic_file.h"
#include "base/support_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace aurelin;

namespace {

TEST(SupportPathsTest, ResolvesOnlyInsideTheRoot)
{
    QTemporaryDir dir;
    const QString root = dir.path();
    EXPECT_EQ(resolveInside(root, QStringLiteral("Recordings/a.m4a")), root + QStringLiteral("/Recordings/a.m4a"));
    EXPECT_EQ(resolveInside(root, root + QStringLiteral("/transcripts/x.jsonl")), root + QStringLiteral("/transcripts/x.jsonl"));
    EXPECT_EQ(resolveInside(root, QStringLiteral("../escape")), std::nullopt);
    // Goes one level in and two out, so it lands beside the root even though it starts with a
    // valid subfolder.
    EXPECT_EQ(resolveInside(root, QStringLiteral("Recordings/../../escape")), std::nullopt);
    EXPECT_EQ(resolveInside(root, QStringLiteral("/etc/passwd")), std::nullopt);
    // The root's text is a prefix of this path, as /tmp/a is of /tmp/a-sibling/file, so a match
    // must end at a path separator.
    EXPECT_EQ(resolveInside(root, root + QStringLiteral("-sibling/file")), std::nullopt);
    EXPECT_EQ(resolveInside(root, QString()), std::nullopt);

    // A link inside the folder that points out of it is refused.
    QTemporaryDir outside;
    ASSERT_TRUE(QFile::link(outside.path(), root + QStringLiteral("/link")));
    EXPECT_EQ(resolveInside(root, QStringLiteral("link")), std::nullopt);
}

TEST(SupportPathsTest, PrivateTempFolderIsOwnerOnly)
{
    QTemporaryDir runtime;
    // Set before the call, because the expected folder lies directly below this directory.
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    const QString folder = privateTempFolder();
    EXPECT_EQ(folder, runtime.path() + QStringLiteral("/Velmora"));
    const auto permissions = QFileInfo(folder).permissions();
    EXPECT_TRUE(permissions.testFlag(QFile::WriteOwner));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadGroup));
    EXPECT_FALSE(permissions.testFlag(QFile::ReadOther));
}

mode_t folderMode(const QString& path)
{
    struct stat info {};
    // The mask drops the file type bits and keeps the permission bits. A failed stat gives 0,
    // which matches neither 0700 nor 0755, so a missing folder fails the comparison.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

TEST(SupportPathsTest, OwnerOnlyFolderIsClosedFromItsCreationAndExistingFoldersKeepTheirMode)
{
    // The umask belongs to the whole process, so it is fixed here and put back at the end. With
    // 022 a default mkdir gives 0777 & ~022 = 0755.
    const mode_t savedMask = ::umask(022);
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("data/Velmora"));
    EXPECT_TRUE(ensureOwnerOnlyFolder(folder));
    EXPECT_EQ(folderMode(folder), mode_t(0700));
    EXPECT_EQ(folderMode(dir.filePath(QStringLiteral("data"))), mode_t(0755)); // parents: default modes

    const QString open = dir.filePath(QStringLiteral("open"));
    ASSERT_TRUE(QDir().mkdir(open));
    EXPECT_TRUE(ensureOwnerOnlyFolder(open));
    EXPECT_EQ(folderMode(open), mode_t(0755));

    // A plain file in the way: no folder.
    QFile plain(dir.filePath(QStringLiteral("plain")));
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.close();
    EXPECT_FALSE(ensureOwnerOnlyFolder(plain.fileName()));
    EXPECT_FALSE(ensureOwnerOnlyFolder(plain.fileName() + QStringLiteral("/below")));
    ::umask(savedMask);
}

TEST(AtomicFileTest, WritesWholeFilesWithPermissionsFromTheStart)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("nested/openai.key"));
    // A false result means the write succeeded, as the read on the next line confirms.
    EXPECT_FALSE(writeFileAtomically(path, "secret", QFile::ReadOwner | QFile::WriteOwner));
    EXPECT_EQ(readWholeFile(path), QByteArray("secret"));
    EXPECT_FALSE(QFileInfo(path).permissions().testFlag(QFile::ReadOther));
    EXPECT_FALSE(writeFileAtomically(path, "replaced"));
    EXPECT_EQ(readWholeFile(path), QByteArray("replaced"));
    // A single entry after two writes shows that no temporary file stays beside the target.
    EXPECT_EQ(QDir(dir.filePath(QStringLiteral("nested"))).entryList(QDir::Files).size(), 1);
    EXPECT_EQ(readWholeFile(dir.filePath(QStringLiteral("missing"))), std::nullopt);
}

} // namespace
