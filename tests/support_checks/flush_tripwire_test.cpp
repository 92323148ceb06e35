/*
 * Runs its own test program again as a child with the preload library in LD_PRELOAD and judges how
 * the child ends. runChild picks one disabled test by filter and passes the file's path in an
 * environment variable; that test calls fdatasync on the file. The parent then checks the exit
 * code, and for the main-thread flush also that the merged output names the call and the path.
 */
#include "support/flush_tripwire.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <fcntl.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace aurelin::testing;

namespace {

const char* const fileVariable = "AURELIN_TEST_TRIPWIRE_FILE";

void flushTheFile()
{
    const int fd = ::open(qgetenv(fileVariable).constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(::fdatasync(fd), 0);
    ::close(fd);
}

// Run in a child with the preload library: each flushes the file once.
TEST(FlushTripwireChild, DISABLED_OnTheMainThread)
{
    flushTheFile();
}

TEST(FlushTripwireChild, DISABLED_OnAnotherThreadOrMeant)
{
    // The thread is joined before meant exists, so this flush has to pass on its thread alone; the
    // next one passes under meant, which lives to the end of the test.
    std::thread([] { flushTheFile(); }).join();
    const MainThreadFlushesMeant meant;
    flushTheFile();
}

struct Child {
    int exitCode = -1;
    QString output;
};

Child runChild(const char* test, const QString& file)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::MergedChannels);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), flushFaultsLibrary());
    env.insert(QString::fromLatin1(fileVariable), file);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=FlushTripwireChild.") + QLatin1String(test),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    // False also covers a child that failed to start. The second wait collects the killed child
    // before QProcess is destroyed, and the caller gets -1 with no output.
    if (!child.waitForFinished(60000)) {
        child.kill();
        child.waitForFinished(30000);
        return {};
    }
    // An exit code means something only after a normal exit, so a crash becomes -1, which matches
    // neither the 1 nor the 0 expected below.
    return {child.exitStatus() == QProcess::NormalExit ? child.exitCode() : -1, QString::fromLocal8Bit(child.readAll())};
}

} // namespace

// A flush on the main thread fails the test that made it, naming the call and the file; one on
// another thread, or one the main thread said it meant, does not.
TEST(FlushTripwireTest, AFlushOnTheMainThreadFailsItsTestNamingTheCallAndTheFile)
{
    ASSERT_FALSE(flushTripwireLoaded()) << "this program runs without the preload library";
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString file = folder.filePath(QStringLiteral("flushed"));

    const Child onMain = runChild("DISABLED_OnTheMainThread", file);
    EXPECT_EQ(onMain.exitCode, 1) << onMain.output.toStdString();
    EXPECT_TRUE(onMain.output.contains(QStringLiteral("fdatasync(") + file + QLatin1Char(')'))) << onMain.output.toStdString();

    const Child elsewhere = runChild("DISABLED_OnAnotherThreadOrMeant", file);
    EXPECT_EQ(elsewhere.exitCode, 0) << elsewhere.output.toStdString();
}
