#include "session/passes/passes_fixture.h"

#include "support/capture_channels.h"
#include "support/file_size_limit.h"
#include "support/flush_tripwire.h"
#include "support/trigger.h"
#include "transcript/caption_grouping.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <QDir>
#include <QTemporaryDir>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
using aurelin::testing::mic;

// The log of a transcript that says each (channel, text) as one closed sentence.
TranscriptEventLog logSaying(const std::vector<std::pair<CaptureChannel, QString>>& sentences, Date start)
{
    LiveTranscriptSession session{TranslationRouter::Config{}, TranscriptSegmenter{}};
    Date at = start;
    for (const auto& [channel, text] : sentences) {
        session.ingest(text, TranscriptSegmenter::DeltaKind::source, channel, at, std::nullopt);
        at += 0.5;
        session.closeUtterance(channel, BoundaryReason::idle, at);
    }
    return session.log();
}

TranscriptSegment row(const QString& source)
{
    TranscriptSegment segment;
    segment.id = QUuid::createUuid();
    segment.sourceText = source;
    return segment;
}

class TranscriptPassesTest : public PassesTest {
protected:
    QUuid storedWithLog(const TranscriptEventLog& log, RecognitionLanguage language = RecognitionLanguage::auto_)
    {
        RecordingEntry entry;
        entry.language = language;
        entry.eventLog = log;
        return addRecording(std::move(entry));
    }
    void select(const QUuid& id)
    {
        vm->setSelectedRecordingID(id);
        passes().refreshCaptionColumns();
    }
};

// --- processing tasks --------------------------------------------------------------------------

TEST_F(TranscriptPassesTest, TrackedTasksLeaveTheSetAsTheyEndInAnyOrder)
{
    const Trigger triggers[3];
    std::vector<TaskRef> tasks;
    for (const Trigger& trigger : triggers) {
        tasks.push_back(startTask([trigger](CancelToken) -> QCoro::Task<> { co_await trigger; }));
        passes().trackProcessingTask(tasks.back());
    }
    EXPECT_EQ(vm->processingTasks().size(), 3);
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::translating);
    for (const int index : {1, 2, 0}) {
        const auto before = vm->processingTasks().size();
        triggers[index].fire();
        EXPECT_EQ(vm->processingTasks().size(), before - 1);
        EXPECT_FALSE(vm->processingTasks().contains(tasks[size_t(index)]));
    }
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::complete);
}

TEST_F(TranscriptPassesTest, ATaskThatHasEndedIsRemovedAtOnce)
{
    const TaskRef ended = startTask([](CancelToken) -> QCoro::Task<> { co_return; });
    ASSERT_TRUE(ended.isFinished());
    int announced = 0;
    vm->observe(TranslatorViewModel::Field::processingTasks, vm.get(), [&] { ++announced; });
    passes().trackProcessingTask(ended);
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    EXPECT_EQ(announced, 2) << "inserted, then removed";
}

TEST_F(TranscriptPassesTest, ProjectionStatusByLiveSessionAndTrackedWork)
{
    const Trigger trigger;
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::complete);
    passes().trackProcessingTask(startTask([trigger](CancelToken) -> QCoro::Task<> { co_await trigger; }));
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::translating);
    vm->setIsLiveInterpreting(true);
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::recording);
    vm->setIsLiveInterpreting(false);
    trigger.fire();
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::complete);
}

// --- caption columns ---------------------------------------------------------------------------

TEST_F(TranscriptPassesTest, TranslatesFollowsTheRecordingsLanguageAndTheTarget)
{
    struct Case {
        RecognitionLanguage language;
        TargetLanguage target;
        bool translates;
    };
    const Case cases[] = {
        {RecognitionLanguage::chinese, TargetLanguage::simplifiedChinese, false},
        {RecognitionLanguage::chinese, TargetLanguage::japanese, true},
        {RecognitionLanguage::japanese, TargetLanguage::japanese, false},
        {RecognitionLanguage::japanese, TargetLanguage::simplifiedChinese, true},
        {RecognitionLanguage::auto_, TargetLanguage::simplifiedChinese, true},
        {RecognitionLanguage::auto_, TargetLanguage::japanese, true},
    };
    // A sentence not in the target language: awaiting its translation exactly when translated.
    const TranscriptEventLog intoChinese = logSaying({{sys, u"今日は会議です。"_s}}, now());
    const TranscriptEventLog intoJapanese = logSaying({{sys, u"我们开始吧。"_s}}, now());
    for (const Case& c : cases) {
        const TranscriptEventLog& log = c.target == TargetLanguage::japanese ? intoJapanese : intoChinese;
        SCOPED_TRACE(toRaw(c.language).toStdString() + " " + toRaw(c.target).toStdString());
        vm->editSettings([&](TranslatorSettings& settings) { settings.targetLanguage = c.target; });
        const auto blocks = passes().captionBlocks(recording(storedWithLog(log, c.language)));
        ASSERT_EQ(blocks.size(), 1);
        EXPECT_EQ(blocks[0].isAwaitingTranslation, c.translates);
    }
}

