#include "session/library/recordings_library.h"

#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/calendar_files.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDateTime>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const QString meeting = QStringLiteral("2026年度第四季度全体员工战略规划会议");

RecordingEntry entry(const QString& title, bool titleIsAuto = true)
{
    RecordingEntry result;
    result.id = QUuid::createUuid();
    result.mode = SessionLabel::interpret;
    result.title = title;
    result.titleIsAuto = titleIsAuto;
    result.createdAt = Date{700000000};
    result.updatedAt = result.createdAt;
    return result;
}

QString icsTime(Date date)
{
    return date.toDateTime().toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
}

class RecordingsLibraryNamingTest : public ::testing::Test {
protected:
    RecordingsLibraryNamingTest()
    {
        vm->editSettings([](TranslatorSettings& s) { s.nameFromCalendar = true; });
    }

    // An event that began ten minutes ago and runs another hour, in the desktop's calendar.
    void writeCalendar()
    {
        const Date now = fixture.clock.now();
        ASSERT_FALSE(support::writeCalendarFile(fixture.temp.path(QStringLiteral("evolution/calendar")),
                                                QStringLiteral("system/calendar.ics"),
                                                support::singleEventCalendar(meeting, icsTime(now - 600), icsTime(now + 3600)))
                         .isEmpty());
    }
    [[nodiscard]] const RecordingEntry& find(const QUuid& id) const
    {
        return *std::find_if(vm->recordings().begin(), vm->recordings().end(),
                             [&](const RecordingEntry& e) { return e.id == id; });
    }
    [[nodiscard]] int namingEntries() const
    {
        return int(std::count_if(vm->debugEvents().begin(), vm->debugEvents().end(),
                                 [](const DebugEvent& e) { return e.title == QStringLiteral("按日历命名"); }));
    }
    // Names a placeholder entry and waits for it: the calendar reads run one at a time and
    // report in order, so every naming asked for before has ended too.
    void nameOneMoreAndWait()
    {
        const RecordingEntry marker = entry(QStringLiteral("同传 · 9:05"));
        vm->editRecordings([&](auto& list) { list.push_back(marker); });
        vm->recordingsLibrary().nameFromCalendar(marker.id);
        ASSERT_TRUE(support::waitUntil([&] { return find(marker.id).title != marker.title; }));
    }

    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm = fixture.makeViewModel();
};

TEST_F(RecordingsLibraryNamingTest, APlaceholderTitleTakesTheRunningEventsTitle)
{
    writeCalendar();
    const RecordingEntry placeholder = entry(QStringLiteral("同传 · 12月14日 10:05"));
    vm->setRecordings(std::vector{placeholder});
    vm->recordingsLibrary().nameFromCalendar(placeholder.id);
    EXPECT_EQ(find(placeholder.id).title, placeholder.title) << "named once the calendars have been read";
    ASSERT_TRUE(support::waitUntil([&] { return find(placeholder.id).title != placeholder.title; }));

    EXPECT_EQ(find(placeholder.id).title, QStringLiteral("同传 · 2026年度第四季度全体员工"));
    EXPECT_TRUE(find(placeholder.id).titleIsAuto);
    EXPECT_TRUE(vm->pendingSaveTask().isActive());
    ASSERT_FALSE(vm->debugEvents().isEmpty());
    const DebugEvent& logged = vm->debugEvents().front();
    EXPECT_EQ(logged.level, DebugEvent::Level::success);
    EXPECT_EQ(logged.category, DebugEvent::Category::app);
    EXPECT_EQ(logged.title, QStringLiteral("按日历命名"));
    EXPECT_EQ(logged.details, meeting);
    EXPECT_EQ(logged.code, std::nullopt);
}

// A title that names its subject, one the user gave, and an entry deleted meanwhile are left alone.
TEST_F(RecordingsLibraryNamingTest, OnlyAnAutomaticPlaceholderOfAnEntryStillThereIsRenamed)
{
    writeCalendar();
    const RecordingEntry topical = entry(QStringLiteral("同传 · 预算评审"));
    const RecordingEntry renamed = entry(QStringLiteral("同传 · 12月14日 10:05"), false);
    const RecordingEntry deleted = entry(QStringLiteral("同传 · 12月14日 10:06"));
    vm->setRecordings(std::vector{topical, renamed, deleted});
    for (const RecordingEntry& e : {topical, renamed, deleted}) {
        vm->recordingsLibrary().nameFromCalendar(e.id);
    }
    vm->editRecordings([](auto& list) { list.pop_back(); });
    nameOneMoreAndWait();

    EXPECT_EQ(find(topical.id).title, topical.title);
    EXPECT_EQ(find(renamed.id).title, renamed.title);
    EXPECT_EQ(vm->recordings().size(), 3u) << "the deleted entry did not come back";
    EXPECT_EQ(namingEntries(), 1) << vm->debugLogText().toStdString();
}

TEST_F(RecordingsLibraryNamingTest, WithTheSwitchOffOrNoCalendarNothingHappens)
{
    const RecordingEntry placeholder = entry(QStringLiteral("同传 · 12月14日 10:05"));
    vm->setRecordings(std::vector{placeholder});
    vm->recordingsLibrary().nameFromCalendar(placeholder.id); // no calendar file
    writeCalendar();
    vm->editSettings([](TranslatorSettings& s) { s.nameFromCalendar = false; });
    vm->recordingsLibrary().nameFromCalendar(placeholder.id);
    QCoreApplication::processEvents();
    EXPECT_EQ(vm->debugEvents().size(), 1) << "the launch entry only";
    EXPECT_FALSE(vm->pendingSaveTask().isActive());

    vm->editSettings([](TranslatorSettings& s) { s.nameFromCalendar = true; });
    nameOneMoreAndWait();
    EXPECT_EQ(find(placeholder.id).title, placeholder.title);
    EXPECT_EQ(namingEntries(), 1);
}

} // namespace
