/*
 * Runs saved audio files through the recording library against scripted OpenAI and Gemini services
 * and checks the row, status, messages, counters and log entries that result. A test lists a
 * recording in the transcribing state, scripts the transcription and, where one is due, the
 * translation, then waits for the processing task. The source row is stored before the translation
 * is asked for, so a failed translation still leaves the recognised text. One test holds the
 * translation answer to look at that middle state; the others look at the end state.
 */
#include "session/library/audio_processing_fixture.h"

#include "base/uuid_text.h"
#include "support/await_task.h"

#include <QFileInfo>

#include <gtest/gtest.h>

#include <functional>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using SegmentStatus = TranscriptSegment::SegmentStatus;
using Endpoint = support::FakeOpenAIService::Endpoint;

// Stands for a row from an earlier run. Source and translation share one text, as the tests need
// to see just whether the row survives.
TranscriptSegment earlierRow(qint64 sequence, const QString& text)
{
    TranscriptSegment row;
    row.id = QUuid::createUuid();
    row.sequence = sequence;
    row.sourceText = text;
    row.translatedText = text;
    return row;
}

// Saved files: the whole audio of a recording, processed into its row.
class SavedFileProcessingTest : public support::AudioProcessingTest {
protected:
    SavedFileProcessingTest()
    {
        // With local recognition disabled, the transcription goes to the scripted services.
        vm->editSettings([](TranslatorSettings& s) { s.localASRPolicy = LocalASRPolicy::disabled; });
        audio = writeWav(QStringLiteral("saved.wav"));
    }

    // Lists a recording in the state it has while its file is processed, so a test can see the
    // status move on to complete, ready or failed.
    QUuid addSaved(RecognitionLanguage language, SessionLabel mode = SessionLabel::record)
    {
        RecordingEntry entry;
        entry.mode = mode;
        entry.language = language;
        entry.status = RecordingStatus::transcribing;
        return addRecording(std::move(entry));
    }
    // Blocks until the task ends and returns its result. The start time is counted back from the
    // fixture's clock, so a test that needs to look in while the task runs calls
    // processAudioFile() itself.
    bool process(const QUuid& id, bool removeAfterProcessing = false, double startedSecondsAgo = 0)
    {
        return support::awaitTask(library().processAudioFile(audio, id, removeAfterProcessing, false, 0,
                                                             fixture.clock.now() - startedSecondsAgo, std::nullopt,
                                                             std::nullopt));
    }
    // The next translation answer, held until openAI.http().release().
    void holdTranslation(const QString& text)
    {
        // The text is captured by value because the responder runs when the request arrives, after
        // this function has returned.
        openAI.setResponder(Endpoint::responses, [text](const support::FakeHttpServer::Request&) {
            auto response = support::FakeHttpServer::Response::json(
                200, support::FakeOpenAIService::responsesBody({text}, std::pair{1, 1}));
            // Keeps the answer in the server, which leaves the task waiting at the translation
            // until the test releases it.
            response.hold = true;
            return response;
        });
    }

    // The file that process() hands over; a test that has it removed must write another before the
    // next run.
    QString audio;
};

