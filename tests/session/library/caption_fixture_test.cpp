/*
 * Drives the export of a live session's caption log to a JSON file and checks the file, the
 * returned path and the debug entries. Deltas go in through the live session and fill the view
 * model's log, stamped from a manual clock, so the tests can expect exact offsets. An export
 * combines that log with the perspective and the selected recording's source text as they stand at
 * the call. It runs as a task, so a test awaits it before reading the fixtures folder back.
 */
#include "session/library/recordings_library.h"

#include "session/live_session_harness.h"
#include "support/await_task.h"
#include "support/capture_channels.h"
#include "support/scoped_environment.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using DeltaKind = TranscriptSegmenter::DeltaKind;
using aurelin::testing::system;

// A live session on the realtime engine whose accepted deltas fill the caption event log, in a
// pinned locale and time zone.
class CaptionFixtureTest : public ::testing::Test {
protected:
    CaptionFixtureTest() : vm(*harness.vm), clock(harness.fixture.clock)
    {
        // The export's note carries a date in the default locale's format, so the expected
        // 2023/3/9 04:26 depends on this.
        QLocale::setDefault(QLocale(QLocale::Chinese, QLocale::China));
        harness.beginLiveSession();
    }
    ~CaptionFixtureTest() override { QLocale::setDefault(savedLocale); }

    void ingest(const QString& text, DeltaKind kind = DeltaKind::source)
    {
        vm.live().ingestRealtimeDelta(text, kind, system, harness.recordingID);
    }
    // A stored recording apart from the live one, selected, with this source text.
    void selectRecordingWithSource(const QString& source)
    {
        // The entry is copied into the list, so its id is still good for the selection afterwards.
        RecordingEntry entry = vm.live().makeRecording(RecordingKind::manual, RecordingStatus::complete);
        entry.sourceText = source;
        vm.editRecordings([&](std::vector<RecordingEntry>& recordings) { recordings.push_back(entry); });
        vm.setSelectedRecordingID(entry.id);
    }
    [[nodiscard]] QString fixturePath(const QString& name) const
    {
        return harness.fixture.supportPath(QStringLiteral("fixtures/") + name + QStringLiteral(".json"));
    }
    // Text that does not parse gives an empty object, so a bad export shows up as failed value
    // checks and not as a crash.
    [[nodiscard]] QJsonObject written(const QString& name) const
    {
        return QJsonDocument::fromJson(harness.fixture.supportFile(QStringLiteral("fixtures/") + name
                                                                   + QStringLiteral(".json")))
            .object();
    }

    // Takes the default locale in force when the fixture is built. It is initialised before the
    // constructor body replaces that default, and the destructor puts it back.
    QLocale savedLocale;
    // Declared ahead of the harness so the zone is set before the harness is built and restored
    // only after it is gone.
    support::ScopedEnvironment zone{"TZ", "Asia/Shanghai"};
    // Has to stay above vm and clock: members are initialised in declaration order, and both
    // references bind to objects the harness owns.
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    ManualClock& clock;
};

TEST_F(CaptionFixtureTest, WritesTheLogSortedPrettyWithRawSlashesAndTimesInHundredths)
{
    vm.setPerspective(Perspective::solo);
    ingest(QStringLiteral("こんにちは"));
    // An offset exactly between two hundredths: 0.125 is expected as 0.13. The next advance brings
    // the total to 1.236, which is written as 1.24.
    clock.advance(0.125);
    ingest(QStringLiteral("a/b"), DeltaKind::streamedTranslation);
    clock.advance(1.111);
    ingest(QStringLiteral("元気？"));
    // Differs from the ingested captions on purpose: sourceSentences must come from the selected
    // recording, split after each 。 with the space between dropped, while events come from the
    // log.
    selectRecordingWithSource(QStringLiteral("お元気ですか。 はい、元気です。"));
    const QString statusBefore = vm.statusText();

    const auto path = aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("case-1")));
    ASSERT_TRUE(path);
    EXPECT_EQ(*path, fixturePath(QStringLiteral("case-1")));
    // Compared as whole text, so key order, the two-space indent, the unescaped slash in a/b and
    // the lack of a final newline all count. The raw string's lines must therefore stay at the
    // left margin.
    const QByteArray expected = QStringLiteral(R"({
  "events": [
    {
      "kind": "source",
      "t": 0,
      "text": "こんにちは"
    },
    {
      "kind": "translation",
      "t": 0.13,
      "text": "a/b"
    },
    {
      "kind": "source",
      "t": 1.24,
      "text": "元気？"
    }
  ],
  "expect": {
    "reverseRequests": [],
    "sourceSentences": [
      "お元気ですか。",
      "はい、元気です。"
    ],
    "translationSentencesBeforeReverse": []
  },
  "name": "case-1",
  "note": "从真实会话导出，%1",
  "perspective": "solo"
})")
                                   .arg(QStringLiteral("2023/3/9 04:26")) // 700000001.236 s after 2001 in Shanghai
                                   .toUtf8();
    EXPECT_EQ(QString::fromUtf8(harness.fixture.supportFile(QStringLiteral("fixtures/case-1.json"))).toStdString(),
              QString::fromUtf8(expected).toStdString());

    const auto exported = support::debugEntriesTitled(vm, QStringLiteral("已导出事件流用例"));
    ASSERT_EQ(exported.size(), 1u);
    EXPECT_EQ(exported[0].level, DebugEvent::Level::success);
    EXPECT_EQ(exported[0].category, DebugEvent::Category::app);
    EXPECT_EQ(exported[0].details, *path);
    EXPECT_EQ(exported[0].code, std::nullopt);
    EXPECT_EQ(vm.statusText(), statusBefore);
}

