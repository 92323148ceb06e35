/*
 * Exercises a recordings library through the view model that hands it out, against real files in
 * the fixture's support folder. Tests put entries into the view model's list, ask for an index
 * write at once or deferred, and then read recordings.json back from disk. Deferred writes fall
 * due on the fixture's clock, which moves only when a test advances it. Writes finish away from
 * the main thread and their reports come back as posted events, so a test has to wait for the
 * writes and then deliver those events before it checks the outcome. Further tests cover storing
 * audio files and live chunks, translation routing, and the event logs kept in files beside the
 * index.
 */
#include "session/library/recordings_library.h"

#include "base/json.h"
#include "records/lossy_recording_entry_list.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/disk_flush_faults.h"
#include "support/event_loop_stall.h"
#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"
#include "support/wait.h"
#include "transcript/transcript_log_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <sys/stat.h>

using namespace aurelin;

namespace {

// Failure tests compare the whole of lastError with this prefix plus the reason, so a change of
// wording in the library has to be repeated here.
const QString indexWriteFailedPrefix = QStringLiteral("历史记录保存失败，请尽快复制重要内容：");

// Each call draws a new id, so two entries with the same title are still different recordings. The
// dates are fixed, which keeps entries independent of the time of the run.
RecordingEntry entry(const QString& title)
{
    RecordingEntry result;
    result.id = QUuid::createUuid();
    result.title = title;
    result.createdAt = Date{731300000};
    result.updatedAt = result.createdAt;
    return result;
}

// A log of `deltas` source deltas in a row; compaction keeps a run's first (with the joined
// text) and last delta.
TranscriptEventLog deltaLog(int deltas)
{
    // The events lie one second apart: deltaLog(4) has times 731300000 to 731300003 and shrinks to
    // 2 events when compacted, while the original keeps 4. Tests use that difference to tell a
    // compacted log from the one in memory.
    TranscriptEventLog log;
    for (int i = 0; i < deltas; ++i) {
        log.events.append(TranscriptEvent::make(Date{731300000.0 + i}, CaptureChannel::system,
                                                TranscriptEvent::Payload::sourceDelta(QStringLiteral("字"))));
    }
    return log;
}

// An index element with just an id and a title, for laying out a file as some other writer might
// have left it.
QJsonObject entryObject(const QUuid& id, const QString& title)
{
    return {{QStringLiteral("id"), uuidText(id)}, {QStringLiteral("title"), title}};
}

// Every test gets its own fixture, view model and library, so write counts start afresh and no
// index is left over from another test.
class RecordingsLibraryTest : public ::testing::Test {
protected:
    RecordingsLibraryTest() : vm(fixture.makeViewModel()), library(vm->recordingsLibrary()) {}

    [[nodiscard]] QString path(const QString& relative) const
    {
        return QDir(fixture.supportFolder()).filePath(relative);
    }
    // A file that cannot be opened gives nullopt, while an empty file gives an empty array, so a
    // comparison with expected bytes also proves that the file exists.
    [[nodiscard]] static std::optional<QByteArray> read(const QString& file)
    {
        QFile source(file);
        return source.open(QIODevice::ReadOnly) ? std::optional(source.readAll()) : std::nullopt;
    }
    // The ASSERT macros return from the function they stand in, which is why this returns void. A
    // failure here ends the helper and marks the test as failed, but the caller's next line still
    // runs.
    static void put(const QString& file, const QByteArray& bytes)
    {
        ASSERT_TRUE(QDir().mkpath(QFileInfo(file).absolutePath()));
        QFile target(file);
        ASSERT_TRUE(target.open(QIODevice::WriteOnly | QIODevice::Truncate));
        target.write(bytes);
    }
    // Waits for the store to finish and gives its resulting path. A failed store comes out of this
    // call as an exception, which the test with the missing source relies on.
    [[nodiscard]] QString awaitStore(const QString& source, const QUuid& id)
    {
        return aurelin::testing::awaitTask(library.storeAudioFile(source, id));
    }
    // A missing index reads as an empty array here, so tests that care whether the file exists
    // check that separately.
    [[nodiscard]] QJsonArray index() const { return json::parseArray(read(path("recordings.json")).value_or("[]")); }
    // Titles come in file order, which lets tests check the order of the elements as well as their
    // presence. An element without a title counts as an empty string.
    [[nodiscard]] QStringList titlesOnDisk() const
    {
        QStringList titles;
        for (const QJsonValue& element : index()) {
            titles.append(element.toObject().value(u"title").toString());
        }
        return titles;
    }
    // The pointers lead into the view model's own event list, so use them before doing anything
    // that may log another event.
    [[nodiscard]] std::vector<const DebugEvent*> debugWithCode(const QString& code) const
    {
        std::vector<const DebugEvent*> found;
        for (const DebugEvent& event : vm->debugEvents()) {
            if (event.code == code) {
                found.push_back(&event);
            }
        }
        return found;
    }
    // Changes the first entry, so the list must not be empty. It only schedules a save: nothing
    // reaches the disk until the clock is advanced or a write is asked for.
    void change(const QString& title)
    {
        vm->editRecordings([&](auto& list) { list.front().title = title; });
        library.scheduleSaveRecordings();
    }
    // The index writes asked for so far have run and what they report has reached the view model.
    void settleIndexWrites()
    {
        // The order matters: a write posts its report when it ends, so delivering events before
        // the wait could leave that report in the queue.
        library.waitForPendingWrites();
        QCoreApplication::sendPostedEvents();
    }

