// A session-bus launch still running when the process ends, at the ends that run none of the
// window's code: the process's exit, a quit signal that comes before anything listens, the
// update's backstop.
#include "app/quit_signals.h"
#include "app_process.h"
#include "bus_launch_stand.h"
#include "platform/session_bus_address.h"
#include "support/child_handle.h"
#include "support/wait.h"
#include "update/update_exit.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTemporaryDir>

#include <csignal>
#include <cstdio>
#include <future>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

const char* const endVariable = "AURELIN_TEST_LAUNCH_END";

// A process that settles its session bus as main does, gives up a launch that takes its time
// (saying what it settled on), and then ends as the test names: "exit" returns (the process
// exits), "signal" waits for a quit signal that nobody listens to, "update" arms the update's
// backstop and waits for good.
TEST(BusLaunchEndChild, DISABLED_EndsWhileItsLaunchRuns)
{
    takeQuitSignals();
    const std::optional<QString> why = sessionBus::settleAddress();
    std::printf("settled: %s\n", why ? why->toUtf8().constData() : "a bus");
    std::fflush(stdout);
    const QByteArray end = qgetenv(endVariable);
    if (end == "exit") {
        return;
    }
    if (end == "update") {
        ProcessUpdateExit().startBackstop();
    }
    std::promise<void> never;
    never.get_future().wait();
}

// No session bus, and a display so slow that dbus-launch is still saving the bus it started (a
// dbus-daemon that left the launch's process group) when the process ends: by its exit, by a
// SIGTERM that comes before anything listens (it ends the process outright), or at the update's
// backstop (after its real time). The launch outlives the process, finishes once the display lets
// it, and hands its bus to the display; nothing else of it is left running.
TEST(BusLaunchEndTest, ALaunchRunningAtAnEndFinishesByItselfAndHandsItsBusOver)
{
    struct Case {
        const char* end;
        const char* named;
        bool bySignal;
    };
    const Case cases[] = {
        {"the process's exit", "exit", false},
        {"a quit signal before anything listens", "signal", true},
        {"the update's backstop", "update", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        Stand stand;
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime.path());
        env.insert(QStringLiteral("AURELIN_TEST_STAND"), stand.path());
        env.insert(QLatin1String(endVariable), QLatin1String(c.named));
        ASSERT_TRUE(launchSessionBusWithStandIn(env, stand.path(), slowDisplayStandIn));

        QProcess child;
        child.setProcessEnvironment(env);
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // As the application's main does before its first thread: every thread of the child
        // leaves the quit signals to the one that takes them.
        child.setChildProcessModifier([] {
            sigset_t quit;
            sigemptyset(&quit);
            sigaddset(&quit, SIGTERM);
            sigaddset(&quit, SIGINT);
            ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
        });
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=BusLaunchEndChild.DISABLED_EndsWhileItsLaunchRuns"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForStarted(30000));
        const ChildHandle handle(child);
        QByteArray said;
        ASSERT_TRUE(waitUntil(
            [&] {
                said += child.readAllStandardOutput();
                return said.contains("settled: ") || child.state() != QProcess::Running;
            },
            60000));
        ASSERT_TRUE(waitUntil([&] {
            said += child.readAllStandardOutput();
            return said.indexOf('\n', said.indexOf("settled: ")) >= 0 || child.state() != QProcess::Running;
        }));
        ASSERT_TRUE(said.contains("did not answer within")) << "the launch was left running: " << said.toStdString();
        ASSERT_TRUE(waitUntil([&] { return stand.launches() == 1; })) << "the launch was seen";
        if (c.bySignal) {
            ASSERT_TRUE(handle.signal(SIGTERM)) << howItEnded(child);
        }
        const bool ended = child.waitForFinished(int(updateBackstopSeconds * 1000.0) + waitTimeoutMs);
        ASSERT_TRUE(ended) << "the child did not end";
        if (c.bySignal) {
            EXPECT_TRUE(endedBySigterm(child));
        } else {
            EXPECT_TRUE(endedCleanly(child));
        }
        expectTheLaunchFinishesAndHandsItsBusOver(stand);
    }
}

} // namespace