TEST_F(TranscriptPassesTest, ARecordingWithOnlyRowsBreaksBlocksAfter28CharactersAndHasNoLaneSentences)
{
    RecordingEntry entry;
    entry.segments = {row(u"一二三四五六七八九十一二三四五六七八九十"_s), row(u"一二三四五六七八九十一二三四五六七八九十"_s),
                      row(u"一二三四五六七八九十一二三四五六七八九十"_s), row(u"短句"_s)};
    const QUuid id = addRecording(entry);
    select(id);
    const auto expected = CaptionGrouping::blocks(entry.segments, 28);
    EXPECT_GT(expected.size(), 1u);
    EXPECT_EQ(vm->captionBlocks(), expected);
    EXPECT_NE(CaptionGrouping::blocks(entry.segments, 40), expected) << "the break length shows";
    EXPECT_TRUE(vm->laneSentences().empty());
    EXPECT_EQ(vm->captionCache(), (CaptionCacheKey{id, {4, 0}}));
}

TEST_F(TranscriptPassesTest, NoSelectionEmptiesBothColumnsAndTheCache)
{
    select(storedWithLog(logSaying({{sys, u"今日は会議です。"_s}}, now())));
    ASSERT_FALSE(vm->captionBlocks().empty());
    ASSERT_FALSE(vm->laneSentences().empty());
    select(QUuid::createUuid());
    EXPECT_TRUE(vm->captionBlocks().empty());
    EXPECT_TRUE(vm->laneSentences().empty());
    EXPECT_FALSE(vm->captionCache());
}

TEST_F(TranscriptPassesTest, ALogOnlyOnDiskIsReadAtTheFirstRefreshAndRebuiltOnceFromMemory)
{
    const TranscriptEventLog log = logSaying({{sys, u"今日は会議です。"_s}, {mic, u"好的。"_s}}, now());
    const QUuid id = addRecording();
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(
            log, id, TranscriptLogStore::folder(vm->supportDirectory(), TranscriptFolder::transcripts)));
    }

    select(id);
    EXPECT_EQ(vm->captionCache(), (CaptionCacheKey{id, {0, 0}}));
    EXPECT_EQ(vm->laneSentences().size(), 2);
    EXPECT_EQ(recording(id).eventLog, log) << "the entry keeps the loaded log";
    int rebuilt = 0;
    vm->observe(TranslatorViewModel::Field::recordings, vm.get(), [&] { ++rebuilt; });
    passes().refreshCaptionColumns();
    EXPECT_EQ(vm->captionCache(), (CaptionCacheKey{id, {0, log.events.size()}}));
    passes().refreshCaptionColumns();
    EXPECT_EQ(vm->captionCache(), (CaptionCacheKey{id, {0, log.events.size()}}));
    EXPECT_EQ(rebuilt, 0) << "no further file reads";
}

TEST_F(TranscriptPassesTest, LaneSentencesNameTheirChannelOnlyWhenBothChannelsSpoke)
{
    select(storedWithLog(logSaying({{sys, u"今日は会議です。"_s}, {sys, u"始めましょう。"_s}}, now())));
    EXPECT_FALSE(passes().laneSentencesLabelChannels());
    select(storedWithLog(logSaying({{sys, u"今日は会議です。"_s}, {mic, u"好的。"_s}}, now())));
    EXPECT_TRUE(passes().laneSentencesLabelChannels());

    // The live recording answers with its session's setting.
    const QUuid id = startLive();
    select(id);
    (void)say(sys, u"はい。"_s);
    live().setLabelsChannels(true);
    EXPECT_TRUE(passes().laneSentencesLabelChannels());
    live().setLabelsChannels(false);
    EXPECT_FALSE(passes().laneSentencesLabelChannels());
}

