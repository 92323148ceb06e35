#pragma once

#include "base/clock.h"
#include "base/date.h"

#include <QtGlobal>

namespace aurelin {

// Where offset 0 of a replayed input lies, named on three time bases: the monotonic clock that
// paces the frames, the wall clock that dates the run, and the nanoseconds of that same
// monotonic clock at which the audio monitor starts its output. A plain value; copies are
// independent.
struct RevalidationReplayClock {
    // The lead between making the clock and offset 0, so that the first frames are read and the
    // players are ready in time.
    static constexpr double lead = 0.2;

    double deadline = 0;       // Clock::monotonicNow() seconds; a frame at offset t is due at deadline + t
    Date origin;               // the same moment on the wall clock: the run's time zero
    quint64 audioHostTime = 0; // deadline in nanoseconds

    // All three `lead` seconds after now, read monotonic first, then the wall clock.
    [[nodiscard]] static RevalidationReplayClock make(const Clock& clock);

    friend bool operator==(const RevalidationReplayClock&, const RevalidationReplayClock&) = default;
};

} // namespace aurelin
