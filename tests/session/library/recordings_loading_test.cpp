/*
 * Checks how a stored recordings.json turns into the view model's recordings at start, and what
 * later saves do to that file. A test prepares the support folder first and then builds the view
 * model, because loading has happened by the time makeViewModel() returns. What the load decided
 * is read back from the recordings, the selection and the coded debug events, while the effect of
 * saves is read from the files themselves. Content that cannot be decoded must survive: single
 * elements are kept, and a whole unreadable file is renamed or, failing that, left untouched.
 */
#include "base/json.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/view_model_fixture.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>

#include <gtest/gtest.h>

#include <algorithm>

using namespace aurelin;

namespace {

// The fresh random id keeps two entries apart even when their titles and times are equal, which
// the ordering tests rely on.
RecordingEntry entry(const QString& title, double createdAt)
{
    RecordingEntry result;
    result.id = QUuid::createUuid();
    result.title = title;
    result.mode = SessionLabel::interpret;
    result.createdAt = Date{createdAt};
    result.updatedAt = result.createdAt;
    return result;
}

class RecordingsLoadingTest : public ::testing::Test {
protected:
    [[nodiscard]] QString path(const QString& relative) const { return fixture.supportPath(relative); }
    void put(const QString& relative, const QByteArray& bytes) const { fixture.putSupportFile(relative, bytes); }
    [[nodiscard]] QByteArray read(const QString& relative) const { return fixture.supportFile(relative); }
    [[nodiscard]] QJsonValue json(const RecordingEntry& value) const { return value.toJson(fixture.clock.now()); }
    [[nodiscard]] static QByteArray array(const QJsonArray& elements)
    {
        return QJsonDocument(elements).toJson(QJsonDocument::Compact);
    }
    // Returns the first event with this code, or null when there is none. The pointer refers into
    // the view model's event list, so read it before anything can log again.
    [[nodiscard]] static const DebugEvent* entryCoded(const TranslatorViewModel& vm, const QString& code)
    {
        const auto& events = vm.debugEvents();
        const auto found = std::find_if(events.begin(), events.end(),
                                        [&](const DebugEvent& event) { return event.code == code; });
        return found == events.end() ? nullptr : &*found;
    }
    // The name the index is set aside under when loaded now.
    [[nodiscard]] QString asideName() const
    {
        // The stamp has a resolution of one second and comes from the fixture's clock, so the name
        // matches only if the clock stands still between this call and the load.
        return QStringLiteral("recordings.json.unreadable-")
               + fixture.clock.now().toDateTime().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    }
    // A recording added and saved at once, then the deferred save run.
    static void saveTwice(TranslatorViewModel& vm)
    {
        vm.editRecordings([](auto& list) { list.push_back(entry(QStringLiteral("新的"), 731400000)); });
        // Goes through the immediate save first and the deferred one second, so that a rule about
        // index writes is tried on both paths.
        vm.recordingsLibrary().persistRecordingsNow();
        vm.editRecordings([](auto& list) { list.push_back(entry(QStringLiteral("又一个"), 731500000)); });
        vm.recordingsLibrary().saveRecordings();
        // Callers compare file contents next, which is only meaningful once the queued writes have
        // finished.
        vm.recordingsLibrary().waitForPendingWrites();
    }

