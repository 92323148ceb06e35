#pragma once

#include "base/date.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace aurelin {

class SerialWorker;

// One calendar event as the naming of recordings sees it; a recurring event gives one per
// occurrence.
struct CalendarEventCandidate {
    QString title; // "" when the event has none
    Date start;
    Date end;
    bool isAllDay = false;

    friend bool operator==(const CalendarEventCandidate&, const CalendarEventCandidate&) = default;
};

// The user's calendars as iCalendar files, read with libical: every "calendar.ics" one folder
// below the desktop's local calendars (Evolution keeps one per calendar there), then every
// "*.ics" in a folder where the user drops exported or subscribed calendars. It only reads, and
// reads afresh at every call: nothing is cached.
//
// Threads: make, call and destroy it on the main thread. The reading runs on a thread of the
// store's own, one read at a time; libical is used from no other thread of the store.
class CalendarStore {
public:
    struct Sources {
        QString desktopCalendars; // holds <calendar>/calendar.ics
        QString droppedCalendars; // holds *.ics
    };

    // $XDG_DATA_HOME/evolution/calendar.
    [[nodiscard]] static QString defaultDesktopCalendars();

    explicit CalendarStore(Sources sources);
    ~CalendarStore();
    CalendarStore(const CalendarStore&) = delete;
    CalendarStore& operator=(const CalendarStore&) = delete;

    [[nodiscard]] const Sources& sources() const { return sources_; }

    // Whether at least one calendar file exists and can be opened for reading.
    [[nodiscard]] bool hasReadableSource() const;

    // The events that overlap the window from `from` to `to`, recurring ones expanded: the
    // sources in order, each file's events in the file's order (a recurring event's occurrences
    // by time). A file that cannot be read or parsed contributes nothing. Resumes on the main
    // thread.
    [[nodiscard]] QCoro::Task<std::vector<CalendarEventCandidate>> candidates(Date from, Date to);

    // The calendar files, in the order they are read.
    [[nodiscard]] static QStringList sourceFiles(const Sources& sources);
    // The events of one iCalendar text that overlap the window. Floating times and dates are read
    // in the local time zone (TZ).
    [[nodiscard]] static std::vector<CalendarEventCandidate> eventsIn(const QByteArray& calendar, Date from, Date to);

private:
    Sources sources_;
    std::unique_ptr<SerialWorker> worker_;
};

} // namespace aurelin