// The recording starts with two old rows, a summary and a trace, so the test also shows that
// processing replaces the rows and drops the summary.
TEST_F(SavedFileProcessingTest, ARecordModeRecordingEndsWithItsOneTranslatedRowAndTrace)
{
    RecordingEntry entry;
    entry.mode = SessionLabel::record;
    entry.title = QStringLiteral("录音 · 12月14日 10:05");
    entry.titleIsAuto = true;
    entry.language = RecognitionLanguage::japanese;
    entry.status = RecordingStatus::transcribing;
    entry.upsertSegmentInTimelineOrder(earlierRow(1, QStringLiteral("旧的一行")));
    entry.upsertSegmentInTimelineOrder(earlierRow(2, QStringLiteral("旧的二行")));
    entry.summary = SessionSummary{};
    entry.processingTrace = RecordingProcessingTrace{fixture.clock.now()};
    const QUuid id = addRecording(std::move(entry));
    vm->setFileProcessingRecordingID(id);
    // Set to the stage before, so that translating, seen below, is a change made by the running
    // task.
    vm->setFileProcessingStage(RecordingProcessingStage::transcribing);
    openAI.replyTranscription(QStringLiteral("こんにちは"));
    holdTranslation(QStringLiteral("你好"));
    // The clock moves when the test advances it, which is why the times below can be compared
    // exactly.
    const Date transcribedAt = fixture.clock.now();

    // Started 2.5 s before now, which gives the first visible latency of 2500 ms. The task is
    // kept, not awaited, so the state can be checked midway.
    QCoro::Task<bool> running = library().processAudioFile(audio, id, false, false, 0, transcribedAt - 2.5,
                                                           std::nullopt, std::nullopt);
    // One held answer means that the transcription is done and the translation asked for; nothing
    // moves on from here until release().
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }));
    // While the translation is asked for: the source row alone, the stage told.
    EXPECT_EQ(vm->fileProcessingStage(), RecordingProcessingStage::translating);
    EXPECT_EQ(vm->statusText(), QStringLiteral("正在翻译原文"));
    ASSERT_EQ(recording(id).segments.size(), 1u);
    EXPECT_EQ(recording(id).segments[0].status, SegmentStatus::translating);
    EXPECT_EQ(recording(id).segments[0].firstVisibleLatencyMilliseconds, 2500);
    EXPECT_FALSE(recording(id).summary.has_value());
    EXPECT_EQ(recording(id).processingTrace->sourceReadyAt, transcribedAt);
    EXPECT_EQ(recording(id).processingTrace->sourceText, QStringLiteral("こんにちは"));
    // Moves the clock while the answer is held, so translationReadyAt comes out 1 s after
    // sourceReadyAt.
    fixture.clock.advance(1.0);
    openAI.http().release();
    EXPECT_TRUE(support::awaitTask(std::move(running)));

    const RecordingEntry& done = recording(id);
    ASSERT_EQ(done.segments.size(), 1u);
    const TranscriptSegment& row = done.segments[0];
    // The new row starts again at 0; it does not continue after the old sequences 1 and 2.
    EXPECT_EQ(row.sequence, 0);
    EXPECT_EQ(row.sourceText, QStringLiteral("こんにちは"));
    EXPECT_EQ(row.translatedText, QStringLiteral("你好"));
    EXPECT_EQ(row.status, SegmentStatus::complete);
    // The latency shown while translating is gone from the finished row; the 2500 ms remain in the
    // log entry checked below.
    EXPECT_EQ(row.firstVisibleLatencyMilliseconds, std::nullopt);
    EXPECT_EQ(row.finalLatencyMilliseconds, std::nullopt);
    EXPECT_FALSE(done.summary.has_value());
    EXPECT_EQ(done.status, RecordingStatus::complete);
    EXPECT_EQ(done.errorMessage, std::nullopt);
    EXPECT_EQ(done.processingTrace->translationReadyAt, transcribedAt + 1.0);
    EXPECT_EQ(done.processingTrace->translatedText, QStringLiteral("你好"));
    EXPECT_EQ(vm->statusText(), QStringLiteral("转写完成"));
    EXPECT_EQ(vm->processedChunkCount(), 1);
    EXPECT_TRUE(vm->titledRecordingIDs().contains(id)) << "named from its content (too short to ask)";

    const auto before = debugTitled(QStringLiteral("原文已识别，等待译文"));
    ASSERT_EQ(before.size(), 1u);
    // こんにちは has five characters, hence sourceChars: 5.
    EXPECT_EQ(before[0].details, QStringLiteral("engine: file\nsequence: 0\nfirstVisibleLatencyMs: 2500\nsourceChars: 5"));
    EXPECT_EQ(before[0].code, QStringLiteral("file_source_before_translation"));
    EXPECT_EQ(before[0].category, DebugEvent::Category::transcription);
}

