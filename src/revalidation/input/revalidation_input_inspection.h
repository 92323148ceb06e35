#pragma once

#include "session/revalidation/revalidation_input_metadata.h"

#include <QString>

#include <optional>
#include <set>

namespace aurelin {

// What a run needs to know of its input before it starts: how long it is, which tenths of a
// second hold sound, a fingerprint that tells whether two runs had the same input, and where
// the input came from.
struct RevalidationInputInspection {
    double duration = 0;     // seconds
    std::set<int> speech;    // tenth k starts k/10 s after the input's time zero
    QString sha256;          // 64 lower-case hex digits
    std::optional<RevalidationInputMetadata> metadata; // when the archive is used
    QString kind;            // display text of the input's kind

    friend bool operator==(const RevalidationInputInspection&, const RevalidationInputInspection&) = default;
};

} // namespace aurelin
