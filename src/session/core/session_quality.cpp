/*
 * Turns a recording's speech slots and the times its translations arrived into totals and a list
 * of unanswered stretches. measure() walks the slots once, looks each one up among the sorted
 * answers, and folds the unanswered ones into a running stretch that is either kept or dropped
 * when it ends. headline() formats only the totals, so it works on a value whose gaps are empty.
 */
#include "session/core/session_quality.h"

#include "base/text.h"

#include <algorithm>

namespace aurelin {
namespace {

constexpr double answerWindowSeconds = 12.0;
// Unanswered slots this far apart or more (1.1 s) start a new stretch.
constexpr int runBreakSlots = 11;
// Counts speech slots, not elapsed time, so a long stretch of scattered words holding only 29
// slots is no gap.
constexpr int minimumGapSlots = 30;
constexpr double minimumSpokenSeconds = 3.0;

// Consecutive unanswered slots, in ascending order.
struct Run {
    int first = 0;
    int last = 0;
    int count = 0;
};

} // namespace

SessionQuality SessionQuality::measure(const std::set<int>& speechTenths, std::vector<double> answeredOffsets,
                                       double /*duration*/)
{
    std::ranges::sort(answeredOffsets);

    SessionQuality quality;
    int unanswered = 0;
    Run run;
    const auto close = [&] {
        if (run.count >= minimumGapSlots) {
            quality.gaps.push_back(Gap{.startOffset = run.first / 10.0,
                                       .seconds = (run.last - run.first + 1) / 10.0,
                                       .spokenSeconds = run.count / 10.0});
        }
        run = Run{};
    };
    // The set walks its slots in ascending order, so the unanswered ones come out sorted.
    for (const int slot : speechTenths) {
        const double at = slot / 10.0;
        // The earliest answer at or after the slot decides: if it is too late, so are all that
        // follow. A slot at 5.0 s is answered by a translation at 17.0 s but not by one at 17.1 s.
        const auto answer = std::ranges::lower_bound(answeredOffsets, at);
        if (answer != answeredOffsets.end() && *answer - at <= answerWindowSeconds) {
            continue;
        }
        ++unanswered;
        if (run.count > 0 && slot - run.last >= runBreakSlots) {
            close();
        }
        if (run.count == 0) {
            run.first = slot;
        }
        run.last = slot;
        ++run.count;
    }
    // The last stretch has no later slot to end it, so it is closed here.
    close();

    std::ranges::stable_sort(quality.gaps, std::ranges::greater{}, &Gap::spokenSeconds);
    quality.spokenSeconds = double(speechTenths.size()) / 10.0;
    quality.unansweredSeconds = unanswered / 10.0;
    return quality;
}

QString SessionQuality::headline() const
{
    // This also keeps the percentage below from dividing by zero.
    if (spokenSeconds < minimumSpokenSeconds) {
        return QStringLiteral("这场几乎没有人说话，没什么可衡量的。");
    }
    return QStringLiteral("说话 %1 秒，其中 %2 秒没出译文（%3%）")
        .arg(text::formatFixed(spokenSeconds, 0), text::formatFixed(unansweredSeconds, 0),
             text::formatFixed(unansweredSeconds / spokenSeconds * 100, 0));
}

} // namespace aurelin
