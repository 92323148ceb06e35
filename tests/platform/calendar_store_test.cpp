#include "platform/calendar_store.h"

#include "support/await_task.h"
#include "support/calendar_files.h"
#include "support/qstring_printer.h"
#include "support/slow_files.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <utility>
#include <vector>

namespace aurelin {

void PrintTo(const CalendarEventCandidate& event, std::ostream* out)
{
    *out << '"' << event.title.toStdString() << "\" " << Date(event.start).toDateTime().toString(Qt::ISODate).toStdString()
         << " - " << Date(event.end).toDateTime().toString(Qt::ISODate).toStdString() << (event.isAllDay ? " all day" : "");
}

} // namespace aurelin

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

Date utc(int year, int month, int day, int hour = 0, int minute = 0)
{
    return Date::fromDateTime(QDateTime(QDate(year, month, day), QTime(hour, minute), Qt::UTC));
}

CalendarEventCandidate event(const QString& title, Date start, Date end, bool allDay = false)
{
    return CalendarEventCandidate{title, start, end, allDay};
}

class CalendarStoreTest : public ::testing::Test {
protected:
    std::vector<CalendarEventCandidate> candidates(Date from, Date to)
    {
        CalendarStore::Candidates read = support::awaitTask(calendars.store.candidates(from, to));
        EXPECT_TRUE(read.unfinished.isEmpty());
        // A reader that fails or makes a sanitizer report fails the test, broken files too.
        EXPECT_EQ(read.readerFault, std::nullopt);
        return std::move(read.events);
    }

    support::CalendarSources calendars;
};

TEST_F(CalendarStoreTest, ReadsEveryKindOfEventInFileOrder)
{
    ASSERT_FALSE(support::writeCalendarFile(calendars.desktop.path(), QStringLiteral("system/calendar.ics"),
                                            support::officeCalendar()).isEmpty());
    const std::vector<CalendarEventCandidate> expected{
        event(QStringLiteral("周会"), utc(2026, 12, 1, 1), utc(2026, 12, 1, 2)),
        event(QStringLiteral("周会"), utc(2026, 12, 22, 1), utc(2026, 12, 22, 2)),
        event(QStringLiteral("周会"), utc(2026, 12, 29, 1), utc(2026, 12, 29, 2)),
        event(QStringLiteral("周会"), utc(2027, 1, 5, 1), utc(2027, 1, 5, 2)),
        event(QStringLiteral("周会（改到下午）"), utc(2026, 12, 15, 5), utc(2026, 12, 15, 6)),
        event(QStringLiteral("团建"), utc(2026, 12, 10, 5), utc(2026, 12, 11, 5), true),
        event(QStringLiteral("对表会"), utc(2026, 12, 10, 6), utc(2026, 12, 10, 7)),
        event(QStringLiteral("本地会议\n"), utc(2026, 12, 11, 14), utc(2026, 12, 11, 15)),
        event(QStringLiteral("短会"), utc(2026, 12, 11, 20), utc(2026, 12, 11, 20, 45)),
        event(QStringLiteral("柏林通话"), utc(2026, 12, 14, 8), utc(2026, 12, 14, 9)),
        event(QString(), utc(2026, 12, 16, 0), utc(2026, 12, 16, 1)),
    };
    EXPECT_EQ(candidates(utc(2026, 11, 1), utc(2027, 2, 1)), expected);
}

// An event counts when it overlaps the window; an occurrence that began before the window and
// still runs is in it.
TEST_F(CalendarStoreTest, KeepsTheEventsThatOverlapTheWindow)
{
    ASSERT_FALSE(support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("office.ics"), support::officeCalendar())
                     .isEmpty());
    const struct {
        Date from;
        Date to;
        std::vector<QString> titles;
    } cases[] = {
        {utc(2026, 12, 22, 1, 30), utc(2026, 12, 22, 1, 40), {QStringLiteral("周会")}},
        {utc(2026, 12, 22, 2), utc(2026, 12, 28), {}},
        {utc(2026, 12, 8), utc(2026, 12, 9), {}},
        {utc(2026, 12, 15, 0), utc(2026, 12, 15, 5, 30), {QStringLiteral("周会（改到下午）")}},
        {utc(2026, 12, 10, 6, 30), utc(2026, 12, 10, 6, 40), {QStringLiteral("团建"), QStringLiteral("对表会")}},
        {utc(2027, 1, 12), utc(2027, 1, 13), {}},
    };
    for (const auto& c : cases) {
        std::vector<QString> titles;
        for (const CalendarEventCandidate& found : candidates(c.from, c.to)) {
            titles.push_back(found.title);
        }
        EXPECT_EQ(titles, c.titles) << c.from.toDateTime().toString(Qt::ISODate).toStdString();
    }
}