    // Members are built in this order, and the constructor depends on it: the fixture makes the
    // view model, and the view model supplies the library. Tests that reset vm must not touch the
    // library reference afterwards.
    aurelin::testing::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    RecordingsLibrary& library;
};

// --- folders and files --------------------------------------------------------------------------

TEST_F(RecordingsLibraryTest, TheFirstWriteCreatesAnOwnerOnlySupportFolderWithItsFolders)
{
    // Under mask 022 a folder requested as 0777 comes out as 0755, which the check for 0700 below
    // tells apart from an owner-only folder.
    const mode_t savedMask = ::umask(022);
    EXPECT_TRUE(library.persistRecordingsNow());
    ::umask(savedMask);
    settleIndexWrites();

    struct stat info {};
    ASSERT_EQ(::stat(QFile::encodeName(fixture.supportFolder()).constData(), &info), 0);
    // The mask 07777 keeps the setuid, setgid and sticky bits in the comparison, so the mode has
    // to be exactly 0700.
    EXPECT_EQ(info.st_mode & 07777, mode_t(0700));
    EXPECT_TRUE(QFileInfo(path("Recordings")).isDir());
    EXPECT_TRUE(QFileInfo(path("transcripts")).isDir());
    // An empty list is still written, as an empty array, rather than leaving the index out.
    EXPECT_EQ(read(path("recordings.json")), QByteArray("[]"));
    EXPECT_EQ(vm->lastError(), std::nullopt);
}

TEST_F(RecordingsLibraryTest, StoredAudioIsNamedByTheRecordingAndReplacesItsEarlierFile)
{
    const QUuid id = QUuid::createUuid();
    // The source has no extension on purpose: the stored file then gets .m4a. The second take does
    // carry .m4a and therefore lands on the same path.
    const QString first = fixture.temp.path("take");
    put(first, "first take");
    const QString stored = awaitStore(first, id);
    EXPECT_EQ(stored, path("Recordings/" + uuidText(id) + ".m4a"));
    EXPECT_EQ(read(stored), QByteArray("first take"));
    EXPECT_FALSE(QFile::exists(first));

    const QString second = fixture.temp.path("take2.m4a");
    put(second, "second take");
    EXPECT_EQ(awaitStore(second, id), stored);
    EXPECT_EQ(read(stored), QByteArray("second take"));

    // The source's extension is kept, so the same id with .wav gives a second file instead of
    // replacing the .m4a. That is why two files are expected at the end.
    const QString wav = fixture.temp.path("take.wav");
    put(wav, "wave");
    EXPECT_EQ(awaitStore(wav, id), path("Recordings/" + uuidText(id) + ".wav"));
    // Nothing but the stored files is left in the folder.
    EXPECT_EQ(QDir(path("Recordings")).entryList(QDir::Files | QDir::Hidden).size(), 2);
}

TEST_F(RecordingsLibraryTest, AFailedStoreKeepsTheEarlierAudioAndSaysSoInChinese)
{
    const QUuid id = QUuid::createUuid();
    const QString take = fixture.temp.path("take.m4a");
    put(take, "kept");
    const QString stored = awaitStore(take, id);

    const QString missing = fixture.temp.path("gone.m4a");
    // A plain EXPECT_THROW would not give access to the error, and its case, description and
    // system message are all checked.
    try {
        (void)awaitStore(missing, id);
        FAIL() << "a missing source was stored";
    } catch (const FileError& error) {
        EXPECT_EQ(error.errorCase(), FileError::Case::uncopyable);
        EXPECT_EQ(error.errorDescription(), QStringLiteral("未能复制文件“gone.m4a”，因为文件已不存在。"));
        EXPECT_FALSE(error.systemMessage().isEmpty());
    }
    EXPECT_EQ(read(stored), QByteArray("kept"));
    EXPECT_EQ(QDir(path("Recordings")).entryList(QDir::Files | QDir::Hidden), QStringList{QFileInfo(stored).fileName()});
    // The live chunk call is not a task: it throws the same error type directly to its caller.
    EXPECT_THROW((void)library.storeLiveChunk(missing, id), FileError);
}

// A file on the library's file system (where the recorders write) is put in place by a rename:
// the same file, not a copy, whatever its size.
TEST_F(RecordingsLibraryTest, AFileBesideTheLibraryIsStoredByARename)
{
    const QUuid id = QUuid::createUuid();
    // A rename within one file system keeps the inode number, while a copy gets a new one. Zero
    // stands for a file that could not be examined.
    const auto inode = [](const QString& file) {
        struct stat info {};
        return ::stat(QFile::encodeName(file).constData(), &info) == 0 ? info.st_ino : ino_t(0);
    };
    // This path lies below the support folder, as Recordings does, so the move does not have to
    // cross file systems.
    const QString take = path("tmp/instance/capture-A/vlm-1.wav");
    put(take, "recorded");
    const ino_t before = inode(take);
    EXPECT_EQ(inode(awaitStore(take, id)), before);
    const QString chunk = path("tmp/instance/capture-A/vlm-2.wav");
    put(chunk, "chunk");
    const ino_t chunkBefore = inode(chunk);
    EXPECT_EQ(inode(library.storeLiveChunk(chunk, id)), chunkBefore);
}

// A file from another file system (a recorder that had to fall back to the memory folder) is
// copied on a worker thread: the window keeps turning while hundreds of megabytes move and the
// disk takes a second and a half to flush the copy.
TEST_F(RecordingsLibraryTest, AFileFromAnotherFileSystemIsCopiedOffTheMainThread)
{
    QTemporaryDir memory(QStringLiteral("/dev/shm/aurelin-store-XXXXXX"));
    ASSERT_TRUE(memory.isValid());
    // The folder has to exist before its device number can be read below.
    ASSERT_TRUE(QDir().mkpath(path("Recordings")));
    struct stat shm {};
    struct stat disk {};
    ASSERT_EQ(::stat(QFile::encodeName(memory.path()).constData(), &shm), 0);
    ASSERT_EQ(::stat(QFile::encodeName(path("Recordings")).constData(), &disk), 0);
    // With equal device numbers a rename would be enough and the copy would never run, so the test
    // would prove nothing.
    if (shm.st_dev == disk.st_dev) {
        GTEST_SKIP() << "the memory folder is on the library's file system here";
    }
    const QUuid id = QUuid::createUuid();
    const QString take = memory.filePath(QStringLiteral("vlm-1.wav"));
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qsizetype i = 0; i < block.size(); ++i) {
        // Since 7 is odd, the pattern runs through all 256 byte values before it repeats, for
        // example 0, 7, 14 and, at index 37, 259 - 256 = 3. A stretch of zeros in the copy would
        // therefore show up.
        block[i] = char(i * 7);
    }
    {
        // The inner scope closes the file, so the buffered bytes are written out before the store
        // reads it.
        QFile file(take);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        for (int i = 0; i < 200; ++i) { // 200 MB: a copy that takes a while
            ASSERT_EQ(file.write(block), block.size());
        }
    }
    // An earlier file of the recording stays until the new one is whole.
    const QString stored = path("Recordings/" + uuidText(id) + ".wav");
    put(stored, "earlier");
    aurelin::testing::DiskFlushFaults flushes;
    // The copy is first written under a name ending in .part. Holding its flush for 1500 ms turns
    // a flush on the main thread into a stall that the meter can measure.
    flushes.stall(aurelin::testing::DiskFlushFaults::endingWith(QStringLiteral(".part")), std::chrono::milliseconds(1500));

