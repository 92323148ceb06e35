#include "session/library/recordings_library.h"

#include "base/json.h"
#include "base/uuid_text.h"
#include "platform/serial_worker.h"
#include "session/core/translator_view_model.h"
#include "session/revalidation/revalidation_input_archive.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/disk_flush_faults.h"
#include "support/event_loop_stall.h"
#include "support/wait.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>

#include <gtest/gtest.h>

#include <chrono>
#include <vector>
#include <functional>
#include <future>
#include <memory>

#include <sys/stat.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

const QString indexCommitFailedPrefix = QStringLiteral("历史记录保存失败，请尽快复制重要内容：");

// A finished interpretation of `rows` rows of ordinary sentence length, with its derived texts.
RecordingEntry indexCommitRecording(int number, int rows)
{
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("会议 %1").arg(number);
    entry.kind = RecordingKind::live;
    entry.mode = SessionLabel::interpret;
    entry.createdAt = Date{731300000.0 - number * 3600.0};
    entry.updatedAt = entry.createdAt;
    entry.duration = 1800;
    entry.status = RecordingStatus::complete;
    for (int i = 0; i < rows; ++i) {
        TranscriptSegment segment;
        segment.id = QUuid::createUuid();
        segment.sequence = i + 1;
        segment.startedAt = Date{entry.createdAt.seconds + i * 5.0};
        segment.sourceText = QStringLiteral("本日の議題は来期の予算案と新しい採用計画についてです。第%1項").arg(i);
        segment.translatedText = QStringLiteral("今天的议题是下一期的预算方案和新的招聘计划。第%1项").arg(i);
        entry.segments.push_back(segment);
    }
    entry.segmentCount = rows;
    entry.refreshDerivedText();
    return entry;
}

// A session's log of `sentences` utterances, each a source delta and its close: nothing for
// compaction to merge, so every event is written.
TranscriptEventLog indexCommitLog(int sentences)
{
    TranscriptEventLog log;
    for (int i = 0; i < sentences; ++i) {
        const Date at{731300000.0 + i};
        log.events.append(TranscriptEvent::make(
            at, CaptureChannel::system,
            TranscriptEvent::Payload::sourceDelta(QStringLiteral("それでは次の議題に移りたいと思います。%1").arg(i))));
        log.events.append(TranscriptEvent::make(Date{at.seconds + 0.5}, CaptureChannel::system,
                                                TranscriptEvent::Payload::utteranceClosed(BoundaryReason::idle)));
    }
    return log;
}

// A job that keeps the worker it runs on busy until the test lets it go; it ends by itself after
// ten seconds, so that a test waiting for that worker fails rather than hangs.
class WorkerHold {
public:
    [[nodiscard]] std::function<void()> job()
    {
        return [entered = entered_, released = released_.get_future().share()] {
            entered->set_value();
            (void)released.wait_for(std::chrono::seconds(10));
        };
    }
    // Whether the job has begun on its worker.
    [[nodiscard]] bool waitUntilHeld() const
    {
        return entered_->get_future().wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    void release() { released_.set_value(); }

private:
    std::shared_ptr<std::promise<void>> entered_ = std::make_shared<std::promise<void>>();
    std::promise<void> released_;
};

class RecordingsIndexCommitTest : public ::testing::Test {
protected:
    RecordingsIndexCommitTest() : vm(fixture.makeViewModel()), library(vm->recordingsLibrary())
    {
        library.ensureLibraryDirectories();
    }

