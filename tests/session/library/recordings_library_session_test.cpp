/*
 * Drives the filing of a session's event log, and the report of what the session cost, through a
 * view model and log files on disk. A test lays out a recording, its open journal and live
 * transcript events, has the library file the log, waits for the worker and its reports, then
 * reads the journals, transcripts and replays folders back. The cases settle which log wins, that
 * the journal goes only once the transcript is stored, and what is logged when a store fails. The
 * last tests check the priced breakdown and the realtime models behind it.
 */
#include "session/library/recordings_library.h"

#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/disk_flush_faults.h"
#include "support/disk_flush_watch.h"
#include "support/flush_tripwire.h"
#include "support/wait.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// count source deltas on channel, each a different character so that none merges away.
TranscriptEventLog log(int count, CaptureChannel channel)
{
    TranscriptEventLog result;
    for (int i = 0; i < count; ++i) {
        // Events lie one second apart: a count of 3 gives 731300000, 731300001 and 731300002.
        result.events.append(TranscriptEvent::make(Date{731300000.0 + i}, channel,
                                                   TranscriptEvent::Payload::sourceDelta(QStringLiteral("字"))));
    }
    return result;
}

class RecordingsLibrarySessionTest : public ::testing::Test {
protected:
    RecordingsLibrarySessionTest() : vm(fixture.makeViewModel()), library(vm->recordingsLibrary())
    {
        // folder() builds its paths under this directory, so it is made before a test opens a
        // journal there.
        vm->ensureSupportDirectory();
    }

    [[nodiscard]] QString folder(TranscriptFolder which) const
    {
        return TranscriptLogStore::folder(vm->supportDirectory(), which);
    }
    // A listed recording (with entryEvents events on the system channel, none for 0), its open
    // journal, and liveEvents microphone deltas in the live transcript.
    QUuid session(int entryEvents, int liveEvents)
    {
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        // With 0 the entry's log is left untouched, so the live transcript is the only source of
        // events.
        if (entryEvents > 0) {
            entry.eventLog = log(entryEvents, CaptureChannel::system);
        }
        // Replaces the whole list: a test that calls this in a loop has only the newest recording
        // listed.
        vm->setRecordings(std::vector<RecordingEntry>{entry});
        vm->setJournal(std::shared_ptr<TranscriptJournal>(TranscriptJournal::make(entry.id, folder(TranscriptFolder::journals))));
        for (int i = 0; i < liveEvents; ++i) {
            // Successive code points give each delta a character of its own. The events are added
            // to whatever the live transcript already holds.
            vm->liveTranscript()->ingest(QString(QChar(u'一' + i)), TranscriptSegmenter::DeltaKind::source,
                                         CaptureChannel::microphone, Date{731300000.0 + i}, std::nullopt);
        }
        // The file is there from the start, so its absence later shows that filing deleted it.
        EXPECT_TRUE(QFile::exists(journalPath(entry.id)));
        return entry.id;
    }
    [[nodiscard]] QString journalPath(const QUuid& id) const
    {
        return TranscriptLogStore::fileURL(id, folder(TranscriptFolder::journals));
    }
    // Files the log and waits until the worker has written it and what it reports has arrived.
    void fileSessionLogAndSettle()
    {
        library.fileSessionLog();
        // The wait comes before the queued calls: what the worker reports is queued for this
        // thread, and a queue run too early would miss it.
        library.waitForPendingWrites();
        support::runQueuedCalls();
    }
    [[nodiscard]] std::vector<DebugEvent> entriesWith(const QString& code) const
    {
        return support::debugEntries(*vm, code);
    }

    // The order of these members matters: vm is made from fixture, and library refers to an object
    // reached through vm. They are built in this order and destroyed in the reverse one.
    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    RecordingsLibrary& library;
};

// --- the session log ----------------------------------------------------------------------------

