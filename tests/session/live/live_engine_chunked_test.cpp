/*
 * Drives the chunked live-interpretation engine from WAV file to finished transcript row, with
 * fake speech and translation services answering over HTTP. The fixture opens a session by setting
 * view model fields, so chunks come in only when a test hands them over. A typical test scripts
 * the service replies, passes a file to processLiveChunk, waits for the view model's list of
 * processing tasks to empty, then checks the recording's rows, status, counters and debug entries.
 * Replies have to be scripted before the chunk goes in, because its request is sent while the test
 * waits.
 */
#include "session/live/live_engine.h"

#include "base/uuid_text.h"
#include "session/library/audio_processing_fixture.h"
#include "support/await_task.h"
#include "support/test_sound.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>

#include <functional>
#include <map>
#include <string_view>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using SegmentStatus = TranscriptSegment::SegmentStatus;
using Endpoint = support::FakeOpenAIService::Endpoint;
using Request = support::FakeHttpServer::Request;

// A live session on the chunked engine, its flags set through the facade as the start-up sets
// them; chunk files are small WAV files handed in as the recorder would.
class LiveEngineChunkedTest : public support::AudioProcessingTest {
protected:
    // Local recognition is off so that chunks go to the fake services, whose requests the tests
    // count and hold. The 2.0 s chunk length is the number behind the start times and latencies
    // expected below.
    LiveEngineChunkedTest()
    {
        vm->editSettings([](TranslatorSettings& s) {
            s.localASRPolicy = LocalASRPolicy::disabled;
            s.chunkSeconds = 2.0;
        });
    }

    // Makes a new recording the active one and raises the live flags without starting a recorder.
    // Calling it again moves the session to another recording but leaves counters, last error and
    // debug log alone, so a test that loops over sessions resets those itself.
    QUuid startSession(RecognitionLanguage language)
    {
        RecordingEntry entry;
        entry.mode = SessionLabel::interpret;
        entry.language = language;
        entry.status = RecordingStatus::recording;
        const QUuid id = addRecording(std::move(entry));
        vm->setActiveRecordingID(id);
        vm->setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback);
        vm->setIsLiveInterpreting(true);
        return id;
    }
    [[nodiscard]] LiveEngine& live() const { return vm->live(); }
    // The model choice goes into the settings and stays there for the rest of the test, so table
    // cases that call this have to come after the ones meant for the default model.
    void useGemini()
    {
        vm->editSettings([](TranslatorSettings& s) {
            s.models.set(QStringLiteral("gemini-3.5-transcribe"), ModelJob::fileTranscribe, s.activeMode);
        });
    }
    // An empty task list is enough to go on to the results, since a row is filed before its task
    // leaves the list; the out-of-order test checks that order. A timeout is recorded as a failure
    // but does not end the test.
    void waitForChunkTasks()
    {
        EXPECT_TRUE(support::waitUntil([&] { return vm->processingTasks().isEmpty(); }));
    }
    // The chunk file a transcription request carries.
    [[nodiscard]] static QByteArray uploaded(const Request& request)
    {
        const auto file = request.part("file");
        return file ? file->body : QByteArray();
    }
};

