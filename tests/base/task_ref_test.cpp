/*
 * Checks the life of a job begun with startTask: it outlives its references, reacts to
 * cancellation, survives an exception and serves as a set key. Triggers and a manual clock decide
 * when a suspended job resumes, so results are checked straight after firing, with no event loop
 * or real delay.
 */
#include "base/cancel_token.h"
#include "base/clock.h"

#include "support/trigger.h"

#include <gtest/gtest.h>

#include <QSet>

#include <stdexcept>

using namespace aurelin;
using aurelin::testing::Trigger;

namespace {

// Waits for the trigger, then notes whether its token was cancelled by then.
QCoro::Task<> waitForTrigger(Trigger& trigger, CancelToken token, QStringList& log)
{
    co_await trigger;
    log.append(token.isCancelled() ? QStringLiteral("saw cancel") : QStringLiteral("ran to end"));
}

TEST(TaskRefTest, AJobWhoseReferencesWereDroppedRunsToItsEnd)
{
    Trigger trigger;
    QStringList log;
    {
        // The only reference dies at the closing brace while the job is still suspended on the
        // trigger; dropping it must not count as a cancel.
        const TaskRef ref = startTask([&](CancelToken token) { return waitForTrigger(trigger, token, log); });
        EXPECT_FALSE(ref.isFinished());
    }
    trigger.fire();
    EXPECT_EQ(log, QStringList{QStringLiteral("ran to end")});
}

TEST(TaskRefTest, CancelReachesTheJobAndFinishedCallbacksRunOnceWhenItReturns)
{
    ManualClock clock;
    QStringList log;
    const TaskRef ref = startTask([&](CancelToken token) -> QCoro::Task<> {
        // Gives true when the time has passed and false when the token ended the sleep early.
        const bool elapsed = co_await clock.sleep(30, token);
        log.append(elapsed ? QStringLiteral("slept") : QStringLiteral("cancelled"));
    });
    const TaskRef copy = ref;
    copy.onFinished([&] { log.append(QStringLiteral("finished 1")); });
    ref.onFinished([&] { log.append(QStringLiteral("finished 2")); });
    EXPECT_TRUE(log.isEmpty());

    // The job resumes and ends inside this call. Callbacks added through either copy then run in
    // the order they were added.
    ref.cancel();
    EXPECT_TRUE(copy.isFinished());
    EXPECT_EQ(log, (QStringList{QStringLiteral("cancelled"), QStringLiteral("finished 1"), QStringLiteral("finished 2")}));

    ref.cancel();
    // Passing the 30 mark after the cancel must not wake the job again: the log holds three
    // entries plus the late one, so 4.
    clock.advance(60);
    ref.onFinished([&] { log.append(QStringLiteral("late")); }); // at once
    EXPECT_EQ(log.size(), 4);
    EXPECT_EQ(log.last(), QStringLiteral("late"));
}

TEST(TaskRefTest, AJobThatThrowsStillFinishes)
{
    Trigger trigger;
    bool finished = false;
    const TaskRef ref = startTask([&](CancelToken) -> QCoro::Task<> {
        co_await trigger;
        throw std::runtime_error("broken job");
    });
    ref.onFinished([&] { finished = true; });
    trigger.fire();
    EXPECT_TRUE(finished);
    EXPECT_TRUE(ref.isFinished());
}

TEST(TaskRefTest, ReferencesCompareAndHashByJob)
{
    Trigger trigger;
    QStringList log;
    const TaskRef first = startTask([&](CancelToken token) { return waitForTrigger(trigger, token, log); });
    const TaskRef second = startTask([&](CancelToken token) { return waitForTrigger(trigger, token, log); });
    const TaskRef firstAgain = first;
    EXPECT_EQ(first, firstAgain);
    EXPECT_NE(first, second);

    // Three references to two jobs, so the set keeps 2. Removing through one copy removes the job
    // for its other copy too.
    QSet<TaskRef> tasks{first, second, firstAgain};
    EXPECT_EQ(tasks.size(), 2);
    tasks.remove(firstAgain);
    EXPECT_FALSE(tasks.contains(first));
    EXPECT_TRUE(tasks.contains(second));

    trigger.fire();
    EXPECT_EQ(log.size(), 2);
}

} // namespace
