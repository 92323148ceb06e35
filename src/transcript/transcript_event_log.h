#pragma once

#include "transcript/transcript_event.h"

#include <QByteArray>
#include <QJsonObject>
#include <QList>

namespace aurelin {

// The append-only list of every event of one session: the single source of truth of its
// transcript. Writers append to `events` directly; nothing edits an event in place.
struct TranscriptEventLog {
    // Implicitly shared, so that handing a long session's log around (and returning it from
    // compacted() when nothing merges) does not copy it.
    QList<TranscriptEvent> events;

    // Merges the middle of every run of three or more consecutive deltas of one channel and
    // stream into the run's first delta and keeps its last, so that the fold of the result
    // equals the fold of this log. A log with nothing to merge comes back sharing its events.
    [[nodiscard]] TranscriptEventLog compacted() const;

    // {"events":[...]} for a log stored inside another document; an event that cannot be
    // encoded is left out.
    [[nodiscard]] QJsonObject toJson(json::DateCoding dates = json::DateCoding::secondsSince2001) const;
    // Strict: a missing "events" or any element that does not decode fails the whole log.
    // Throws JsonError.
    [[nodiscard]] static TranscriptEventLog fromJson(const QJsonValue& value,
                                                     json::DateCoding dates = json::DateCoding::secondsSince2001);

    // The events from position `from` on as JSON Lines; an event that cannot be encoded is
    // left out.
    [[nodiscard]] QByteArray jsonLines(qsizetype from = 0) const;
    // Reads JSON Lines in order up to the first line that does not decode (a torn or damaged
    // line ends the log there); blank lines are skipped.
    [[nodiscard]] static TranscriptEventLog fromJsonLines(const QByteArray& bytes);

    friend bool operator==(const TranscriptEventLog& a, const TranscriptEventLog& b) = default;
};

} // namespace aurelin
