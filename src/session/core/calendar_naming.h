#pragma once

#include "base/date.h"
#include "platform/calendar_store.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <optional>
#include <vector>

namespace aurelin {

// Which calendar event a recording that starts at a given moment is named after.
namespace CalendarNaming {

// The title of the event running at `now`, or beginning within the next 10 minutes when none
// runs: all-day events, blank titles and events that do not end after they start never count;
// the shortest wins, then the one that began last, then the first in the list. Trimmed.
[[nodiscard]] std::optional<QString> eventNaming(Date now, const std::vector<CalendarEventCandidate>& candidates);

} // namespace CalendarNaming

// Reading the user's calendars asks no one's leave on Linux: access means that a calendar file
// is there to be read.
namespace CalendarAccess {

// What the settings ask before switching calendar naming on, and the naming before it reads.
// Looks on the store's thread; resumes on the main thread.
[[nodiscard]] QCoro::Task<bool> requestAccess(CalendarStore& store);

struct TitleNow {
    std::optional<QString> title;
    // Calendar files that could not be read in time; nothing of them was considered.
    QStringList unfinished;
    // Why the calendar reader could not be started, when it could not.
    std::optional<QString> readerFailure;
    // Why the calendar reader started but could not run, when it could not.
    std::optional<QString> readerFault;
};

// The title of the event running at `now` (the caller's current time), nothing without access
// or without such an event. Reads the calendars afresh on the store's thread (whether there is
// one to read is found there too); resumes on the main thread.
[[nodiscard]] QCoro::Task<TitleNow> eventTitleNow(CalendarStore& store, Date now);

} // namespace CalendarAccess

} // namespace aurelin
