#pragma once

#include <QString>

#include <set>
#include <vector>

namespace aurelin {

// How much of what was said in a recording got no translation in time. Speech is counted in
// slots of a tenth of a second; a slot is answered when a translation arrived within 12 s at or
// after it. Unanswered stretches holding at least 3 s of speech are listed as gaps, largest first.
// A plain value.
struct SessionQuality {
    // One unanswered stretch.
    struct Gap {
        double startOffset = 0;   // seconds from the start to the stretch's first slot
        double seconds = 0;       // first to last slot inclusive, pauses within included
        double spokenSeconds = 0; // the speech within it

        friend bool operator==(const Gap&, const Gap&) = default;
    };

    double spokenSeconds = 0;
    double unansweredSeconds = 0; // also the speech of stretches too short to be gaps
    std::vector<Gap> gaps;        // by spokenSeconds, largest first; ties in start order

    // `speechTenths` are slot numbers (slot n begins n / 10 s into the recording);
    // `answeredOffsets` are seconds from the start, in any order, repeats allowed. The duration
    // is taken for the callers' sake and does not enter the result. n log m for n slots and m
    // answers.
    [[nodiscard]] static SessionQuality measure(const std::set<int>& speechTenths,
                                                std::vector<double> answeredOffsets, double duration);

    // The one-line summary for the status deck.
    [[nodiscard]] QString headline() const;

    friend bool operator==(const SessionQuality&, const SessionQuality&) = default;
};

} // namespace aurelin
