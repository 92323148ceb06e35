#include "app/quit_backstop.h"

#include "base/clock.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <cstdlib>
#include <future>
#include <thread>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const char* const logVariable = "AURELIN_TEST_BACKSTOP_LOG";

// A process whose end is held up for good, as by a worker joined while the disk holds its
// flush: only the backstop can end it.
TEST(QuitBackstopChild, DISABLED_EndsWhileItsTeardownIsHeldUp)
{
    setQuitBackstopLog(QString::fromLocal8Bit(std::getenv(logVariable)));
    armQuitBackstop(systemMonotonicNow() + 0.2);
    std::promise<void> never;
    std::thread held([&never] { never.get_future().wait(); });
    held.join();
}

TEST(QuitBackstopTest, AnEndHeldUpPastTheLimitEndsAtItWithTheLogsLine)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString log = folder.filePath(QStringLiteral("session.log"));
    QFile existing(log);
    ASSERT_TRUE(existing.open(QIODevice::WriteOnly));
    existing.write("10:00:00 [info] app 启动\n");
    existing.close();

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QString::fromLatin1(logVariable), log);
    child.setProcessEnvironment(env);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=QuitBackstopChild.DISABLED_EndsWhileItsTeardownIsHeldUp"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted(30000));
    const bool ended = child.waitForFinished(60000);
    if (!ended) {
        child.kill();
        child.waitForFinished(30000);
    }
    ASSERT_TRUE(ended) << "the held-up end was still running a minute later";
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);

    ASSERT_TRUE(existing.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(existing.readAll());
    EXPECT_TRUE(text.startsWith(QStringLiteral("10:00:00 [info] app 启动\n"))) << "the log's earlier lines stay";
    EXPECT_TRUE(text.contains(QStringLiteral("(quit_ended_at_limit)"))) << text.toStdString();
}

} // namespace