    [[nodiscard]] QString path(const QString& relative) const { return fixture.supportPath(relative); }
    [[nodiscard]] QString transcripts() const
    {
        return TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::transcripts);
    }
    [[nodiscard]] QJsonArray index() const
    {
        return json::parseArray(fixture.supportFile(QStringLiteral("recordings.json")));
    }
    // Files laid out in "Recordings" as a finished session leaves them.
    [[nodiscard]] QStringList putRecordingFiles(const QStringList& names) const
    {
        QStringList paths;
        for (const QString& name : names) {
            fixture.putSupportFile(QStringLiteral("Recordings/") + name, "audio");
            paths << path(QStringLiteral("Recordings/") + name);
        }
        return paths;
    }
    [[nodiscard]] QStringList chunksOf(const QUuid& id, int count) const
    {
        QStringList names;
        for (int i = 0; i < count; ++i) {
            names << uuidText(id) + QStringLiteral("-chunk-") + uuidText(QUuid::createUuid()) + QStringLiteral(".m4a");
        }
        return putRecordingFiles(names);
    }
    // The writes asked for so far have run and what they report has reached the view model.
    void settleIndexWrites()
    {
        library.waitForPendingWrites();
        support::runQueuedCalls();
    }
    // The index's worker held right after the index holds what the list holds now.
    void holdIndexWorker(WorkerHold& hold)
    {
        ASSERT_TRUE(library.persistRecordingsNow(hold.job()));
        ASSERT_TRUE(hold.waitUntilHeld());
    }
    void retitle(const QString& title)
    {
        vm->editRecordings([&](std::vector<RecordingEntry>& list) { list[0].title = title; });
    }
    // The session's crash journal, holding its log, as the live engine leaves it for the filing.
    [[nodiscard]] QString openJournal(const RecordingEntry& entry)
    {
        std::shared_ptr<TranscriptJournal> journal = TranscriptJournal::make(
            entry.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::journals));
        EXPECT_NE(journal, nullptr);
        if (!journal) {
            return {};
        }
        EXPECT_FALSE(journal->record(*entry.eventLog).has_value());
        const QString file = journal->url();
        vm->setJournal(std::move(journal));
        return file;
    }

    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    RecordingsLibrary& library;
};

// Five hundred recordings and four finished sessions' long logs: several megabytes to encode,
// write and flush, all on the index's worker, while the disk takes a second over each flush of
// the index (the test takes a few seconds for that reason). A recording deleted while its log is
// still on its way there does not come back.
TEST_F(RecordingsIndexCommitTest, ALargeIndexIsCommittedWhileTheWindowKeepsTurning)
{
    std::vector<RecordingEntry> entries;
    for (int i = 0; i < 500; ++i) {
        entries.push_back(indexCommitRecording(i, 12));
    }
    vm->setRecordings(entries);
    ASSERT_TRUE(library.persistRecordingsNow()); // the index an earlier write left
    settleIndexWrites();
    const int sentences = 10000;
    vm->editRecordings([&](std::vector<RecordingEntry>& list) {
        for (int i = 1; i <= 4; ++i) {
            list[i].eventLog = indexCommitLog(sentences);
        }
    });
    const QUuid id = entries[0].id;
    const QString merged = putRecordingFiles({uuidText(id) + QStringLiteral(".m4a")}).front();
    const QStringList chunks = chunksOf(id, 3);
    support::DiskFlushFaults disk;
    disk.stall(support::DiskFlushFaults::endingWith(QStringLiteral("/recordings.json")), std::chrono::seconds(1));

    support::EventLoopStallMeter meter;
    library.attachMergedAudio(id, merged, 1795.5, chunks + QStringList{merged}, false);
    QCoreApplication::processEvents(); // the user's next action comes in a turn of its own
    vm->deleteRecording(vm->recordings()[1]);
    ASSERT_TRUE(support::waitUntil([&] { return !QFile::exists(chunks.last()); }, 60000));
    QCoreApplication::processEvents(); // a turn after the calls, to measure them
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);
    EXPECT_FALSE(disk.held().empty());
    settleIndexWrites();

    const QJsonArray written = index();
    ASSERT_EQ(written.size(), 499);
    const QJsonObject attached = written[0].toObject();
    EXPECT_EQ(attached.value(u"id").toString(), uuidText(id));
    EXPECT_EQ(attached.value(u"relativeAudioPath").toString(), QStringLiteral("Recordings/") + uuidText(id) + ".m4a");
    EXPECT_EQ(attached.value(u"duration").toDouble(), 1795.5);
    for (const QString& chunk : chunks) {
        EXPECT_FALSE(QFile::exists(chunk)) << chunk.toStdString();
    }
    EXPECT_TRUE(QFile::exists(merged));
    EXPECT_FALSE(QFile::exists(TranscriptLogStore::fileURL(entries[1].id, transcripts())));
    EXPECT_FALSE(vm->persistedLogEventCounts().contains(entries[1].id));
    // The other long logs went to "transcripts" and are left out of the index.
    for (int i = 2; i <= 4; ++i) {
        EXPECT_EQ(written[i - 1].toObject().value(u"id").toString(), uuidText(entries[i].id));
        EXPECT_FALSE(written[i - 1].toObject().contains(u"eventLog")) << i;
        const auto stored = TranscriptLogStore::load(entries[i].id, transcripts());
        ASSERT_TRUE(stored) << i;
        EXPECT_EQ(stored->events.size(), 2 * sentences) << i;
        EXPECT_EQ(vm->persistedLogEventCounts().at(entries[i].id), 2 * sentences) << i;
    }
    EXPECT_EQ(vm->lastError(), std::nullopt);
}