// The desktop's calendars come first, then the dropped files by name; a file that does not
// parse gives nothing and stops nothing; other files in the folders are not read.
TEST_F(CalendarStoreTest, ReadsTheSourcesInOrder)
{
    EXPECT_FALSE(support::awaitTask(calendars.store.hasReadableSource()));
    EXPECT_TRUE(candidates(utc(2026, 1, 1), utc(2028, 1, 1)).empty());

    const auto single = [](const char* title) {
        return support::singleEventCalendar(QString::fromUtf8(title), QStringLiteral("20261210T060000Z"),
                                            QStringLiteral("20261210T070000Z"));
    };
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("b.ics"), single("乙"));
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("a.ics"), single("甲"));
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("broken.ics"), "this is not a calendar\n");
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("c.ics.txt"), single("丁"));
    support::writeCalendarFile(calendars.desktop.path(), QStringLiteral("work/calendar.ics"), single("丙"));
    support::writeCalendarFile(calendars.desktop.path(), QStringLiteral("work/other.ics"), single("戊"));
    EXPECT_TRUE(support::awaitTask(calendars.store.hasReadableSource()));

    std::vector<QString> titles;
    for (const CalendarEventCandidate& found : candidates(utc(2026, 12, 10), utc(2026, 12, 11))) {
        titles.push_back(found.title);
    }
    EXPECT_EQ(titles, (std::vector<QString>{QStringLiteral("丙"), QStringLiteral("甲"), QStringLiteral("乙")}));
}

TEST_F(CalendarStoreTest, ABrokenFileIsASourceWithoutEvents)
{
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("broken.ics"),
                               "BEGIN:VCALENDAR\r\nBEGIN:VEVENT\r\nDTSTART:garbage\r\nSUMMARY:x");
    EXPECT_TRUE(support::awaitTask(calendars.store.hasReadableSource()));
    EXPECT_TRUE(candidates(utc(2000, 1, 1), utc(2100, 1, 1)).empty());
}

// One recurring event: from its start, every `rule`, for `length` seconds; dtstart as written in
// the file (with its TZID parameter when it has one).
QByteArray recurringCalendar(const QByteArray& dtstart, const QByteArray& rule, int length, const QByteArray& zone = {})
{
    return "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Aurelin tests//EN\r\n" + zone
           + "BEGIN:VEVENT\r\nUID:often@aurelin.test\r\nSUMMARY:巡检\r\n" + dtstart + "\r\nDURATION:PT"
           + QByteArray::number(length) + "S\r\nRRULE:" + rule + "\r\nEND:VEVENT\r\nEND:VCALENDAR\r\n";
}

const QByteArray tokyoZone = "BEGIN:VTIMEZONE\r\nTZID:Asia/Tokyo\r\nBEGIN:STANDARD\r\nDTSTART:19700101T000000\r\n"
                             "TZOFFSETFROM:+0900\r\nTZOFFSETTO:+0900\r\nTZNAME:JST\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\n";

