#include "app/quit_backstop.h"

#include "base/clock.h"
#include "process_end.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>
#include <future>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <thread>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const char* const logVariable = "AURELIN_TEST_BACKSTOP_LOG";

// A process whose end is held up for good, as by a worker joined while the disk holds its
// flush: only the backstop can end it. It says the moment its backstop is set for, and names it
// to a late-wake library the test may have preloaded (support/late_wake_preload.cpp).
TEST(QuitBackstopChild, DISABLED_EndsWhileItsTeardownIsHeldUp)
{
    setQuitBackstopLog(QString::fromLocal8Bit(std::getenv(logVariable)));
    const double at = systemMonotonicNow() + 0.2;
    char named[32];
    std::snprintf(named, sizeof named, "%.17g", at);
    qputenv("AURELIN_LATE_WAKE_AT", named);
    std::printf("backstop at %.9f\n", at);
    std::fflush(stdout);
    armQuitBackstop(at);
    std::promise<void> never;
    std::thread held([&never] { never.get_future().wait(); });
    held.join();
}

// The end held up past the limit, with a debug log the disk writes and with one whose open
// never returns (a FIFO nobody reads, as a hung file system holds an open), the thread that writes
// the line woken at its moment or a second late (held in its sleep, as a loaded machine holds a
// thread): the process's end begins by a second after the line's write began (at the moment, or a
// second past it), seen on the steady clock, and the process is gone after it. The line reaches
// the log that can take it, however late its write began; a log that holds the write up loses it,
// and the end comes a fifth of a second after that write began, never before.
TEST(QuitBackstopTest, AnEndHeldUpPastTheLimitEndsAtItWhateverTheLogsDiskDoes)
{
    struct Case {
        bool hangingLog;
        double writerLate; // seconds the line's writer wakes after its moment
    };
    const Case cases[] = {{false, 0}, {true, 0}, {false, 1.0}, {true, 1.0}};
    for (const Case& c : cases) {
        const bool hangingLog = c.hangingLog;
        SCOPED_TRACE(std::string(hangingLog ? "a log whose open hangs" : "a log on a disk that writes")
                     + (c.writerLate > 0 ? ", its writer woken a second late" : ""));
        QTemporaryDir folder;
        ASSERT_TRUE(folder.isValid());
        const QString log = folder.filePath(QStringLiteral("session.log"));
        QFile existing(log);
        if (hangingLog) {
            ASSERT_EQ(::mkfifo(QFile::encodeName(log).constData(), 0600), 0);
        } else {
            ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
            existing.write("10:00:00 [info] app 启动\n");
            existing.close();
        }

        QProcess child;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QString::fromLatin1(logVariable), log);
        if (c.writerLate > 0) {
            env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::lateWakeLibrary());
            env.insert(QStringLiteral("AURELIN_LATE_WAKE_SECONDS"), QString::number(c.writerLate));
        }
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=QuitBackstopChild.DISABLED_EndsWhileItsTeardownIsHeldUp"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted(30000));
        const qint64 pid = child.processId();
        std::optional<double> endBegan;
        if (aurelin::testing::waitUntil(
                [&] { return child.state() == QProcess::NotRunning || aurelin::testing::beganToEnd(pid); }, 60000)) {
            endBegan = systemMonotonicNow();
        }
        const bool ended = endBegan && (child.state() == QProcess::NotRunning || child.waitForFinished(60000));
        if (!ended) {
            child.kill();
            child.waitForFinished(30000);
        }
        ASSERT_TRUE(ended) << "the held-up end was still running a minute later";
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
        const QString said = QString::fromLocal8Bit(child.readAllStandardOutput());
        const QRegularExpressionMatch armed = QRegularExpression(QStringLiteral("backstop at ([0-9.]+)")).match(said);
        ASSERT_TRUE(armed.hasMatch()) << said.toStdString();
        const double at = armed.captured(1).toDouble();
        // When the line's write began, at the earliest: the writer is not woken before.
        const double writeBegan = at + c.writerLate;
        EXPECT_LE(*endBegan, writeBegan + 1.0) << "s after its moment: " << *endBegan - at;
        if (c.writerLate > 0) {
            // Seen, so at its real beginning or after it.
            EXPECT_GE(*endBegan, writeBegan + (hangingLog ? 0.2 : 0.0))
                << "s after its moment: " << *endBegan - at << "; the writer woke " << c.writerLate << " s late";
        }
        std::fprintf(stderr, "began to end %.3f s after its moment\n", *endBegan - at);

        if (!hangingLog) {
            ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
            const QString text = QString::fromUtf8(existing.readAll());
            EXPECT_TRUE(text.startsWith(QStringLiteral("10:00:00 [info] app 启动\n"))) << "the log's earlier lines stay";
            EXPECT_TRUE(text.contains(QStringLiteral("(quit_ended_at_limit)"))) << text.toStdString();
        }
    }
}

} // namespace
