/*
 * Starts the application on a support folder left as a crash would leave it and checks what the
 * launch repairs in memory and on the disk. A test first seeds the index, journals, audio chunks
 * or old logs, then builds a view model, whose launch does the repair, so seeding has to come
 * first. Index writes land later than that call and report through queued calls, so file checks
 * wait for both. Tests that loop over launches with their own files build a fresh fixture in each
 * round; the others share the one in the test class. Several tests also make the disk refuse or
 * delay a flush, to show that a journal goes only after what replaces it is stored.
 */
#include "session/library/crash_fixture.h"

#include "base/json.h"
#include "session/library/recordings_library.h"
#include "support/disk_flush_faults.h"
#include "support/event_loop_stall.h"
#include "support/file_size_limit.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Compared in full with an entry's errorMessage. A launch leaves this note in place only while the
// recording has neither usable audio nor rows; otherwise it is cleared or becomes the next one.
const QString nothingLeftNote = u"上次会话没有正常结束，既没有留下音频，也没有留下字幕。"_s;
// Given when rows exist but audio does not. It is provisional: once the chunks are merged and the
// entry has its audio path, the note is cleared.
const QString captionsRecoveredNote = u"上次会话没有正常结束，字幕已恢复；录音尚未恢复。"_s;
// Reconciling notes against the files leaves this one alone, even with audio present, but taking
// rows from a journal clears it when the entry has an audio path.
const QString unmergedNote = u"同传音频尚未合并，分段已保留，下次启动会重试：音频分段无法读取或写入。"_s;

// GoogleTest builds a new object of this class for each test, so no support folder carries over.
// Members are constructed in the order declared and destroyed in reverse, which the order below
// relies on.
class LaunchRepairTest : public ::testing::Test {
protected:
    // A launch, once the index writes it asked for have landed and what they report has arrived.
    [[nodiscard]] std::unique_ptr<TranslatorViewModel> start()
    {
        auto vm = fixture.makeViewModel();
        writesLanded(*vm);
        return vm;
    }
    // The order matters: the writes are waited for first, then the calls they queued are run. The
    // other way round, a report from the last write would still be queued when the checks begin.
    // It is static so that tests with their own fixture can use it on their own view model.
    static void writesLanded(TranslatorViewModel& vm)
    {
        vm.recordingsLibrary().waitForPendingWrites();
        runQueuedCalls();
    }
    [[nodiscard]] QString path(const QString& relative) const { return fixture.supportPath(relative); }
    // Reads the file anew at each call. Text that does not parse as a JSON array gives an empty
    // array, and a loop over that checks nothing, so assert the size where the number of entries
    // matters.
    [[nodiscard]] QJsonArray indexFile() const
    {
        return QJsonDocument::fromJson(fixture.supportFile(u"recordings.json"_s)).array();
    }
    // The name an unreadable index is moved to, built from the fixture's clock in local time. At
    // 14:05:09 on 4 March 2025 it ends in 20250304-140509. A test with its own fixture must build
    // the name from that fixture's clock instead.
    [[nodiscard]] QString asideName() const
    {
        return u"recordings.json.unreadable-"_s
               + fixture.clock.now().toDateTime().toLocalTime().toString(u"yyyyMMdd-HHmmss"_s);
    }

    // Declared first so that the zone and locale are pinned before the fixture is built and stay
    // pinned until it is gone; titles, times and the set-aside name depend on them.
    PinnedZoneAndLocale zoneAndLocale;
    ViewModelFixture fixture;
    // Built from the fixture above, so it has to stay declared after it.
    CrashFixture crash{fixture};
};

// Four files in the old folder, one of which moves. A.jsonl is free to go; B.jsonl stays because
// the name is taken, and neither B is overwritten; the .log file has another ending; C.JSONL shows
// that the ending is compared with its case.
TEST_F(LaunchRepairTest, OldTranscriptLogsMoveUnlessTheirNameIsTaken)
{
    fixture.putSupportFile(u"logs/A.jsonl"_s, "old A");
    fixture.putSupportFile(u"logs/B.jsonl"_s, "old B");
    fixture.putSupportFile(u"logs/session-2025-03-04.log"_s, "debug");
    fixture.putSupportFile(u"logs/C.JSONL"_s, "upper");
    fixture.putSupportFile(u"transcripts/B.jsonl"_s, "current B");

    const auto vm = start();

    EXPECT_EQ(fixture.supportFile(u"transcripts/A.jsonl"_s), "old A");
    EXPECT_FALSE(QFile::exists(path(u"logs/A.jsonl"_s)));
    EXPECT_EQ(fixture.supportFile(u"logs/B.jsonl"_s), "old B");
    EXPECT_EQ(fixture.supportFile(u"transcripts/B.jsonl"_s), "current B");
    EXPECT_EQ(fixture.supportFile(u"logs/session-2025-03-04.log"_s), "debug");
    EXPECT_EQ(fixture.supportFile(u"logs/C.JSONL"_s), "upper");
}

TEST_F(LaunchRepairTest, WithoutLogsFolderNothingIsCreatedOrWritten)
{
    const auto vm = start();

    EXPECT_FALSE(QFile::exists(path(u"transcripts"_s) + u"/A.jsonl"_s));
    EXPECT_FALSE(QFile::exists(path(u"recordings.json"_s)));
    EXPECT_TRUE(vm->recordings().empty());
    // A repair step that reported anything would add an event with another title, so this loop
    // shows that the launch found nothing to do.
    for (const DebugEvent& event : vm->debugEvents()) {
        EXPECT_EQ(event.title, u"应用启动"_s);
    }
}