// A rule that repeats every few minutes or seconds since 2000 is followed from shortly before
// the window, whatever the zone of its start: all its occurrences that overlap the window come,
// none other, and long before the read's time limit.
TEST_F(CalendarStoreTest, AFrequentRuleIsFollowedOnlyAroundTheWindow)
{
    struct Case {
        const char* name;
        QByteArray calendar;
        Date from;
        Date to;
        std::vector<std::pair<Date, Date>> occurrences;
    };
    const Date at6 = utc(2026, 12, 10, 6);
    const Case cases[] = {
        {"every 15 minutes, 30 long, in UTC", recurringCalendar("DTSTART:20000101T000000Z", "FREQ=MINUTELY;INTERVAL=15", 1800),
         at6, at6 + 40 * 60,
         {{at6 - 15 * 60, at6 + 15 * 60}, {at6, at6 + 30 * 60}, {at6 + 15 * 60, at6 + 45 * 60}, {at6 + 30 * 60, at6 + 60 * 60}}},
        {"every 15 minutes in Tokyo",
         recurringCalendar("DTSTART;TZID=Asia/Tokyo:20000101T090000", "FREQ=MINUTELY;INTERVAL=15", 600, tokyoZone), at6,
         at6 + 20 * 60, {{at6, at6 + 10 * 60}, {at6 + 15 * 60, at6 + 25 * 60}}},
        {"every 15 minutes, floating", recurringCalendar("DTSTART:20000101T000000", "FREQ=MINUTELY;INTERVAL=15", 600), at6,
         at6 + 20 * 60, {{at6, at6 + 10 * 60}, {at6 + 15 * 60, at6 + 25 * 60}}},
        {"every 10 seconds", recurringCalendar("DTSTART:20000101T000000Z", "FREQ=SECONDLY;INTERVAL=10", 5), at6, at6 + 25,
         {{at6, at6 + 5}, {at6 + 10, at6 + 15}, {at6 + 20, at6 + 25}}},
        {"hourly until 2030", recurringCalendar("DTSTART:20000101T003000Z", "FREQ=HOURLY;UNTIL=20300101T000000Z", 600), at6,
         at6 + 3600, {{at6 + 30 * 60, at6 + 40 * 60}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("often.ics"), c.calendar);
        std::vector<CalendarEventCandidate> expected;
        for (const auto& [start, end] : c.occurrences) {
            expected.push_back(event(QStringLiteral("巡检"), start, end));
        }
        EXPECT_EQ(candidates(c.from, c.to), expected);
    }
}

// A rule that counts its occurrences must be followed from its first; it is followed only so far,
// and the other events of its calendar still come.
TEST_F(CalendarStoreTest, ARuleFollowedTooFarIsCutShort)
{
    QByteArray calendar = recurringCalendar("DTSTART:20000101T000000Z", "FREQ=SECONDLY;COUNT=900000000", 1);
    calendar.insert(calendar.indexOf("END:VCALENDAR"),
                    "BEGIN:VEVENT\r\nUID:once@aurelin.test\r\nSUMMARY:对表会\r\nDTSTART:20261210T060000Z\r\n"
                    "DTEND:20261210T070000Z\r\nEND:VEVENT\r\n");
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("counted.ics"), calendar);
    std::vector<CalendarEventCandidate> within = candidates(utc(2000, 1, 1), utc(2000, 1, 2));
    ASSERT_EQ(within.size(), std::size_t(CalendarFile::maxOccurrencesPerEvent));
    EXPECT_EQ(within.back().start, utc(2000, 1, 1) + (CalendarFile::maxOccurrencesPerEvent - 1));
    EXPECT_EQ(candidates(utc(2026, 12, 10, 6, 30), utc(2026, 12, 10, 6, 40)),
              std::vector{event(QStringLiteral("对表会"), utc(2026, 12, 10, 6), utc(2026, 12, 10, 7))});
}

// A file not read by the time limit gives nothing and is named; FIFOs and other files that are
// not regular are never opened for reading, so they hold nothing up.
TEST_F(CalendarStoreTest, FilesNotReadInTimeAreNamedAndFifosAreLeftAlone)
{
    ASSERT_TRUE(support::makeFifo(QDir(calendars.dropped.path()).filePath(QStringLiteral("pipe.ics"))));
    ASSERT_TRUE(QDir(calendars.desktop.path()).mkpath(QStringLiteral("work")));
    ASSERT_TRUE(support::makeFifo(QDir(calendars.desktop.path()).filePath(QStringLiteral("work/calendar.ics"))));
    EXPECT_FALSE(support::awaitTask(calendars.store.hasReadableSource()));
    const QString office =
        support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("office.ics"), support::officeCalendar());
    EXPECT_TRUE(support::awaitTask(calendars.store.hasReadableSource()));
    EXPECT_EQ(candidates(utc(2026, 12, 10, 6, 30), utc(2026, 12, 10, 6, 40)).size(), 2u);

    CalendarStore impatient(calendars.store.sources(), support::calendarReaderProgram(), std::chrono::milliseconds(0));
    const CalendarStore::Candidates read = support::awaitTask(impatient.candidates(utc(2026, 12, 10), utc(2026, 12, 11)));
    EXPECT_TRUE(read.events.empty());
    EXPECT_EQ(read.unfinished, QStringList{office});
}