// Holds three transcriptions at once and lets them go as 3, 1, 2. Rows must keep arrival order,
// while the debug entries follow the order of finishing.
TEST_F(LiveEngineChunkedTest, ChunksFinishingOutOfOrderEndAsRowsInArrivalOrder)
{
    const QUuid id = startSession(RecognitionLanguage::chinese);
    // Each chunk's transcription is held; its text names the chunk by its bytes.
    std::map<QByteArray, QString> texts;
    std::vector<QByteArray> chunkBytes;
    std::vector<Date> arrivals;
    // Runs when a request reaches the fake server, not here, so the text for a chunk must be in
    // the map before that chunk is handed in. It refers to the test's locals, which outlive the
    // held responses because all three are released further down.
    openAI.setResponder(Endpoint::transcriptions, [&](const Request& request) {
        auto response = support::FakeHttpServer::Response::json(
            200, QJsonDocument(QJsonObject{{QStringLiteral("text"), texts[uploaded(request)]}}).toJson());
        response.hold = true;
        return response;
    });
    for (int n = 1; n <= 3; ++n) {
        // The second argument changes with each chunk so that the three files differ in content;
        // identical bytes would collapse into one map key and make the requests indistinguishable.
        const QString path = writeWav(QStringLiteral("chunk-%1.wav").arg(n), 300.0 * n);
        // Read now, because processLiveChunk moves the file away from this path.
        chunkBytes.push_back(bytes(path));
        texts[chunkBytes.back()] = QStringLiteral("第%1段话").arg(n);
        arrivals.push_back(fixture.clock.now());
        live().processLiveChunk(path);
        EXPECT_FALSE(QFileInfo::exists(path)) << "moved into the library";
        // Gives each chunk its own arrival time. With the first at t, the three arrive at t, t+2
        // and t+4, and the clock ends at t+6.
        fixture.clock.advance(2.0);
    }
    // Three held requests at the same moment show that a chunk does not wait for the one before
    // it.
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 3; }));
    EXPECT_EQ(vm->processingTasks().size(), 3);
    EXPECT_EQ(recording(id).status, RecordingStatus::transcribing);
    // The rows exist before any text has come back: each chunk gets a placeholder on arrival,
    // which fixes its place and number however late its answer is.
    ASSERT_EQ(recording(id).segments.size(), 3u);
    const TranscriptSegment& pending = recording(id).segments[0];
    EXPECT_EQ(pending.sequence, 1);
    EXPECT_EQ(pending.startedAt, arrivals[0] - 2.0) << "dated one chunk length before its arrival";
    EXPECT_EQ(pending.status, SegmentStatus::transcribing);
    EXPECT_TRUE(pending.sourceText.isEmpty());
    EXPECT_EQ(pending.channel, std::nullopt);
    EXPECT_EQ(pending.firstVisibleLatencyMilliseconds, std::nullopt);
    ASSERT_EQ(vm->activeLiveChunkURLs().size(), 3);
    for (const QString& stored : vm->activeLiveChunkURLs()) {
        EXPECT_TRUE(QFileInfo(stored).fileName().startsWith(uuidText(id) + QStringLiteral("-chunk-")));
        EXPECT_EQ(QFileInfo(stored).absolutePath(), QFileInfo(fixture.supportPath(QStringLiteral("Recordings"))).absoluteFilePath());
    }

    // Each time a task leaves the registry, its row has been filed already.
    std::vector<int> filedWhenTasksShrank;
    // Connected only after all three tasks have been added, so the observer sees nothing but
    // removals and records one count for each.
    const QMetaObject::Connection watching = vm->observe(TranslatorViewModel::Field::processingTasks, vm.get(), [&] {
        int filed = 0;
        for (const TranscriptSegment& row : recording(id).segments) {
            filed += row.status == SegmentStatus::complete ? 1 : 0;
        }
        filedWhenTasksShrank.push_back(filed);
    });
    // Waiting for the list to shrink before the next release fixes the finishing order; releasing
    // all three together would leave it to chance.
    for (const int n : {3, 1, 2}) {
        // Taken before the release, so the target is 2, then 1, then 0.
        const int remaining = int(vm->processingTasks().size()) - 1;
        // Picks the request by its content, since the order in which the requests reached the
        // server need not match the chunk order.
        openAI.http().releaseWhere([&](const Request& request) { return uploaded(request) == chunkBytes[n - 1]; });
        ASSERT_TRUE(support::waitUntil([&] { return int(vm->processingTasks().size()) == remaining; }));
    }
    // The observer refers to locals of this test, so it is cut off before they go out of scope.
    QObject::disconnect(watching);
    // If a task left the list before its row was completed, the counts would lag behind and read
    // 0, 1, 2.
    EXPECT_EQ(filedWhenTasksShrank, (std::vector<int>{1, 2, 3}));

    const RecordingEntry& entry = recording(id);
    ASSERT_EQ(entry.segments.size(), 3u);
    for (int n = 1; n <= 3; ++n) {
        const TranscriptSegment& row = entry.segments[std::size_t(n - 1)];
        EXPECT_EQ(row.sequence, n);
        EXPECT_EQ(row.sourceText, QStringLiteral("第%1段话").arg(n));
        EXPECT_EQ(row.translatedText, row.sourceText);
        EXPECT_EQ(row.status, SegmentStatus::complete);
        // Latency runs from the row's start, not from the chunk's arrival. With the clock at t+6
        // and rows starting at t-2, t and t+2, the three values are 8000, 6000 and 4000 ms.
        const qint64 expected = qint64(fixture.clock.now().secondsSince(row.startedAt) * 1000);
        EXPECT_EQ(row.firstVisibleLatencyMilliseconds, expected);
        // Equal to the first-visible latency because no translation follows: the first text shown
        // is also the final one.
        EXPECT_EQ(row.finalLatencyMilliseconds, expected);
    }
    EXPECT_EQ(entry.status, RecordingStatus::recording);
    EXPECT_EQ(vm->statusText(), QStringLiteral("切片同传中"));
    EXPECT_EQ(vm->processedChunkCount(), 3);
    EXPECT_EQ(vm->activeLiveChunkSequence(), 3);
    EXPECT_EQ(responsesRequests(), 0) << "Chinese is not translated";
    const auto first = support::debugEntries(*vm, QStringLiteral("live_chunk_first_visible_latency"));
    ASSERT_EQ(first.size(), 3u);
    // The newest entry comes first. Chunk 2 was released last, so its sequence number is expected
    // at index 0, and its text has the 4 characters reported as sourceChars.
    EXPECT_EQ(first[0].title, QStringLiteral("切片首个结果"));
    EXPECT_TRUE(first[0].details.startsWith(QStringLiteral("engine: chunked\nsequence: 2\nfirstVisibleLatencyMs: ")))
        << first[0].details.toStdString();
    EXPECT_TRUE(first[0].details.endsWith(QStringLiteral("\nsourceChars: 4")));
}

