/*
 * Checks which calendar event gives its title to a given moment. The first part hands lists of
 * candidate events made in memory straight to the naming rule, so every tie and boundary can be
 * set by hand. The second part writes calendar files into temporary folders, asks the store for
 * access and then reads the title at chosen UTC moments, which brings in recurrences, time zones
 * and all-day events. In both parts an empty optional means that no event fits.
 */
#include "session/core/calendar_naming.h"

#include "support/await_task.h"
#include "support/calendar_files.h"

#include <QDateTime>
#include <QTemporaryDir>

#include <gtest/gtest.h>


using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// A moment on 2026-12-14 (UTC) given as "HH:mm".
Date at(const char* clock)
{
    // A clock that does not parse gives an invalid QTime, which QDateTime turns into midnight, so
    // a mistyped case moves its event instead of stopping the test.
    const QTime time = QTime::fromString(QString::fromLatin1(clock), QStringLiteral("HH:mm"));
    return Date::fromDateTime(QDateTime(QDate(2026, 12, 14), time, Qt::UTC));
}

// Both ends fall on the one day that at() uses, so an end before its start, as in 10:30 to 09:30,
// is a reversed event and not one that runs past midnight.
CalendarEventCandidate event(const char* title, const char* start, const char* end, bool allDay = false)
{
    return CalendarEventCandidate{QString::fromUtf8(title), at(start), at(end), allDay};
}

// A running event, begun and not yet ended, comes before one that begins within ten minutes. Among
// equals the shorter wins, then the later start, then the first listed. At 10:20 the 30 minutes of
// 小组会 beat the 60 of 全体会, while 长会 with its 120 minutes still beats 短会, which has not begun.
TEST(CalendarNamingTest, PicksTheEventOfTheMoment)
{
    const struct {
        const char* name;
        const char* now;
        std::vector<CalendarEventCandidate> events;
        std::optional<QString> title;
    } cases[] = {
        {"the shorter of two running events", "10:20",
         {event("全体会", "10:00", "11:00"), event("小组会", "10:15", "10:45")}, QStringLiteral("小组会")},
        {"equal lengths: the later start", "10:20",
         {event("早", "10:00", "10:30"), event("晚", "10:10", "10:40")}, QStringLiteral("晚")},
        {"equal lengths and starts: the first listed", "10:20",
         {event("第一", "10:10", "10:40"), event("第二", "10:10", "10:40")}, QStringLiteral("第一")},
        {"begins within ten minutes", "09:52", {event("例会", "10:00", "11:00")}, QStringLiteral("例会")},
        {"begins in exactly ten minutes", "09:50", {event("例会", "10:00", "11:00")}, QStringLiteral("例会")},
        {"begins in eleven minutes", "09:49", {event("例会", "10:00", "11:00")}, std::nullopt},
        {"running beats about to begin, though longer", "10:20",
         {event("长会", "09:00", "11:00"), event("短会", "10:25", "10:35")}, QStringLiteral("长会")},
        {"of two about to begin, the shorter", "09:55",
         {event("长", "10:00", "11:00"), event("短", "10:05", "10:30")}, QStringLiteral("短")},
        {"ends exactly now", "11:00", {event("例会", "10:00", "11:00")}, std::nullopt},
        {"starts exactly now counts as begun", "10:00",
         {event("将开始", "10:05", "10:15"), event("刚开始", "10:00", "11:00")}, QStringLiteral("刚开始")},
        {"all day", "10:20", {event("全天", "00:00", "23:59", true)}, std::nullopt},
        {"blank title", "10:20", {event(" \n\u3000", "10:00", "11:00")}, std::nullopt},
        {"end not after start", "10:00", {event("瞬间", "10:00", "10:00"), event("倒挂", "10:30", "09:30")}, std::nullopt},
        {"unfit events never win over fit ones", "10:20",
         {event("全天", "10:15", "10:25", true), event("", "10:15", "10:25"), event("例会", "10:00", "11:00")},
         QStringLiteral("例会")},
        {"trimmed", "10:20", {event("  周例会 \n", "10:00", "11:00")}, QStringLiteral("周例会")},
        {"nothing at all", "10:20", {}, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CalendarNaming::eventNaming(at(c.now), c.events), c.title) << c.name;
    }
}