// An interrupted recording with a journal that holds more: settled, then the journal's rows,
// its automatic title relabelled.
TEST_F(LaunchRepairTest, AnInterruptedRecordingTakesTheJournalsRowsAndIsRelabelled)
{
    // The title given here does not begin with the prefix expected below, so a match there can
    // only come from relabelling, which titleIsAuto permits.
    RecordingEntry interrupted = CrashFixture::liveEntry(u"录音"_s, CrashFixture::localTime(9, 0, 0));
    interrupted.titleIsAuto = true;
    interrupted.status = RecordingStatus::recording;
    // Two rows against the three sentences of the journal, so a segmentCount of 3 after the launch
    // shows that the rows came from the journal.
    CrashFixture::giveRows(interrupted, 2);
    crash.writeIndex({interrupted});
    const TranscriptEventLog journal = CrashFixture::sessionLog({{u"最初の文です。"_s, CrashFixture::localTime(9, 0, 5)},
                                                                 {u"次の文です。"_s, CrashFixture::localTime(9, 0, 9)},
                                                                 {u"最後の文です。"_s, CrashFixture::localTime(9, 0, 14)}});
    crash.writeJournal(interrupted.id, journal);

    const auto vm = start();

    const RecordingEntry& repaired = recordingWithID(*vm, interrupted.id);
    EXPECT_EQ(repaired.status, RecordingStatus::complete);
    EXPECT_EQ(repaired.segmentCount, 3);
    EXPECT_TRUE(repaired.sourceText.contains(u"最後の文です。"_s)) << repaired.sourceText.toStdString();
    EXPECT_EQ(repaired.eventLog->events.size(), journal.events.size());
    EXPECT_EQ(repaired.errorMessage, captionsRecoveredNote);
    EXPECT_TRUE(repaired.title.startsWith(u"同传 · "_s)) << repaired.title.toStdString();
    EXPECT_TRUE(repaired.titleIsAuto);
    EXPECT_FALSE(QFile::exists(crash.journalPath(interrupted.id)));
    // Asserted rather than expected, because the next line calls front(), which is undefined on an
    // empty list.
    ASSERT_EQ(debugEntries(*vm, u"session_log_recovered"_s).size(), 1u);
    EXPECT_EQ(debugEntries(*vm, u"session_log_recovered"_s).front().details, u"sentences: 3"_s);
}

// Recordings being transcribed or translated when the application ended are, at the next launch,
// as they were before the job (to be processed again), and say the job was cut off.
TEST_F(LaunchRepairTest, RecordingsLeftProcessingAreAsBeforeTheirJob)
{
    const QString cutOff = u"转写转译在应用退出时被中断，可用「转写转译」重新开始。"_s;
    // This entry has no rows and the next one has two. That difference decides the status each
    // returns to, since the status saved during the job no longer tells what came before it.
    RecordingEntry fresh = CrashFixture::plainRecordingEntry(CrashFixture::localTime(9, 0, 0));
    fresh.status = RecordingStatus::transcribing;
    fresh.relativeAudioPath = u"Recordings/"_s + uuidText(fresh.id) + u".wav"_s;
    RecordingEntry redone = CrashFixture::plainRecordingEntry(CrashFixture::localTime(10, 0, 0));
    redone.status = RecordingStatus::translating;
    redone.relativeAudioPath = u"Recordings/"_s + uuidText(redone.id) + u".wav"_s;
    CrashFixture::giveRows(redone, 2);
    crash.writeIndex({fresh, redone});
    for (const RecordingEntry& entry : {fresh, redone}) {
        ASSERT_TRUE(QDir().mkpath(path(u"Recordings"_s)));
        // Both entries point at real audio, a tone of 0.3 seconds, so the note they end with is
        // about the interrupted job and not about lost audio.
        test::writeWav(path(*entry.relativeAudioPath), {test::sine(440, 0.3, CrashFixture::rate, 0.5)},
                       CrashFixture::rate);
    }

    const auto vm = start();

    // Without rows the entry goes back to ready; with its two rows the other goes back to complete
    // and keeps them. Both carry the same note.
    EXPECT_EQ(recordingWithID(*vm, fresh.id).status, RecordingStatus::ready);
    EXPECT_EQ(recordingWithID(*vm, fresh.id).errorMessage, cutOff);
    EXPECT_EQ(recordingWithID(*vm, redone.id).status, RecordingStatus::complete);
    EXPECT_EQ(recordingWithID(*vm, redone.id).errorMessage, cutOff);
    EXPECT_EQ(recordingWithID(*vm, redone.id).segmentCount, 2);
    EXPECT_FALSE(vm->isTranscribingSelectedRecording());
}