    // Started only now, so that writing the 200 MB source on the main thread is not counted as a
    // stall.
    aurelin::testing::EventLoopStallMeter meter;
    EXPECT_EQ(awaitStore(take, id), stored);
    EXPECT_LT(meter.longestStallMs(), aurelin::testing::noticeableStallMs);
    // Shows that the delay really struck, exactly once. Without this, the stall check could pass
    // simply because no flush was held.
    EXPECT_EQ(flushes.held().size(), 1u);
    EXPECT_EQ(QFileInfo(stored).size(), 200 * block.size());
    EXPECT_FALSE(QFile::exists(take));
    EXPECT_EQ(QDir(path("Recordings")).entryList(QDir::Files | QDir::Hidden), QStringList{uuidText(id) + ".wav"});
    QFile check(stored);
    ASSERT_TRUE(check.open(QIODevice::ReadOnly));
    // One block is compared as a sample from inside the file, at 150 of 200 MB, instead of reading
    // everything back. The size check above covers the length.
    ASSERT_TRUE(check.seek(150 * block.size()));
    EXPECT_EQ(check.read(block.size()), block);

    // A live chunk there is not copied on the main thread at all: it stays where it lies.
    const QString chunk = memory.filePath(QStringLiteral("vlm-2.wav"));
    put(chunk, "chunk");
    EXPECT_THROW((void)library.storeLiveChunk(chunk, id), FileError);
    EXPECT_TRUE(QFile::exists(chunk));
}