// One chunk per outcome, in a session that runs on.
TEST_F(LiveEngineChunkedTest, EachChunkOutcomeLeavesItsRowCountersAndStatus)
{
    // One row of the table: what the services answer and what the chunk must leave behind. The
    // counters are values for this chunk alone, and an empty code means that no debug entry is
    // looked for.
    struct Case {
        const char* name;
        RecognitionLanguage language;
        // Called after the session is opened and just before the chunk is handed in, so the
        // replies it queues are meant for that one chunk.
        std::function<void()> script;
        std::optional<SegmentStatus> row; // nothing: no row left
        QString source;
        QString translated;
        RecordingStatus status;
        int processed;
        int skipped;
        QString code;
        bool asksTranslation;
    };
    // The two kinds of failure differ on purpose. A failed translation marks only the row as
    // failed and the recording goes on; a failed transcription leaves the row at transcribing and
    // fails the recording. Neither moves the processed or the skipped counter.
    const std::vector<Case> cases{
        {"blank transcript", RecognitionLanguage::japanese, [&] { openAI.replyTranscription(QStringLiteral(" \n")); },
         std::nullopt, {}, {}, RecordingStatus::recording, 0, 1, QStringLiteral("empty_transcript"), false},
        {"Chinese with automatic language", RecognitionLanguage::auto_,
         [&] { openAI.replyTranscription(QStringLiteral("我们开始吧")); }, SegmentStatus::complete,
         QStringLiteral("我们开始吧"), QStringLiteral("我们开始吧"), RecordingStatus::recording, 1, 0, {}, false},
        {"Japanese translated", RecognitionLanguage::japanese,
         [&] {
             openAI.replyTranscription(QStringLiteral("始めましょう"));
             openAI.replyText({QStringLiteral("开始吧")});
         },
         SegmentStatus::complete, QStringLiteral("始めましょう"), QStringLiteral("开始吧"), RecordingStatus::recording, 1, 0, {}, true},
        {"translation fails", RecognitionLanguage::japanese,
         [&] {
             openAI.replyTranscription(QStringLiteral("始めましょう"));
             // Only the translation request fails, so the transcribed source must survive in the
             // row with an empty translation.
             openAI.replyError(Endpoint::responses, 500, QStringLiteral("overloaded"));
         },
         SegmentStatus::failed, QStringLiteral("始めましょう"), QString(), RecordingStatus::recording, 0, 0,
         QStringLiteral("translation_failed_source_preserved"), true},
        {"transcription fails", RecognitionLanguage::japanese,
         [&] { openAI.replyError(Endpoint::transcriptions, 500, QStringLiteral("overloaded")); }, SegmentStatus::transcribing,
         QString(), QString(), RecordingStatus::failed, 0, 0, QStringLiteral("audio_process_failed"), false},
        // The Gemini service writes nothing down for a chunk of silence: a pause, not a failure.
        {"Gemini hears nothing", RecognitionLanguage::japanese,
         [&] {
             useGemini();
             // No text with the status "completed" counts as silence. The next case sends the same
             // empty answer with "failed", and that status alone turns it into an error.
             gemini.replyInteraction({}, QStringLiteral("completed"));
         },
         std::nullopt, {}, {}, RecordingStatus::recording, 0, 1, QStringLiteral("empty_transcript"), false},
        {"Gemini interaction fails", RecognitionLanguage::japanese,
         [&] {
             useGemini();
             gemini.replyInteraction({}, QStringLiteral("failed"));
         },
         SegmentStatus::transcribing, QString(), QString(), RecordingStatus::failed, 0, 0,
         QStringLiteral("audio_process_failed"), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // All cases share one view model, so whatever the previous case left behind is cleared
        // before the next session opens.
        vm->setLastError(std::nullopt);
        vm->setProcessedChunkCount(0);
        vm->setSkippedChunkCount(0);
        // The request count grows over the whole test, so each case compares against its own
        // starting value.
        const int asked = responsesRequests();
        const QUuid id = startSession(c.language);
        c.script();
        live().processLiveChunk(writeWav(QString::fromLatin1(c.name) + QStringLiteral(".wav")));
        waitForChunkTasks();

        const RecordingEntry& entry = recording(id);
        ASSERT_EQ(entry.segments.size(), c.row ? 1u : 0u);
        if (c.row) {
            EXPECT_EQ(entry.segments[0].status, *c.row);
            EXPECT_EQ(entry.segments[0].sourceText, c.source);
            EXPECT_EQ(entry.segments[0].translatedText, c.translated);
        }
        EXPECT_EQ(entry.status, c.status);
        EXPECT_EQ(vm->processedChunkCount(), c.processed);
        EXPECT_EQ(vm->skippedChunkCount(), c.skipped);
        EXPECT_EQ(responsesRequests() - asked, c.asksTranslation ? 1 : 0);
        if (!c.code.isEmpty()) {
            // Exactly one entry is expected, which holds only because the log is emptied after
            // each case: two codes in the table are each used by two cases.
            EXPECT_EQ(support::debugEntries(*vm, c.code).size(), 1u) << vm->debugLogText().toStdString();
        }
        if (c.code == QStringLiteral("translation_failed_source_preserved")) {
            ASSERT_TRUE(vm->lastError().has_value());
            // Only the fixed prefix is compared, as the rest of the message depends on the
            // service's error.
            EXPECT_TRUE(vm->lastError()->startsWith(QStringLiteral("原文已保留，译文失败：")));
            EXPECT_EQ(entry.errorMessage, vm->lastError());
        } else if (c.code == QStringLiteral("audio_process_failed")) {
            ASSERT_TRUE(vm->lastError().has_value());
            EXPECT_EQ(entry.errorMessage, vm->lastError());
            EXPECT_EQ(support::debugEntries(*vm, c.code)[0].details, *vm->lastError());
            // Of the two Gemini cases only the failed interaction gets here, the silent one having
            // the code for an empty transcript. The message must repeat the status that the
            // service reported.
            if (std::string_view(c.name).starts_with("Gemini")) {
                EXPECT_TRUE(vm->lastError()->contains(QStringLiteral("Gemini 转写没有返回文本（status: failed）。")))
                    << vm->lastError()->toStdString();
            }
        } else {
            // Reached by successes and by silent chunks alike: a pause must not show the user an
            // error.
            EXPECT_EQ(vm->lastError(), std::nullopt);
        }
        vm->setDebugEvents({});
    }
}

// A chunk cut too short for the service (as a capture fault makes them) is a pause like a silent
// one, but the debug log tells it from silence; the chunks around it come out whole.
TEST_F(LiveEngineChunkedTest, AChunkTooShortForTheServiceIsAPauseWithAnEntryOfItsOwn)
{
    const QUuid id = startSession(RecognitionLanguage::chinese);
    // Length in seconds and expected text. The empty text marks the 0.05 s chunk, which the
    // service is expected to refuse, so no transcription is queued for it.
    const std::vector<std::pair<double, QString>> chunks{
        {0.5, QStringLiteral("第一段话")}, {0.05, QString()}, {0.5, QStringLiteral("第三段话")}};
    for (std::size_t i = 0; i < chunks.size(); ++i) {
        const auto& [seconds, text] = chunks[i];
        if (!text.isEmpty()) {
            openAI.replyTranscription(text);
        }
        live().processLiveChunk(writeWav(QStringLiteral("chunk-%1.wav").arg(i + 1), 300.0 * double(i + 1), seconds));
        // One chunk at a time, so that a queued reply can only go to the chunk it was written for.
        waitForChunkTasks();
        fixture.clock.advance(2.0);
    }

    EXPECT_EQ(transcriptionRequests(), 3) << "the service was asked for each";
    const RecordingEntry& entry = recording(id);
    ASSERT_EQ(entry.segments.size(), 2u);
    EXPECT_EQ(entry.segments[0].sequence, 1);
    EXPECT_EQ(entry.segments[0].sourceText, QStringLiteral("第一段话"));
    // The refused chunk used up number 2 and its row was removed. Later rows keep their numbers,
    // so the sequence reads 1, 3 and the position in the list is not the sequence number.
    EXPECT_EQ(entry.segments[1].sequence, 3);
    EXPECT_EQ(entry.segments[1].sourceText, QStringLiteral("第三段话"));
    for (const TranscriptSegment& row : entry.segments) {
        EXPECT_EQ(row.status, SegmentStatus::complete);
    }
    EXPECT_EQ(entry.status, RecordingStatus::recording);
    EXPECT_EQ(entry.errorMessage, std::nullopt);
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_EQ(vm->processedChunkCount(), 2);
    EXPECT_EQ(vm->skippedChunkCount(), 1);
    EXPECT_EQ(vm->activeLiveChunkURLs().size(), 3) << "its sound stays for the recording's audio";

    const auto tooShort = support::debugEntries(*vm, QStringLiteral("live_chunk_too_short"));
    ASSERT_EQ(tooShort.size(), 1u) << vm->debugLogText().toStdString();
    EXPECT_EQ(tooShort[0].title, QStringLiteral("切片太短，服务没有受理"));
    EXPECT_EQ(tooShort[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(tooShort[0].category, DebugEvent::Category::transcription);
    EXPECT_TRUE(tooShort[0].details.startsWith(QStringLiteral("recordingID: ") + uuidText(id)
                                               + QStringLiteral("\nsequence: 2\n")))
        << tooShort[0].details.toStdString();
    EXPECT_TRUE(tooShort[0].details.contains(QStringLiteral("Audio file is too short."))) << tooShort[0].details.toStdString();
    // The chunk is counted as skipped like a silent one, but must be logged neither as an empty
    // transcript nor as a failure.
    EXPECT_TRUE(support::debugEntries(*vm, QStringLiteral("empty_transcript")).empty());
    EXPECT_TRUE(support::debugEntries(*vm, QStringLiteral("audio_process_failed")).empty());
}

// A stop while a chunk's translation is still out at the service says the last parts are being
// processed; the recording is saved once the answer is in and the audio merged.
TEST_F(LiveEngineChunkedTest, AStopWhileATranslationIsHeldSaysSoUntilItReturnsAndTheAudioIsMerged)
{
    // Japanese, because Chinese speech is not sent for translation and there would be no request
    // to hold.
    const QUuid id = startSession(RecognitionLanguage::japanese);
    openAI.replyTranscription(QStringLiteral("始めましょう"));
    auto held = support::FakeHttpServer::Response::json(
        200, support::FakeOpenAIService::responsesBody({QStringLiteral("开始吧")}, std::pair<qint64, qint64>{3, 2}));
    held.hold = true;
    openAI.enqueue(Endpoint::responses, held);
    live().processLiveChunk(writeWav(QStringLiteral("last-words.wav")));
    // The transcription is answered at once, so the single held response is the translation and
    // the stop below falls between the two steps.
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }));

    vm->stopLiveInterpretation();
    EXPECT_EQ(vm->statusText(), QStringLiteral("正在处理最后几段"));
    // The stop's own steps end; the recording waits for the translation.
    ASSERT_TRUE(support::waitUntil([&] { return !vm->stoppingRecordingID(); }));
    // Lets calls that are already queued run, so that a save made too early would show up in the
    // checks that follow.
    support::runQueuedCalls();
    EXPECT_EQ(vm->activeRecordingID(), id);
    EXPECT_EQ(vm->statusText(), QStringLiteral("正在处理最后几段"));
    EXPECT_FALSE(vm->processingTasks().isEmpty());

    openAI.http().release();
    // The active recording is cleared as the last sign of the session; until then its status and
    // audio path may still change.
    ASSERT_TRUE(support::waitUntil([&] { return !vm->activeRecordingID(); }));
    EXPECT_EQ(vm->statusText(), QStringLiteral("同声传译已保存到历史"));
    const RecordingEntry& entry = recording(id);
    EXPECT_EQ(entry.status, RecordingStatus::complete);
    ASSERT_EQ(entry.segments.size(), 1u);
    EXPECT_EQ(entry.segments[0].translatedText, QStringLiteral("开始吧"));
    EXPECT_EQ(entry.segments[0].status, SegmentStatus::complete);
    EXPECT_EQ(debugTitled(QStringLiteral("同传音频已合并")).size(), 1u);
    ASSERT_TRUE(entry.relativeAudioPath);
    EXPECT_TRUE(QFileInfo::exists(fixture.supportPath(*entry.relativeAudioPath)));
}