// A chunked live session cut off while a chunk's text was on its way (the entry says it is
// transcribing, with its rows and the chunk's placeholder): a session that ended abnormally, not
// a processing job. Its chunks become its audio, and nothing then says it was cut off.
TEST_F(LaunchRepairTest, ALiveSessionCutOffMidChunkIsRepairedAsASession)
{
    RecordingEntry live = CrashFixture::liveEntry(u"同传"_s, CrashFixture::localTime(9, 0, 0));
    live.status = RecordingStatus::transcribing;
    CrashFixture::giveRows(live, 2);
    TranscriptSegment pending;
    pending.id = QUuid::createUuid();
    // Follows the two rows given above, as a chunk still waiting for its text would. The
    // placeholder is kept by the repair, which is why three segments are expected at the end.
    pending.sequence = 3;
    pending.status = TranscriptSegment::SegmentStatus::transcribing;
    live.upsertSegmentInTimelineOrder(pending);
    live.refreshDerivedText();
    crash.writeIndex({live});
    const QStringList chunks{crash.wavChunk(live.id, 0.5), crash.wavChunk(live.id, 0.5)};

    // Before the event loop runs, no merge has ended.
    const auto vm = fixture.makeViewModel();
    // The state between launch and merge: the session is already settled as complete, and the note
    // tells that its audio is still to come. Using start() here would run queued calls and could
    // let the merge finish first.
    const RecordingEntry& settled = recordingWithID(*vm, live.id);
    EXPECT_EQ(settled.status, RecordingStatus::complete);
    EXPECT_EQ(settled.errorMessage, captionsRecoveredNote) << "until its audio is back";
    // The merge has to end before the writes are waited for, because the entry gets its audio path
    // and loses its note only then, and the index must be saved again with both.
    ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));
    writesLanded(*vm);

    const RecordingEntry& repaired = recordingWithID(*vm, live.id);
    EXPECT_EQ(repaired.relativeAudioPath, u"Recordings/"_s + uuidText(live.id) + u".m4a"_s);
    EXPECT_EQ(repaired.status, RecordingStatus::complete);
    EXPECT_EQ(repaired.errorMessage, std::nullopt);
    EXPECT_EQ(repaired.segments.size(), 3u);
    for (const QString& chunk : chunks) {
        EXPECT_FALSE(QFile::exists(chunk)) << chunk.toStdString();
    }
    // Read back from the file, to show that the cleared note and the new audio path were saved and
    // are not just held in memory.
    const auto stored = RecordingEntry::fromJson(indexFile().at(0), fixture.clock.now());
    EXPECT_EQ(stored.status, RecordingStatus::complete);
    EXPECT_EQ(stored.errorMessage, std::nullopt);
    EXPECT_EQ(stored.relativeAudioPath, repaired.relativeAudioPath);
}

TEST_F(LaunchRepairTest, NoteReconciliationByWhatTheRecordingKept)
{
    // audioOnDisk has a meaning only when audioPath is set. An expected value of nullopt means
    // that the launch clears the note.
    struct Case {
        const char* name;
        QString note;
        std::optional<QString> audioPath;
        bool audioOnDisk;
        bool rows;
        std::optional<QString> expected;
    };
    const QString nothingLeft = nothingLeftNote;
    // Only the nothing-left note is reconsidered. Audio that exists inside the support folder
    // clears it; failing that, rows turn it into the captions note; with neither it stays. So
    // b.m4a, absent but with rows, gives the captions note, while c.m4a, absent and without rows,
    // changes nothing.
    const std::vector<Case> cases{
        {"audio there: cleared", nothingLeft, u"Recordings/a.m4a"_s, true, true, std::nullopt},
        {"audio gone, rows: captions recovered", nothingLeft, u"Recordings/b.m4a"_s, false, true, captionsRecoveredNote},
        {"audio gone, no rows: kept", nothingLeft, u"Recordings/c.m4a"_s, false, false, nothingLeft},
        {"no path, rows: captions recovered", nothingLeft, std::nullopt, false, true, captionsRecoveredNote},
        {"unmerged note: untouched", unmergedNote, u"Recordings/d.m4a"_s, true, true, unmergedNote},
        {"path out of the folder: no audio", nothingLeft, u"../x.m4a"_s, true, true, captionsRecoveredNote},
    };
    std::vector<RecordingEntry> entries;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        // The index of the case becomes the minute, so the entries start at 08:00, 08:01 and so
        // on, and the case name becomes the title, which a failed check on the file prints.
        RecordingEntry entry = CrashFixture::liveEntry(QString::fromUtf8(cases[i].name), CrashFixture::localTime(8, int(i), 0));
        entry.errorMessage = cases[i].note;
        entry.relativeAudioPath = cases[i].audioPath;
        if (cases[i].rows) {
            CrashFixture::giveRows(entry, 2);
        }
        if (cases[i].audioPath && cases[i].audioOnDisk) {
            // This file must really exist, or the case would pass merely because the audio is
            // absent. With it in place, the result shows that a path leading out of the folder
            // does not count as audio.
            if (cases[i].audioPath->startsWith(u".."_s)) {
                // Beside the support folder, where the stored path leads.
                QFile outside(QDir(fixture.supportFolder()).filePath(*cases[i].audioPath));
                // On POSIX systems a path through \"..\" resolves only if the folder before it
                // exists, so the support folder is made before the file beside it.
                ASSERT_TRUE(QDir().mkpath(fixture.supportFolder()));
                // Opening for writing creates the file, and an empty one is enough since the case
                // depends on its presence.
                ASSERT_TRUE(outside.open(QIODevice::WriteOnly));
            } else {
                fixture.putSupportFile(*cases[i].audioPath, "audio");
            }
        }
        entries.push_back(entry);
    }
    crash.writeIndex(entries);

    const auto vm = start();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        // Looked up by id, since the order of the list after a launch need not be the order in
        // which the entries were written.
        EXPECT_EQ(recordingWithID(*vm, entries[i].id).errorMessage, cases[i].expected) << cases[i].name;
    }
    // The corrected notes reached the file at once.
    for (const QJsonValue& value : indexFile()) {
        // Memory was checked against the expected notes above, so comparing the file with memory
        // checks the file against them too.
        const auto entry = RecordingEntry::fromJson(value, fixture.clock.now());
        EXPECT_EQ(entry.errorMessage, recordingWithID(*vm, entry.id).errorMessage) << entry.title.toStdString();
    }
}