TEST_F(RecordingsLibraryTest, EveryLiveChunkGetsANameOfItsOwn)
{
    const QUuid id = QUuid::createUuid();
    QStringList names;
    // The same source path is used twice, so the difference between the stored names cannot come
    // from the source.
    for (const char* source : {"chunk", "chunk"}) {
        const QString file = fixture.temp.path(source);
        put(file, "audio");
        const QString stored = library.storeLiveChunk(file, id);
        EXPECT_FALSE(QFile::exists(file));
        EXPECT_EQ(QFileInfo(stored).absolutePath(), path("Recordings"));
        names.append(QFileInfo(stored).fileName());
    }
    EXPECT_NE(names[0], names[1]);
    for (const QString& name : names) {
        EXPECT_TRUE(name.startsWith(uuidText(id) + "-chunk-")) << name.toStdString();
        EXPECT_TRUE(name.endsWith(".m4a")) << name.toStdString();
        // The recording's id takes 36 characters, "-chunk-" 7, the part that differs per chunk 36
        // and ".m4a" 4, which makes 83. The extension appears although the source has none.
        EXPECT_EQ(name.size(), 36 + 7 + 36 + 4) << name.toStdString();
    }
}

// --- queries ------------------------------------------------------------------------------------

TEST_F(RecordingsLibraryTest, RoutingFollowsTheSettingsAndTheLanguage)
{
    struct Row {
        RecognitionLanguage language;
        TargetLanguage target;
        bool translates;
    };
    // Translation is off only where the recognised language is already the target. With automatic
    // recognition it stays on for both targets.
    const Row rows[] = {
        {RecognitionLanguage::japanese, TargetLanguage::japanese, false},
        {RecognitionLanguage::japanese, TargetLanguage::simplifiedChinese, true},
        {RecognitionLanguage::chinese, TargetLanguage::simplifiedChinese, false},
        {RecognitionLanguage::chinese, TargetLanguage::japanese, true},
        {RecognitionLanguage::auto_, TargetLanguage::japanese, true},
        {RecognitionLanguage::auto_, TargetLanguage::simplifiedChinese, true},
    };
    for (const Row& row : rows) {
        vm->editSettings([&](TranslatorSettings& s) { s.targetLanguage = row.target; });
        EXPECT_EQ(library.routingConfig(row.language, false).translates, row.translates)
            << toRaw(row.language).toStdString() << " to " << toRaw(row.target).toStdString();
    }

    vm->editSettings([](TranslatorSettings& s) {
        s.perspective = Perspective::solo;
        s.refineFinishedSentences = false;
        s.repairSource = true;
    });
    vm->liveTranscript()->setLabelsChannels(true);
    const TranslationRouter::Config config = library.routingConfig(RecognitionLanguage::auto_);
    EXPECT_EQ(config.perspective, Perspective::solo);
    // The target is still simplifiedChinese, left by the last row of the loop above.
    EXPECT_EQ(config.target, vm->settings().targetLanguage);
    EXPECT_TRUE(config.separatedChannels); // from the live transcript
    // An explicit argument wins over the live transcript in both directions: false here while
    // channels are labelled, and true below while they are not.
    EXPECT_FALSE(library.routingConfig(RecognitionLanguage::auto_, false).separatedChannels);
    EXPECT_FALSE(config.refineFinishedSentences);
    EXPECT_TRUE(config.repairsSource);
    EXPECT_EQ(config.contextSentences, 3);
    EXPECT_EQ(config.minimumCharacters, 2);
    EXPECT_EQ(config.minimumProvisionalCharacters, 8);
    EXPECT_EQ(config.repairGraceSeconds, 0.35);
    vm->liveTranscript()->setLabelsChannels(false);
    EXPECT_TRUE(library.routingConfig(RecognitionLanguage::auto_, true).separatedChannels);
}

