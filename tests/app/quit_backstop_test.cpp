#include "app/quit_backstop.h"

#include "base/clock.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <chrono>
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

// Whether the process has begun to end: the kernel marks its main thread exiting (PF_EXITING in
// the flags of its stat line) as soon as the process's end is asked, before it takes the
// process's memory apart, which a busy machine draws out for an instrumented program. A process
// already gone counts too.
bool beganToEnd(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    // After the name: the state (field 3) ... the flags (field 9).
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr quint64 exiting = 0x4;
    return fields.size() > 6 && (fields.at(6).toULongLong() & exiting) != 0;
}

// A process whose end is held up for good, as by a worker joined while the disk holds its
// flush: only the backstop can end it. It says the moment its backstop is set for.
TEST(QuitBackstopChild, DISABLED_EndsWhileItsTeardownIsHeldUp)
{
    setQuitBackstopLog(QString::fromLocal8Bit(std::getenv(logVariable)));
    const double at = systemMonotonicNow() + 0.2;
    std::printf("backstop at %.6f\n", at);
    std::fflush(stdout);
    armQuitBackstop(at);
    std::promise<void> never;
    std::thread held([&never] { never.get_future().wait(); });
    held.join();
}

// The end held up past the limit, with a debug log the disk writes and with one whose open
// never returns (a FIFO nobody reads, as a hung file system holds an open): the process's end
// begins at its moment either way, seen on the steady clock against it and a second, the
// process is gone after it, and the line reaches the log that can take it.
TEST(QuitBackstopTest, AnEndHeldUpPastTheLimitEndsAtItWhateverTheLogsDiskDoes)
{
    for (const bool hangingLog : {false, true}) {
        SCOPED_TRACE(hangingLog ? "a log whose open hangs" : "a log on a disk that writes");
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
        child.setProcessEnvironment(env);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=QuitBackstopChild.DISABLED_EndsWhileItsTeardownIsHeldUp"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted(30000));
        std::optional<double> endBegan;
        QElapsedTimer waited;
        waited.start();
        while (!endBegan && waited.elapsed() < 60000) {
            if (beganToEnd(child.processId())) {
                endBegan = systemMonotonicNow();
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
        }
        const bool ended = endBegan && child.waitForFinished(60000);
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
        EXPECT_LE(*endBegan, at + 1.0) << "s after its moment: " << *endBegan - at;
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
