#pragma once

#include "base/date.h"
#include "platform/calendar_file.h"

#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin {

class SerialWorker;

// The user's calendars as iCalendar files, read with libical: every "calendar.ics" one folder
// below the desktop's local calendars (Evolution keeps one per calendar there), then every
// "*.ics" in a folder where the user drops exported or subscribed calendars. It only reads, and
// reads afresh at every call: nothing is cached.
//
// Reading is bounded: a recurring event is followed only near the window asked for and for at
// most a set number of steps and occurrences, and a calendar file above a set size is not read.
// Each file is read by the reader program in a process of its own, a few side by side: libical
// may take minutes inside one step on a crafted file (a time zone rule repeating every second,
// a line of megabytes), so only a process can be stopped there. A reader stops once it has
// worked a set time on its file, a measure a busy machine does not shorten for the files that
// need little; and whatever still reads when the whole read's time limit passes is ended. The
// files cut off either way give nothing and are named.
//
// Threads: make, call and destroy it on the main thread. The reading runs on a thread of the
// store's own, one read at a time.
class CalendarStore {
public:
    struct Sources {
        QString desktopCalendars; // holds <calendar>/calendar.ics
        QString droppedCalendars; // holds *.ics
    };

    // What one read gave.
    struct Candidates {
        std::vector<CalendarEventCandidate> events;
        // The calendar files cut off at a time limit; they gave nothing.
        QStringList unfinished;
        // Why the reader program could not be started (the system's words), when it could
        // not: then no file was read.
        std::optional<QString> readerFailure;
        // Why the reader program started but could not run (the dynamic loader could not load
        // it, a signal ended it, or it ended with a status it never gives), for the first file
        // it failed on: such files gave nothing.
        std::optional<QString> readerFault;
    };

    // The processor time the reader may spend on one file.
    static constexpr int readerSecondsPerFile = 2;
    // A read of the calendars (all of them) that takes longer is cut short, whatever holds it
    // up: a disk that does not answer, a machine far too busy.
    static constexpr std::chrono::milliseconds defaultReadTimeLimit{10'000};
    // How many calendar files are read side by side.
    static constexpr int parallelReads = 4;

    // $XDG_DATA_HOME/evolution/calendar.
    [[nodiscard]] static QString defaultDesktopCalendars();
    // The reader program in binFolder, where the build and the installation put it beside the
    // application's own program.
    [[nodiscard]] static QString readerProgramIn(const QString& binFolder);
    // The reader beside the running program.
    [[nodiscard]] static QString defaultReaderProgram();

    // readerProgram: the aurelin-calendar-reader that reads each file.
    CalendarStore(Sources sources, QString readerProgram, std::chrono::milliseconds readTimeLimit = defaultReadTimeLimit);
    ~CalendarStore();
    CalendarStore(const CalendarStore&) = delete;
    CalendarStore& operator=(const CalendarStore&) = delete;

    [[nodiscard]] const Sources& sources() const { return sources_; }
    [[nodiscard]] const QString& readerProgram() const { return readerProgram_; }

    // Whether at least one calendar file exists and can be opened for reading. Opens no FIFO or
    // device. Looks on the store's thread, after any read asked for before; resumes on the main
    // thread.
    [[nodiscard]] QCoro::Task<bool> hasReadableSource();

    // The events that overlap the window from `from` to `to`, recurring ones expanded: the
    // sources in order, each file's events in the file's order (a recurring event's occurrences
    // by time). A file that cannot be read or parsed, or is too large, contributes nothing; so
    // does one cut off at a time limit, which is named in unfinished; a reader program that
    // cannot be started gives nothing and says why in readerFailure, one that cannot run says
    // why in readerFault. Reads on the store's thread; resumes on the main thread.
    [[nodiscard]] QCoro::Task<Candidates> candidates(Date from, Date to);

    // The calendar files, in the order they are read.
    [[nodiscard]] static QStringList sourceFiles(const Sources& sources);

private:
    Sources sources_;
    QString readerProgram_;
    std::chrono::milliseconds readTimeLimit_;
    std::unique_ptr<SerialWorker> worker_;
};

} // namespace aurelin