TEST_F(RecordingsLibraryTest, AStoredLogIsLoadedOnceAndThenHeldByTheEntry)
{
    RecordingEntry withoutLog = entry("no log");
    RecordingEntry stored = entry("stored");
    vm->setRecordings(std::vector{withoutLog, stored});
    const TranscriptEventLog log = deltaLog(3);
    const QString transcripts = TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::transcripts);
    {
        // The guard covers just this set-up save and ends with the scope, so it does not extend to
        // what the library does afterwards.
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(log, stored.id, transcripts));
    }

    // An unknown id and a known entry without a log file both give nullopt, and neither leaves a
    // trace in the entries or in the persisted counts.
    EXPECT_EQ(library.loadEventLog(QUuid::createUuid()), std::nullopt);
    EXPECT_EQ(library.loadEventLog(withoutLog.id), std::nullopt);
    EXPECT_EQ(vm->recordings()[0], withoutLog);
    EXPECT_TRUE(vm->persistedLogEventCounts().empty());

    EXPECT_EQ(library.loadEventLog(stored.id), log);
    EXPECT_EQ(vm->recordings()[1].eventLog, log);
    EXPECT_EQ(vm->persistedLogEventCounts().at(stored.id), 3);
    // From memory now: the file is not read again.
    TranscriptLogStore::delete_(stored.id, transcripts);
    EXPECT_EQ(library.loadEventLog(stored.id), log);
    // A log loaded from its file is not written again, nor kept in the index.
    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    // The load recorded 3 persisted events and the log still has 3, so the write sees nothing new
    // to store. Had it stored the log again, the deleted file would be back.
    EXPECT_FALSE(QFile::exists(TranscriptLogStore::fileURL(stored.id, transcripts)));
    EXPECT_FALSE(index()[1].toObject().contains(u"eventLog"));
}

// --- the index ----------------------------------------------------------------------------------

TEST_F(RecordingsLibraryTest, AnotherWritersEntriesStayAndDeletedOnesDoNotComeBack)
{
    const RecordingEntry a = entry("A");
    const RecordingEntry b = entry("B");
    const QUuid other = QUuid::createUuid();
    const QJsonObject withoutID{{QStringLiteral("title"), QStringLiteral("no id")}};
    // The file holds four elements, but only three are loaded below. The fourth plays the part of
    // an entry that another writer added after the load.
    put(path("recordings.json"),
        json::write(QJsonArray{entryObject(a.id, "A"), withoutID, entryObject(b.id, "B"), entryObject(other, "other")}));

    // As the load leaves it: the file's entries held (the one without id under a new id),
    // the other writer's entry not yet in the file when it was read.
    const LossyRecordingEntryList loaded =
        LossyRecordingEntryList::fromJson(json::write(QJsonArray{entryObject(a.id, "A"), withoutID, entryObject(b.id, "B")}),
                                          fixture.clock.now());
    vm->setRecordings(loaded.entries);
    // The element without an id got a new one on loading. The library needs to know the original
    // element, or it could not tell it from another writer's and would keep it beside the loaded
    // entry.
    library.addKnownUnidentifiedElements(loaded.unidentifiedElements);
    for (const RecordingEntry& held : loaded.entries) {
        // Known ids separate deletions from foreign entries: an element in the file but not in the
        // list is dropped if its id is known and kept if it is not.
        vm->editKnownRecordingIDs([&](QSet<QUuid>& ids) { ids.insert(held.id); });
    }

    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    // Held entries come first in list order, followed by the elements kept for other writers.
    EXPECT_EQ(titlesOnDisk(), (QStringList{"A", "no id", "B", "other"}));

    vm->editRecordings([](auto& list) { list.erase(list.begin()); }); // A is deleted
    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    EXPECT_EQ(titlesOnDisk(), (QStringList{"no id", "B", "other"}));
    vm->setRecordings(std::vector{entry("C")});
    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    EXPECT_EQ(titlesOnDisk(), (QStringList{"C", "other"}));
    // C was never added to the known ids by this test, yet it disappears from the file once the
    // list is empty: writing an entry makes it known.
    vm->setRecordings(std::vector<RecordingEntry>{});
    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    EXPECT_EQ(titlesOnDisk(), (QStringList{"other"}));
    EXPECT_EQ(vm->indexSaveGeneration(), 4);
}