// libical spends minutes inside single steps on some files: expanding a time zone whose rule
// repeats every second since 1970, parsing a line of megabytes written without folding. Such a
// file is cut off once its reader has worked its time (or at the read's limit on a machine too
// busy for that) and named, and the calendars beside it are still read.
TEST_F(CalendarStoreTest, FilesLibicalCannotFinishAreCutOffAtTheLimitAndTheOthersRead)
{
    const QByteArray restlessZone =
        "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Aurelin tests//EN\r\nBEGIN:VTIMEZONE\r\nTZID:Restless\r\n"
        "BEGIN:STANDARD\r\nDTSTART:19700101T000000\r\nRRULE:FREQ=SECONDLY\r\nTZOFFSETFROM:+0100\r\n"
        "TZOFFSETTO:+0100\r\nEND:STANDARD\r\nEND:VTIMEZONE\r\nBEGIN:VEVENT\r\nUID:restless@aurelin.test\r\n"
        "SUMMARY:站会\r\nDTSTART;TZID=Restless:20261210T073000\r\nDTEND;TZID=Restless:20261210T074000\r\n"
        "END:VEVENT\r\nEND:VCALENDAR\r\n";
    QByteArray attachment = support::singleEventCalendar(QStringLiteral("附件"), QStringLiteral("20261210T060000Z"),
                                                         QStringLiteral("20261210T070000Z"));
    attachment.insert(attachment.indexOf("END:VEVENT"), "ATTACH;VALUE=BINARY;ENCODING=BASE64:"
                                                            + QByteArray(10 * 1024 * 1024, 'A') + "\r\n");
    const QString zonePath =
        support::writeCalendarFile(calendars.desktop.path(), QStringLiteral("restless/calendar.ics"), restlessZone);
    const QString attachmentPath =
        support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("attachment.ics"), attachment);
    ASSERT_FALSE(support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("office.ics"), support::officeCalendar())
                     .isEmpty());

    QElapsedTimer elapsed;
    elapsed.start();
    const CalendarStore::Candidates read =
        support::awaitTask(calendars.store.candidates(utc(2026, 12, 10, 6, 30), utc(2026, 12, 10, 6, 40)));
    // Read whole, the two took minutes.
    EXPECT_LT(elapsed.elapsed(), 60'000);
    EXPECT_EQ(read.unfinished, (QStringList{zonePath, attachmentPath}));
    EXPECT_EQ(read.events, (std::vector{event(QStringLiteral("团建"), utc(2026, 12, 10, 5), utc(2026, 12, 11, 5), true),
                                        event(QStringLiteral("对表会"), utc(2026, 12, 10, 6), utc(2026, 12, 10, 7))}));
}

// The application's build puts the reader beside its program, where the running store looks.
TEST(CalendarReaderProgramTest, TheBuildPutsItBesideTheApplication)
{
    EXPECT_EQ(CalendarStore::readerProgramIn(QFileInfo(support::applicationExecutable()).path()),
              support::calendarReaderProgram());
    EXPECT_TRUE(QFileInfo(support::calendarReaderProgram()).isExecutable());
}

TEST_F(CalendarStoreTest, TheResultArrivesOnTheMainThread)
{
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("office.ics"), support::officeCalendar());
    QThread* resumedOn = nullptr;
    std::size_t count = 0;
    auto ask = [&]() -> QCoro::Task<> {
        auto reading = calendars.store.candidates(utc(2026, 12, 1), utc(2026, 12, 2));
        auto found = co_await std::move(reading);
        resumedOn = QThread::currentThread();
        count = found.events.size();
    };
    support::awaitTask(ask());
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(count, 1u);
}

} // namespace
