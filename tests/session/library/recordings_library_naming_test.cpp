#include "session/library/recordings_library.h"

#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/calendar_files.h"
#include "support/event_loop_stall.h"
#include "support/fake_openai_service.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <csignal>
#include <tuple>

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
    // The naming looks for a calendar file on the store's thread, which answers in order: once a
    // look asked for after it has answered, the naming has found none.
    QCoreApplication::processEvents();
    EXPECT_FALSE(support::awaitTask(fixture.calendarStore->hasReadableSource()));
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

// A calendar whose recurring events take longer to follow than the read may take: the naming
// gives up at the time limit, names nothing and says which calendar it could not read; the
// window keeps turning all along.
TEST_F(RecordingsLibraryNamingTest, ACalendarNotReadInTimeNamesNothingAndSaysSo)
{
    writeCalendar();
    // Every second since 2000, each rule counting its occurrences, so none can be skipped to
    // the window: far more steps than two seconds allow.
    QByteArray busy = "BEGIN:VCALENDAR\r\nVERSION:2.0\r\nPRODID:-//Aurelin tests//EN\r\n";
    for (int i = 0; i < 2000; ++i) {
        busy += "BEGIN:VEVENT\r\nUID:busy" + QByteArray::number(i) + "@aurelin.test\r\nSUMMARY:打卡\r\n"
                "DTSTART:20000101T000000Z\r\nDURATION:PT1S\r\nRRULE:FREQ=SECONDLY;COUNT=900000000\r\nEND:VEVENT\r\n";
    }
    busy += "END:VCALENDAR\r\n";
    const QString busyPath =
        support::writeCalendarFile(fixture.temp.path(QStringLiteral("Velmora/calendars")), QStringLiteral("busy.ics"), busy);
    ASSERT_FALSE(busyPath.isEmpty());

    const RecordingEntry placeholder = entry(QStringLiteral("同传 · 12月14日 10:05"));
    vm->setRecordings(std::vector{placeholder});
    support::EventLoopStallMeter meter;
    vm->recordingsLibrary().nameFromCalendar(placeholder.id);
    const auto timedOut = [&] { return !support::debugEntries(*vm, QStringLiteral("calendar_read_timeout")).empty(); };
    ASSERT_TRUE(support::waitUntil(timedOut));
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);

    const DebugEvent logged = support::debugEntries(*vm, QStringLiteral("calendar_read_timeout")).front();
    EXPECT_EQ(logged.level, DebugEvent::Level::warning);
    EXPECT_EQ(logged.title, QStringLiteral("日历没能及时读完"));
    EXPECT_TRUE(logged.details.contains(busyPath)) << logged.details.toStdString();
    EXPECT_FALSE(logged.details.contains(QStringLiteral("system/calendar.ics"))) << "the desktop's was read in time";
    // The desktop's calendar, read first, still names the recording.
    ASSERT_TRUE(support::waitUntil([&] { return find(placeholder.id).title != placeholder.title; }));
    EXPECT_EQ(find(placeholder.id).title, QStringLiteral("同传 · 2026年度第四季度全体员工"));
}