// A long session's log is filed as the session ends, on the index's worker: the window keeps
// turning while the disk takes a second and a half over the log, and the crash journal goes only
// once the log is in "transcripts" and "replays".
TEST_F(RecordingsIndexCommitTest, ALongSessionsLogIsFiledWhileTheWindowKeepsTurning)
{
    RecordingEntry entry = indexCommitRecording(0, 12);
    const int sentences = 20000;
    entry.eventLog = indexCommitLog(sentences);
    vm->setRecordings(std::vector{entry});
    std::shared_ptr<TranscriptJournal> journal = TranscriptJournal::make(
        entry.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::journals));
    ASSERT_NE(journal, nullptr);
    ASSERT_FALSE(journal->record(*entry.eventLog).has_value());
    const QString journalFile = journal->url();
    vm->setJournal(std::move(journal));
    const QString filed = TranscriptLogStore::fileURL(entry.id, transcripts());
    support::DiskFlushFaults disk;
    disk.stall(support::DiskFlushFaults::endingWith(filed), std::chrono::milliseconds(1500));

    support::EventLoopStallMeter meter;
    library.fileSessionLog();
    ASSERT_TRUE(library.persistRecordingsNow());
    ASSERT_TRUE(support::waitUntil([&] { return !QFile::exists(journalFile); }, 60000));
    QCoreApplication::processEvents(); // a turn after the calls, to measure them
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);
    EXPECT_EQ(disk.held(), std::vector<QString>{filed});
    settleIndexWrites();

    EXPECT_EQ(vm->journal(), nullptr);
    const auto transcript = TranscriptLogStore::load(entry.id, transcripts());
    ASSERT_TRUE(transcript);
    EXPECT_EQ(transcript->events, entry.eventLog->compacted().events);
    const auto replay = TranscriptLogStore::load(
        entry.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::replays));
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->events.size(), 2 * sentences);
    EXPECT_EQ(vm->persistedLogEventCounts().at(entry.id), 2 * sentences);
    EXPECT_FALSE(index()[0].toObject().contains(u"eventLog"));
}

// A view model that goes while the disk holds its index write up (a revalidation run's worker at
// the run's end, the window's teardown): its library hands the index's worker on to end, so the
// window keeps turning, and the write still lands, whole.
TEST_F(RecordingsIndexCommitTest, ALibraryThatGoesWhileItsWriteIsHeldLeavesTheWindowTurning)
{
    const RecordingEntry entry = indexCommitRecording(0, 12);
    vm->setRecordings(std::vector{entry});
    support::DiskFlushFaults disk;
    disk.stall(support::DiskFlushFaults::endingWith(QStringLiteral("/recordings.json")), std::chrono::milliseconds(1500));
    ASSERT_TRUE(library.persistRecordingsNow());
    ASSERT_TRUE(support::waitUntil([&] { return !disk.held().empty(); })) << "the write reached its flush";

    support::EventLoopStallMeter meter;
    vm.reset();
    QCoreApplication::processEvents(); // a turn after the view model went, to measure it
    EXPECT_LT(meter.longestStallMs(), support::noticeableStallMs);
    ASSERT_TRUE(support::waitUntil([&] { return QFile::exists(path(QStringLiteral("recordings.json"))); }, 60000))
        << "the write landed";
    ASSERT_EQ(index().size(), 1);
    EXPECT_EQ(index()[0].toObject().value(u"id").toString(), uuidText(entry.id));
}

