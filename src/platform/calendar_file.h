#pragma once

#include "base/date.h"

#include <QByteArray>
#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// One calendar event as the naming of recordings sees it; a recurring event gives one per
// occurrence.
struct CalendarEventCandidate {
    QString title; // "" when the event has none
    Date start;
    Date end;
    bool isAllDay = false;

    friend bool operator==(const CalendarEventCandidate&, const CalendarEventCandidate&) = default;
};

// One iCalendar file read with libical. Parsing and a time zone's rules may take libical
// minutes on a crafted file, inside steps that cannot be stopped: the program reads calendars
// only in the reader program of its own (aurelin-calendar-reader), which ends itself after a
// set amount of work and is ended at the read's time limit, and gets the events back as JSON.
namespace CalendarFile {

// How the reader ends: events written; wrong arguments or its output not written; a file that
// is missing, not a regular file, too large or unreadable; stopped at its limit of work. It ends
// with no other status of its own.
inline constexpr int readerDoneStatus = 0;
inline constexpr int readerFailedStatus = 1;
inline constexpr int readerUnreadableStatus = 2;
inline constexpr int readerCutOffStatus = 3;

// A calendar file larger than this is not read: years of a busy calendar stay far below it.
inline constexpr qint64 maxBytes = 16 * 1024 * 1024;
// A recurrence rule is followed for at most this many steps, and gives at most this many
// occurrences in the window; a rule that repeats every second or minute is followed from
// shortly before the window, not from its first occurrence.
inline constexpr int maxStepsPerRule = 50000;
inline constexpr int maxOccurrencesPerEvent = 1000;

// The events of one iCalendar text that overlap the window from `from` to `to`, recurring ones
// expanded, in the file's order (a recurring event's occurrences by time). Floating times and
// dates are read in the local time zone (TZ). Nothing of a text that does not parse.
[[nodiscard]] std::vector<CalendarEventCandidate> eventsIn(const QByteArray& calendar, Date from, Date to);

// The events as the reader program writes them, and read back; nothing for anything else.
[[nodiscard]] QByteArray encode(const std::vector<CalendarEventCandidate>& events);
[[nodiscard]] std::optional<std::vector<CalendarEventCandidate>> decode(const QByteArray& bytes);

} // namespace CalendarFile

} // namespace aurelin
