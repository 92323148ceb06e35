#include "revalidation/playback/revalidation_replay_clock.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

TEST(RevalidationReplayClockTest, NamesOneMomentAFifthOfASecondAheadOnEveryBase)
{
    ManualClock clock(Date{700000000.0}, 86400.5);
    const RevalidationReplayClock made = RevalidationReplayClock::make(clock);
    EXPECT_EQ(made.deadline, clock.monotonicNow() + 0.2);
    EXPECT_DOUBLE_EQ(made.deadline, 86400.7);
    EXPECT_EQ(made.origin, clock.now() + 0.2);
    EXPECT_EQ(made.audioHostTime, 86'400'700'000'000ull);

    // A copy stays what it was; a clock made later is later on every base.
    const RevalidationReplayClock copy = made;
    clock.advance(1.5);
    const RevalidationReplayClock later = RevalidationReplayClock::make(clock);
    EXPECT_EQ(copy, made);
    EXPECT_EQ(later.deadline, clock.monotonicNow() + 0.2);
    EXPECT_DOUBLE_EQ(later.deadline - made.deadline, 1.5);
    EXPECT_DOUBLE_EQ(later.origin.secondsSince(made.origin), 1.5);
    EXPECT_EQ(later.audioHostTime - made.audioHostTime, 1'500'000'000ull);
}

// The system clock read around the making: both bases lie the lead past a moment in between,
// however long the thread was held up on either side.
TEST(RevalidationReplayClockTest, OnTheSystemClockTheDeadlineIsTheLeadAheadOfTheMaking)
{
    SystemClock clock;
    const double monotonicBefore = clock.monotonicNow();
    const Date wallBefore = clock.now();
    const RevalidationReplayClock made = RevalidationReplayClock::make(clock);
    const Date wallAfter = clock.now();
    const double monotonicAfter = clock.monotonicNow();

    EXPECT_GE(made.deadline, monotonicBefore + RevalidationReplayClock::lead);
    EXPECT_LE(made.deadline, monotonicAfter + RevalidationReplayClock::lead);
    EXPECT_GE(made.origin.secondsSince(wallBefore), RevalidationReplayClock::lead - 1e-6);
    EXPECT_LE(made.origin.secondsSince(wallAfter), RevalidationReplayClock::lead + 1e-6);
    EXPECT_NEAR(double(made.audioHostTime) / 1e9, made.deadline, 1e-6);
}

} // namespace
