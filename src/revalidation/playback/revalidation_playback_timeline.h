#pragma once

#include "session/revalidation/revalidation_line.h"

#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// Maps a playback time to caption lines: the row the caption columns follow and the lines lit
// as current. Pure; every call is one walk over the lines it is given, nothing is cached.
class RevalidationPlaybackTimeline {
public:
    RevalidationPlaybackTimeline() = delete;

    static constexpr double windowSeconds = 15.0;

    // The 15-second window an offset falls into, or -1 for an offset with no place on the time
    // line: negative, not finite, or too large for a 64-bit window number. -0.0 is window 0.
    [[nodiscard]] static qint64 window(double offset);
    // Whether a line takes part in following and highlighting (its window is not -1).
    [[nodiscard]] static bool isPlaced(const RevalidationLine& line);

    // The row to scroll to at time t: "before-" or "after-" and the line's upper-case UUID.
    // The latest placed line started by t (the left run first among equals), else the earliest
    // placed line; absent when no line is placed. A t that is not a number starts nothing.
    [[nodiscard]] static std::optional<QString> followAnchor(const std::vector<RevalidationLine>& before,
                                                             const std::vector<RevalidationLine>& after, double t);

    // The current lines of one run at t, in the given order: per channel (no channel is a
    // channel of its own), every placed line at the latest offset started by t.
    [[nodiscard]] static std::vector<RevalidationLine> activeLines(const std::vector<RevalidationLine>& lines,
                                                                   double t);
};

} // namespace aurelin
