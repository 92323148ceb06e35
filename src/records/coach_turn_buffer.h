#pragma once

#include "base/date.h"

#include <QString>
#include <QStringView>

#include <optional>
#include <vector>

namespace aurelin {

// The learner's sentences of the current automatic coach turn, with when the turn started and
// when its latest sentence came in. The empty value is the default one.
struct CoachTurnBuffer {
    std::vector<QString> sentences; // trimmed, never empty, oldest first
    std::optional<Date> startedAt;
    std::optional<Date> lastAppendedAt;

    // Adds the trimmed sentence at time at; a blank sentence changes nothing, not even the times.
    void append(QStringView sentence, Date at);

    // The sentences joined by one space; absent when there is nothing to say.
    [[nodiscard]] std::optional<QString> text() const;

    friend bool operator==(const CoachTurnBuffer& a, const CoachTurnBuffer& b);
};

} // namespace aurelin