    aurelin::testing::ViewModelFixture fixture;
};

TEST_F(RecordingsLoadingTest, EntriesComeNewestFirstWithTheFirstSelectedAndSkippedOnesReported)
{
    RecordingEntry older = entry(QStringLiteral("A"), 731300000);
    RecordingEntry newer = entry(QStringLiteral("B"), 731300500);
    newer.summary = SessionSummary{QStringLiteral("要点"), {}, {}, Date{731300600}, 2};
    // The file lists the older entry first, so the expected order cannot come from reading it as
    // it stands. The bare 5 is no recording object and accounts for the one skipped element in the
    // warning.
    put(QStringLiteral("recordings.json"), array({json(older), 5, json(newer)}));

    const auto vm = fixture.makeViewModel();

    ASSERT_EQ(vm->recordings().size(), 2u);
    EXPECT_EQ(vm->recordings()[0].id, newer.id);
    EXPECT_EQ(vm->recordings()[1].id, older.id);
    EXPECT_EQ(vm->selectedRecordingID(), newer.id);
    // The summary belongs to the newer entry and is shown because loading selects that entry.
    EXPECT_EQ(vm->latestSummary(), newer.summary);
    EXPECT_EQ(vm->knownRecordingIDs(), (QSet<QUuid>{older.id, newer.id}));
    const DebugEvent* warning = entryCoded(*vm, QStringLiteral("recording_index_partial_decode"));
    ASSERT_NE(warning, nullptr);
    EXPECT_EQ(warning->level, DebugEvent::Level::warning);
    EXPECT_EQ(warning->title, QStringLiteral("有历史记录读不出来，已原样保留"));
    EXPECT_EQ(warning->details, QStringLiteral("skipped: 1，备份见 recordings.json.bak"));
}

TEST_F(RecordingsLoadingTest, EqualDatesKeepTheirFileOrder)
{
    const RecordingEntry first = entry(QStringLiteral("甲"), 731300000);
    const RecordingEntry second = entry(QStringLiteral("乙"), 731300000);
    // One second newer but last in the file: 甲, 乙, 丙 must become 丙, 甲, 乙. The two equal dates show
    // that sorting has to be stable.
    const RecordingEntry newest = entry(QStringLiteral("丙"), 731300001);
    put(QStringLiteral("recordings.json"), array({json(first), json(second), json(newest)}));

    const auto vm = fixture.makeViewModel();

    ASSERT_EQ(vm->recordings().size(), 3u);
    EXPECT_EQ(vm->recordings()[0].id, newest.id);
    EXPECT_EQ(vm->recordings()[1].id, first.id);
    EXPECT_EQ(vm->recordings()[2].id, second.id);
    EXPECT_EQ(entryCoded(*vm, QStringLiteral("recording_index_partial_decode")), nullptr);
}

TEST_F(RecordingsLoadingTest, AnElementWithoutAUsableIdIsHeldOnceThroughLoadsAndSaves)
{
    QJsonObject unidentified = json(entry(QStringLiteral("无编号"), 731300000)).toObject();
    // The rest of the object stays valid, so the element is still listed as a recording despite
    // its unusable id.
    unidentified.insert(QStringLiteral("id"), QStringLiteral("not-a-uuid"));
    put(QStringLiteral("recordings.json"), array({json(entry(QStringLiteral("有编号"), 731300100)), unidentified}));

    QByteArray previous;
    // Cycle 0 loads the handwritten file, and the next two load what the cycle before wrote. If
    // the element were both listed and carried along as unreadable, the array would grow beyond
    // two.
    for (int cycle = 0; cycle < 3; ++cycle) {
        const auto vm = fixture.makeViewModel();
        ASSERT_EQ(vm->recordings().size(), 2u) << cycle;
        ASSERT_TRUE(vm->recordingsLibrary().persistRecordingsNow()) << cycle;
        vm->recordingsLibrary().waitForPendingWrites();
        const QByteArray written = read(QStringLiteral("recordings.json"));
        EXPECT_EQ(json::parseArray(written).size(), 2) << cycle;
        // The first cycle has nothing to compare with. After it the bytes must repeat exactly, so
        // whatever id gets written may not change from load to load.
        if (cycle > 0) {
            EXPECT_EQ(written, previous) << cycle;
        }
        previous = written;
    }
}

TEST_F(RecordingsLoadingTest, AFileThatIsNoListIsReportedAndKeptAsideThroughLaterSaves)
{
    // Well-formed JSON, but an object where a list is expected.
    put(QStringLiteral("recordings.json"), "{}");
    const QString aside = asideName();

    const auto vm = fixture.makeViewModel();

    EXPECT_TRUE(vm->recordings().empty());
    EXPECT_EQ(vm->selectedRecordingID(), std::nullopt);
    const DebugEvent* decode = entryCoded(*vm, QStringLiteral("recording_index_decode_failed"));
    ASSERT_NE(decode, nullptr);
    EXPECT_EQ(decode->level, DebugEvent::Level::error);
    EXPECT_EQ(decode->title, QStringLiteral("读取历史记录失败"));
    const DebugEvent* setAside = entryCoded(*vm, QStringLiteral("recording_index_set_aside"));
    ASSERT_NE(setAside, nullptr);
    EXPECT_EQ(setAside->title, QStringLiteral("历史记录文件读不出来，已另存为 ") + aside);

    // The index is written again after the rename, and neither save may touch the file set aside.
    saveTwice(*vm);
    EXPECT_EQ(read(aside), QByteArray("{}"));
    EXPECT_EQ(json::parseArray(read(QStringLiteral("recordings.json"))).size(), 2);
    EXPECT_EQ(vm->lastError(), std::nullopt);
}

TEST_F(RecordingsLoadingTest, AFileThatCannotBeSetAsideBlocksEveryWriteOfTheRun)
{
    put(QStringLiteral("recordings.json"), "[1,");
    // A directory already holding the target name makes the rename fail.
    ASSERT_TRUE(QDir().mkpath(path(asideName())));

    const auto vm = fixture.makeViewModel();

    EXPECT_TRUE(vm->recordings().empty());
    EXPECT_TRUE(vm->recordingsLibrary().indexWritesBlocked());
    EXPECT_NE(entryCoded(*vm, QStringLiteral("recording_index_set_aside_failed")), nullptr);
    saveTwice(*vm);
    // A third attempt, after the two in saveTwice(), to read the refusal from the return value.
    EXPECT_FALSE(vm->recordingsLibrary().persistRecordingsNow());
    EXPECT_EQ(read(QStringLiteral("recordings.json")), QByteArray("[1,"));
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("recordings.json.bak"))));
    // Three refused saves leave one event: the block is reported once, not per attempt.
    const auto blocked = std::count_if(vm->debugEvents().begin(), vm->debugEvents().end(), [](const DebugEvent& e) {
        return e.code == QStringLiteral("recording_index_write_blocked");
    });
    EXPECT_EQ(blocked, 1);
}