TEST_F(TranscriptPassesTest, SessionFlagsAndTheKey)
{
    vm->setActiveRecordingID(QUuid::createUuid());
    vm->setIsStartingSession(true);
    EXPECT_FALSE(passes().isFinishingLiveSession()) << "a starting session is not finishing";
    EXPECT_FALSE(passes().isBusy());
    vm->setIsStartingSession(false);
    EXPECT_TRUE(passes().isFinishingLiveSession());
    EXPECT_TRUE(passes().isBusy());
    vm->setIsLiveInterpreting(true);
    EXPECT_FALSE(passes().isFinishingLiveSession());
    EXPECT_TRUE(passes().isBusy());
    vm->setIsLiveInterpreting(false);
    vm->setActiveRecordingID(std::nullopt);
    EXPECT_FALSE(passes().isBusy());
    vm->setIsTranscribingSelectedRecording(true);
    EXPECT_TRUE(passes().isBusy());

    EXPECT_TRUE(passes().hasAPIKey());
    vm->editSettings([](TranslatorSettings& settings) { settings.apiKey = u" \n"_s; });
    EXPECT_FALSE(passes().hasAPIKey());
}

// --- projection --------------------------------------------------------------------------------

TEST_F(TranscriptPassesTest, ProjectionOnlyReachesTheActiveRecording)
{
    const QUuid other = addRecording();
    const RecordingEntry before = recording(other);
    passes().projectTranscript(other, RecordingStatus::recording);
    EXPECT_EQ(recording(other), before) << "no active recording";

    (void)startLive();
    (void)say(sys, u"はい。"_s);
    passes().projectTranscript(other, RecordingStatus::recording);
    EXPECT_EQ(recording(other), before) << "another recording";
}

TEST_F(TranscriptPassesTest, AnEmptyProjectionKeepsTheRowsButTakesStatusErrorAndTime)
{
    RecordingEntry entry;
    entry.segments = {row(u"旧的一行"_s)};
    entry.refreshDerivedText();
    entry.errorMessage = u"旧的错误"_s;
    const QUuid id = addRecording(entry);
    vm->setActiveRecordingID(id);
    fixture.clock.advance(3);
    passes().projectTranscript(id, RecordingStatus::translating);
    const RecordingEntry& after = recording(id);
    EXPECT_EQ(after.segments.size(), 1u);
    EXPECT_EQ(after.sourceText, u"旧的一行"_s);
    EXPECT_EQ(after.status, RecordingStatus::translating);
    EXPECT_FALSE(after.errorMessage);
    EXPECT_EQ(after.updatedAt, now());
}