TEST_F(LaunchRepairTest, WhenNoNoteChangesTheIndexIsNotRewritten)
{
    RecordingEntry settled = CrashFixture::liveEntry(u"甲"_s, CrashFixture::localTime(8, 0, 0));
    settled.errorMessage = nothingLeftNote; // no audio, no rows: stays
    RecordingEntry plain = CrashFixture::liveEntry(u"乙"_s, CrashFixture::localTime(8, 1, 0));
    crash.writeIndex({settled, plain});
    const QByteArray before = fixture.supportFile(u"recordings.json"_s);
    QFile file(path(u"recordings.json"_s));
    // setFileTime works on an open file, and ReadWrite opens it without truncating, so the bytes
    // read above are still there.
    ASSERT_TRUE(file.open(QIODevice::ReadWrite));
    // Three days back, so that a rewrite with the very same bytes would still be noticed by its
    // newer modification time. Comparing for equality later relies on the file system keeping
    // milliseconds.
    const QDateTime past = QDateTime::currentDateTimeUtc().addDays(-3);
    ASSERT_TRUE(file.setFileTime(past, QFileDevice::FileModificationTime));
    file.close();

    const auto vm = start();

    EXPECT_EQ(fixture.supportFile(u"recordings.json"_s), before);
    EXPECT_EQ(QFileInfo(path(u"recordings.json"_s)).lastModified().toUTC(), past);
    EXPECT_FALSE(QFile::exists(path(u"recordings.json.bak"_s)));
}

// The journal against what the recording already holds, inline in the index or in
// "transcripts"; the replay copy is written whenever "replays" held fewer events. A journal the
// recording holds as much as goes too, so that it is not read again at every launch.
TEST_F(LaunchRepairTest, AJournalReplacesTheRowsOnlyWhenItHoldsMoreEvents)
{
    // The shorter logs here are the first events of this one, so a stored log and a journal differ
    // in length and not in what their common events say.
    const TranscriptEventLog full = CrashFixture::logOf(12);
    TranscriptEventLog ten;
    ten.events = full.events.mid(0, 10);
    TranscriptEventLog eight;
    eight.events = full.events.mid(0, 8);
    enum class Stored { inIndex, inTranscripts, nowhere };
    // The journal and replays fields count events. A replays value of nullopt means that no replay
    // copy exists before the launch, and replaysAfter is the count expected once it is done.
    struct Case {
        const char* name;
        Stored stored;
        qsizetype journal;
        std::optional<qsizetype> replays;
        bool replaced;
        qsizetype replaysAfter;
    };
    // Rows are replaced when the journal is longer than the stored log: 12 against 10 replaces, 10
    // against 10 does not, and nothing stored counts as less than 10. The replay copy ends with
    // the larger of the two counts: journal 10 with replays 8 gives 10, journal 10 with replays 12
    // leaves 12.
    const std::vector<Case> cases{
        {"10 inline, journal 10, replays 8", Stored::inIndex, 10, 8, false, 10},
        {"10 in transcripts, journal 10, replays 12", Stored::inTranscripts, 10, 12, false, 12},
        {"10 inline, journal 12, no replay", Stored::inIndex, 12, std::nullopt, true, 12},
        {"10 in transcripts, journal 12, replays 10", Stored::inTranscripts, 12, 10, true, 12},
        {"nothing stored, journal 10", Stored::nowhere, 10, std::nullopt, true, 10},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh support folder for each case, so that journals and replay copies of one case
        // cannot be found by the launch of the next.
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        CrashFixture::giveRows(entry, 2);
        if (c.stored == Stored::inIndex) {
            entry.eventLog = ten;
        } else if (c.stored == Stored::inTranscripts) {
            files.storeLog(entry.id, TranscriptFolder::transcripts, ten);
        }
        files.writeIndex({entry});
        TranscriptEventLog journal;
        journal.events = full.events.mid(0, c.journal);
        files.writeJournal(entry.id, journal);
        if (c.replays) {
            TranscriptEventLog replay;
            replay.events = full.events.mid(0, *c.replays);
            files.storeLog(entry.id, TranscriptFolder::replays, replay);
        }

        const auto vm = own.makeViewModel();
        writesLanded(*vm);

        const RecordingEntry& after = recordingWithID(*vm, entry.id);
        EXPECT_EQ(files.storedLog(entry.id, TranscriptFolder::replays)->events.size(), c.replaysAfter);
        EXPECT_FALSE(QFile::exists(files.journalPath(entry.id)));
        if (c.replaced) {
            EXPECT_EQ(vm->recordingsLibrary().loadEventLog(entry.id)->events.size(), c.journal);
            // The first row made by giveRows reads 行0, so this text tells the old rows from those
            // built out of the journal.
            EXPECT_NE(after.segments.front().sourceText, u"行0"_s);
            EXPECT_EQ(after.errorMessage, captionsRecoveredNote);
            EXPECT_EQ(debugEntries(*vm, u"session_log_recovered"_s).size(), 1u);
        } else {
            EXPECT_EQ(after.segmentCount, 2);
            EXPECT_EQ(after.segments.front().sourceText, u"行0"_s);
            // When the rows are kept no note is added either, although the entry has no audio:
            // taking rows from the journal is what brings the note.
            EXPECT_EQ(after.errorMessage, std::nullopt);
            EXPECT_TRUE(debugEntries(*vm, u"session_log_recovered"_s).empty());
        }
    }
}

