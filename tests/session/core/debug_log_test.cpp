/*
 * Checks the debug log that a view model keeps twice: as entries in memory with the newest first,
 * and as text lines in a file named after the day. The fixture fixes the time zone and the clock,
 * so whole files can be compared with expected text. Building a view model already files a launch
 * entry, which the counts in these tests include. The tests also cover the limit in memory,
 * midnight, demo mode, a blocked folder, clearing, copied text and the folder's permissions.
 */
#include "session/core/translator_view_model.h"

#include "session/view_model_fixture.h"
#include "support/scoped_environment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace aurelin;
using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

namespace {

// 2026-03-14 12:34:56 UTC and two seconds before that day's midnight.
constexpr double noon = 1773491696.0;
// This is 41102 seconds after noon, that is 11:25:02 later, so the clock shows 23:59:58.
constexpr double beforeMidnight = 1773532798.0;

class DebugLogTest : public ::testing::Test {
protected:
    // The clock is moved by a difference, not set to a time. It has to happen before a view model
    // is made, because the launch entry already carries the time.
    DebugLogTest() { fixture.clock.advance(Date::fromUnix(noon).secondsSince(fixture.clock.now())); }

    [[nodiscard]] QString logFile(const QString& day) const
    {
        return fixture.supportFolder() + QStringLiteral("/logs/session-") + day + QStringLiteral(".log");
    }
    // A file that cannot be opened reads as empty text, so tests that need a file to be absent ask
    // QFileInfo::exists instead.
    [[nodiscard]] static QString contents(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    }
    // The lines every main view model files when it is built, at the given time of day.
    [[nodiscard]] static QString launchLines(const QString& time)
    {
        // The launch entry takes two lines, the title and one indented line of details, and spells
        // out the default settings. A changed default changes this text and with it every
        // comparison of a whole file.
        return time + QStringLiteral(" [info] 应用 应用启动\n    captureMode: 电脑声音 + 麦克风, language: 自动, "
                                     "liveEngine: 实时同传, chunkSeconds: 0.8\n");
    }
    [[nodiscard]] static mode_t modeOf(const QString& path)
    {
        // The mask drops the file type and keeps the permission bits. A failed stat gives 0, which
        // cannot pass for the expected 0700.
        struct stat info {};
        return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? (info.st_mode & 07777) : 0;
    }