// Times are given in UTC whatever zone the calendar's events are written in, so a case reads as
// the moment itself and needs no conversion by the machine's zone.
Date utc(int month, int day, int hour, int minute)
{
    return Date::fromDateTime(QDateTime(QDate(2026, month, day), QTime(hour, minute), Qt::UTC));
}

// The office calendar read at chosen moments.
class CalendarAccessTest : public ::testing::Test {
protected:
    // Every read also expects that nothing was left unfinished, so a missing title in a case means
    // that no event fits and not that the reading broke off.
    std::optional<QString> titleAt(Date now)
    {
        CalendarAccess::TitleNow named = support::awaitTask(CalendarAccess::eventTitleNow(calendars.store, now));
        EXPECT_TRUE(named.unfinished.isEmpty());
        return named.title;
    }

    support::CalendarSources calendars;
};

TEST_F(CalendarAccessTest, NamesTheEventRunningNow)
{
    // The file has to be there before access is asked for, since a store without a calendar file
    // refuses it.
    ASSERT_FALSE(support::writeCalendarFile(calendars.desktop.path(), QStringLiteral("system/calendar.ics"),
                                            support::officeCalendar()).isEmpty());
    ASSERT_TRUE(support::awaitTask(CalendarAccess::requestAccess(calendars.store)));
    // The weekly 周会 is named on 1 and 29 December but not on the 8th or at its usual time on the
    // 15th. The pair at 20:44 and 20:45 shows that an event is over at its end minute.
    const struct {
        Date now;
        std::optional<QString> title;
    } cases[] = {
        {utc(12, 1, 1, 30), QStringLiteral("周会")},
        {utc(12, 8, 1, 30), std::nullopt},                          // excluded
        {utc(12, 15, 1, 30), std::nullopt},                         // moved away
        {utc(12, 15, 4, 55), QStringLiteral("周会（改到下午）")},   // moved here, about to begin
        {utc(12, 29, 1, 59), QStringLiteral("周会")},
        {utc(12, 10, 6, 30), QStringLiteral("对表会")},             // the all-day event around it does not count
        {utc(12, 10, 12, 0), std::nullopt},                         // only the all-day event
        {utc(12, 11, 14, 10), QStringLiteral("本地会议")},         // floating, trimmed
        {utc(12, 11, 9, 10), std::nullopt},                         // the floating time read as UTC
        {utc(12, 11, 20, 44), QStringLiteral("短会")},
        {utc(12, 11, 20, 45), std::nullopt},
        {utc(12, 14, 8, 30), QStringLiteral("柏林通话")},
        {utc(12, 16, 0, 30), std::nullopt},                         // untitled
    };
    for (const auto& c : cases) {
        EXPECT_EQ(titleAt(c.now), c.title) << c.now.toDateTime().toString(Qt::ISODate).toStdString();
    }
}

TEST_F(CalendarAccessTest, WithoutACalendarFileThereIsNoAccessAndNoTitle)
{
    EXPECT_FALSE(support::awaitTask(CalendarAccess::requestAccess(calendars.store)));
    EXPECT_EQ(titleAt(utc(12, 1, 1, 30)), std::nullopt);

    // A file that does not parse is still a calendar one may read.
    support::writeCalendarFile(calendars.dropped.path(), QStringLiteral("broken.ics"), "BEGIN:VCALENDAR\r\nnonsense");
    // Access is looked up anew on the same store, so the earlier refusal does not stick once a
    // file has appeared.
    EXPECT_TRUE(support::awaitTask(CalendarAccess::requestAccess(calendars.store)));
    EXPECT_EQ(titleAt(utc(12, 1, 1, 30)), std::nullopt);
}

} // namespace