// A journal whose events the recording already holds goes only once the file that keeps them is
// on the disk: while the disk refuses that file or its folder, the journal stays for the next
// launch and the debug log says so.
TEST_F(LaunchRepairTest, AJournalTheRecordingHoldsStaysUntilItsLogIsOnDisk)
{
    const TranscriptEventLog ten = CrashFixture::logOf(10);
    struct Case {
        const char* name;
        bool inline_; // the log inline in the index; otherwise in "transcripts"
        QString refused; // the end of the path the disk refuses
    };
    // Where the events are kept decides which flush must succeed: the index for an inline log,
    // otherwise both the log file and the folder that lists it. Each case refuses one of them.
    const Case cases[] = {
        {"inline, the index refused", true, u"/recordings.json"_s},
        {"stored, the log refused", false, u".jsonl"_s},
        {"stored, its folder refused", false, u"/transcripts"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        CrashFixture::giveRows(entry, 2);
        if (c.inline_) {
            entry.eventLog = ten;
        } else {
            files.storeLog(entry.id, TranscriptFolder::transcripts, ten);
        }
        files.writeIndex({entry});
        files.writeJournal(entry.id, ten);
        // The replay copy already holds all ten events and so needs no write. Without it, the
        // refusal of .jsonl files would strike the replay copy as well as the log under test.
        files.storeLog(entry.id, TranscriptFolder::replays, ten);

        // Declared outside the block so that the view model outlives the faults and can be
        // questioned after the disk works again.
        std::unique_ptr<TranslatorViewModel> vm;
        {
            DiskFlushFaults disk;
            // Paths under journals are spared because a journal also ends in .jsonl, and the case
            // is about the file that keeps the events, not the journal itself.
            disk.fail([&](const QString& path) { return path.endsWith(c.refused) && !path.contains(u"/journals"_s); });
            vm = own.makeViewModel();
            // Has to run inside the block: a write that landed after the faults were lifted would
            // succeed, and the journal could then go.
            writesLanded(*vm);
            // Makes sure a flush was really refused; otherwise the journal might have stayed for
            // another reason and the case would show nothing.
            EXPECT_FALSE(disk.refused().empty());
        }

        EXPECT_TRUE(QFile::exists(files.journalPath(entry.id)));
        // Ten events against ten, so the rows are the entry's own whether or not the flush
        // succeeds.
        EXPECT_EQ(recordingWithID(*vm, entry.id).segments.front().sourceText, u"行0"_s);
        const auto logged = debugEntries(*vm, u"session_log_flush_failed"_s);
        ASSERT_EQ(logged.size(), 1u);
        EXPECT_EQ(logged[0].level, DebugEvent::Level::warning);
        EXPECT_EQ(logged[0].title, u"会话记录未能确认写入磁盘"_s);
        EXPECT_TRUE(logged[0].details.startsWith(u"id: "_s + uuidText(entry.id))) << logged[0].details.toStdString();
    }
}

// The replay copy that the disk refuses is said in the debug log, as when a session files it.
TEST_F(LaunchRepairTest, AReplayCopyThatCannotBeStoredIsReported)
{
    RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
    crash.writeIndex({entry});
    crash.writeJournal(entry.id, CrashFixture::logOf(12));
    std::unique_ptr<TranslatorViewModel> vm;
    {
        DiskFlushFaults disk;
        disk.fail(DiskFlushFaults::containing(u"/replays"_s));
        // start() returns after the writes have landed, so the replay copy is attempted while the
        // disk still refuses it.
        vm = start();
    }

    EXPECT_FALSE(crash.storedLog(entry.id, TranscriptFolder::replays));
    const auto logged = debugEntries(*vm, u"replay_log_store_failed"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(logged[0].category, DebugEvent::Category::app);
    EXPECT_EQ(logged[0].title, u"回放事件未能归档"_s);
    EXPECT_EQ(logged[0].details, u"id: "_s + uuidText(entry.id));
    // The recording takes the journal's rows all the same.
    EXPECT_EQ(debugEntries(*vm, u"session_log_recovered"_s).size(), 1u);
}

// A launch that finds a crash journal stores its replay copy on the index's worker: while the
// disk holds that flush, the window's thread goes on; the copy lands before the journal goes.
TEST_F(LaunchRepairTest, TheReplayCopyIsStoredWhileTheWindowTurns)
{
    RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
    crash.writeIndex({entry});
    crash.writeJournal(entry.id, CrashFixture::logOf(12));
    // Declared before the view model and thus destroyed after it, so the delay is in force for as
    // long as the view model lives.
    DiskFlushFaults disk;
    disk.stall(DiskFlushFaults::containing(u"/replays"_s), std::chrono::milliseconds(1500));
    // Started before the view model is made, so that time spent in the launch itself is measured
    // too.
    EventLoopStallMeter meter;
    // Not start(), which waits for the writes on this thread: that wait would last as long as the
    // held flush and be measured as a stall.
    const auto vm = fixture.makeViewModel();
    // The journal goes last, so its absence marks the point where the replay copy must already be
    // readable.
    ASSERT_TRUE(waitUntil([&] { return !QFile::exists(crash.journalPath(entry.id)); }));

    EXPECT_LT(meter.longestStallMs(), noticeableStallMs);
    // Shows that the delay did strike a flush; a short stall means nothing if no flush was held.
    EXPECT_FALSE(disk.held().empty());
    const auto replay = crash.storedLog(entry.id, TranscriptFolder::replays);
    ASSERT_TRUE(replay);
    EXPECT_EQ(replay->events.size(), 12);
}

TEST_F(LaunchRepairTest, TheNoteAfterAJournalFollowsTheAudioPathAndKeepsOtherNotes)
{
    const TranscriptEventLog journal = CrashFixture::logOf(12);
    struct Case {
        std::optional<QString> note;
        bool audioPath;
        std::optional<QString> expected;
    };
    // An audio path leaves the entry without a note, even where the unmerged note stood. Without a
    // path, an absent note or the nothing-left note becomes the captions note, and a text that is
    // not one of the launch's own notes is kept. Unlike the reconciliation of notes without a
    // journal, this goes by the path alone and not by the file.
    const std::vector<Case> cases{
        {std::nullopt, false, captionsRecoveredNote},
        {std::nullopt, true, std::nullopt},
        {unmergedNote, true, std::nullopt},
        {nothingLeftNote, false, captionsRecoveredNote},
        {u"用户自己的说明"_s, false, u"用户自己的说明"_s},
    };
    std::vector<RecordingEntry> entries;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(11, int(i), 0));
        entry.errorMessage = cases[i].note;
        if (cases[i].audioPath) {
            entry.relativeAudioPath = u"Recordings/"_s + uuidText(entry.id) + u".m4a"_s; // need not exist
        }
        entries.push_back(entry);
        crash.writeJournal(entry.id, journal);
    }
    crash.writeIndex(entries);

    const auto vm = start();

    for (std::size_t i = 0; i < cases.size(); ++i) {
        const RecordingEntry& after = recordingWithID(*vm, entries[i].id);
        EXPECT_EQ(after.status, RecordingStatus::complete) << i;
        EXPECT_EQ(after.errorMessage, cases[i].expected) << i;
    }
}

