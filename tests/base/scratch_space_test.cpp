#include "base/scratch_space.h"
#include "base/support_paths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <csignal>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace aurelin;

namespace {

mode_t modeOf(const QString& path)
{
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
}

// Another process that holds path (as another instance holds its scratch folder) until killed.
class OtherHolder {
public:
    explicit OtherHolder(const QString& path)
    {
        const QByteArray native = QFile::encodeName(path);
        int ends[2];
        if (::pipe(ends) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls between fork and exit.
            ::close(ends[0]);
            const int fd = ::open(native.constData(), O_RDWR | O_CREAT, 0600);
            const char held = fd >= 0 && ::flock(fd, LOCK_EX) == 0 ? 1 : 0;
            (void)!::write(ends[1], &held, 1);
            ::pause();
            ::_exit(0);
        }
        ::close(ends[1]);
        char held = 0;
        holding_ = pid_ > 0 && ::read(ends[0], &held, 1) == 1 && held == 1;
        ::close(ends[0]);
    }
    ~OtherHolder() { end(); }
    OtherHolder(const OtherHolder&) = delete;
    OtherHolder& operator=(const OtherHolder&) = delete;

    [[nodiscard]] bool holding() const { return holding_; }
    // The process ends as a crash would end it: the system lets go of its lock.
    void end()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
            pid_ = -1;
        }
    }

private:
    pid_t pid_ = -1;
    bool holding_ = false;
};

TEST(FileHoldTest, AHoldLastsAsLongAsItsHolderInThisProcessOrAnother)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral(".held"));
    EXPECT_FALSE(FileHold::isHeld(path)); // never made

    {
        const auto hold = FileHold::take(path);
        ASSERT_TRUE(hold);
        EXPECT_EQ(modeOf(path), mode_t(0600));
        EXPECT_TRUE(FileHold::isHeld(path));
        EXPECT_FALSE(FileHold::take(path)); // one holder at a time
    }
    EXPECT_FALSE(FileHold::isHeld(path));

    OtherHolder other(path);
    ASSERT_TRUE(other.holding());
    EXPECT_TRUE(FileHold::isHeld(path));
    EXPECT_FALSE(FileHold::take(path));
    other.end();
    EXPECT_FALSE(FileHold::isHeld(path));
    EXPECT_TRUE(FileHold::take(path));
}

TEST(ScratchSpaceTest, AnInstanceWorksInAnOwnerOnlyFolderOfItsOwnThatGoesWithItWhenEmpty)
{
    const mode_t savedMask = ::umask(022);
    QTemporaryDir dir;
    const QString support = dir.filePath(QStringLiteral("Velmora"));
    QString first;
    QString capture;
    {
        ScratchSpace scratch(support);
        EXPECT_FALSE(QFileInfo::exists(ScratchSpace::root(support))); // nothing before the first use
        first = scratch.folder();
        ASSERT_FALSE(first.isEmpty());
        EXPECT_EQ(QFileInfo(first).absolutePath(), support + QStringLiteral("/tmp"));
        EXPECT_EQ(scratch.folder(), first);
        EXPECT_EQ(modeOf(support + QStringLiteral("/tmp")), mode_t(0700));
        EXPECT_EQ(modeOf(first), mode_t(0700));
        EXPECT_TRUE(FileHold::isHeld(first + QStringLiteral("/.held")));

        capture = scratch.subfolder(QStringLiteral("capture-A"));
        EXPECT_EQ(capture, first + QStringLiteral("/capture-A"));
        EXPECT_EQ(modeOf(capture), mode_t(0700));
        ScratchSpace other(support);
        EXPECT_NE(other.folder(), first);
    }
    ::umask(savedMask);
    // Empty folders only: all of it goes.
    EXPECT_FALSE(QFileInfo::exists(first));

    // A chunk a recording left keeps its folder, which no one holds any more.
    {
        ScratchSpace scratch(support);
        const QString kept = scratch.subfolder(QStringLiteral("capture-B"));
        QFile chunk(kept + QStringLiteral("/vlm-1.wav"));
        ASSERT_TRUE(chunk.open(QIODevice::WriteOnly));
        first = scratch.folder();
    }
    EXPECT_TRUE(QFileInfo::exists(first + QStringLiteral("/capture-B/vlm-1.wav")));
    EXPECT_EQ(ScratchSpace::leftovers(support), QStringList{first});
}

// What ended instances left is told from what running ones hold, in this process or another.
TEST(ScratchSpaceTest, LeftoversAreWhatNoRunningInstanceHolds)
{
    QTemporaryDir dir;
    const QString support = dir.path();
    EXPECT_TRUE(ScratchSpace::leftovers(support).isEmpty()); // no scratch space yet

    ScratchSpace running(support);
    const QString own = running.folder();
    const QString root = ScratchSpace::root(support);
    const QString stale = root + QStringLiteral("/stale");
    const QString unheld = root + QStringLiteral("/never-held");
    const QString otherInstance = root + QStringLiteral("/other");
    const QString loose = root + QStringLiteral("/replay-preview-1.wav");
    for (const QString& folder : {stale, unheld, otherInstance}) {
        ASSERT_TRUE(QDir().mkpath(folder));
    }
    { (void)FileHold::take(stale + QStringLiteral("/.held")); } // held once, by an instance now gone
    QFile file(loose);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    OtherHolder other(otherInstance + QStringLiteral("/.held"));
    ASSERT_TRUE(other.holding());

    QStringList expected{stale, unheld, loose};
    expected.sort();
    QStringList found = ScratchSpace::leftovers(support);
    found.sort();
    EXPECT_EQ(found, expected);

    other.end();
    EXPECT_TRUE(ScratchSpace::leftovers(support).contains(otherInstance));
    EXPECT_FALSE(ScratchSpace::leftovers(support).contains(own));
}

TEST(OwnerOnlyFolderTest, AFolderOpenToOthersIsClosedToThem)
{
    QTemporaryDir dir;
    const QString folder = dir.filePath(QStringLiteral("Velmora"));
    EXPECT_FALSE(restrictToOwner(folder)); // missing: nothing made
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_EQ(::chmod(QFile::encodeName(folder).constData(), 0755), 0);
    EXPECT_TRUE(restrictToOwner(folder));
    EXPECT_EQ(modeOf(folder), mode_t(0700));
    EXPECT_TRUE(restrictToOwner(folder));
    EXPECT_EQ(modeOf(folder), mode_t(0700));

    // A link is not followed.
    const QString link = dir.filePath(QStringLiteral("link"));
    QTemporaryDir target;
    ASSERT_EQ(::chmod(QFile::encodeName(target.path()).constData(), 0755), 0);
    ASSERT_TRUE(QFile::link(target.path(), link));
    EXPECT_FALSE(restrictToOwner(link));
    EXPECT_EQ(modeOf(target.path()), mode_t(0755));
}

} // namespace
