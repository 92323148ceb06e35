/*
 * Checks that a PulsingDot rests at a fixed opacity while inactive and swings back and forth while
 * active and shown. The tests read the animation through pulse() and move its clock by hand, so
 * none of them waits for real time to pass.
 */
#include "views/controls/pulsing_dot.h"

#include <QVariantAnimation>

#include <gtest/gtest.h>

using namespace aurelin;

TEST(PulsingDotTest, InactiveRestsStillAtFiftyFivePercent)
{
    PulsingDot dot(&Palette::positive, false);
    dot.show();
    EXPECT_EQ(dot.size(), QSize(7, 7));
    EXPECT_DOUBLE_EQ(dot.opacity(), 0.55);
    EXPECT_EQ(dot.pulse().state(), QAbstractAnimation::Stopped);
}

TEST(PulsingDotTest, ActivePulsesBetweenFullAndDimAndSettlesWhenDeactivated)
{
    PulsingDot dot(&Palette::accent, true);
    // Being active is not enough to start the animation; the dot must also have been shown.
    EXPECT_EQ(dot.pulse().state(), QAbstractAnimation::Stopped) << "starts when first shown";
    dot.show();
    const QVariantAnimation& pulse = dot.pulse();
    EXPECT_EQ(pulse.state(), QAbstractAnimation::Running);
    EXPECT_EQ(pulse.duration(), 850);
    EXPECT_EQ(pulse.startValue().toDouble(), 1.0);
    EXPECT_EQ(pulse.endValue().toDouble(), 0.35);
    EXPECT_EQ(pulse.easingCurve().type(), QEasingCurve::InOutSine);
    EXPECT_EQ(pulse.direction(), QAbstractAnimation::Forward);

    // At the end of a swing it comes back the other way.
    auto& running = const_cast<QVariantAnimation&>(pulse);
    // Jumps to the end of the 850 ms swing. An animation with a single loop stops itself there, so
    // the state is checked as well as the direction.
    running.setCurrentTime(850);
    EXPECT_EQ(pulse.state(), QAbstractAnimation::Running);
    EXPECT_EQ(pulse.direction(), QAbstractAnimation::Backward);
    // Running backward, time 0 is the end of the swing, so the direction flips again.
    running.setCurrentTime(0);
    EXPECT_EQ(pulse.direction(), QAbstractAnimation::Forward);

    // The dot must return to its resting 0.55 and not keep whatever opacity the pulse had reached.
    dot.setActive(false);
    EXPECT_EQ(pulse.state(), QAbstractAnimation::Stopped);
    EXPECT_DOUBLE_EQ(dot.opacity(), 0.55);
    dot.setActive(true);
    EXPECT_EQ(pulse.state(), QAbstractAnimation::Running) << "follows later changes";
}

TEST(PulsingDotTest, ActivatedLaterStartsThePulse)
{
    PulsingDot dot(&Palette::warning, false);
    dot.show();
    // The dot is already visible, so no further show event will come; the change itself has to
    // start the pulse.
    dot.setActive(true);
    EXPECT_EQ(dot.pulse().state(), QAbstractAnimation::Running);
}