TEST_F(RecordingsLoadingTest, AFirstStartCreatesTheFoldersAndSaysNothing)
{
    const auto vm = fixture.makeViewModel();
    vm->recordingsLibrary().waitForPendingWrites();
    // Delivers calls still queued after the writes, so a late error would be seen by the checks
    // below.
    aurelin::testing::runQueuedCalls();

    EXPECT_TRUE(vm->recordings().empty());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("Recordings"))).isDir());
    EXPECT_TRUE(QFileInfo(path(QStringLiteral("transcripts"))).isDir());
    EXPECT_FALSE(QFile::exists(path(QStringLiteral("recordings.json"))));
    EXPECT_EQ(vm->lastError(), std::nullopt);
    for (const DebugEvent& event : vm->debugEvents()) {
        EXPECT_EQ(event.title, QStringLiteral("应用启动"));
    }
}

TEST_F(RecordingsLoadingTest, AnInterruptedRecordingIsSettledAndAnAutomaticTitleRelabelled)
{
    RecordingEntry interrupted = entry(QStringLiteral("同传 · 旧标题"), 731300000);
    // A status of recording found at load means the earlier run never finished it. The entry has
    // neither audio nor text, which selects the error message expected below.
    interrupted.status = RecordingStatus::recording;
    RecordingEntry placeholder = entry(QStringLiteral("录音"), 731300100);
    placeholder.mode = SessionLabel::assist;
    placeholder.titleIsAuto = true;
    put(QStringLiteral("recordings.json"), array({json(interrupted), json(placeholder)}));

    const auto vm = fixture.makeViewModel();

    ASSERT_EQ(vm->recordings().size(), 2u);
    // The interrupted entry is 100 seconds older than the other, so it comes second.
    const RecordingEntry& settled = vm->recordings()[1];
    EXPECT_EQ(settled.status, RecordingStatus::failed);
    EXPECT_EQ(settled.errorMessage, QStringLiteral("上次会话没有正常结束，既没有留下音频，也没有留下字幕。"));
    EXPECT_TRUE(vm->recordings()[0].title.startsWith(QStringLiteral("助答"))) << vm->recordings()[0].title.toStdString();
}

TEST_F(RecordingsLoadingTest, TheDemoModeShowsItsRecordingOnlyAndWritesNothing)
{
    // Set before the view model is built, since the mode has to be known when loading would
    // otherwise begin.
    const aurelin::testing::ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
    const auto vm = fixture.makeViewModel();

    ASSERT_EQ(vm->recordings().size(), 1u);
    EXPECT_EQ(vm->selectedRecordingID(), vm->recordings().front().id);
    EXPECT_FALSE(vm->captionBlocks().empty());
    EXPECT_FALSE(vm->recordingsLibrary().persistRecordingsNow());
    // Not even the support folder is created, unlike on a normal first start.
    EXPECT_FALSE(QFileInfo::exists(fixture.supportFolder()));
}

} // namespace
