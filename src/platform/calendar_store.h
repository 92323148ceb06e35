#pragma once

#include "base/date.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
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
// Reading is bounded: a recurring event is followed only near the window asked for and for at
// most a set number of steps and occurrences, a calendar file above a set size is not read, and
// the whole read has a time limit; the files not read by then give nothing and are named.
//
// Threads: make, call and destroy it on the main thread. The reading runs on a thread of the
// store's own, one read at a time; libical is used from no other thread of the store.
class CalendarStore {
public:
    struct Sources {
        QString desktopCalendars; // holds <calendar>/calendar.ics
        QString droppedCalendars; // holds *.ics
    };

    // What one read gave.
    struct Candidates {
        std::vector<CalendarEventCandidate> events;
        // The calendar files that could not be read within the time limit; they gave nothing.
        QStringList unfinished;
    };

    // A read of the calendars (all of them) that takes longer is cut short.
    static constexpr std::chrono::milliseconds defaultReadTimeLimit{2000};
    // A calendar file larger than this is not read: years of a busy calendar stay far below it.
    static constexpr qint64 maxCalendarBytes = 16 * 1024 * 1024;
    // A recurrence rule is followed for at most this many steps, and gives at most this many
    // occurrences in the window; a rule that repeats every second or minute is followed from
    // shortly before the window, not from its first occurrence.
    static constexpr int maxStepsPerRule = 50000;
    static constexpr int maxOccurrencesPerEvent = 1000;

    // $XDG_DATA_HOME/evolution/calendar.
    [[nodiscard]] static QString defaultDesktopCalendars();

    explicit CalendarStore(Sources sources, std::chrono::milliseconds readTimeLimit = defaultReadTimeLimit);
    ~CalendarStore();
    CalendarStore(const CalendarStore&) = delete;
    CalendarStore& operator=(const CalendarStore&) = delete;

    [[nodiscard]] const Sources& sources() const { return sources_; }

    // Whether at least one calendar file exists and can be opened for reading. Opens no FIFO or
    // device. Looks on the store's thread, after any read asked for before; resumes on the main
    // thread.
    [[nodiscard]] QCoro::Task<bool> hasReadableSource();

    // The events that overlap the window from `from` to `to`, recurring ones expanded: the
    // sources in order, each file's events in the file's order (a recurring event's occurrences
    // by time). A file that cannot be read or parsed, or is too large, contributes nothing; so
    // does one not read within the time limit, which is named in unfinished. Reads on the
    // store's thread; resumes on the main thread.
    [[nodiscard]] QCoro::Task<Candidates> candidates(Date from, Date to);

    // The calendar files, in the order they are read.
    [[nodiscard]] static QStringList sourceFiles(const Sources& sources);
    // The events of one iCalendar text that overlap the window. Floating times and dates are read
    // in the local time zone (TZ). Nothing when the deadline passes before the text is read.
    [[nodiscard]] static std::optional<std::vector<CalendarEventCandidate>>
    eventsIn(const QByteArray& calendar, Date from, Date to, std::chrono::steady_clock::time_point deadline);

private:
    Sources sources_;
    std::chrono::milliseconds readTimeLimit_;
    std::unique_ptr<SerialWorker> worker_;
};

} // namespace aurelin