// A reader program that is missing or cannot be executed reads no calendar, and neither does one
// that starts but cannot run (the dynamic loader gives up on it, or a signal ends it): the naming
// names nothing and says why in one debug entry, however many calendars there are. A reader the
// kernel kills, as it does one past its processor time, cut its files off.
TEST_F(RecordingsLibraryNamingTest, AReaderThatCannotStartOrRunNamesNothingAndSaysSoOnce)
{
    writeCalendar();
    const QString team = support::writeCalendarFile(fixture.temp.path(QStringLiteral("Velmora/calendars")),
                                                    QStringLiteral("team.ics"),
                                                    support::singleEventCalendar(meeting, icsTime(fixture.clock.now() - 600),
                                                                                 icsTime(fixture.clock.now() + 3600)));
    ASSERT_FALSE(team.isEmpty());
    // Stand-in readers: shell scripts, executable unless said otherwise.
    const auto standIn = [&](const QString& name, const QByteArray& script, bool executable = true) {
        const QString path = fixture.temp.path(QStringLiteral("bin/") + name + QStringLiteral("/aurelin-calendar-reader"));
        EXPECT_TRUE(QDir().mkpath(QFileInfo(path).absolutePath()));
        QFile reader(path);
        EXPECT_TRUE(reader.open(QIODevice::WriteOnly));
        reader.write(script);
        reader.close();
        QFileDevice::Permissions permissions = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
        if (executable) {
            permissions |= QFileDevice::ExeOwner;
        }
        EXPECT_TRUE(reader.setPermissions(permissions));
        return path;
    };

    const struct {
        const char* name;
        QString program;
        QString code;
        QString title;
        QString words; // in the entry's details
    } cases[] = {
        {"missing", fixture.temp.path(QStringLiteral("nowhere/aurelin-calendar-reader")),
         QStringLiteral("calendar_reader_not_started"), QStringLiteral("日历读取程序无法启动"), QString()},
        {"not executable", standIn(QStringLiteral("plain"), "#!/bin/sh\nexit 0\n", false),
         QStringLiteral("calendar_reader_not_started"), QStringLiteral("日历读取程序无法启动"), QString()},
        {"the dynamic loader gives up", standIn(QStringLiteral("loader"), "#!/bin/sh\nexit 127\n"),
         QStringLiteral("calendar_reader_failed"), QStringLiteral("日历读取程序无法运行"), QStringLiteral("status 127")},
        {"ended by a signal", standIn(QStringLiteral("crash"), "#!/bin/sh\nulimit -c 0\nkill -SEGV $$\n"),
         QStringLiteral("calendar_reader_failed"), QStringLiteral("日历读取程序无法运行"),
         QStringLiteral("signal %1").arg(SIGSEGV)},
        {"killed by the kernel", standIn(QStringLiteral("killed"), "#!/bin/sh\nkill -KILL $$\n"),
         QStringLiteral("calendar_read_timeout"), QStringLiteral("日历没能及时读完"), team},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fixture.calendarStore = std::make_shared<CalendarStore>(fixture.calendarStore->sources(), c.program);
        vm = fixture.makeViewModel();
        vm->editSettings([](TranslatorSettings& s) { s.nameFromCalendar = true; });
        const RecordingEntry placeholder = entry(QStringLiteral("同传 · 12月14日 10:05"));
        vm->setRecordings(std::vector{placeholder});
        vm->recordingsLibrary().nameFromCalendar(placeholder.id);
        ASSERT_TRUE(support::waitUntil([&] { return !support::debugEntries(*vm, c.code).empty(); }, 30000));
        support::runQueuedCalls();

        const std::vector<DebugEvent> logged = support::debugEntries(*vm, c.code);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, DebugEvent::Level::warning);
        EXPECT_EQ(logged[0].category, DebugEvent::Category::app);
        EXPECT_EQ(logged[0].title, c.title);
        if (c.code != QStringLiteral("calendar_read_timeout")) {
            EXPECT_TRUE(logged[0].details.contains(c.program)) << logged[0].details.toStdString();
        }
        EXPECT_TRUE(logged[0].details.contains(c.words)) << logged[0].details.toStdString();
        EXPECT_EQ(find(placeholder.id).title, placeholder.title);
        EXPECT_EQ(namingEntries(), 0);
    }
}

// Content naming: the model hears the recording's captions and names its topic.
class ContentNamingTest : public ::testing::Test {
protected:
    ContentNamingTest()
    {
        EXPECT_TRUE(openAI.listen());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openAI.baseUrl());
        vm = fixture.makeViewModel();
        vm->editSettings([&](TranslatorSettings& s) { s.apiKey = openAI.apiKey(); });
    }

    // A recording whose only row holds source; put in the list.
    RecordingEntry add(const QString& title, const QString& source, const QString& translation = {})
    {
        RecordingEntry result = entry(title);
        TranscriptSegment row;
        row.id = QUuid::createUuid();
        row.sequence = 1;
        row.sourceText = source;
        row.translatedText = translation;
        result.upsertSegmentInTimelineOrder(row);
        vm->editRecordings([&](auto& list) { list.push_back(result); });
        return result;
    }
    [[nodiscard]] const RecordingEntry& find(const QUuid& id) const { return support::recordingWithID(*vm, id); }
    [[nodiscard]] int namingEntries() const
    {
        return int(support::debugEntriesTitled(*vm, QStringLiteral("已根据内容命名")).size());
    }
    // The text the index-th request asked to be named.
    [[nodiscard]] QString asked(size_t index) const
    {
        return openAI.requests().at(index).json().value(u"input").toString();
    }

    support::FakeOpenAIService openAI;
    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
};

// 23 characters, one of them a family emoji of eight code units: counted as characters, too few.
const QString twentyThree = QString(22, QChar(0x8BAE)) + QStringLiteral("👨‍👩‍👧");
const QString twentyFour = QString(23, QChar(0x4F1A)) + QStringLiteral("👨‍👩‍👧");