// Whether a text is translated follows the recording's language, not the settings'.
TEST_F(SavedFileProcessingTest, TheLanguageAndTheTextDecideTheTranslation)
{
    // Differs from the language of three of the cases, so following the settings by mistake would
    // ask for translations that are not expected.
    vm->editSettings([](TranslatorSettings& s) { s.recognitionLanguage = RecognitionLanguage::japanese; });
    struct Case {
        RecognitionLanguage language;
        QString text;
        bool translated;
    };
    // Under auto the text decides: Chinese characters alone need no translation, kana do. A stated
    // language outweighs the text, so katakana in a Chinese recording stays as it is and English
    // in a Japanese one is translated.
    const std::vector<Case> cases{
        {RecognitionLanguage::auto_, QStringLiteral("你好世界"), false},
        {RecognitionLanguage::chinese, QStringLiteral("カタカナ"), false},
        {RecognitionLanguage::japanese, QStringLiteral("Hello world"), true},
        {RecognitionLanguage::auto_, QStringLiteral("これは日本語"), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        // Empties the log so that the entry counts below belong to this case alone.
        vm->setDebugEvents({});
        // The server's request count runs on over the cases, so the difference from this value is
        // compared.
        const int asked = responsesRequests();
        const QUuid id = addSaved(c.language);
        openAI.replyTranscription(c.text);
        if (c.translated) {
            openAI.replyText({QStringLiteral("译文")});
        }
        EXPECT_TRUE(process(id));

        EXPECT_EQ(responsesRequests() - asked, c.translated ? 1 : 0);
        ASSERT_EQ(recording(id).segments.size(), 1u);
        // Without a translation the recognised text itself fills the translated field, so the row
        // is not left half empty.
        EXPECT_EQ(recording(id).segments[0].translatedText, c.translated ? QStringLiteral("译文") : c.text);
        EXPECT_EQ(debugTitled(QStringLiteral("原文已识别，等待译文")).size(), c.translated ? 1u : 0u);
        const auto untranslated = debugTitled(QStringLiteral("中文音频无需翻译"));
        // Together with the check above: one of the two log entries appears in each case, not
        // both.
        ASSERT_EQ(untranslated.size(), c.translated ? 0u : 1u);
        if (!c.translated) {
            EXPECT_EQ(untranslated[0].details, c.text);
            EXPECT_EQ(untranslated[0].category, DebugEvent::Category::translation);
        }
    }
}

TEST_F(SavedFileProcessingTest, ABlankGeminiTranscriptLeavesTheRecordingReadyWithANote)
{
    vm->editSettings([](TranslatorSettings& s) {
        // Gives the file transcription job to a Gemini model, so the answer comes from the gemini
        // service scripted below.
        s.models.set(QStringLiteral("gemini-3.5-transcribe"), ModelJob::fileTranscribe, s.activeMode);
    });
    RecordingEntry entry;
    entry.mode = SessionLabel::record;
    entry.status = RecordingStatus::transcribing;
    entry.upsertSegmentInTimelineOrder(earlierRow(1, QStringLiteral("旧的一行")));
    const QUuid id = addRecording(std::move(entry));
    // A space, a line break and a full-width space: all of it is whitespace, so it counts as no
    // text.
    gemini.replyInteraction({QStringLiteral(" \n\u3000")});

    // False here does not mean an error: the status returns to ready, lastError stays empty and
    // the chunk is counted as skipped.
    EXPECT_FALSE(process(id));
    EXPECT_EQ(recording(id).status, RecordingStatus::ready);
    EXPECT_EQ(recording(id).errorMessage, QStringLiteral("没有识别到文字。音频已保留，请检查声音或重试。"));
    EXPECT_EQ(recording(id).segments.size(), 1u) << "earlier rows stay when nothing was heard";
    EXPECT_EQ(vm->skippedChunkCount(), 1);
    EXPECT_EQ(vm->lastError(), std::nullopt);
    const auto empty = support::debugEntries(*vm, QStringLiteral("empty_transcript"));
    ASSERT_EQ(empty.size(), 1u);
    EXPECT_EQ(empty[0].title, QStringLiteral("未返回文本"));
    EXPECT_EQ(empty[0].details, QStringLiteral("recordingID: ") + uuidText(id));
    EXPECT_EQ(empty[0].level, DebugEvent::Level::warning);
}

// An answer made of spaces is treated as a failed translation, not as an empty success.
TEST_F(SavedFileProcessingTest, ABlankTranslationKeepsTheSourceAndFailsWithTheClientsText)
{
    const QUuid id = addSaved(RecognitionLanguage::japanese);
    openAI.replyTranscription(QStringLiteral("ありがとう"));
    openAI.replyText({QStringLiteral("  ")});

    EXPECT_FALSE(process(id));
    // The part after the first colon is the client's own text; the log entry below carries that
    // part without the prefix.
    const QString message = QStringLiteral("原文已保留，译文失败：OpenAI API 错误：翻译结果为空。");
    EXPECT_EQ(vm->lastError(), message);
    EXPECT_EQ(recording(id).errorMessage, message);
    EXPECT_EQ(recording(id).status, RecordingStatus::failed);
    ASSERT_EQ(recording(id).segments.size(), 1u);
    EXPECT_EQ(recording(id).segments[0].sourceText, QStringLiteral("ありがとう"));
    EXPECT_EQ(recording(id).segments[0].translatedText, QString());
    EXPECT_EQ(recording(id).segments[0].status, SegmentStatus::failed);
    // Keeping the source is not enough to count the chunk as processed.
    EXPECT_EQ(vm->processedChunkCount(), 0);
    const auto failed = support::debugEntries(*vm, QStringLiteral("translation_failed_source_preserved"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].title, QStringLiteral("原文已保留，译文失败"));
    EXPECT_EQ(failed[0].details, QStringLiteral("OpenAI API 错误：翻译结果为空。"));
}

// The file goes when asked, whatever the outcome, and stays otherwise.
TEST_F(SavedFileProcessingTest, RemovalAfterProcessingHappensOnEveryWayOut)
{
    struct Case {
        const char* name;
        // A function, so that the answers are scripted afresh right before each of the two runs of
        // a case.
        std::function<void()> script;
        bool succeeds;
    };
    const std::vector<Case> cases{
        {"success", [&] { openAI.replyTranscription(QStringLiteral("ありがとう")); openAI.replyText({QStringLiteral("谢谢")}); }, true},
        {"transcription refused", [&] { openAI.replyError(Endpoint::transcriptions, 400, QStringLiteral("Invalid file format.")); }, false},
        {"nothing heard", [&] { openAI.replyTranscription(QStringLiteral(" ")); }, false},
        {"translation fails", [&] { openAI.replyTranscription(QStringLiteral("ありがとう")); openAI.replyError(Endpoint::responses, 500, QStringLiteral("down")); }, false},
    };
    for (const Case& c : cases) {
        for (const bool remove : {true, false}) {
            SCOPED_TRACE(std::string(c.name) + (remove ? ", removed" : ", kept"));
            // A new file for each run, because the previous one may have been removed; the names
            // end in -1 for removal and -0 for keeping, as in success-1.wav.
            audio = writeWav(QStringLiteral("%1-%2.wav").arg(QLatin1String(c.name)).arg(remove));
            const QUuid id = addSaved(RecognitionLanguage::japanese);
            c.script();
            EXPECT_EQ(process(id, remove), c.succeeds);
            // Checked after failures as well as success: the flag alone decides whether the file
            // stays.
            EXPECT_EQ(QFileInfo::exists(audio), !remove);
        }
    }
}

TEST_F(SavedFileProcessingTest, AFailedTranscriptionFailsTheRecordingWithTheErrorsText)
{
    const QUuid id = addSaved(RecognitionLanguage::japanese);
    // A refusal: a passing failure would be sent again after a wait.
    openAI.replyError(Endpoint::transcriptions, 400, QStringLiteral("Invalid file format."),
                      QStringLiteral("invalid_request_error"), QStringLiteral("invalid_value"));

    EXPECT_FALSE(process(id));
    ASSERT_TRUE(vm->lastError().has_value());
    // Looks for the service's message inside the text, which leaves the wording around it open.
    EXPECT_TRUE(vm->lastError()->contains(QStringLiteral("Invalid file format."))) << vm->lastError()->toStdString();
    EXPECT_EQ(recording(id).status, RecordingStatus::failed);
    // The recording and the view model must show the same text, and the log entry repeats it in
    // full.
    EXPECT_EQ(recording(id).errorMessage, vm->lastError());
    const auto failed = support::debugEntries(*vm, QStringLiteral("audio_process_failed"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].title, QStringLiteral("音频处理失败"));
    EXPECT_EQ(failed[0].level, DebugEvent::Level::error);
    EXPECT_EQ(failed[0].category, DebugEvent::Category::app);
    EXPECT_EQ(failed[0].details, *vm->lastError());
}

} // namespace
