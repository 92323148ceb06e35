#include "base/clock.h"

#include <gtest/gtest.h>

#include <optional>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <vector>

using namespace aurelin;

namespace {

QCoro::Task<> sleeper(Clock& clock, double seconds, CancelToken token, std::vector<std::pair<QString, double>>& log,
                      QString name)
{
    const Date start = clock.now();
    const bool elapsed = co_await clock.sleep(seconds, token);
    log.emplace_back(name + (elapsed ? QStringLiteral(" woke") : QStringLiteral(" cancelled")),
                     clock.now().secondsSince(start));
}

TEST(ManualClockTest, WakesDueSleepersInDeadlineOrder)
{
    ManualClock clock;
    std::vector<std::pair<QString, double>> log;
    CancelToken token;
    sleeper(clock, 5, token, log, QStringLiteral("c"));
    sleeper(clock, 1, token, log, QStringLiteral("a"));
    sleeper(clock, 3, token, log, QStringLiteral("b1"));
    sleeper(clock, 3, token, log, QStringLiteral("b2"));
    EXPECT_EQ(clock.pendingSleepers(), 4u);

    clock.advance(0.5);
    EXPECT_TRUE(log.empty());

    clock.advance(3);
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0], std::make_pair(QStringLiteral("a woke"), 1.0));
    EXPECT_EQ(log[1], std::make_pair(QStringLiteral("b1 woke"), 3.0)); // ties keep their order
    EXPECT_EQ(log[2], std::make_pair(QStringLiteral("b2 woke"), 3.0));
    EXPECT_EQ(clock.now().secondsSince(Date{700000000.0}), 3.5);

    clock.advance(10);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_EQ(log[3].second, 5.0);
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

QCoro::Task<> ticker(Clock& clock, CancelToken token, std::vector<double>& ticks)
{
    const Date start = clock.now();
    while (co_await clock.sleep(2, token)) {
        ticks.push_back(clock.now().secondsSince(start));
    }
}

TEST(ManualClockTest, SleepsStartedByAWokenSleeperRunWithinTheSameAdvance)
{
    ManualClock clock;
    CancelToken token;
    std::vector<double> ticks;
    ticker(clock, token, ticks);
    clock.advance(7);
    EXPECT_EQ(ticks, (std::vector<double>{2, 4, 6}));
    token.cancel();
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST(ManualClockTest, CancellingWakesASleepingTaskWithFalse)
{
    ManualClock clock;
    std::vector<std::pair<QString, double>> log;
    CancelToken token;
    CancelToken other;
    sleeper(clock, 10, token, log, QStringLiteral("x"));
    sleeper(clock, 10, other, log, QStringLiteral("y"));
    clock.advance(2);
    token.cancel();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log[0], std::make_pair(QStringLiteral("x cancelled"), 2.0));
    EXPECT_EQ(clock.pendingSleepers(), 1u);

    // An already-cancelled token does not sleep at all.
    sleeper(clock, 10, token, log, QStringLiteral("z"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1].first, QStringLiteral("z cancelled"));

    clock.advance(8);
    EXPECT_EQ(log.back().first, QStringLiteral("y woke"));
}