// The write that follows a session's filing, asked for before the main thread has heard of the
// filing, leaves the filed log as it is: a long session's log is not written twice.
TEST_F(RecordingsIndexCommitTest, TheWriteAfterASessionsFilingDoesNotStoreItsLogAgain)
{
    RecordingEntry entry = indexCommitRecording(0, 2);
    entry.eventLog = indexCommitLog(50);
    vm->setRecordings(std::vector{entry});
    std::shared_ptr<TranscriptJournal> journal = TranscriptJournal::make(
        entry.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::journals));
    ASSERT_NE(journal, nullptr);
    ASSERT_FALSE(journal->record(*entry.eventLog).has_value());
    vm->setJournal(std::move(journal));

    library.fileSessionLog();
    library.waitForPendingWrites(); // filed, and its count not yet back on this thread
    const QString file = TranscriptLogStore::fileURL(entry.id, transcripts());
    struct stat filed {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &filed), 0);
    ASSERT_FALSE(vm->persistedLogEventCounts().contains(entry.id));

    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_EQ(after.st_ino, filed.st_ino) << "the filed log was written again";
    EXPECT_FALSE(index()[0].toObject().contains(u"eventLog"));
    EXPECT_EQ(vm->persistedLogEventCounts().at(entry.id), entry.eventLog->events.size());
}

// What a write runs once written sees the index already holding the new state.
TEST_F(RecordingsIndexCommitTest, WhatRunsOnceWrittenSeesTheNewIndex)
{
    vm->setRecordings(std::vector{indexCommitRecording(0, 1)});
    ASSERT_TRUE(library.persistRecordingsNow());
    vm->editRecordings([](std::vector<RecordingEntry>& list) { list[0].title = QStringLiteral("改过的标题"); });
    QByteArray seen;
    ASSERT_TRUE(library.persistRecordingsNow([&seen, file = path(QStringLiteral("recordings.json"))] {
        QFile index(file);
        if (index.open(QIODevice::ReadOnly)) {
            seen = index.readAll();
        }
    }));
    settleIndexWrites();
    EXPECT_TRUE(seen.contains("改过的标题")) << seen.toStdString();
    EXPECT_EQ(index()[0].toObject().value(u"title").toString(), QStringLiteral("改过的标题"));
}

// A write that cannot land removes nothing; its failure reaches the user in Chinese, on the
// main thread, and the next write that can land still removes the chunks.
TEST_F(RecordingsIndexCommitTest, AFailedWriteIsReportedInChineseAndRemovesNothing)
{
    const RecordingEntry entry = indexCommitRecording(0, 2);
    vm->setRecordings(std::vector{entry});
    ASSERT_TRUE(QDir().mkpath(path(QStringLiteral("recordings.json")))); // a folder where the index goes
    const QString merged = putRecordingFiles({uuidText(entry.id) + QStringLiteral(".m4a")}).front();
    const QStringList chunks = chunksOf(entry.id, 2);
    bool ran = false;

    library.attachMergedAudio(entry.id, merged, 12.5, chunks, false);
    ASSERT_TRUE(library.persistRecordingsNow([&ran] { ran = true; }));
    library.waitForPendingWrites();
    EXPECT_EQ(vm->lastError(), std::nullopt) << "reported on the main thread, not the writer's";
    support::runQueuedCalls();
    EXPECT_EQ(vm->lastError(), indexCommitFailedPrefix + QStringLiteral("未能写入文件“recordings.json”。"));
    EXPECT_FALSE(ran);
    for (const QString& chunk : chunks) {
        EXPECT_TRUE(QFile::exists(chunk)) << chunk.toStdString();
    }
    EXPECT_TRUE(QFile::exists(merged));

    ASSERT_TRUE(QDir(path(QStringLiteral("recordings.json"))).removeRecursively());
    library.attachMergedAudio(entry.id, merged, 12.5, chunks, false);
    settleIndexWrites();
    EXPECT_EQ(index()[0].toObject().value(u"relativeAudioPath").toString(),
              QStringLiteral("Recordings/") + uuidText(entry.id) + ".m4a");
    for (const QString& chunk : chunks) {
        EXPECT_FALSE(QFile::exists(chunk)) << chunk.toStdString();
    }
}

