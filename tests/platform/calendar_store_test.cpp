#include "platform/calendar_store.h"

#include "support/await_task.h"
#include "support/calendar_files.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <ostream>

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
        return support::awaitTask(calendars.store.candidates(from, to));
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
    EXPECT_FALSE(calendars.store.hasReadableSource());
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
    EXPECT_TRUE(calendars.store.hasReadableSource());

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
    EXPECT_TRUE(calendars.store.hasReadableSource());
    EXPECT_TRUE(candidates(utc(2000, 1, 1), utc(2100, 1, 1)).empty());
}

TEST_F(CalendarStoreTest, TheResultArrivesOnTheMainThread)
{
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("office.ics"), support::officeCalendar());
    QThread* resumedOn = nullptr;
    std::size_t count = 0;
    auto ask = [&]() -> QCoro::Task<> {
        auto found = co_await calendars.store.candidates(utc(2026, 12, 1), utc(2026, 12, 2));
        resumedOn = QThread::currentThread();
        count = found.size();
    };
    support::awaitTask(ask());
    EXPECT_EQ(resumedOn, QCoreApplication::instance()->thread());
    EXPECT_EQ(count, 1u);
}

} // namespace
