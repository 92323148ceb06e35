// aurelin-calendar-reader FILE FROM TO SECONDS
//
// Writes the events of the iCalendar file FILE that overlap the window from FROM to TO (seconds
// since 2001) to standard output, as CalendarFile::encode() writes them, and exits with 0.
// Exits with 1 for wrong arguments, with 2 for a file that is missing, not a regular file, too
// large or unreadable, and with 3 once it has worked SECONDS of processor time: libical may
// take minutes inside one of its steps on a crafted file, and only a process can be stopped
// there (CalendarFile's reader statuses). The program reads calendars only here.

#include "base/regular_file.h"
#include "platform/calendar_file.h"

#include <QFile>
#include <QString>

#include <csignal>
#include <cstdio>
#include <optional>

#include <sys/resource.h>
#include <unistd.h>

using namespace aurelin;

namespace {

std::optional<Date> dateArgument(const char* text)
{
    bool ok = false;
    const double seconds = QString::fromLatin1(text).toDouble(&ok);
    return ok ? std::optional<Date>(Date{seconds}) : std::nullopt;
}

extern "C" void outOfTime(int)
{
    ::_exit(CalendarFile::readerCutOffStatus);
}

// The kernel signals the process once it has used `seconds` of processor time, and kills it a
// second later should the signal not end it. Time spent waiting for a processor on a busy
// machine does not count.
bool limitWork(const char* text)
{
    bool ok = false;
    const int seconds = QString::fromLatin1(text).toInt(&ok);
    if (!ok || seconds < 1) {
        return false;
    }
    std::signal(SIGXCPU, outOfTime);
    const rlimit limit{rlim_t(seconds), rlim_t(seconds) + 1};
    return ::setrlimit(RLIMIT_CPU, &limit) == 0;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 5) {
        std::fputs("usage: aurelin-calendar-reader FILE FROM TO SECONDS\n", stderr);
        return CalendarFile::readerFailedStatus;
    }
    const std::optional<Date> from = dateArgument(argv[2]);
    const std::optional<Date> to = dateArgument(argv[3]);
    if (!from || !to || !limitWork(argv[4])) {
        std::fputs("aurelin-calendar-reader: FROM and TO are seconds since 2001, SECONDS a whole number above 0\n",
                   stderr);
        return CalendarFile::readerFailedStatus;
    }
    // Only regular files: a FIFO named like a calendar would hold this program for ever.
    const RegularFileRead file = readRegularFile(QFile::decodeName(argv[1]), CalendarFile::maxBytes);
    if (file.outcome != RegularFileRead::Outcome::read) {
        return CalendarFile::readerUnreadableStatus;
    }
    const QByteArray events = CalendarFile::encode(CalendarFile::eventsIn(file.bytes, *from, *to));
    if (std::fwrite(events.constData(), 1, std::size_t(events.size()), stdout) != std::size_t(events.size())
        || std::fflush(stdout) != 0) {
        return CalendarFile::readerFailedStatus;
    }
    return CalendarFile::readerDoneStatus;
}