TEST_F(ContentNamingTest, CaptionsOfMoreThanTwentyThreeCharactersAreNamedOnce)
{
    const RecordingEntry tooShort = add(QStringLiteral("同传 · 12月14日 10:05"), twentyThree);
    // Two blocks: the first ends a sentence; the second has a translation.
    RecordingEntry named = entry(QStringLiteral("同传 · 预算评审")); // a calendar title gives way too
    for (const auto& [sequence, source, translation] :
         {std::tuple{1, QStringLiteral("来年度の予算の話をしましょう。"), QString()}, std::tuple{2, QStringLiteral("来週までに決めます"), QStringLiteral("下周之前决定")}}) {
        TranscriptSegment row;
        row.id = QUuid::createUuid();
        row.sequence = sequence;
        row.sourceText = source;
        row.translatedText = translation;
        named.upsertSegmentInTimelineOrder(row);
    }
    vm->editRecordings([&](auto& list) { list.push_back(named); });
    openAI.replyText({QStringLiteral("下季度预算")});

    vm->recordingsLibrary().renameFromTranscript(tooShort.id);
    vm->recordingsLibrary().renameFromTranscript(named.id);
    ASSERT_TRUE(support::waitUntil([&] { return find(named.id).title != named.title; }));
    vm->recordingsLibrary().renameFromTranscript(tooShort.id);
    vm->recordingsLibrary().renameFromTranscript(named.id);
    support::runQueuedCalls();

    ASSERT_EQ(openAI.requests().size(), 1u);
    EXPECT_TRUE(asked(0).endsWith(QStringLiteral("\n来年度の予算の話をしましょう。\n来週までに決めます → 下周之前决定"))) << asked(0).toStdString();
    EXPECT_EQ(find(named.id).title, QStringLiteral("同传 · 下季度预算"));
    EXPECT_TRUE(find(named.id).titleIsAuto);
    EXPECT_EQ(find(tooShort.id).title, tooShort.title);
    EXPECT_EQ(vm->titledRecordingIDs(), (QSet<QUuid>{tooShort.id, named.id}));
    EXPECT_TRUE(vm->pendingSaveTask().isActive());
    ASSERT_EQ(namingEntries(), 1);
    const DebugEvent& logged = vm->debugEvents().front();
    EXPECT_EQ(logged.level, DebugEvent::Level::success);
    EXPECT_EQ(logged.category, DebugEvent::Category::app);
    EXPECT_EQ(logged.details, QStringLiteral("下季度预算"));
    EXPECT_EQ(logged.code, std::nullopt);
}

TEST_F(ContentNamingTest, TwentyFourCharactersAreSentAndALongTextOnlyItsFirstFourThousand)
{
    const RecordingEntry justEnough = add(QStringLiteral("同传 · 9:05"), twentyFour);
    const QString long_ = QString(4000, QChar(0x3042)) + QString(100, QChar(0x3044));
    const RecordingEntry longOne = add(QStringLiteral("同传 · 9:06"), long_);
    openAI.replyText({QStringLiteral("家庭聚会")});
    openAI.replyText({QStringLiteral("长谈")});

    vm->recordingsLibrary().renameFromTranscript(justEnough.id);
    ASSERT_TRUE(support::waitUntil([&] { return namingEntries() == 1; }));
    vm->recordingsLibrary().renameFromTranscript(longOne.id);
    ASSERT_TRUE(support::waitUntil([&] { return namingEntries() == 2; }));

    ASSERT_EQ(openAI.requests().size(), 2u);
    EXPECT_TRUE(asked(0).endsWith(twentyFour));
    EXPECT_TRUE(asked(1).endsWith(QString(4000, QChar(0x3042)))) << "cut before the last hundred";
    EXPECT_EQ(find(justEnough.id).title, QStringLiteral("同传 · 家庭聚会"));
}

// A failed request, a rename by the user meanwhile, and a user's title before the call all keep
// the title; only the last leaves the recording to be tried again.
TEST_F(ContentNamingTest, AFailedRequestOrTheUsersTitleKeepsTheTitle)
{
    const RecordingEntry failing = add(QStringLiteral("同传 · 9:05"), twentyFour);
    openAI.replyError(support::FakeOpenAIService::Endpoint::responses, 500, QStringLiteral("boom"));
    vm->recordingsLibrary().renameFromTranscript(failing.id);
    ASSERT_TRUE(support::waitUntil([&] { return openAI.requests().size() == 1; }));

    const RecordingEntry userNamed = add(QStringLiteral("我的会议"), twentyFour);
    vm->editRecordings([&](auto& list) { list.back().titleIsAuto = false; });
    vm->recordingsLibrary().renameFromTranscript(userNamed.id);
    EXPECT_FALSE(vm->titledRecordingIDs().contains(userNamed.id));

    const RecordingEntry renamedMeanwhile = add(QStringLiteral("同传 · 9:07"), twentyFour);
    auto held = support::FakeHttpServer::Response::json(
        200, support::FakeOpenAIService::responsesBody({QStringLiteral("迟到的标题")}, std::pair{1, 1}));
    held.hold = true;
    openAI.http().enqueue(held);
    vm->recordingsLibrary().renameFromTranscript(renamedMeanwhile.id);
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }));
    vm->editRecordings([&](auto& list) {
        list.back().title = QStringLiteral("用户改的名字");
        list.back().titleIsAuto = false;
    });
    openAI.http().release();

    // Asked after the other answers were on their way, so it is named after they were handled.
    const RecordingEntry marker = add(QStringLiteral("同传 · 9:08"), twentyFour);
    openAI.replyText({QStringLiteral("标记")});
    vm->recordingsLibrary().renameFromTranscript(marker.id);
    ASSERT_TRUE(support::waitUntil([&] { return find(marker.id).title != marker.title; }));

    EXPECT_EQ(openAI.requests().size(), 3u);
    EXPECT_EQ(find(failing.id).title, failing.title);
    EXPECT_EQ(find(userNamed.id).title, userNamed.title);
    EXPECT_EQ(find(renamedMeanwhile.id).title, QStringLiteral("用户改的名字"));
    EXPECT_EQ(namingEntries(), 1) << "the marker's only";
    EXPECT_EQ(vm->debugEvents().size(), 2) << "and the launch entry: " << vm->debugLogText().toStdString();
}

} // namespace
