#pragma once

// iCalendar files for the calendar tests, written into temporary source folders.

#include "platform/calendar_store.h"
#include "scoped_environment.h"
#include "test_paths.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QTemporaryDir>

#include <ctime>

namespace aurelin::testing {

// The local time zone set to a POSIX TZ string for a scope, and reset afterwards.
class PinnedLocalZone {
public:
    explicit PinnedLocalZone(const QByteArray& zone) : zone_("TZ", zone) { tzset(); }

private:
    struct Reset {
        ~Reset() { tzset(); } // after zone_ has restored TZ
    } reset_;
    ScopedEnvironment zone_;
};

// A calendar store on two empty source folders of the test's own (the desktop's calendars and
// the folder of dropped files), with the local zone five hours behind UTC, as officeCalendar()
// expects.
struct CalendarSources {
    PinnedLocalZone zone{"EST5"};
    QTemporaryDir desktop;
    QTemporaryDir dropped;
    CalendarStore store{CalendarStore::Sources{desktop.path(), dropped.path()}, calendarReaderProgram()};
};

// An office calendar, in UTC with TZ pinned to "EST5" (floating times and dates are local):
// - "周会": Tuesdays 10:00-11:00 in Asia/Tokyo (01:00-02:00Z, with the file's VTIMEZONE) from
//   2026-12-01, six times; 12-08 excluded; 12-15 moved to 14:00-15:00 Tokyo (05:00-06:00Z) as
//   "周会（改到下午）", which follows the weekly event in the file;
// - "团建": all day 2026-12-10 (05:00Z to 05:00Z the next day);
// - "对表会": 2026-12-10 06:00-07:00Z;
// - "本地会议\n" (a line break at its end): floating 2026-12-11 09:00-10:00 (14:00-15:00Z);
// - "短会": 2026-12-11 20:00Z for 45 minutes (DURATION);
// - "柏林通话": 2026-12-14 09:00-10:00 in Europe/Berlin without a VTIMEZONE (08:00-09:00Z);
// - an event without SUMMARY, 2026-12-16 00:00-01:00Z.
inline QByteArray officeCalendar()
{
    return QByteArrayLiteral(
        "BEGIN:VCALENDAR\r\n"
        "VERSION:2.0\r\n"
        "PRODID:-//Aurelin tests//EN\r\n"
        "BEGIN:VTIMEZONE\r\n"
        "TZID:Asia/Tokyo\r\n"
        "BEGIN:STANDARD\r\n"
        "DTSTART:19700101T000000\r\n"
        "TZOFFSETFROM:+0900\r\n"
        "TZOFFSETTO:+0900\r\n"
        "TZNAME:JST\r\n"
        "END:STANDARD\r\n"
        "END:VTIMEZONE\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:weekly@aurelin.test\r\n"
        "SUMMARY:周会\r\n"
        "DTSTART;TZID=Asia/Tokyo:20261201T100000\r\n"
        "DTEND;TZID=Asia/Tokyo:20261201T110000\r\n"
        "RRULE:FREQ=WEEKLY;COUNT=6\r\n"
        "EXDATE;TZID=Asia/Tokyo:20261208T100000\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:weekly@aurelin.test\r\n"
        "RECURRENCE-ID;TZID=Asia/Tokyo:20261215T100000\r\n"
        "SUMMARY:周会（改到下午）\r\n"
        "DTSTART;TZID=Asia/Tokyo:20261215T140000\r\n"
        "DTEND;TZID=Asia/Tokyo:20261215T150000\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:outing@aurelin.test\r\n"
        "SUMMARY:团建\r\n"
        "DTSTART;VALUE=DATE:20261210\r\n"
        "DTEND;VALUE=DATE:20261211\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:utc@aurelin.test\r\n"
        "SUMMARY:对表会\r\n"
        "DTSTART:20261210T060000Z\r\n"
        "DTEND:20261210T070000Z\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:floating@aurelin.test\r\n"
        "SUMMARY:本地会议\\n\r\n"
        "DTSTART:20261211T090000\r\n"
        "DTEND:20261211T100000\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:duration@aurelin.test\r\n"
        "SUMMARY:短会\r\n"
        "DTSTART:20261211T200000Z\r\n"
        "DURATION:PT45M\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:berlin@aurelin.test\r\n"
        "SUMMARY:柏林通话\r\n"
        "DTSTART;TZID=Europe/Berlin:20261214T090000\r\n"
        "DTEND;TZID=Europe/Berlin:20261214T100000\r\n"
        "END:VEVENT\r\n"
        "BEGIN:VEVENT\r\n"
        "UID:untitled@aurelin.test\r\n"
        "DTSTART:20261216T000000Z\r\n"
        "DTEND:20261216T010000Z\r\n"
        "END:VEVENT\r\n"
        "END:VCALENDAR\r\n");
}

// One timed event in UTC; times as "yyyyMMddTHHmmssZ".
inline QByteArray singleEventCalendar(const QString& title, const QString& start, const QString& end)
{
    return QStringLiteral("BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Aurelin tests//EN\r\n"
                          "BEGIN:VEVENT\r\nUID:%1@aurelin.test\r\nSUMMARY:%2\r\nDTSTART:%1\r\nDTEND:%3\r\n"
                          "END:VEVENT\r\nEND:VCALENDAR\r\n")
        .arg(start, title, end)
        .toUtf8();
}

// Writes data to folder/relative, making the folders on the way.
inline QString writeCalendarFile(const QString& folder, const QString& relative, const QByteArray& data)
{
    const QString path = QDir(folder).filePath(relative);
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(data) != data.size()) {
        return {};
    }
    return path;
}

} // namespace aurelin::testing
