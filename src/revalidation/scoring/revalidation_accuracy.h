#pragma once

#include <QString>

#include <optional>

namespace aurelin {

// How close a run's recognised text comes to the reference transcript the user keeps.
class RevalidationAccuracy {
public:
    RevalidationAccuracy() = delete;

    // Edit distance between the two texts over the length of the reference, counted in
    // characters after both are folded alike: compatibility forms (full-width Latin and
    // half-width katakana), lower case, and only characters holding a letter, mark or number.
    // Absent for an empty reference, or when either text has more than 30,000 characters or
    // both together more than 30,000,000 pairs to compare. May exceed 1.
    [[nodiscard]] static std::optional<double> characterErrorRate(const QString& candidate, const QString& reference);
};

} // namespace aurelin
