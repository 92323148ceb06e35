#include "support/sanitizer_reports.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <climits>

#include <gtest/gtest.h>

// A report of either sanitizer in a program that a test starts fails that test, whatever the test
// reads of the program: its status and its standard error may go unread.

namespace {

const char* const faultVariable = "AURELIN_SANITIZER_FAULT";

void startThisProgram(QProcess& process, const char* test)
{
    process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--gtest_filter=") + QLatin1String(test),
                                                            QStringLiteral("--gtest_also_run_disabled_tests")});
}

// Run in a grandchild only: the fault it is told, which a sanitizer reports.
TEST(SanitizerFaultChild, DISABLED_MakesItsFault)
{
#if defined(__SANITIZE_ADDRESS__)
    const QByteArray fault = qgetenv(faultVariable);
    volatile int index = 11;
    if (fault == "readPastABlock") {
        char* block = new char[4];
        volatile char read = block[index];
        (void)read;
        delete[] block;
    } else if (fault == "castOutOfRange") {
        volatile double tooLarge = 1e300;
        volatile int cast = int(tooLarge);
        (void)cast;
    } else if (fault == "signedOverflow") {
        volatile int largest = INT_MAX;
        volatile int sum = largest + index;
        (void)sum;
    } else if (fault == "readAFreedBlock") {
        char* volatile block = new char[4];
        delete[] block;
        volatile char read = block[index % 4];
        (void)read;
    }
#endif
}

// Run in a child only, as a test program on its own: starts a program that makes a report and
// reads nothing of it, neither its output nor how it ended.
TEST(SanitizerReportStarter, DISABLED_StartsAFaultyProgramAndReadsNothingOfIt)
{
    QProcess faulty;
    faulty.setStandardOutputFile(QProcess::nullDevice());
    faulty.setStandardErrorFile(QProcess::nullDevice());
    startThisProgram(faulty, "SanitizerFaultChild.DISABLED_MakesItsFault");
    ASSERT_TRUE(faulty.waitForFinished(aurelin::testing::waitTimeoutMs));
}

} // namespace

TEST(ChildSanitizerReportsTest, EachSanitizersReportInAProgramATestStartedFailsThatTest)
{
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "a build without the sanitizers makes no reports";
#endif
    struct Case {
        const char* fault;
        const char* report;
    };
    const Case cases[] = {
        // UndefinedBehaviorSanitizer's object size check, before AddressSanitizer sees the read.
        {"readPastABlock", "runtime error: load of address"},
        {"castOutOfRange", "runtime error: 1e+300 is outside the range of representable values of type 'int'"},
        {"signedOverflow", "runtime error: signed integer overflow"},
        {"readAFreedBlock", "AddressSanitizer: heap-use-after-free"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.fault);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        // A report folder and a listener of its own, as under ctest.
        environment.remove(QString::fromLatin1(aurelin::testing::childReportFolderVariable));
        environment.insert(QString::fromLatin1(faultVariable), QString::fromLatin1(c.fault));
        QProcess test;
        test.setProcessEnvironment(environment);
        startThisProgram(test, "SanitizerReportStarter.DISABLED_StartsAFaultyProgramAndReadsNothingOfIt");
        ASSERT_TRUE(test.waitForFinished(2 * aurelin::testing::waitTimeoutMs));
        const QByteArray said = test.readAllStandardOutput() + test.readAllStandardError();
        ASSERT_EQ(test.exitStatus(), QProcess::NormalExit) << said.toStdString();
        EXPECT_EQ(test.exitCode(), 1) << "the report failed nothing";
        EXPECT_TRUE(said.contains("a program this test started made a sanitizer report"));
        EXPECT_TRUE(said.contains(c.report)) << said.toStdString();
    }
}