TEST_F(LaunchRepairTest, AJournalOfAnUnknownRecordingBecomesARecordingSortedIntoPlace)
{
    const RecordingEntry older = CrashFixture::liveEntry(u"早上"_s, CrashFixture::localTime(9, 0, 0));
    const RecordingEntry newer = CrashFixture::liveEntry(u"晚上"_s, CrashFixture::localTime(20, 0, 0));
    crash.writeIndex({newer, older});
    const QUuid id = QUuid::createUuid();
    // The third value of a sentence counts seconds past its time and enters the end of the
    // recording: the last one, at 14:12:30 with 5, ends at 14:12:35.
    const TranscriptEventLog journal =
        CrashFixture::sessionLog({{u"始めます。"_s, CrashFixture::localTime(14, 0, 5), 3},
                                  {u"中ほどです。"_s, CrashFixture::localTime(14, 6, 0), 3},
                                  {u"終わります。"_s, CrashFixture::localTime(14, 12, 30), 5}});
    crash.writeJournal(id, journal);
    // The same events under a name that is not an id. They make no second recording, and the file
    // stays where it is.
    fixture.putSupportFile(u"journals/notes.jsonl"_s, fixture.supportFile(u"journals/"_s + uuidText(id) + u".jsonl"_s));
    // The opposite case: the name is a proper id but no line is an event. No recording is made
    // from it and the file is left in place.
    const QUuid empty = QUuid::createUuid();
    fixture.putSupportFile(u"journals/"_s + uuidText(empty) + u".jsonl"_s, "not an event\n");

    const auto vm = start();

    ASSERT_EQ(vm->recordings().size(), 3u);
    // Newest first by creation time: 20:00, then the recovered 14:00, then 09:00. The recovered
    // entry is placed between the two and not added at an end.
    EXPECT_EQ(vm->recordings()[0].id, newer.id);
    EXPECT_EQ(vm->recordings()[1].id, id);
    EXPECT_EQ(vm->recordings()[2].id, older.id);
    const RecordingEntry& made = vm->recordings()[1];
    EXPECT_EQ(made.title, u"未完成的同传 04.03.25 14:00"_s);
    EXPECT_EQ(made.createdAt, CrashFixture::localTime(14, 0, 5));
    EXPECT_EQ(made.updatedAt, CrashFixture::localTime(14, 12, 35));
    // From the first sentence at 14:00:05 to the end at 14:12:35 is 12 minutes 30 seconds, so 750
    // seconds.
    EXPECT_DOUBLE_EQ(made.duration, 750);
    EXPECT_EQ(made.schemaVersion, 1);
    EXPECT_EQ(made.kind, RecordingKind::live);
    EXPECT_EQ(made.mode, SessionLabel::interpret);
    // The capture mode and the language are taken from the settings in force at this launch.
    EXPECT_EQ(made.captureMode, vm->settings().captureMode);
    EXPECT_EQ(made.language, vm->settings().recognitionLanguage);
    EXPECT_EQ(made.status, RecordingStatus::complete);
    EXPECT_EQ(made.segmentCount, 3);
    EXPECT_TRUE(made.titleIsAuto);
    EXPECT_EQ(made.relativeAudioPath, std::nullopt);
    // No note here although there is no audio, unlike an entry already in the index that takes
    // rows from its journal.
    EXPECT_EQ(made.errorMessage, std::nullopt);
    EXPECT_EQ(made.byteSize, 0);
    EXPECT_EQ(made.usage, UsageTally{});
    EXPECT_FALSE(QFile::exists(crash.journalPath(id)));
    EXPECT_TRUE(QFile::exists(path(u"journals/notes.jsonl"_s)));
    EXPECT_TRUE(QFile::exists(crash.journalPath(empty)));
    const auto recovered = debugEntries(*vm, u"session_recovered"_s);
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered.front().title, u"已恢复未完成的同传"_s);
    EXPECT_EQ(recovered.front().details, u"sentences: 3"_s);
    EXPECT_EQ(recovered.front().level, DebugEvent::Level::warning);

    // The entry is in the index; the next write files its log in "transcripts".
    ASSERT_EQ(indexFile().size(), 3);
    // A second write is asked for on purpose: it moves the log out of the entry into its own file,
    // so that afterwards no index entry holds an eventLog.
    ASSERT_TRUE(vm->recordingsLibrary().persistRecordingsNow());
    writesLanded(*vm);
    for (const QJsonValue& value : indexFile()) {
        EXPECT_FALSE(value.toObject().contains(u"eventLog"_s));
    }
    // The stored log is the compacted one, so its size is compared with the compacted journal and
    // not with the events as first written.
    EXPECT_EQ(crash.storedLog(id, TranscriptFolder::transcripts)->events.size(), journal.compacted().events.size());
    // At the following start the automatic title is composed like any other.
    const auto next = start();
    EXPECT_TRUE(recordingWithID(*next, id).title.startsWith(u"同传 · "_s));
}