TEST_F(RecordingsLibraryTest, ChangesWithinTwoSecondsShareOneDeferredWrite)
{
    vm->setRecordings(std::vector{entry("start")});
    // The ten changes fall at 0 to 1.125 s and the loop ends at 1.25 s. The 0.75 s after it
    // reaches exactly 2 s from the first change; these steps are exact in binary, so rounding
    // cannot miss the deadline.
    for (int i = 0; i < 10; ++i) {
        change(QString::number(i));
        fixture.clock.advance(0.125);
    }
    fixture.clock.advance(0.75);
    settleIndexWrites();
    EXPECT_EQ(vm->indexSaveGeneration(), 1);
    EXPECT_EQ(titlesOnDisk(), QStringList{"9"});
    EXPECT_FALSE(vm->pendingSaveTask().isActive());

    // The delay counts from the first change: 1.9 s later the same write, 2.1 s later a new one.
    change("first");
    fixture.clock.advance(1.9);
    change("at 1.9 s");
    fixture.clock.advance(0.2);
    // The write fell due at 2.0 s, before this change, but may not have finished yet. The disk
    // must still show "at 1.9 s", so a write takes its contents when it falls due, not when it
    // reaches the file.
    change("at 2.1 s");
    settleIndexWrites();
    EXPECT_EQ(vm->indexSaveGeneration(), 2);
    EXPECT_EQ(titlesOnDisk(), QStringList{"at 1.9 s"});
    // The change at 2.1 s started a new delay, which ends at 4.1 s, exactly where this step
    // arrives.
    fixture.clock.advance(2.0);
    settleIndexWrites();
    EXPECT_EQ(vm->indexSaveGeneration(), 3);
    EXPECT_EQ(titlesOnDisk(), QStringList{"at 2.1 s"});
}

TEST_F(RecordingsLibraryTest, AWriteNowCancelsThePendingDeferredSave)
{
    vm->setRecordings(std::vector{entry("start")});
    change("now");
    ASSERT_TRUE(library.persistRecordingsNow());
    EXPECT_FALSE(vm->pendingSaveTask().isActive());
    // Well past the two-second delay: a deferred save that was still alive would run here and
    // raise the generation to 2.
    fixture.clock.advance(5);
    settleIndexWrites();
    EXPECT_EQ(vm->indexSaveGeneration(), 1);
    EXPECT_EQ(titlesOnDisk(), QStringList{"now"});
}

TEST_F(RecordingsLibraryTest, ANonFiniteNumberIsWrittenAsZeroAndReportedOnce)
{
    RecordingEntry broken = entry("broken");
    // JSON has no notation for NaN, so the value has to be replaced before the entry can be
    // written.
    broken.duration = std::numeric_limits<double>::quiet_NaN();
    vm->setRecordings(std::vector{broken});

    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    EXPECT_EQ(index()[0].toObject().value(u"duration"), QJsonValue(0));
    // The value is mended in the list as well as in the file. The second write below therefore
    // finds nothing to mend and adds no second warning.
    EXPECT_EQ(vm->recordings()[0].duration, 0);
    const auto warnings = debugWithCode("recording_nonfinite_value_mended");
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings[0]->level, DebugEvent::Level::warning);
    EXPECT_EQ(warnings[0]->title, QStringLiteral("历史记录中的无效数值已按默认值保存"));
    EXPECT_EQ(warnings[0]->details, "recordingID: " + uuidText(broken.id) + "\nfields: duration");

    ASSERT_TRUE(library.persistRecordingsNow());
    EXPECT_EQ(debugWithCode("recording_nonfinite_value_mended").size(), 1u);
}