// A blank chunk leaves the status at recording while the session runs, but at ready once the live
// flag is down. The active recording is still set here; without it the chunk would be deleted
// instead of processed.
TEST_F(LiveEngineChunkedTest, ABlankChunkAfterTheSessionStoppedLeavesTheRecordingReady)
{
    const QUuid id = startSession(RecognitionLanguage::japanese);
    vm->setIsLiveInterpreting(false); // stopping: the last chunks still come in
    openAI.replyTranscription(QStringLiteral("  "));
    live().processLiveChunk(writeWav(QStringLiteral("last.wav")));
    waitForChunkTasks();
    EXPECT_TRUE(recording(id).segments.empty());
    EXPECT_EQ(recording(id).status, RecordingStatus::ready);
    EXPECT_EQ(recording(id).errorMessage, std::nullopt) << "the note is for saved files";
}

// Covers both entry points, the chunked engine's and the one that only keeps audio. The finished
// recording is there to show that a late chunk does not attach itself to an existing entry.
TEST_F(LiveEngineChunkedTest, AChunkWithoutAnActiveRecordingIsDeletedAndChangesNothing)
{
    RecordingEntry entry;
    entry.status = RecordingStatus::complete;
    const QUuid id = addRecording(entry);
    const QString chunked = writeWav(QStringLiteral("late-chunked.wav"));
    const QString realtime = writeWav(QStringLiteral("late-realtime.wav"));
    live().processLiveChunk(chunked);
    live().storeLiveAudioChunk(realtime);

    EXPECT_FALSE(QFileInfo::exists(chunked));
    EXPECT_FALSE(QFileInfo::exists(realtime));
    EXPECT_EQ(vm->activeLiveChunkSequence(), 0);
    EXPECT_TRUE(vm->activeLiveChunkURLs().isEmpty());
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    EXPECT_TRUE(recording(id).segments.empty());
    EXPECT_EQ(recording(id).status, RecordingStatus::complete);
    EXPECT_EQ(transcriptionRequests(), 0);
}

