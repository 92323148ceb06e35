/*
 * Checks how speech, given as numbered slots of a tenth of a second, is matched with the times of
 * translations in seconds. Measuring yields the spoken time, the unanswered time and the long
 * unanswered gaps, and the headline turns these figures into one sentence. The table fixes the
 * limits on both sides, such as 12.0 against 12.1 seconds.
 */
#include "session/core/session_quality.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Gap = SessionQuality::Gap;

// Both ends are included: 0 to 49 gives 50 slots, or 5.0 seconds.
std::set<int> tenths(int first, int last, int step = 1)
{
    std::set<int> out;
    for (int n = first; n <= last; n += step) {
        out.insert(n);
    }
    return out;
}

std::set<int> operator|(std::set<int> a, const std::set<int>& b)
{
    a.insert(b.begin(), b.end());
    return a;
}

TEST(SessionQualityTest, MeasuresAnsweredSpeechAndGaps)
{
    struct Case {
        const char* name;
        std::set<int> speech;
        std::vector<double> answers;
        double unanswered;
        // Start, length and spoken time. Length includes the pauses: slots 50 to 195 by fives run
        // from 5.0 to 19.6, so 14.6 seconds, with 30 slots or 3.0 seconds spoken.
        std::vector<Gap> gaps;
    };
    // A slot is answered by a translation from its own time up to 12.0 seconds later. With the
    // last answer at 7.4, slots 75 to 99 stay open: 25 slots, 2.5 seconds, too few for a gap.
    const Case cases[] = {
        {"no answers: all speech unanswered", tenths(0, 49), {}, 5.0, {{0.0, 5.0, 5.0}}},
        {"slot 0 answered 12.0 s later", {0}, {12.0}, 0.0, {}},
        {"slot 0 not answered 12.1 s later", {0}, {12.1}, 0.1, {}},
        {"slot 10 not answered by an earlier translation", {10}, {0.9}, 0.1, {}},
        {"slot 10 answered at its own time", {10}, {1.0}, 0.0, {}},
        {"slot 10 answered 12.0 s later", {10}, {13.0}, 0.0, {}},
        {"answers in any order, with repeats", tenths(0, 99), {7.4, 3.0, 7.4}, 2.5, {}},
        {"exactly 30 slots make a gap", tenths(0, 29), {}, 3.0, {{0.0, 3.0, 3.0}}},
        {"29 slots make none but still count", tenths(0, 28), {}, 2.9, {}},
        {"slots 50 to 79", tenths(50, 79), {}, 3.0, {{5.0, 3.0, 3.0}}},
        {"every fifth slot stays one stretch", tenths(50, 195, 5), {}, 3.0, {{5.0, 14.6, 3.0}}},
        {"slots 10 apart stay in one run", tenths(73, 100) | std::set{110, 120}, {}, 3.0, {{7.3, 4.8, 3.0}}},
        {"a slot 10 after the run joins it", tenths(72, 100) | std::set{110}, {}, 3.0, {{7.2, 3.9, 3.0}}},
        {"a slot 11 after the run starts another", tenths(72, 100) | std::set{111}, {}, 3.0, {}},
        {"largest first, equal ones in start order", tenths(0, 29) | tenths(100, 139) | tenths(200, 229), {}, 10.0,
         {{10.0, 4.0, 4.0}, {0.0, 3.0, 3.0}, {20.0, 3.0, 3.0}}},
        {"no speech", {}, {5.0}, 0.0, {}},
    };
    for (const auto& c : cases) {
        const SessionQuality quality = SessionQuality::measure(c.speech, c.answers, 600);
        EXPECT_DOUBLE_EQ(quality.spokenSeconds, double(c.speech.size()) / 10) << c.name;
        EXPECT_DOUBLE_EQ(quality.unansweredSeconds, c.unanswered) << c.name;
        // Stops the test on a wrong count, since the loop below indexes both lists.
        ASSERT_EQ(quality.gaps.size(), c.gaps.size()) << c.name;
        for (size_t i = 0; i < c.gaps.size(); ++i) {
            EXPECT_DOUBLE_EQ(quality.gaps[i].startOffset, c.gaps[i].startOffset) << c.name << " gap " << i;
            EXPECT_DOUBLE_EQ(quality.gaps[i].seconds, c.gaps[i].seconds) << c.name << " gap " << i;
            EXPECT_DOUBLE_EQ(quality.gaps[i].spokenSeconds, c.gaps[i].spokenSeconds) << c.name << " gap " << i;
        }
    }
}

TEST(SessionQualityTest, Headline)
{
    const QString quiet = QStringLiteral("这场几乎没有人说话，没什么可衡量的。");
    EXPECT_EQ(SessionQuality::measure({}, {}, 0).headline(), quiet);
    // 29 slots, 2.9 seconds, still count as quiet; the 30 slots of the next check are enough for
    // figures.
    EXPECT_EQ(SessionQuality::measure(tenths(0, 28), {}, 3).headline(), quiet);
    EXPECT_EQ(SessionQuality::measure(tenths(0, 29), {5.0}, 3).headline(),
              QStringLiteral("说话 3 秒，其中 0 秒没出译文（0%）"));
    // 2.5 s rounds to even, as C prints it.
    EXPECT_EQ(SessionQuality::measure(tenths(0, 99), {7.4}, 10).headline(),
              QStringLiteral("说话 10 秒，其中 2 秒没出译文（25%）"));
    // 20 of 30 is 66.7 percent, shown as 67.
    EXPECT_EQ((SessionQuality{.spokenSeconds = 30.0, .unansweredSeconds = 20.0, .gaps = {}}).headline(),
              QStringLiteral("说话 30 秒，其中 20 秒没出译文（67%）"));
}

} // namespace