TEST(ManualClockTest, MonotonicTimeMovesWithNowAndPacesSleepUntil)
{
    ManualClock clock(Date{700000000.0}, 1234.5);
    EXPECT_EQ(clock.monotonicNow(), 1234.5);
    clock.advance(0.75);
    EXPECT_EQ(clock.monotonicNow(), 1235.25);
    EXPECT_EQ(clock.now().secondsSince(Date{700000000.0}), 0.75);
    clock.advance(-3); // time never goes back
    EXPECT_EQ(clock.monotonicNow(), 1235.25);

    // Each sleeper sees both clocks at its own deadline, and a due instant is no sleep at all.
    std::vector<std::pair<double, double>> woke; // monotonic, wall seconds since start
    CancelToken token;
    auto waiter = [&](double instant) -> QCoro::Task<> {
        const bool elapsed = co_await clock.sleepUntil(instant, token);
        if (elapsed) {
            woke.emplace_back(clock.monotonicNow(), clock.now().secondsSince(Date{700000000.0}));
        }
    };
    waiter(1236.25);
    waiter(1235.0); // passed already
    ASSERT_EQ(woke.size(), 1u);
    EXPECT_EQ(woke[0], std::make_pair(1235.25, 0.75));
    EXPECT_EQ(clock.pendingSleepers(), 1u);
    clock.advance(2);
    ASSERT_EQ(woke.size(), 2u);
    EXPECT_EQ(woke[1], std::make_pair(1236.25, 1.75));
    EXPECT_EQ(clock.monotonicNow(), 1237.25);

    waiter(1300);
    token.cancel();
    EXPECT_EQ(woke.size(), 2u);
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// A system time set forward or back moves now() alone: a sleep still ends when its time has
// passed, neither sooner nor later, and sees the stepped wall time when it does.
TEST(ManualClockTest, SteppingTheWallClockLeavesSleepsAndTheMonotonicTimeAlone)
{
    for (const double step : {20.0, -3600.0}) {
        SCOPED_TRACE(step);
        ManualClock clock(Date{700000000.0}, 1234.5);
        std::optional<double> wokeAt; // wall seconds since the start
        CancelToken token;
        auto waiter = [&]() -> QCoro::Task<> {
            const bool elapsed = co_await clock.sleep(2, token);
            if (elapsed) {
                wokeAt = clock.now().secondsSince(Date{700000000.0});
            }
        };
        waiter();
        clock.stepWallClock(step);
        EXPECT_EQ(clock.now().secondsSince(Date{700000000.0}), step);
        EXPECT_EQ(clock.monotonicNow(), 1234.5);
        clock.advance(1.5);
        EXPECT_FALSE(wokeAt) << "not sooner";
        clock.advance(0.5);
        EXPECT_EQ(wokeAt, step + 2) << "not later";
        EXPECT_EQ(clock.monotonicNow(), 1236.5);
    }
}

TEST(TaskHandleTest, RestartCancelsThePreviousJobAndTracksActivity)
{
    ManualClock clock;
    TaskHandle handle;
    std::vector<QString> events;
    auto job = [&](QString name) {
        return [&, name](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await clock.sleep(1, token);
            events.push_back(name + (elapsed ? QStringLiteral(":done") : QStringLiteral(":stopped")));
        };
    };
    EXPECT_FALSE(handle.isActive());
    handle.start(job(QStringLiteral("first")));
    EXPECT_TRUE(handle.isActive());
    handle.start(job(QStringLiteral("second")));
    EXPECT_EQ(events, std::vector<QString>{QStringLiteral("first:stopped")});
    EXPECT_TRUE(handle.isActive());
    clock.advance(1);
    EXPECT_EQ(events.back(), QStringLiteral("second:done"));
    EXPECT_FALSE(handle.isActive());

    handle.start(job(QStringLiteral("third")));
    handle.cancel();
    EXPECT_EQ(events.back(), QStringLiteral("third:stopped"));
    EXPECT_FALSE(handle.isActive());
}

TEST(TaskHandleTest, DestroyingTheHandleCancelsTheJob)
{
    ManualClock clock;
    bool stopped = false;
    {
        TaskHandle handle;
        handle.start([&](CancelToken token) -> QCoro::Task<> {
            stopped = !co_await clock.sleep(60, token);
        });
    }
    EXPECT_TRUE(stopped);
}

TEST(CancelTokenTest, SubscriptionsRunOnceAndUnsubscribeOnDestruction)
{
    CancelToken token;
    int first = 0;
    int second = 0;
    auto keep = token.subscribe([&] { ++first; });
    {
        auto dropped = token.subscribe([&] { ++second; });
    }
    token.cancel();
    token.cancel();
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 0);
    int late = 0;
    auto afterwards = token.subscribe([&] { ++late; });
    EXPECT_EQ(late, 1);
}

// The one real-time check of the system clock's timers.
TEST(SystemClockTest, SleepsForRealAndWakesOnCancel)
{
    SystemClock clock;
    CancelToken token;
    QElapsedTimer timer;
    timer.start();
    EXPECT_TRUE(QCoro::waitFor(clock.sleep(0.05, token)));
    EXPECT_GE(timer.elapsed(), 45);

    CancelToken cancelled;
    bool result = true;
    bool done = false;
    // Named, so the closure outlives the suspended coroutine that reads its captures.
    auto sleeper = [&]() -> QCoro::Task<> {
        result = co_await clock.sleep(30, cancelled);
        done = true;
    };
    sleeper();
    cancelled.cancel();
    EXPECT_TRUE(done);
    EXPECT_FALSE(result);
}

TEST(SystemClockTest, MonotonicTimeNeverGoesBack)
{
    SystemClock clock;
    double previous = clock.monotonicNow();
    EXPECT_GT(previous, 0);
    for (int i = 0; i < 1000; ++i) {
        const double next = clock.monotonicNow();
        ASSERT_GE(next, previous);
        previous = next;
    }
}

} // namespace