TEST_F(RecordingsLibraryTest, NothingIsWrittenInPreviewModeOrWhileWritesAreBlocked)
{
    vm->setRecordings(std::vector{entry("A")});
    {
        aurelin::testing::ScopedEnvironment preview("VLM_PREVIEW_TRANSCRIPT", "1");
        EXPECT_FALSE(library.persistRecordingsNow());
        library.scheduleSaveRecordings();
        // The clock moves while the variable is still set, so a scheduled save would fall due in
        // preview mode and not after it.
        fixture.clock.advance(2);
        settleIndexWrites();
        EXPECT_FALSE(QFile::exists(path("recordings.json")));
    }
    library.setIndexWritesBlocked(true);
    EXPECT_FALSE(library.persistRecordingsNow());
    library.saveRecordings();
    settleIndexWrites();
    EXPECT_FALSE(QFile::exists(path("recordings.json")));
    // A refused write is not a failure: the immediate call returns false, but no error is shown to
    // the user.
    EXPECT_EQ(vm->lastError(), std::nullopt);
}

TEST_F(RecordingsLibraryTest, AWriteThatCannotLandIsReportedInChineseAndTheNextChangeWritesAgain)
{
    vm->setRecordings(std::vector{entry("A")});
    // A folder in the index's place makes the write fail whatever rights the test runs with, which
    // removing write permission would not do for root.
    ASSERT_TRUE(QDir().mkpath(path("recordings.json")));
    const auto before = vm->recordings();

    // True means only that the write was accepted. That it cannot land is learned later, through
    // lastError and the debug event.
    ASSERT_TRUE(library.persistRecordingsNow());
    library.waitForPendingWrites();
    EXPECT_EQ(vm->lastError(), std::nullopt); // reported on the main thread
    QCoreApplication::sendPostedEvents();
    const QString reason = QStringLiteral("未能写入文件“recordings.json”。");
    EXPECT_EQ(vm->lastError(), indexWriteFailedPrefix + reason);
    const auto failures = debugWithCode("recording_index_write_failed");
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0]->level, DebugEvent::Level::error);
    EXPECT_EQ(failures[0]->category, DebugEvent::Category::app);
    EXPECT_EQ(failures[0]->title, QStringLiteral("保存历史记录失败"));
    EXPECT_TRUE(failures[0]->details.startsWith(reason));
    // A failed write leaves the list in memory as it was, so a later write can still save it.
    EXPECT_EQ(vm->recordings(), before);

    // The same failure in a deferred write reaches the view model on the main thread.
    vm->setLastError(std::nullopt);
    change("B");
    fixture.clock.advance(2);
    library.waitForPendingWrites();
    EXPECT_EQ(vm->lastError(), std::nullopt);
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(vm->lastError(), indexWriteFailedPrefix + reason);

    // With the obstacle gone, an ordinary change is enough to write again; the earlier failures
    // leave no block behind.
    ASSERT_TRUE(QDir(path("recordings.json")).removeRecursively());
    change("C");
    fixture.clock.advance(2);
    settleIndexWrites();
    EXPECT_EQ(titlesOnDisk(), QStringList{"C"});
}

TEST_F(RecordingsLibraryTest, AFailureOfADeferredWriteAfterTheViewModelIsGoneReachesNobody)
{
    vm->setRecordings(std::vector{entry("A")});
    ASSERT_TRUE(QDir().mkpath(path("recordings.json")));
    library.saveRecordings();
    // The write was only just asked for, so its report may arrive after its receiver has gone.
    // From here on the library reference must not be used either.
    vm.reset();
    aurelin::testing::waitForRetiredWorkers(); // the write it still had
    // Delivers anything the worker may still have posted. A report aimed at the destroyed view
    // model would do its harm here.
    QCoreApplication::sendPostedEvents();
    EXPECT_TRUE(QFileInfo(path("recordings.json")).isDir());
}