    // Has to stand before the fixture: members are built in this order and destroyed in reverse,
    // so UTC holds for the fixture's whole life. The expected times of day are written in that
    // zone.
    aurelin::testing::ScopedEnvironment zone_{"TZ", "UTC"};
    aurelin::testing::ViewModelFixture fixture;
};

// Each line of the details is indented by four spaces. The code follows in brackets at the end of
// the last line, which is the title's own line when there are no details.
TEST_F(DebugLogTest, WritesOneLineGroupPerEntryIntoTheDaysFile)
{
    auto vm = fixture.makeViewModel();
    vm->addDebug(Level::info, Category::app, QStringLiteral("应用启动"));
    vm->addDebug(Level::warning, Category::audio, QStringLiteral("麦克风断开"), QStringLiteral("a\nb"),
                 QStringLiteral("microphone_lost"));
    vm->addDebug(Level::error, Category::openAI, QStringLiteral("请求失败"), {}, QStringLiteral("http_500"));
    vm->addDebug(Level::success, Category::transcription, QStringLiteral("识别完成"), QStringLiteral("12 段"));

    EXPECT_EQ(contents(logFile(QStringLiteral("2026-03-14"))),
              launchLines(QStringLiteral("12:34:56"))
                  + QStringLiteral("12:34:56 [info] 应用 应用启动\n"
                             "12:34:56 [warning] 音频 麦克风断开\n    a\n    b (microphone_lost)\n"
                             "12:34:56 [error] OpenAI 请求失败 (http_500)\n"
                             "12:34:56 [success] 识别 识别完成\n    12 段\n"));

    // Four entries and the launch entry make five. With the newest in front, index 2 is the
    // microphone warning, the second one added here.
    ASSERT_EQ(vm->debugEvents().size(), 5);
    const DebugEvent& newest = vm->debugEvents().front();
    EXPECT_EQ(newest.title, QStringLiteral("识别完成"));
    EXPECT_EQ(newest.timestamp, Date::fromUnix(noon));
    EXPECT_EQ(vm->debugEvents()[2].code, QStringLiteral("microphone_lost"));
    EXPECT_EQ(vm->debugEvents()[2].details, QStringLiteral("a\nb"));
    EXPECT_NE(vm->debugEvents()[0].id, vm->debugEvents()[1].id);
}

TEST_F(DebugLogTest, KeepsTheNewest250AtTheFront)
{
    auto vm = fixture.makeViewModel();
    // With the launch entry 252 entries are filed, so the two oldest drop out: the launch entry
    // and "0". That leaves "1" at the back and "250" at the front.
    for (int i = 0; i < 251; ++i) {
        vm->addDebug(Level::info, Category::app, QString::number(i));
    }
    ASSERT_EQ(vm->debugEvents().size(), 250);
    EXPECT_EQ(vm->debugEvents().front().title, QStringLiteral("250"));
    EXPECT_EQ(vm->debugEvents().back().title, QStringLiteral("1"));
    // The file keeps every line (the launch entry's two first).
    EXPECT_EQ(contents(logFile(QStringLiteral("2026-03-14"))).count(QLatin1Char('\n')), 253);
}

TEST_F(DebugLogTest, KeepsTheFileOfItsFirstLinePastMidnightAndLaterRunsAppendToIt)
{
    fixture.clock.advance(beforeMidnight - noon);
    auto first = fixture.makeViewModel();
    first->addDebug(Level::info, Category::app, QStringLiteral("第一行"));
    auto second = fixture.makeViewModel();
    second->addDebug(Level::info, Category::app, QStringLiteral("第二个实例"));
    // Four seconds take the clock from 23:59:58 to 00:00:02 of the next day. The first view model
    // goes on with the file it has open, and its line lands behind those the second one wrote in
    // between, so writing goes to the end of the file and not to a remembered position.
    fixture.clock.advance(4);
    first->addDebug(Level::info, Category::app, QStringLiteral("午夜之后"));

    EXPECT_EQ(contents(logFile(QStringLiteral("2026-03-14"))),
              launchLines(QStringLiteral("23:59:58")) + QStringLiteral("23:59:58 [info] 应用 第一行\n")
                  + launchLines(QStringLiteral("23:59:58"))
                  + QStringLiteral("23:59:58 [info] 应用 第二个实例\n"
                                   "00:00:02 [info] 应用 午夜之后\n"));
    EXPECT_FALSE(QFileInfo::exists(logFile(QStringLiteral("2026-03-15"))));
}

TEST_F(DebugLogTest, DemoModeWritesNothingButKeepsTheEntries)
{
    // Set before the view model is built, because the launch entry would otherwise already create
    // the support folder whose absence is checked below.
    const aurelin::testing::ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
    auto vm = fixture.makeViewModel();
    vm->addDebug(Level::info, Category::app, QStringLiteral("演示"));
    EXPECT_EQ(vm->debugEvents().size(), 2);
    EXPECT_FALSE(QFileInfo::exists(fixture.supportFolder()));
}

TEST_F(DebugLogTest, AFileThatCannotBeOpenedLosesLinesSilentlyUntilItCan)
{
    ASSERT_TRUE(QDir().mkpath(fixture.supportFolder()));
    // A plain file takes the name of the logs folder, so the folder cannot be created and no log
    // file can be opened.
    const QString blocker = fixture.supportFolder() + QStringLiteral("/logs");
    {
        QFile file(blocker);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    auto vm = fixture.makeViewModel();
    vm->addDebug(Level::info, Category::app, QStringLiteral("丢失"));
    EXPECT_EQ(vm->sessionLogHandle(), nullptr);
    EXPECT_EQ(vm->debugEvents().size(), 2);
    EXPECT_EQ(vm->lastError(), std::nullopt);

    ASSERT_TRUE(QFile::remove(blocker));
    // The next entry tries the file again. Entries filed while it was blocked are not written
    // later, so the file starts with this line, though memory holds all three.
    vm->addDebug(Level::info, Category::app, QStringLiteral("写入"));
    EXPECT_NE(vm->sessionLogHandle(), nullptr);
    EXPECT_EQ(contents(logFile(QStringLiteral("2026-03-14"))), QStringLiteral("12:34:56 [info] 应用 写入\n"));
    EXPECT_EQ(vm->debugEvents().size(), 3);
}

TEST_F(DebugLogTest, ClearingLeavesOneEntryAndTheTextRunsOldestFirst)
{
    auto vm = fixture.makeViewModel();
    // Clearing drops the launch entry but files an entry of its own, so index 2 below is the
    // clearing, 1 is 旧 and 0 is 新. The text joins them from the highest index down.
    vm->clearDebugEvents();
    vm->addDebug(Level::info, Category::app, QStringLiteral("旧"));
    vm->addDebug(Level::error, Category::assistant, QStringLiteral("新"), QStringLiteral("细节"), QStringLiteral("c"));
    EXPECT_EQ(vm->debugLogText(), vm->debugEvents()[2].copyText() + QStringLiteral("\n\n---\n\n")
                                      + vm->debugEvents()[1].copyText() + QStringLiteral("\n\n---\n\n")
                                      + vm->debugEvents()[0].copyText());

    vm->clearDebugEvents();
    ASSERT_EQ(vm->debugEvents().size(), 1);
    const DebugEvent& cleared = vm->debugEvents().front();
    EXPECT_EQ(cleared.title, QStringLiteral("调试日志已清空"));
    EXPECT_EQ(cleared.level, Level::info);
    EXPECT_EQ(cleared.category, Category::app);
    EXPECT_EQ(cleared.details, QString());
    EXPECT_EQ(cleared.code, std::nullopt);
    EXPECT_EQ(vm->debugLogText(), cleared.copyText());
    // The file keeps the earlier lines: the launch entry's two, a clearing, the two entries' three
    // and this clearing.
    EXPECT_EQ(contents(logFile(QStringLiteral("2026-03-14"))).count(QLatin1Char('\n')), 7);
}

TEST_F(DebugLogTest, CopyTextHasTheHeadTheTitleAndOnlyTheLinesThatHoldSomething)
{
    DebugEvent plain{QUuid::createUuid(), Date::fromUnix(noon), Level::info, Category::app, QStringLiteral("应用启动"),
                     {}, std::nullopt};
    // Missing code and empty details leave no blank line behind, so a plain entry is just its head
    // and its title.
    const QStringList lines = plain.copyText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 2);
    EXPECT_TRUE(lines[0].startsWith(QLatin1Char('['))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].endsWith(QStringLiteral("] 信息 / 应用"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("34")) && lines[0].contains(QStringLiteral("56")))
        << lines[0].toStdString(); // minutes and seconds
    EXPECT_FALSE(lines[0].contains(QStringLiteral("2026"))) << lines[0].toStdString();
    EXPECT_EQ(lines[1], QStringLiteral("应用启动"));

    DebugEvent full = plain;
    full.level = Level::warning;
    full.category = Category::openAI;
    full.code = QStringLiteral("keychain_write_failed");
    full.details = QStringLiteral("d1\nd2");
    const QStringList fullLines = full.copyText().split(QLatin1Char('\n'));
    // Head, title, code and two lines of details. The code stands before the details here, while
    // in the log file it closes the group.
    ASSERT_EQ(fullLines.size(), 5);
    EXPECT_TRUE(fullLines[0].endsWith(QStringLiteral("] 警告 / OpenAI")));
    EXPECT_EQ(fullLines.mid(1), (QStringList{QStringLiteral("应用启动"), QStringLiteral("code: keychain_write_failed"),
                                             QStringLiteral("d1"), QStringLiteral("d2")}));
}

TEST_F(DebugLogTest, TheFirstEntryCreatesTheSupportFolderOwnerOnly)
{
    // Under this mask a folder made in the ordinary way gets 0755, so finding 0700 shows that the
    // mode is set on purpose.
    const mode_t savedMask = ::umask(022);
    auto vm = fixture.makeViewModel();
    vm->addDebug(Level::info, Category::app, QStringLiteral("第一条"));
    EXPECT_EQ(modeOf(fixture.supportFolder()), mode_t(0700));
    EXPECT_TRUE(QFileInfo(fixture.supportFolder() + QStringLiteral("/logs")).isDir());

    // logDirectoryPath alone creates it the same way; a folder that exists is made owner-only.
    aurelin::testing::ViewModelFixture other;
    auto second = other.makeViewModel();
    EXPECT_EQ(second->logDirectoryPath(), other.supportFolder() + QStringLiteral("/logs"));
    EXPECT_EQ(modeOf(other.supportFolder()), mode_t(0700));
    EXPECT_TRUE(QFileInfo(second->logDirectoryPath()).isDir());

    aurelin::testing::ViewModelFixture existing;
    // mkpath leaves this folder at 0755 under the mask above, so the check below shows that a
    // folder already there is tightened too.
    ASSERT_TRUE(QDir().mkpath(existing.supportFolder()));
    auto third = existing.makeViewModel();
    third->addDebug(Level::info, Category::app, QStringLiteral("已有文件夹"));
    EXPECT_EQ(modeOf(existing.supportFolder()), mode_t(0700));
    ::umask(savedMask);
}

} // namespace