// Writes asked for while the worker is busy give way to the newest: only it is written (the
// backup still holds what the held write left), and it stores the log and runs what the others
// were to run once written, with the index already holding its state.
TEST_F(RecordingsIndexCommitTest, WritesAskedForWhileTheWorkerIsBusyGiveWayToTheNewest)
{
    const RecordingEntry entry = indexCommitRecording(0, 2);
    vm->setRecordings(std::vector{entry});
    retitle(QStringLiteral("第一版"));
    WorkerHold hold;
    holdIndexWorker(hold);

    retitle(QStringLiteral("第二版"));
    vm->editRecordings([](std::vector<RecordingEntry>& list) { list[0].eventLog = indexCommitLog(50); });
    QByteArray seenBySecond;
    ASSERT_TRUE(library.persistRecordingsNow([&seenBySecond, file = path(QStringLiteral("recordings.json"))] {
        QFile index(file);
        if (index.open(QIODevice::ReadOnly)) {
            seenBySecond = index.readAll();
        }
    }));
    retitle(QStringLiteral("第三版"));
    ASSERT_TRUE(library.persistRecordingsNow());
    retitle(QStringLiteral("第四版"));
    bool lastRan = false;
    ASSERT_TRUE(library.persistRecordingsNow([&lastRan] { lastRan = true; }));
    hold.release();
    settleIndexWrites();

    EXPECT_EQ(index()[0].toObject().value(u"title").toString(), QStringLiteral("第四版"));
    const QJsonArray backup = json::parseArray(fixture.supportFile(QStringLiteral("recordings.json.bak")));
    ASSERT_EQ(backup.size(), 1);
    EXPECT_EQ(backup[0].toObject().value(u"title").toString(), QStringLiteral("第一版"));
    EXPECT_TRUE(seenBySecond.contains("第四版")) << seenBySecond.toStdString();
    EXPECT_TRUE(lastRan);
    EXPECT_FALSE(index()[0].toObject().contains(u"eventLog"));
    const auto stored = TranscriptLogStore::load(entry.id, transcripts());
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->events.size(), 100);
    EXPECT_EQ(vm->persistedLogEventCounts().at(entry.id), 100);
    EXPECT_EQ(vm->lastError(), std::nullopt);
}

// A recording deleted while its finished session's logs wait for the worker, and while its raw
// input is still being closed, leaves nothing behind: the removal runs after the filing, and
// neither write of the archive's metadata makes its folder again.
TEST_F(RecordingsIndexCommitTest, ARecordingDeletedWhileItsSessionIsFiledLeavesNothingBehind)
{
    RecordingEntry entry = indexCommitRecording(0, 2);
    entry.eventLog = indexCommitLog(200);
    vm->setRecordings(std::vector{entry});
    const QString journal = openJournal(entry);
    WorkerHold archiveHold;
    SerialWorker archiveWorker(QStringLiteral("held archive"));
    archiveWorker.post(archiveHold.job());
    const std::unique_ptr<RevalidationInputArchive> archive = RevalidationInputArchive::create(
        path(QStringLiteral("revalidations/") + uuidText(entry.id)), entry.createdAt, vm->settings(), nullptr,
        &archiveWorker);
    archive->append(QByteArray(4800, 7), CaptureChannel::system, entry.createdAt + 1);
    QCoro::Task<> closing = archive->close();

    WorkerHold indexHold;
    holdIndexWorker(indexHold);
    library.fileSessionLog();
    vm->deleteRecording(vm->recordings()[0]);
    indexHold.release();
    settleIndexWrites();
    archiveHold.release();
    support::awaitTask(std::move(closing));

    EXPECT_TRUE(vm->recordings().empty());
    EXPECT_FALSE(QFile::exists(journal));
    for (const QString& folder : {QStringLiteral("transcripts"), QStringLiteral("replays"), QStringLiteral("journals"),
                                  QStringLiteral("revalidations")}) {
        const QStringList left =
            QDir(path(folder)).entryList({uuidText(entry.id) + u'*'}, QDir::AllEntries | QDir::Hidden);
        EXPECT_TRUE(left.isEmpty()) << folder.toStdString() << ": " << left.join(u' ').toStdString();
    }
}

} // namespace