TEST_F(RecordingsLibraryTest, APendingSaveEndsWithTheViewModel)
{
    vm->setRecordings(std::vector{entry("A")});
    library.scheduleSaveRecordings();
    vm.reset();
    // Passes the moment at which the save would have been due. No sleeper may be left on the clock
    // and no index may appear.
    fixture.clock.advance(3);
    EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);
    EXPECT_FALSE(QFile::exists(path("recordings.json")));
}

// --- event logs in the index --------------------------------------------------------------------

TEST_F(RecordingsLibraryTest, EachWriteStoresAtMostEightChangedLogs)
{
    std::vector<RecordingEntry> entries;
    for (int i = 0; i < 12; ++i) {
        RecordingEntry recording = entry(QString::number(i));
        recording.eventLog = deltaLog(4);
        entries.push_back(recording);
    }
    vm->setRecordings(entries);
    const QString transcripts = TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::transcripts);
    const auto storedFiles = [&] { return QDir(transcripts).entryList(QDir::Files).size(); };

    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    EXPECT_EQ(storedFiles(), 8);
    QJsonArray written = index();
    for (int i = 0; i < 12; ++i) {
        // The first eight are on disk; the other four stay inline, compacted.
        const QJsonObject object = written[i].toObject();
        EXPECT_EQ(object.contains(u"eventLog"), i >= 8) << i;
        if (i >= 8) {
            EXPECT_EQ(object.value(u"eventLog").toObject().value(u"events").toArray().size(), 2) << i;
        }
    }
    // The log file holds the compacted form, although the entry in memory keeps its full log.
    EXPECT_EQ(TranscriptLogStore::load(entries[0].id, transcripts), entries[0].eventLog->compacted());

    // The four logs left inline are still unsaved, so this write stores them: 8 + 4 = 12 files.
    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    EXPECT_EQ(storedFiles(), 12);
    for (const QJsonValue& element : index()) {
        EXPECT_FALSE(element.toObject().contains(u"eventLog"));
    }
    // The logs stay in memory.
    EXPECT_EQ(vm->recordings()[11].eventLog->events.size(), 4);

    // The count is that of the log in memory, 4, and not of the 2 events left after compaction.
    // Growth is judged against this number, so storing the compacted count would make every log
    // look changed.
    EXPECT_EQ(vm->persistedLogEventCounts().at(entries[11].id), 4);

    // A log that grows is stored again.
    vm->editRecordings([](auto& list) { list[3].eventLog->events.append(deltaLog(1).events); });
    // Entry 3 grew from 4 to 5 events and is the only one due. Taking a snapshot does not mark the
    // log as stored, since the write below still stores it.
    EXPECT_EQ(library.indexSnapshot().logsToStore.size(), 1u);
    ASSERT_TRUE(library.persistRecordingsNow());
    settleIndexWrites();
    for (const QJsonValue& element : index()) {
        EXPECT_FALSE(element.toObject().contains(u"eventLog"));
    }
    EXPECT_EQ(vm->persistedLogEventCounts().at(entries[3].id), 5);
}

TEST_F(RecordingsLibraryTest, TheRunningRecordingsLogStaysInlineAndCompacted)
{
    RecordingEntry running = entry("running");
    running.eventLog = deltaLog(5);
    vm->setRecordings(std::vector{running});
    // Being the active recording is what keeps this log in the index; the other finished logs of
    // the test above moved to files of their own.
    vm->setActiveRecordingID(running.id);

    // The second pass shows that the log stays inline on later writes too and is not moved to a
    // file once it has been written.
    for (int write = 0; write < 2; ++write) {
        ASSERT_TRUE(library.persistRecordingsNow());
        settleIndexWrites();
        const QJsonArray events = index()[0].toObject().value(u"eventLog").toObject().value(u"events").toArray();
        EXPECT_EQ(events.size(), 2) << write;
    }
    EXPECT_FALSE(QFile::exists(TranscriptLogStore::fileURL(
        running.id, TranscriptLogStore::folder(fixture.supportFolder(), TranscriptFolder::transcripts))));
    EXPECT_TRUE(vm->persistedLogEventCounts().empty());
    EXPECT_EQ(vm->recordings()[0].eventLog->events.size(), 5); // the list keeps the log as it grew
}

} // namespace