TEST_F(LaunchRepairTest, WithoutJournalsThereIsNoSortAndNoSave)
{
    crash.writeIndex({CrashFixture::liveEntry(u"甲"_s, CrashFixture::localTime(8, 0, 0))});
    // An existing but empty folder, so the test covers a launch that looks for journals and finds
    // none.
    ASSERT_TRUE(QDir().mkpath(path(u"journals"_s)));

    const auto vm = start();

    EXPECT_FALSE(vm->pendingSaveTask().isActive());
    EXPECT_FALSE(QFile::exists(path(u"recordings.json.bak"_s)));
}

TEST_F(LaunchRepairTest, AJournalStaysWhenTheIndexWriteFails)
{
    // Nothing can be written (a limit above 0 lets a write end short and still count as done),
    // or the disk refuses the data of the index.
    for (const bool fileSizeLimit : {true, false}) {
        SCOPED_TRACE(fileSizeLimit ? "no room" : "the disk refuses the index's data");
        ViewModelFixture own;
        CrashFixture files(own);
        RecordingEntry entry = CrashFixture::liveEntry(u"会议"_s, CrashFixture::localTime(10, 0, 0));
        TranscriptEventLog ten;
        const TranscriptEventLog full = CrashFixture::logOf(12);
        // The index holds ten events and the journal twelve, so the repair has something to save,
        // and the last two events are on the disk in the journal alone.
        ten.events = full.events.mid(0, 10);
        entry.eventLog = ten;
        files.writeIndex({entry});
        files.writeJournal(entry.id, full);
        const QUuid unknown = QUuid::createUuid();
        files.writeJournal(unknown, full);
        ASSERT_TRUE(QDir().mkpath(own.supportPath(u"Recordings"_s)));
        ASSERT_TRUE(QDir().mkpath(own.supportPath(u"transcripts"_s)));
        const QByteArray before = own.supportFile(u"recordings.json"_s);

        std::unique_ptr<TranslatorViewModel> vm;
        {
            // Optional because only one round limits the file size. Both faults end with the
            // block, so the checks below run on a working disk.
            std::optional<FileSizeLimit> limit;
            DiskFlushFaults disk;
            if (fileSizeLimit) {
                limit.emplace(0);
            } else {
                disk.fail(DiskFlushFaults::endingWith(u"/recordings.json"_s));
            }
            vm = own.makeViewModel();
            writesLanded(*vm);
        }

        EXPECT_EQ(recordingWithID(*vm, entry.id).status, RecordingStatus::complete);
        // The repair in memory is complete even though nothing was saved: the entry has all twelve
        // events, and the unknown journal has become a recording.
        EXPECT_EQ(recordingWithID(*vm, entry.id).eventLog->events.size(), 12);
        EXPECT_NO_THROW((void)recordingWithID(*vm, unknown));
        // With the index write failed, the journals are what the next launch can repair from, so
        // both must still be there.
        EXPECT_TRUE(QFile::exists(files.journalPath(entry.id)));
        EXPECT_TRUE(QFile::exists(files.journalPath(unknown)));
        EXPECT_EQ(own.supportFile(u"recordings.json"_s), before);
        EXPECT_FALSE(debugEntries(*vm, u"recording_index_write_failed"_s).empty());
    }
}

