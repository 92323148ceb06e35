#include "platform/worker_thread_task.h"

#include "base/app_error.h"
#include "support/await_task.h"

#include <QCoreApplication>
#include <QThread>

#include <gtest/gtest.h>

#include <atomic>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

bool onMainThread()
{
    return QThread::currentThread() == QCoreApplication::instance()->thread();
}

// The work runs on a thread of its own; its result, or its very exception, reaches the caller
// back on the main thread.
TEST(WorkerThreadTaskTest, TheWorkRunsOffTheMainThreadAndItsOutcomeComesBackThere)
{
    bool workOnMainThread = true;
    bool resumedOnMainThread = false;
    auto work = [&](const CancelToken&) {
        workOnMainThread = onMainThread();
        return 42;
    };
    auto run = [&]() -> QCoro::Task<int> {
        QCoro::Task<int> working = runOnWorkerThread<int>(QStringLiteral("test"), work);
        const int value = co_await std::move(working);
        resumedOnMainThread = onMainThread();
        co_return value;
    };
    EXPECT_EQ(support::awaitTask(run()), 42);
    EXPECT_FALSE(workOnMainThread);
    EXPECT_TRUE(resumedOnMainThread);

    try {
        support::awaitTask(runOnWorkerThread<void>(QStringLiteral("test"), [](const CancelToken&) {
            throw JsonError(QStringLiteral("its own words"));
        }));
        ADD_FAILURE() << "no exception";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("its own words"));
    }
}

// The caller's token reaches the work while it runs; the work decides where it stops.
TEST(WorkerThreadTaskTest, CancellingTheCallersTokenStopsTheWork)
{
    const CancelToken token;
    std::atomic<bool> started = false;
    QCoro::Task<> working = runOnWorkerThread<void>(
        QStringLiteral("test"),
        [&started](const CancelToken& stop) {
            started = true;
            for (;;) {
                CancelledError::throwIf(stop);
                QThread::yieldCurrentThread();
            }
        },
        token);
    while (!started) {
        QThread::yieldCurrentThread();
    }
    token.cancel();
    EXPECT_THROW(support::awaitTask(std::move(working)), CancelledError);
}

} // namespace