TEST_F(TranscriptPassesTest, ProjectionWritesRowsAndAppendsOnlyNewEventsToTheJournal)
{
    QTemporaryDir folder;
    const QUuid id = startLive();
    vm->setJournal(std::shared_ptr<TranscriptJournal>(TranscriptJournal::make(id, folder.path())));
    ASSERT_TRUE(vm->journal());
    (void)say(sys, u"今日は会議です。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    EXPECT_EQ(vm->journal()->written(), live().log().events.size());
    (void)say(mic, u"好的。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    EXPECT_EQ(vm->journal()->written(), live().log().events.size());
    EXPECT_EQ(TranscriptJournal::recover(vm->journal()->url())->log, live().log()) << "each event once, in order";

    const RecordingEntry& entry = recording(id);
    EXPECT_EQ(entry.status, RecordingStatus::recording);
    ASSERT_EQ(entry.segments.size(), 2u);
    EXPECT_EQ(entry.segments[1].sourceText, u"好的。"_s);
    EXPECT_EQ(entry.segmentCount, 2);
    EXPECT_EQ(vm->debugEvents().size(), 1) << "the launch entry only";
}

TEST_F(TranscriptPassesTest, TheLiveLogHasOneHolderUntilTheRecordingStopsBeingActive)
{
    const QUuid id = startLive();
    (void)say(sys, u"今日は会議です。"_s);
    (void)say(sys, u"よろしくお願いします。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    const RecordingEntry& entry = recording(id);
    EXPECT_FALSE(entry.eventLog) << "the entry holds no copy while live";
    EXPECT_EQ(passes().fingerprint(entry), (std::pair<qint64, qint64>{2, live().log().events.size()}));
    EXPECT_EQ(library().loadEventLog(id), live().log());
    const auto snapshot = library().indexSnapshot();
    ASSERT_EQ(snapshot.entries.size(), 1u);
    EXPECT_EQ(snapshot.entries.front().eventLog, live().log().compacted()) << "inline and compacted in the index";
    EXPECT_TRUE(snapshot.logsToStore.empty()) << "the running recording's log is not stored yet";
    EXPECT_FALSE(recording(id).eventLog);

    const TranscriptEventLog log = live().log();
    vm->setIsLiveInterpreting(false);
    vm->setActiveRecordingID(std::nullopt);
    EXPECT_EQ(recording(id).eventLog, log);
    vm->liveTranscript()->reset();
    EXPECT_EQ(library().loadEventLog(id), log);
}

TEST_F(TranscriptPassesTest, AJournalThatCannotWriteIsReportedOncePerSession)
{
    QTemporaryDir folder;
    const QUuid id = startLive();
    vm->setJournal(std::shared_ptr<TranscriptJournal>(TranscriptJournal::make(id, folder.path())));
    ASSERT_TRUE(vm->ensureSupportDirectory());
    vm->appendToSessionLog(u"start"_s); // the day's log is open before the limit
    {
        const FileSizeLimit limit(0);
        (void)say(sys, u"今日は会議です。"_s);
        passes().projectTranscript(id, passes().liveProjectionStatus());
        (void)say(sys, u"よろしくお願いします。"_s);
        passes().projectTranscript(id, passes().liveProjectionStatus());
    }
    const auto warnings = debugTitled(u"崩溃恢复日志写入失败"_s);
    ASSERT_EQ(warnings.size(), 1u);
    EXPECT_EQ(warnings.front().code, u"journal_write_failed"_s);
    EXPECT_EQ(warnings.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(warnings.front().category, DebugEvent::Category::app);
    EXPECT_FALSE(warnings.front().details.isEmpty());
    EXPECT_EQ(vm->liveNotice(), u"崩溃恢复日志写入失败：如果程序意外退出，这一场的字幕可能无法恢复。"_s);
    EXPECT_EQ(recording(id).segments.size(), 2u) << "the recording still follows the transcript";

    passes().projectTranscript(id, passes().liveProjectionStatus());
    EXPECT_EQ(vm->journal()->written(), live().log().events.size()) << "the journal catches up";
}

// --- timers ------------------------------------------------------------------------------------

TEST_F(TranscriptPassesTest, TheGraceTimerDispatchesJustAfterTheRoutersDeadline)
{
    TranslationRouter::Config routing = live().routing();
    routing.repairsSource = true;
    routing.repairGraceSeconds = 2.0;
    live().setRouting(routing);

    const QUuid id = startLive();
    passes().armGraceTimer(id);
    EXPECT_FALSE(vm->graceTask().isActive()) << "nothing waits for its grace";

    (void)say(sys, u"今日は会議です。"_s);
    (void)live().claimPendingRepairs(); // the repair is handed out and never answers
    const auto deadline = TranslationRouter::nextDeadline(live().snapshot(), live().routing(), now());
    ASSERT_TRUE(deadline);
    openAI.replyText({u"今天开会。"_s});
    passes().armGraceTimer(id);
    ASSERT_TRUE(vm->graceTask().isActive());

    fixture.clock.advance(deadline->secondsSince(now()) + 0.04);
    QCoreApplication::processEvents();
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    fixture.clock.advance(0.02);
    EXPECT_EQ(vm->processingTasks().size(), 1);
    ASSERT_TRUE(openAI.http().waitForRequests(1));
    EXPECT_TRUE(input(0).endsWith(u"今日は会議です。"_s));
    waitForJobs();

    vm->setIsLiveInterpreting(false);
    (void)say(sys, u"次です。"_s);
    passes().armGraceTimer(id);
    EXPECT_FALSE(vm->graceTask().isActive()) << "no timer outside a running session";
}

TEST_F(TranscriptPassesTest, EachDeltaPushesItsChannelsFinalisationBack)
{
    const QUuid id = startLive();
    const auto active = [&](CaptureChannel channel) {
        const auto found = vm->finalizeTasks().find(channel);
        return found != vm->finalizeTasks().end() && found->second.isActive();
    };
    passes().scheduleRealtimeFinalization(id, sys, 0.6, BoundaryReason::punctuation);
    passes().scheduleRealtimeFinalization(id, mic, 0.6, BoundaryReason::punctuation);
    fixture.clock.advance(0.3);
    passes().scheduleRealtimeFinalization(id, sys, 0.6, BoundaryReason::punctuation);
    fixture.clock.advance(0.35);
    EXPECT_TRUE(active(sys)) << "the first timer was replaced";
    EXPECT_FALSE(active(mic)) << "the other channel's timer ran out";
    fixture.clock.advance(0.3);
    EXPECT_FALSE(active(sys));
}

} // namespace