TEST_F(CaptionFixtureTest, TheFullLogIsWrittenWithHalfSecondsKeptAndNothingBeyondTheLimit)
{
    // One short of the 5000 limit: the next caption is the last one kept and the one after it is
    // dropped.
    vm.setCaptionEventLog(std::vector<CaptionEventRecord>(4999, CaptionEventRecord{0, QStringLiteral("source"), {}}));
    // The prefilled log needs its own start time, since offsets count from it: 2.5 s later the new
    // caption gets t 2.5.
    vm.setCaptionEventLogStart(clock.now());
    clock.advance(2.5);
    ingest(QStringLiteral("五千"));
    ingest(QStringLiteral("五千零一"));

    ASSERT_TRUE(aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("full"))));
    const QJsonArray events = written(QStringLiteral("full"))[QStringLiteral("events")].toArray();
    ASSERT_EQ(events.size(), 5000);
    EXPECT_EQ(events.last().toObject(),
              (QJsonObject{{QStringLiteral("kind"), QStringLiteral("source")},
                           {QStringLiteral("t"), 2.5},
                           {QStringLiteral("text"), QStringLiteral("五千")}}));
    // Checks the raw text, because a parsed number could not tell 2.5 from 2.50.
    EXPECT_TRUE(harness.fixture.supportFile(QStringLiteral("fixtures/full.json")).contains("\"t\": 2.5,"));
}

TEST_F(CaptionFixtureTest, SelectionAndPerspectiveAreReadAtTheExportAndANameIsReplaced)
{
    vm.setPerspective(Perspective::solo);
    ingest(QStringLiteral("一つ目"));
    vm.setSelectedRecordingID(std::nullopt);
    ASSERT_TRUE(aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("same"))));
    QJsonObject file = written(QStringLiteral("same"));
    EXPECT_EQ(file[QStringLiteral("expect")][QStringLiteral("sourceSentences")].toArray(), QJsonArray());
    EXPECT_EQ(file[QStringLiteral("perspective")].toString(), QStringLiteral("solo"));

    vm.setPerspective(Perspective::shared);
    ingest(QStringLiteral("二つ目"));
    ASSERT_TRUE(aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("same"))));
    file = written(QStringLiteral("same"));
    EXPECT_EQ(file[QStringLiteral("perspective")].toString(), QStringLiteral("shared"));
    EXPECT_EQ(file[QStringLiteral("events")].toArray().size(), 2);
    // The second export replaces the first under the same name and leaves no other file beside it.
    EXPECT_EQ(QDir(harness.fixture.supportPath(QStringLiteral("fixtures"))).entryList(QDir::Files),
              QStringList{QStringLiteral("same.json")});
    EXPECT_EQ(support::debugEntriesTitled(vm, QStringLiteral("已导出事件流用例")).size(), 2u);
}

TEST_F(CaptionFixtureTest, TheLogOutlivesItsSessionUntilTheNextSessionsFirstCaption)
{
    ingest(QStringLiteral("前の会議"));
    // These three calls end the session by hand; the log must survive them so that it can still be
    // exported.
    vm.live().resetRealtimeState();
    vm.setIsLiveInterpreting(false);
    vm.setActiveRecordingID(std::nullopt);
    ASSERT_TRUE(aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("after-stop"))));
    QJsonArray events = written(QStringLiteral("after-stop"))[QStringLiteral("events")].toArray();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0][QStringLiteral("text")].toString(), QStringLiteral("前の会議"));

    harness.beginLiveSession();
    // The new log starts at its first caption and not at the session's start, so this wait must
    // not show: t is 0, not 30.
    clock.advance(30);
    ingest(QStringLiteral("次の会議"));
    ASSERT_TRUE(aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("next"))));
    events = written(QStringLiteral("next"))[QStringLiteral("events")].toArray();
    ASSERT_EQ(events.size(), 1);
    EXPECT_EQ(events[0][QStringLiteral("text")].toString(), QStringLiteral("次の会議"));
    EXPECT_EQ(events[0][QStringLiteral("t")].toDouble(), 0.0);
}

TEST_F(CaptionFixtureTest, AnEmptyLogWritesNothingAndSaysNothing)
{
    const qsizetype before = vm.debugEvents().size();
    EXPECT_EQ(aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("empty"))), std::nullopt);
    // The folder is created only when there is something to write.
    EXPECT_FALSE(QFileInfo::exists(harness.fixture.supportPath(QStringLiteral("fixtures"))));
    EXPECT_EQ(vm.debugEvents().size(), before);
}

TEST_F(CaptionFixtureTest, AFileWhereTheFolderShouldBeFailsWithAnEntry)
{
    // A plain file holding the folder's name keeps the folder from being created. The export must
    // then return no path, add one error entry and leave that file's bytes as they were.
    harness.fixture.putSupportFile(QStringLiteral("fixtures"), "not a folder");
    ingest(QStringLiteral("こんにちは"));
    const QString statusBefore = vm.statusText();

    EXPECT_EQ(aurelin::testing::awaitTask(vm.exportCaptionFixture(QStringLiteral("case-2"))), std::nullopt);
    const auto failed = support::debugEntriesTitled(vm, QStringLiteral("导出用例失败"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].level, DebugEvent::Level::error);
    EXPECT_EQ(failed[0].category, DebugEvent::Category::app);
    // Only the presence of a reason is checked, so its wording may change.
    EXPECT_FALSE(failed[0].details.isEmpty());
    EXPECT_EQ(harness.fixture.supportFile(QStringLiteral("fixtures")), QByteArray("not a folder"));
    EXPECT_EQ(vm.statusText(), statusBefore);
    EXPECT_TRUE(support::debugEntriesTitled(vm, QStringLiteral("已导出事件流用例")).empty());
}

} // namespace