// A session that never reached the index: its journal becomes the recording and its chunks are
// merged into it in the same start, whether the index was missing or could not be read.
TEST_F(LaunchRepairTest, AJournalAndItsChunksComeBackWithoutAUsableIndex)
{
    // The second index is valid JSON but an object where an array is needed, so it counts as
    // unreadable and is set aside, while the absent one leaves nothing to set aside.
    for (const std::optional<QByteArray>& index : {std::optional<QByteArray>{}, std::optional<QByteArray>("{}")}) {
        SCOPED_TRACE(index ? "index {}" : "no index");
        ViewModelFixture own;
        CrashFixture files(own);
        if (index) {
            own.putSupportFile(u"recordings.json"_s, *index);
        }
        const QUuid id = QUuid::createUuid();
        files.writeJournal(id, CrashFixture::sessionLog({{u"始めます。"_s, CrashFixture::localTime(14, 0, 5)}}));
        // One chunk of each format, to show that both are merged into a single file and removed
        // afterwards.
        const QString wav = files.wavChunk(id, 0.5);
        const QString m4a = files.m4aChunk(id, 0.5);
        // Built from the clock of this round's own fixture; asideName() would read the clock of
        // the shared one.
        const QString aside = u"recordings.json.unreadable-"_s
                              + own.clock.now().toDateTime().toLocalTime().toString(u"yyyyMMdd-HHmmss"_s);

        const auto vm = own.makeViewModel();
        // First the merge, then the writes: the index write that names the merged file is asked
        // for only when the merge has ended.
        ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));
        writesLanded(*vm);

        const RecordingEntry& made = recordingWithID(*vm, id);
        EXPECT_EQ(made.relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
        EXPECT_EQ(made.status, RecordingStatus::complete);
        EXPECT_FALSE(QFile::exists(wav));
        EXPECT_FALSE(QFile::exists(m4a));
        EXPECT_FALSE(QFile::exists(files.journalPath(id)));
        EXPECT_EQ(vm->recordings().size(), 1u) << "the merged file is not taken for found audio";
        EXPECT_EQ(json::parseArray(own.supportFile(u"recordings.json"_s)).size(), 1);
        if (index) {
            EXPECT_EQ(own.supportFile(aside), *index);
        }
    }
}

TEST_F(LaunchRepairTest, ATruncatedIndexIsSetAsideAndTheRepairedIndexHoldsOnlyTheRepairs)
{
    const RecordingEntry lost = CrashFixture::liveEntry(u"丢失"_s, CrashFixture::localTime(8, 0, 0));
    const QByteArray whole =
        QJsonDocument(QJsonArray{lost.toJson(fixture.clock.now())}).toJson(QJsonDocument::Compact);
    // Half of a compact array has lost its closing bracket, so it cannot be parsed, not even for
    // the entry at its start.
    const QByteArray truncated = whole.left(whole.size() / 2);
    fixture.putSupportFile(u"recordings.json"_s, truncated);
    const QUuid id = QUuid::createUuid();
    crash.writeJournal(id, CrashFixture::sessionLog({{u"始めます。"_s, CrashFixture::localTime(14, 0, 5)}}));
    const QString aside = asideName();

    const auto vm = start();

    EXPECT_EQ(fixture.supportFile(aside), truncated);
    const QJsonArray written = indexFile();
    // The lost entry is not carried over into the new index; its remaining bytes are kept in the
    // file set aside.
    ASSERT_EQ(written.size(), 1);
    EXPECT_EQ(written[0].toObject().value(u"id"_s).toString(), uuidText(id));
}

TEST_F(LaunchRepairTest, WhenTheUnreadableIndexCannotBeSetAsideTheRepairChangesMemoryOnly)
{
    fixture.putSupportFile(u"recordings.json"_s, "[1,");
    // A folder already stands where the unreadable index would be moved, so the move fails.
    ASSERT_TRUE(QDir().mkpath(path(asideName())));
    const QUuid id = QUuid::createUuid();
    crash.writeJournal(id, CrashFixture::sessionLog({{u"始めます。"_s, CrashFixture::localTime(14, 0, 5)}}));
    const QString wav = crash.wavChunk(id, 0.5);
    const QString m4a = crash.m4aChunk(id, 0.5);
    // A loose audio file that neither an index nor a journal names. It becomes the second of the
    // two recordings expected below.
    crash.audioFile(u"found.m4a"_s, 0.5);

    const auto vm = start();
    ASSERT_TRUE(waitUntil([&] { return vm->recoveringAudio().isEmpty(); }));

    // Writing is blocked because a save would replace the only copy of the unreadable index, which
    // could not be moved away.
    EXPECT_TRUE(vm->recordingsLibrary().indexWritesBlocked());
    EXPECT_EQ(vm->recordings().size(), 2u);
    EXPECT_EQ(recordingWithID(*vm, id).relativeAudioPath, u"Recordings/"_s + uuidText(id) + u".m4a"_s);
    EXPECT_EQ(fixture.supportFile(u"recordings.json"_s), "[1,");
    // The merged recording exists in memory but no index on the disk names it, so the journal and
    // the chunks are kept for a later launch to repair from again.
    EXPECT_TRUE(QFile::exists(crash.journalPath(id)));
    EXPECT_TRUE(QFile::exists(wav));
    EXPECT_TRUE(QFile::exists(m4a));
}

} // namespace