TEST_F(RecordingsLibrarySessionTest, TheLongerLogIsFiledCompactedAndWholeAndTheJournalGoes)
{
    struct Case {
        int entryEvents;
        int liveEvents;
        CaptureChannel filed; // system: the entry's log, microphone: the live session's
    };
    // A tie goes to the entry's log: 3 against 3 files the system channel, while 1 against 3 files
    // the microphone one. As each source has its own channel, the first event filed tells which
    // log won.
    const Case cases[] = {{5, 2, CaptureChannel::system}, {3, 3, CaptureChannel::system},
                          {1, 3, CaptureChannel::microphone}, {0, 2, CaptureChannel::microphone}};
    for (const Case& c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 / %2").arg(c.entryEvents).arg(c.liveEvents).toStdString());
        // session() never clears the live transcript. Without this the second row could hold up to
        // 5 live events, its own 3 and the first row's 2, and they would beat the entry's 3.
        vm->liveTranscript()->reset();
        const QUuid id = session(c.entryEvents, c.liveEvents);
        // Counted from the transcript itself before filing, so the expectation rests on what it
        // kept, not on how many deltas went in.
        const qsizetype liveCount = vm->liveTranscript()->log().events.size();
        const qsizetype expected = c.filed == CaptureChannel::system ? c.entryEvents : liveCount;

        fileSessionLogAndSettle();

        EXPECT_EQ(vm->journal(), nullptr);
        EXPECT_FALSE(QFile::exists(journalPath(id)));
        const auto replay = TranscriptLogStore::load(id, folder(TranscriptFolder::replays));
        ASSERT_TRUE(replay);
        EXPECT_EQ(replay->events.size(), expected);
        EXPECT_EQ(replay->events.front().channel, c.filed);
        const auto transcript = TranscriptLogStore::load(id, folder(TranscriptFolder::transcripts));
        ASSERT_TRUE(transcript);
        // The replay keeps the log whole and the transcript holds its compacted form, so the two
        // match only through compacted().
        EXPECT_EQ(transcript->events, replay->compacted().events);
        // The count recorded is that of the whole log, not the compacted one: 5 for the first row.
        EXPECT_EQ(vm->persistedLogEventCounts().at(id), expected);
    }
    // The loop never clears the debug events, so one check covers all four rows.
    EXPECT_TRUE(entriesWith(QStringLiteral("transcript_log_store_failed")).empty());
}

// Both filed logs are on the disk before the crash journal that stands for them goes.
TEST_F(RecordingsLibrarySessionTest, TheFiledLogsAreOnTheDiskBeforeTheJournalGoes)
{
    const QUuid id = session(3, 0);
    // The question is asked at the flushes themselves, because the folders' state afterwards
    // cannot show what was still there at the time. The watch must therefore stand before the log
    // is filed.
    const support::DiskFlushWatch watch([&] { return QFile::exists(journalPath(id)); });
    fileSessionLogAndSettle();
    EXPECT_FALSE(QFile::exists(journalPath(id)));
    for (const TranscriptFolder logs : {TranscriptFolder::transcripts, TranscriptFolder::replays}) {
        SCOPED_TRACE(toRaw(logs).toStdString());
        // Looks for the flush of the folder, not of the file in it: a new file's name is sure to
        // be on the disk only once its folder is flushed. A negative index means that no such
        // flush came.
        const int at = watch.find([&](const QString& flushed) { return flushed == QDir::cleanPath(folder(logs)); });
        ASSERT_GE(at, 0);
        EXPECT_TRUE(watch.flushes()[std::size_t(at)].sourcesPresent);
    }
}

TEST_F(RecordingsLibrarySessionTest, ASessionWithoutEventsFilesNothingAndDeletesItsJournal)
{
    const QUuid id = session(0, 0);
    fileSessionLogAndSettle();
    EXPECT_EQ(vm->journal(), nullptr);
    EXPECT_FALSE(QFile::exists(journalPath(id)));
    EXPECT_FALSE(QFile::exists(TranscriptLogStore::fileURL(id, folder(TranscriptFolder::transcripts))));
    EXPECT_FALSE(QFile::exists(TranscriptLogStore::fileURL(id, folder(TranscriptFolder::replays))));
    // Not even a count of 0 is recorded for the session.
    EXPECT_TRUE(vm->persistedLogEventCounts().empty());

    // No journal: nothing at all, even with events in the live transcript.
    vm->liveTranscript()->ingest(QStringLiteral("你"), TranscriptSegmenter::DeltaKind::source, CaptureChannel::system,
                                 fixture.clock.now(), std::nullopt);
    // The first filing may have logged entries of its own, so the number is taken here and
    // compared, not expected to be zero.
    const auto logged = vm->debugEvents().size();
    fileSessionLogAndSettle();
    EXPECT_EQ(vm->debugEvents().size(), logged);
    EXPECT_FALSE(QFile::exists(TranscriptLogStore::fileURL(id, folder(TranscriptFolder::replays))));
}

