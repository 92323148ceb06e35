#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdio>

#include <gtest/gtest.h>

namespace {

const char* const startedMarker = "child started";

// Run in a child only: says it has started, then waits to be killed.
TEST(KilledTestChild, DISABLED_WaitsUntilKilled)
{
    std::printf("%s\n", startedMarker);
    std::fflush(stdout);
    (void)aurelin::testing::waitUntil([] { return false; }, 120000);
}

} // namespace

// A test program that a test starts and kills, as the recorder's kill test does, leaves nothing
// in the temporary folder: its sanitizer reports go to the folder of the test that started it,
// not to one of its own that the kill would leave behind.
TEST(ChildSanitizerReportsTest, AKilledChildTestProgramLeavesNoFolderBehind)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TMPDIR"), temp.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=KilledTestChild.DISABLED_WaitsUntilKilled"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    QByteArray said;
    ASSERT_TRUE(aurelin::testing::waitUntil([&] {
        said += child.readAllStandardOutput();
        return said.contains(startedMarker) || child.state() == QProcess::NotRunning;
    }));
    ASSERT_TRUE(said.contains(startedMarker)) << said.toStdString() << child.readAllStandardError().toStdString();
    child.kill();
    ASSERT_TRUE(child.waitForFinished(aurelin::testing::waitTimeoutMs));
    const QStringList left = QDir(temp.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_TRUE(left.isEmpty()) << left.join(u' ').toStdString();
}
