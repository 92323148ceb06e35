#include "base/atomic_file.h"
#include "support/file_size_limit.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// A write that the file system cuts short, at its first byte or midway (as on a full disk),
// fails and leaves the earlier file whole.
TEST(AtomicFileTest, AWriteCutShortFailsAndKeepsTheEarlierFile)
{
    for (const rlim_t limit : {rlim_t(0), rlim_t(100)}) {
        SCOPED_TRACE(limit);
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("index.json"));
        ASSERT_EQ(writeFileAtomically(path, "earlier"), std::nullopt);

        std::optional<QString> failure;
        {
            const aurelin::testing::FileSizeLimit cut(limit);
            failure = writeFileAtomically(path, QByteArray(4000, 'x'));
        }

        EXPECT_TRUE(failure.has_value());
        EXPECT_EQ(readWholeFile(path), QByteArray("earlier"));
        EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList{QStringLiteral("index.json")});
    }
}

} // namespace