// The replay already on disk takes part in the comparison: its 10 events outnumber the entry's 4,
// so it stays, while the transcript is still written and the journal still goes.
TEST_F(RecordingsLibrarySessionTest, ALongerReplayFileIsLeftAsItIs)
{
    const QUuid id = session(4, 0);
    {
        // Covers only the test's own save: the block ends before the library files anything.
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(log(10, CaptureChannel::microphone), id, folder(TranscriptFolder::replays)));
    }
    fileSessionLogAndSettle();
    EXPECT_EQ(TranscriptLogStore::load(id, folder(TranscriptFolder::replays))->events.size(), 10);
    // The saved replay is on the microphone channel, so system here shows that the transcript came
    // from the entry's log and not from the longer replay.
    EXPECT_EQ(TranscriptLogStore::load(id, folder(TranscriptFolder::transcripts))->events.front().channel,
              CaptureChannel::system);
    EXPECT_FALSE(QFile::exists(journalPath(id)));
}

// How a log's file fails to land: a folder stands where it goes, or the disk refuses its data.
enum class StoreFailure { folderInTheWay, dataRefused };

// Sets up the failure of one file when constructed, before the log is filed. A folder put in the
// way is not removed by this class and outlasts the object; each row files under a new id, so it
// blocks no later row.
class LogStoreFailures {
public:
    LogStoreFailures(StoreFailure how, const QString& file)
    {
        if (how == StoreFailure::folderInTheWay) {
            EXPECT_TRUE(QDir().mkpath(file));
        } else {
            // The fault is aimed at this one file's path, so that the other log can still be
            // stored.
            disk_.fail(support::DiskFlushFaults::endingWith(QDir::cleanPath(file)));
        }
    }

private:
    // A member, so that the fault set in the constructor still holds while the log is filed.
    support::DiskFlushFaults disk_;
};

const std::pair<const char*, StoreFailure> storeFailures[] = {
    {"a folder in the way", StoreFailure::folderInTheWay},
    {"the disk refuses the data", StoreFailure::dataRefused},
};

// Filing goes no further than a failed transcript: there is no replay and no count, and the
// journal's file stays although the view model has let go of the journal.
TEST_F(RecordingsLibrarySessionTest, ATranscriptsFailureKeepsTheClosedJournalForTheNextLaunch)
{
    for (const auto& [name, how] : storeFailures) {
        SCOPED_TRACE(name);
        // Each row expects exactly one warning, so the previous row's must be gone.
        vm->clearDebugEvents();
        const QUuid id = session(4, 0);
        {
            // Must live until the worker has finished, hence the settling inside the same block.
            const LogStoreFailures failing(how, TranscriptLogStore::fileURL(id, folder(TranscriptFolder::transcripts)));
            fileSessionLogAndSettle();
        }

        EXPECT_EQ(vm->journal(), nullptr);
        ASSERT_TRUE(QFile::exists(journalPath(id)));
        EXPECT_FALSE(QFile::exists(TranscriptLogStore::fileURL(id, folder(TranscriptFolder::replays))));
        // Loading is what tells here: in the first row a folder stands at this path, so a check
        // for existence would find something.
        EXPECT_FALSE(TranscriptLogStore::load(id, folder(TranscriptFolder::transcripts)));
        EXPECT_TRUE(vm->persistedLogEventCounts().empty());
        const auto warnings = entriesWith(QStringLiteral("transcript_log_store_failed"));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].level, DebugEvent::Level::warning);
        EXPECT_EQ(warnings[0].category, DebugEvent::Category::app);
        EXPECT_EQ(warnings[0].title, QStringLiteral("同传记录未能归档"));
        EXPECT_EQ(warnings[0].details, QStringLiteral("id: ") + uuidText(id));
    }
}

// A lost replay stops nothing: it is reported under a code of its own, while the transcript is
// stored, the journal deleted and the count recorded.
TEST_F(RecordingsLibrarySessionTest, AReplaysFailureIsWarnedAndTheJournalStillGoes)
{
    for (const auto& [name, how] : storeFailures) {
        SCOPED_TRACE(name);
        vm->clearDebugEvents();
        const QUuid id = session(4, 0);
        {
            const LogStoreFailures failing(how, TranscriptLogStore::fileURL(id, folder(TranscriptFolder::replays)));
            fileSessionLogAndSettle();
        }

        EXPECT_FALSE(QFile::exists(journalPath(id)));
        EXPECT_TRUE(TranscriptLogStore::load(id, folder(TranscriptFolder::transcripts)));
        EXPECT_FALSE(TranscriptLogStore::load(id, folder(TranscriptFolder::replays)));
        // The log's 4 events are counted although no replay file holds them.
        EXPECT_EQ(vm->persistedLogEventCounts().at(id), 4);
        const auto warnings = entriesWith(QStringLiteral("replay_log_store_failed"));
        ASSERT_EQ(warnings.size(), 1u);
        EXPECT_EQ(warnings[0].title, QStringLiteral("回放事件未能归档"));
        EXPECT_EQ(warnings[0].details, QStringLiteral("id: ") + uuidText(id));
    }
}