// A plain file where the "Recordings" folder should be: nothing can be stored.
TEST_F(LiveEngineChunkedTest, AChunkThatCannotBeStoredIsListedOnlyByTheRealtimeKeeper)
{
    QDir(fixture.supportPath(QStringLiteral("Recordings"))).removeRecursively();
    // The file takes the folder's name, so the folder cannot be created again and moving a chunk
    // into it fails.
    fixture.putSupportFile(QStringLiteral("Recordings"), "not a folder");
    const QUuid id = startSession(RecognitionLanguage::chinese);

    const QString realtime = writeWav(QStringLiteral("realtime.wav"));
    live().storeLiveAudioChunk(realtime);
    // The keeper falls back to listing the file where the recorder left it, so the sound is not
    // lost from the session's audio list.
    EXPECT_EQ(vm->activeLiveChunkURLs(), QStringList{realtime});
    EXPECT_TRUE(QFileInfo::exists(realtime));
    const auto keeper = debugTitled(QStringLiteral("同传音频分段保存失败"));
    ASSERT_EQ(keeper.size(), 1u);
    EXPECT_EQ(keeper[0].code, QStringLiteral("live_chunk_store_failed"));
    EXPECT_EQ(keeper[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(keeper[0].category, DebugEvent::Category::audio);
    EXPECT_FALSE(keeper[0].details.isEmpty());

    const QString chunked = writeWav(QStringLiteral("chunked.wav"), 880);
    // Kept for comparison with the upload, which must carry the same bytes although the file never
    // reached the library.
    const QByteArray chunkedBytes = bytes(chunked);
    openAI.replyTranscription(QStringLiteral("原地处理"));
    live().processLiveChunk(chunked);
    waitForChunkTasks();
    EXPECT_EQ(vm->activeLiveChunkURLs(), QStringList{realtime}) << "the chunked engine does not list it";
    // The two engines report the failed store under different titles, so this entry is not the
    // keeper's from above.
    EXPECT_EQ(debugTitled(QStringLiteral("同传分段保存失败")).size(), 1u);
    ASSERT_EQ(recording(id).segments.size(), 1u);
    EXPECT_EQ(recording(id).segments[0].sourceText, QStringLiteral("原地处理"));
    ASSERT_EQ(transcriptionRequests(), 1);
    EXPECT_EQ(uploaded(openAI.requests().back()), chunkedBytes) << "processed where it lies";
}

// After a failed realtime start the realtime recorder goes on cutting 12 s chunks; their rows are
// dated by that length, not by the chunked engine's setting.
TEST_F(LiveEngineChunkedTest, ChunksAreDatedByTheLengthOfTheRecorderThatCutThem)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    vm->editSettings([](TranslatorSettings& s) { s.captureMode = AudioCaptureMode::microphone; });
    const QUuid id = startSession(RecognitionLanguage::chinese);
    // The real recorder may cut chunks of its own while the test runs. They are deleted here, so
    // that only the files written by the test reach the engine.
    const auto ignore = [](const QString& path) { QFile::remove(path); };
    // Hands in one chunk and returns how many seconds before its arrival the row is dated. The
    // wait makes the last row the one just added.
    const auto startedBefore = [&](const QString& name) {
        openAI.replyTranscription(QStringLiteral("一句话"));
        const Date arrival = fixture.clock.now();
        live().processLiveChunk(writeWav(name));
        waitForChunkTasks();
        return arrival.secondsSince(recording(id).segments.back().startedAt);
    };

    support::awaitTask(live().startRecorder(12, 256, ignore, {}));
    // Started while the 12 s recorder is still running. The first one stays in charge, so chunks
    // are still dated 12 s back although 2.0 s was asked for.
    support::awaitTask(live().startRecorder(vm->settings().chunkSeconds, 256, ignore, {})); // the fallback's start
    EXPECT_EQ(startedBefore(QStringLiteral("while-running.wav")), 12.0);
    support::awaitTask(live().stopActiveRecorder(false));
    // Stopping does not reset the length, because the final chunk arrives after the stop and was
    // still cut by the old recorder.
    EXPECT_EQ(startedBefore(QStringLiteral("after-stop.wav")), 12.0) << "the last chunk a stop hands on";

    // With no recorder running, this start takes effect and the 2.0 s length replaces the 12 s
    // one.
    support::awaitTask(live().startRecorder(vm->settings().chunkSeconds, 256, ignore, {}));
    EXPECT_EQ(startedBefore(QStringLiteral("chunked-start.wav")), 2.0);
    support::awaitTask(live().stopActiveRecorder(false));
}

} // namespace
