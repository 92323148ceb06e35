#include "support/child_handle.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <csignal>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

// A kill meant for a child that a test started reaches that child or nobody: never process 0 (the
// test's whole process group: ctest, scripts/test, its servers, the tests beside it) nor another
// process that took the child's number.

namespace {

const char* const scriptVariable = "AURELIN_ENDING_CHILD_SCRIPT";
const char* const seenVariable = "AURELIN_ENDING_CHILD_SEEN";
const char* const endedBeforeItsKill = "the child ended before its kill";

// Run in a child only, in a process group of its own: starts a program that ends at once and
// kills it afterwards, as a test kills a child that crashed or exited early, its end handled by
// Qt or not yet.
TEST(ChildEndingBeforeItsKill, DISABLED_IsKilledAsATestKillsIt)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), qEnvironmentVariable(scriptVariable)});
    ASSERT_TRUE(child.waitForStarted(aurelin::testing::waitTimeoutMs));
    const aurelin::testing::ChildHandle handle(child);
    if (qEnvironmentVariable(seenVariable) == u"1") {
        ASSERT_TRUE(child.waitForFinished(aurelin::testing::waitTimeoutMs));
    } else {
        // Ended, and left for Qt to reap.
        siginfo_t ended{};
        ASSERT_EQ(::waitid(P_PID, id_t(child.processId()), &ended, WEXITED | WNOWAIT), 0);
    }
    EXPECT_TRUE(handle.signal(SIGKILL)) << endedBeforeItsKill;
}

} // namespace

TEST(ChildHandleTest, ARunningChildIsKilled)
{
    QProcess child;
    child.start(QStringLiteral("/bin/sleep"), {QStringLiteral("60")});
    ASSERT_TRUE(child.waitForStarted(aurelin::testing::waitTimeoutMs));
    const aurelin::testing::ChildHandle handle(child);
    EXPECT_TRUE(handle.signal(SIGKILL));
    ASSERT_TRUE(child.waitForFinished(aurelin::testing::waitTimeoutMs));
    EXPECT_EQ(child.exitStatus(), QProcess::CrashExit);
    EXPECT_EQ(child.exitCode(), SIGKILL);
    EXPECT_FALSE(handle.signal(SIGKILL)) << "once it has ended";
}

// A child that exited or crashed before its kill fails the test that kills it, saying so, and
// the kill reaches nothing else. The test runs in a process group of its own, so that a kill that
// reached its group ends that group only.
TEST(ChildHandleTest, AChildThatEndedBeforeItsKillFailsItsTestAndNothingElseIsSignalled)
{
    struct Case {
        const char* name;
        const char* script;
        bool seenByQt;
    };
    const Case cases[] = {
        {"exited, its end seen by Qt", "exit 3", true},
        {"crashed, its end seen by Qt", "kill -SEGV $$", true},
        {"exited, its end not yet seen by Qt", "exit 3", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QString::fromLatin1(scriptVariable), QString::fromLatin1(c.script));
        environment.insert(QString::fromLatin1(seenVariable), c.seenByQt ? QStringLiteral("1") : QStringLiteral("0"));
        QProcess test;
        test.setProcessEnvironment(environment);
        test.setChildProcessModifier([] { ::setsid(); });
        test.start(QCoreApplication::applicationFilePath(),
                   {QStringLiteral("--gtest_filter=ChildEndingBeforeItsKill.DISABLED_IsKilledAsATestKillsIt"),
                    QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(test.waitForFinished(aurelin::testing::waitTimeoutMs));
        const QByteArray said = test.readAllStandardOutput() + test.readAllStandardError();
        EXPECT_EQ(test.exitStatus(), QProcess::NormalExit)
            << "the test was ended by signal " << test.exitCode() << ": the kill reached its process group\n"
            << said.toStdString();
        EXPECT_EQ(test.exitCode(), 1);
        EXPECT_TRUE(said.contains(endedBeforeItsKill)) << said.toStdString();
    }
}