// --- the usage breakdown --------------------------------------------------------------------------

TEST_F(RecordingsLibrarySessionTest, TheBreakdownHasOneLinePerKindOfUse)
{
    struct Case {
        const char* name;
        UsageRates rates;
        UsageTally usage;
        std::optional<QString> details; // nothing: no entry
    };
    UsageTally priced;
    priced.realtimeSeconds = 60;
    for (int i = 0; i < 3; ++i) {
        priced.add(UsageTally::Kind::refine, 400, 100, QStringLiteral("gpt-5-mini"));
    }
    // Its model has no price, so the line says so where the sum would stand and names the model at
    // the end.
    UsageTally unpriced;
    unpriced.add(UsageTally::Kind::refine, 10, 5, QStringLiteral("mystery-model"));
    // One request with 0 tokens both ways still gets its line, with the token part left out.
    UsageTally requestsOnly;
    requestsOnly.add(UsageTally::Kind::summary, 0, 0, QStringLiteral("mystery-model"));

    // In the priced row 60 s of audio cost 0.06. The three requests add up to 1200 tokens in and
    // 300 out; at 5 and 21 per million that is 0.0060 + 0.0063 = 0.0123.
    const Case cases[] = {
        {"nothing used", UsageRates{0.06, 5, 21}, UsageTally{}, std::nullopt},
        {"priced", UsageRates{0.06, 5, 21}, priced,
         QStringLiteral("实时音频 · $0.0600\n整句精修 · $0.0123 · 3 次 · 1200+300 tok")},
        {"unpriced", UsageRates{}, unpriced,
         QStringLiteral("整句精修 · 无价格 · 1 次 · 10+5 tok · 未计价: mystery-model")},
        {"requests without tokens", UsageRates{}, requestsOnly,
         QStringLiteral("总结 · 无价格 · 1 次 · 未计价: mystery-model")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each row looks for one entry or none, so those of earlier rows must not be counted.
        vm->setDebugEvents({});
        vm->editSettings([&](TranslatorSettings& settings) { settings.usageRates = c.rates; });
        vm->setLiveUsage(c.usage);
        library.reportUsageBreakdown();
        const auto entries = entriesWith(QStringLiteral("usage_breakdown"));
        if (!c.details) {
            EXPECT_TRUE(entries.empty());
            continue;
        }
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].level, DebugEvent::Level::info);
        EXPECT_EQ(entries[0].category, DebugEvent::Category::app);
        EXPECT_EQ(entries[0].title, QStringLiteral("这一场的钱花在哪"));
        EXPECT_EQ(entries[0].details, *c.details);
        EXPECT_EQ(vm->liveUsage(), c.usage); // nothing is reset
    }
}

TEST_F(RecordingsLibrarySessionTest, RealtimeAudioIsPricedByTheActiveModesRealtimeModels)
{
    vm->editSettings([](TranslatorSettings& settings) {
        // Models are set per mode, so the active mode must be the one they are set for below, or
        // the list would not show them.
        settings.activeMode = AppMode::assist;
        settings.models.set(QStringLiteral("gpt-realtime-translate-x"), ModelJob::realtimeTranslate, AppMode::assist);
        settings.models.set(QStringLiteral("gpt-realtime-whisper"), ModelJob::realtimeTranscribe, AppMode::assist);
    });
    // The translation model comes first, the transcription model second. The list need not repeat
    // the settings word for word: gpt-realtime-whisper comes out as gpt-transcribe, while
    // gpt-4o-transcribe below comes out as it was set.
    EXPECT_EQ(library.realtimeModelList(),
              (QStringList{QStringLiteral("gpt-realtime-translate-x"), QStringLiteral("gpt-transcribe")}));
    vm->editSettings([](TranslatorSettings& settings) {
        settings.models.set(QStringLiteral("gpt-4o-transcribe"), ModelJob::realtimeTranscribe, AppMode::assist);
    });
    EXPECT_EQ(library.realtimeModelList().at(1), QStringLiteral("gpt-4o-transcribe"));
}

} // namespace
