#include "revalidation/playback/revalidation_replay_clock.h"

#include <cmath>

namespace aurelin {

RevalidationReplayClock RevalidationReplayClock::make(const Clock& clock)
{
    RevalidationReplayClock made;
    made.deadline = clock.monotonicNow() + lead;
    made.origin = clock.now() + lead;
    // Linux has no audio host clock of its own: the monitor's output is timed on this same
    // monotonic clock, in nanoseconds.
    const double nanoseconds = std::round(made.deadline * 1e9);
    made.audioHostTime = nanoseconds > 0 ? quint64(nanoseconds) : 0;
    return made;
}

} // namespace aurelin
