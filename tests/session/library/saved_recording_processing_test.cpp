/*
 * Drives saved recordings and imported audio files through transcription, translation and summary
 * against a fake OpenAI service. Replies are queued before a run starts; held ones let a test move
 * the clock, change the selection or start a second run while a request is open. A run counts as
 * over when the view model's transcribing flag falls, and results are then read from the stored
 * recording, the status line and the debug events. The import tests build on the same fixture and
 * add the copying of a chosen file into the library, which may lead straight into processing.
 */
#include "session/library/audio_processing_fixture.h"
#include "session/library/recordings_library.h"

#include "base/text.h"
#include "base/uuid_text.h"
#include "platform/audio_file_decoder.h"
#include "support/await_task.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Endpoint = support::FakeOpenAIService::Endpoint;
using Field = TranslatorViewModel::Field;
using Response = support::FakeHttpServer::Response;

// The model's answer is text that itself holds JSON, so it is queued like any other text reply.
const QString summaryReply =
    QStringLiteral(R"({"overview":"讨论预算","topics":[{"title":"预算","points":["下调一成"]}],"actions":["周五前确认"]})");
const QString noKeyText = QStringLiteral("音频已保存。请先在设置中填写 OpenAI Key，再点击转写并整理。");

// Recordings whose audio lies in the support folder, processed by the saved-recording pipeline.
class SavedRecordingProcessingTest : public support::AudioProcessingTest {
protected:
    SavedRecordingProcessingTest()
    {
        // With local recognition off, transcription has to go through the fake service. Japanese
        // differs from the language addSaved() stores, so a test can tell which of the two a run
        // used.
        vm->editSettings([](TranslatorSettings& s) {
            s.localASRPolicy = LocalASRPolicy::disabled;
            s.recognitionLanguage = RecognitionLanguage::japanese;
        });
        source = writeWav(QStringLiteral("saved.wav"));
    }

    // A recording with a copy of the test's WAV as its audio, listed and selected.
    QUuid addSaved(SessionLabel mode, RecordingStatus status = RecordingStatus::ready)
    {
        // The audio file is named after the id and written before the entry is added, so the entry
        // never points at a missing file. Selecting it here means that a later addSaved() takes
        // the selection away from an earlier one.
        RecordingEntry entry;
        entry.id = QUuid::createUuid();
        entry.mode = mode;
        entry.language = RecognitionLanguage::chinese;
        entry.status = status;
        const QString relative = QStringLiteral("Recordings/") + uuidText(entry.id) + QStringLiteral(".wav");
        fixture.putSupportFile(relative, bytes(source));
        entry.relativeAudioPath = relative;
        const QUuid id = addRecording(entry);
        vm->selectRecording(recording(id));
        return id;
    }
    // A finished record-mode recording with one row of source text.
    QUuid addTranscribed(const QString& sourceText)
    {
        const QUuid id = addSaved(SessionLabel::record, RecordingStatus::complete);
        TranscriptSegment row;
        row.id = QUuid::createUuid();
        row.sourceText = sourceText;
        row.translatedText = QStringLiteral("译文");
        row.status = TranscriptSegment::SegmentStatus::complete;
        // The text is assigned after the row is inserted, so the recording ends up with exactly
        // this string whatever the insertion does to it. The blank-text test needs its line breaks
        // intact.
        vm->recordingsLibrary().updateRecording(id, false, [&](RecordingEntry& e) {
            e.upsertSegmentInTimelineOrder(row);
            e.sourceText = sourceText; // as stored, untrimmed
        });
        return id;
    }

    static Response held(Response response)
    {
        // The server keeps a reply marked this way until release() is called, which leaves the run
        // waiting at a known step.
        response.hold = true;
        return response;
    }
    void holdTranscription(const QString& text)
    {
        openAI.enqueue(Endpoint::transcriptions,
                       held(Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}})
                                                    .toJson(QJsonDocument::Compact))));
    }
    void holdText(const QString& text, std::pair<qint64, qint64> usage = {30, 12})
    {
        openAI.enqueue(Endpoint::responses,
                       held(Response::json(200, support::FakeOpenAIService::responsesBody({text}, usage))));
    }
    // Waits for the one held request, lets the clock move on while it is held, then answers it.
    void releaseAfter(double seconds)
    {
        // Waiting for the request first means the step before it has already taken its time stamp
        // when the clock moves. An assertion that fails here leaves only this helper, not the
        // calling test.
        ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }));
        fixture.clock.advance(seconds);
        openAI.http().release();
    }
    bool waitForIdle()
    {
        // Gives false when the wait times out, so callers assert on it before they read results.
        return support::waitUntil([&] { return !vm->isTranscribingSelectedRecording(); });
    }

    QString source;
};

TEST_F(SavedRecordingProcessingTest, ARecordModeRecordingIsTranscribedTranslatedAndSummarisedInOrder)
{
    const QUuid id = addSaved(SessionLabel::record);
    // Optional values, because the end of a run is itself a change, to no stage.
    std::vector<std::optional<RecordingProcessingStage>> stages;
    QStringList statuses;
    QObject::connect(vm.get(), &TranslatorViewModel::changed, vm.get(), [&](Field field) {
        // The value is read while the signal is being delivered, so each change is captured before
        // the next one can overwrite it.
        if (field == Field::fileProcessingStage) {
            stages.push_back(vm->fileProcessingStage());
        } else if (field == Field::statusText) {
            statuses.append(vm->statusText());
        }
    });
    holdTranscription(QStringLiteral("予算を見直しましょう"));
    // Translation and summary use the same endpoint, so the queue order decides which request gets
    // which reply.
    holdText(QStringLiteral("我们重新审视预算吧"));
    holdText(summaryReply, {40, 20});
    const Date started = fixture.clock.now();

    library().processSavedRecording(id, true);
    // These checks run before the event loop turns again: the busy flag, the recording's id, its
    // status and its language are set by the call itself.
    EXPECT_TRUE(vm->isTranscribingSelectedRecording());
    EXPECT_EQ(vm->fileProcessingRecordingID(), id);
    EXPECT_EQ(recording(id).status, RecordingStatus::transcribing);
    EXPECT_EQ(recording(id).language, RecognitionLanguage::japanese) << "the settings' language";
    // One release per request: the transcription is answered at one second, the translation at two
    // and the summary at three, which gives the trace times checked below.
    releaseAfter(1);
    releaseAfter(1);
    releaseAfter(1);
    ASSERT_TRUE(waitForIdle());

    using Stage = RecordingProcessingStage;
    // Comparing the whole list also rules out a stage that is announced twice or out of turn.
    const std::vector<std::optional<Stage>> expectedStages{Stage::transcribing, Stage::translating, Stage::summarizing,
                                                           std::nullopt};
    EXPECT_EQ(stages, expectedStages);
    EXPECT_EQ(statuses.first(), QStringLiteral("正在识别音频"));
    EXPECT_TRUE(statuses.contains(QStringLiteral("正在翻译原文")));
    EXPECT_LT(statuses.indexOf(QStringLiteral("正在翻译原文")), statuses.indexOf(QStringLiteral("正在生成概要总结")));
    EXPECT_EQ(vm->statusText(), QStringLiteral("录音整理完成"));
    EXPECT_EQ(vm->fileProcessingRecordingID(), std::nullopt);

    const RecordingEntry& done = recording(id);
    EXPECT_EQ(done.status, RecordingStatus::complete);
    ASSERT_EQ(done.segments.size(), 1u);
    EXPECT_EQ(done.segments[0].translatedText, QStringLiteral("我们重新审视预算吧"));
    ASSERT_TRUE(done.summary.has_value());
    EXPECT_EQ(done.summary->overview, QStringLiteral("讨论预算"));
    // One line of source text counts as one sentence.
    EXPECT_EQ(done.summary->basedOnSentenceCount, 1);
    EXPECT_EQ(vm->latestSummary(), done.summary);
    EXPECT_EQ(done.errorMessage, std::nullopt);

    ASSERT_TRUE(done.processingTrace.has_value());
    const RecordingProcessingTrace& trace = *done.processingTrace;
    EXPECT_EQ(trace.startedAt, started);
    EXPECT_EQ(trace.sourceReadyAt, started + 1);
    EXPECT_EQ(trace.translationReadyAt, started + 2);
    EXPECT_EQ(trace.summaryReadyAt, started + 3);
    // The clock does not move after the last reply, so the finish shares its time with the
    // summary.
    EXPECT_EQ(trace.finishedAt, started + 3);
    EXPECT_EQ(trace.summary, done.summary);
    EXPECT_EQ(trace.errorMessage, std::nullopt);

    // The summary's tokens count for this recording and the run, under their own kind.
    const QString summaryKind = toRaw(UsageTally::Kind::summary);
    // Waited for separately, because the usage count is not assumed to be stored by the moment the
    // busy flag falls.
    ASSERT_TRUE(support::waitUntil([&] { return recording(id).usage.requests.contains(summaryKind); }));
    EXPECT_EQ(recording(id).usage.requests.at(summaryKind), 1);
    EXPECT_EQ(vm->liveUsage().requests.at(summaryKind), 1);

    const auto started_ = debugTitled(QStringLiteral("开始转写录音"));
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0].details, QStringLiteral("id: ") + id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(started_[0].level, DebugEvent::Level::info);
    const auto saved = debugTitled(QStringLiteral("录音概要已保存"));
    ASSERT_EQ(saved.size(), 1u);
    EXPECT_EQ(saved[0].details, QStringLiteral("id: ") + id.toString(QUuid::WithoutBraces).toUpper());
    EXPECT_EQ(saved[0].category, DebugEvent::Category::assistant);
}

TEST_F(SavedRecordingProcessingTest, AnInterpretRecordingIsTranscribedAndTranslatedWithoutSummaryOrTrace)
{
    const QUuid id = addSaved(SessionLabel::interpret);
    // Nothing is held here, so the run goes through without help. No summary reply is queued
    // either, as none should be asked for.
    openAI.replyTranscription(QStringLiteral("ありがとう"));
    openAI.replyText({QStringLiteral("谢谢")});

    library().processSavedRecording(id, true);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(responsesRequests(), 1) << "the translation only";
    EXPECT_EQ(recording(id).status, RecordingStatus::complete);
    EXPECT_FALSE(recording(id).summary.has_value());
    EXPECT_FALSE(recording(id).processingTrace.has_value());
    EXPECT_EQ(vm->fileProcessingStage(), std::nullopt);
}

TEST_F(SavedRecordingProcessingTest, TheSummaryAloneRunsOnlyForSourceTextThatSaysSomething)
{
    // No source text: nothing starts.
    const QUuid empty = addSaved(SessionLabel::record, RecordingStatus::ready);
    library().summarizeSelectedRecording();
    EXPECT_FALSE(vm->isTranscribingSelectedRecording());
    EXPECT_FALSE(recording(empty).processingTrace.has_value());

    // Line breaks only: the run starts and ends without asking the model, the trace closed.
    const QUuid blank = addTranscribed(QStringLiteral("\n\n"));
    library().summarizeSelectedRecording();
    ASSERT_TRUE(waitForIdle());
    // Line breaks get past the check for missing source text but leave nothing to summarise, so no
    // request goes out.
    EXPECT_EQ(responsesRequests(), 0);
    ASSERT_TRUE(recording(blank).processingTrace.has_value());
    EXPECT_TRUE(recording(blank).processingTrace->finishedAt.has_value());
    EXPECT_FALSE(recording(blank).summary.has_value());
    // One start event for two calls: the recording without text logged none, the blank one did.
    EXPECT_EQ(debugTitled(QStringLiteral("开始整理概要")).size(), 1u);
}

TEST_F(SavedRecordingProcessingTest, ASummaryForARecordingNoLongerSelectedIsStoredButNotShown)
{
    const QUuid id = addTranscribed(QStringLiteral("予算の話"));
    const QUuid other = addSaved(SessionLabel::record);
    // Adding the second recording selected it, and the summary works on the selection, so the
    // first has to be selected again.
    vm->selectRecording(recording(id));
    holdText(summaryReply);

    library().summarizeSelectedRecording();
    // The selection may change only once the request is open. Changed earlier, the test would not
    // cover a summary that arrives for a recording the user has left.
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }));
    vm->selectRecording(recording(other));
    openAI.http().release();
    ASSERT_TRUE(waitForIdle());
    EXPECT_TRUE(recording(id).summary.has_value());
    // The recording now selected has no summary of its own, so nothing may be shown.
    EXPECT_EQ(vm->latestSummary(), std::nullopt);
    EXPECT_EQ(recording(id).status, RecordingStatus::complete) << "the summary never moves the status";
}

TEST_F(SavedRecordingProcessingTest, ASecondRunWhileOneRunsIsIgnored)
{
    const QUuid id = addSaved(SessionLabel::interpret);
    // The held reply keeps the first run open while the second call is made.
    holdTranscription(QStringLiteral("你好"));
    library().processSavedRecording(id, true);
    ASSERT_TRUE(support::waitUntil([&] { return openAI.http().heldCount() == 1; }));
    library().processSavedRecording(id, true);
    openAI.http().release();
    ASSERT_TRUE(waitForIdle());
    // A second run would have shown up as another request and another start event.
    EXPECT_EQ(transcriptionRequests(), 1);
    EXPECT_EQ(debugTitled(QStringLiteral("开始转写录音")).size(), 1u);
}

TEST_F(SavedRecordingProcessingTest, RefusalsChangeNothingElse)
{
    // In a case, entry alters the stored recording and setUp alters the view model. An error of
    // nullopt stands for a refusal that says nothing to the user.
    struct Case {
        const char* name;
        std::function<void(RecordingEntry&)> entry;
        std::function<void()> setUp;
        bool transcribe;
        std::optional<QString> error;
    };
    // A path that climbs out of the support folder is treated like missing audio, and a key of
    // blanks like no key. The missing key is reported with the same text whether or not
    // transcription was asked for. A session that is running or starting refuses silently.
    const std::vector<Case> cases{
        {"no audio", [](RecordingEntry& e) { e.relativeAudioPath.reset(); }, [] {}, true,
         QStringLiteral("这条记录没有可回放音频。")},
        {"audio outside the support folder", [](RecordingEntry& e) { e.relativeAudioPath = QStringLiteral("../x.wav"); },
         [] {}, true, QStringLiteral("这条记录没有可回放音频。")},
        {"no key, transcribing", [](RecordingEntry&) {},
         [&] { vm->editSettings([](TranslatorSettings& s) { s.apiKey = QStringLiteral("  "); }); }, true, noKeyText},
        {"no key, summary only", [](RecordingEntry&) {},
         [&] { vm->editSettings([](TranslatorSettings& s) { s.apiKey.clear(); }); }, false, noKeyText},
        {"busy", [](RecordingEntry&) {}, [&] { vm->setIsManualRecording(true); }, true, std::nullopt},
        {"starting", [](RecordingEntry&) {}, [&] { vm->setIsStartingSession(true); }, true, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Undoes what an earlier case left behind: two cases spoil the key and two set a busy
        // flag, and any of these would hide the reason the next case is after.
        const QString key = openAI.apiKey();
        vm->editSettings([&](TranslatorSettings& s) { s.apiKey = key; });
        vm->setIsManualRecording(false);
        vm->setIsStartingSession(false);
        vm->setLastError(std::nullopt);
        const QUuid id = addSaved(SessionLabel::record);
        vm->recordingsLibrary().updateRecording(id, false, c.entry);
        c.setUp();
        // Taken after the case's own changes, so the comparison covers just what the refused call
        // does.
        const RecordingEntry before = recording(id);
        const QString status = vm->statusText();

        library().processSavedRecording(id, c.transcribe);
        // Lets queued work run, so that a run started by mistake would be noticed.
        support::runQueuedCalls();
        EXPECT_EQ(vm->lastError(), c.error);
        EXPECT_EQ(recording(id), before);
        EXPECT_EQ(vm->statusText(), status);
        EXPECT_FALSE(vm->isTranscribingSelectedRecording());
        EXPECT_EQ(vm->fileProcessingStage(), std::nullopt);
    }
    EXPECT_EQ(transcriptionRequests(), 0);
}

TEST_F(SavedRecordingProcessingTest, AFailedTranscriptionStopsBeforeTheSummaryAndClosesTheTrace)
{
    const QUuid id = addSaved(SessionLabel::record);
    // A refusal: a passing failure would be sent again after a wait.
    openAI.replyError(Endpoint::transcriptions, 400, QStringLiteral("Invalid file format."),
                      QStringLiteral("invalid_request_error"), QStringLiteral("invalid_value"));

    library().processSavedRecording(id, true);
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(vm->statusText(), QStringLiteral("整理未完成，请查看错误并重试"));
    // Translation and summary share this endpoint, so zero means that neither was tried.
    EXPECT_EQ(responsesRequests(), 0);
    const RecordingEntry& failed = recording(id);
    EXPECT_EQ(failed.status, RecordingStatus::failed);
    ASSERT_TRUE(failed.errorMessage.has_value());
    ASSERT_TRUE(failed.processingTrace.has_value());
    EXPECT_TRUE(failed.processingTrace->finishedAt.has_value());
    // The trace carries the same message as the recording and is closed even though the run
    // failed.
    EXPECT_EQ(failed.processingTrace->errorMessage, failed.errorMessage);
}

TEST_F(SavedRecordingProcessingTest, AnEmptySummaryKeepsTheTranscriptAndCanBeRetriedAlone)
{
    // Two lines in a single row: the sentence count checked at the end is two, while there is one
    // segment.
    const QUuid id = addTranscribed(QStringLiteral("予算の話\n次の会議"));
    // Valid JSON with the expected keys but no content, which counts as a failure rather than as
    // an empty summary.
    openAI.replyText({QStringLiteral(R"({"overview":"","topics":[],"actions":[]})")});

    library().summarizeSelectedRecording();
    ASSERT_TRUE(waitForIdle());
    // The recording and the view model get the full sentence, while the debug event holds only the
    // part after the first colon.
    const QString message = QStringLiteral("概要生成失败，原文和音频已保留：OpenAI API 错误：概要没有返回可用内容。");
    EXPECT_EQ(recording(id).errorMessage, message);
    EXPECT_EQ(vm->lastError(), message);
    EXPECT_EQ(vm->statusText(), QStringLiteral("概要生成失败，可单独重试"));
    const auto failed = debugTitled(QStringLiteral("录音概要失败"));
    ASSERT_EQ(failed.size(), 1u);
    EXPECT_EQ(failed[0].details, QStringLiteral("OpenAI API 错误：概要没有返回可用内容。"));
    EXPECT_EQ(failed[0].level, DebugEvent::Level::error);
    EXPECT_EQ(recording(id).segments.size(), 1u);
    // A failed summary does not turn the recording into a failed one, since its transcript is
    // still good.
    EXPECT_EQ(recording(id).status, RecordingStatus::complete);
    EXPECT_EQ(recording(id).processingTrace->errorMessage, message);

    openAI.replyText({summaryReply});
    library().summarizeSelectedRecording();
    ASSERT_TRUE(waitForIdle());
    // A successful retry clears the error the first attempt stored.
    EXPECT_EQ(recording(id).errorMessage, std::nullopt);
    ASSERT_TRUE(recording(id).summary.has_value());
    EXPECT_EQ(recording(id).summary->basedOnSentenceCount, 2) << "one line per non-empty piece";
    // Neither attempt sent the audio again.
    EXPECT_EQ(transcriptionRequests(), 0);
}

// Audio files chosen by the user, copied into the library as new recordings.
class AudioImportTest : public SavedRecordingProcessingTest {
protected:
    AudioImportTest() { vm->setStatusText(QString()); }

    QString writeFile(const QString& name, const QByteArray& content)
    {
        // The file lies outside the library folder, as a user's own file would.
        const QString path = fixture.temp.path(QStringLiteral("chunks/") + name);
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(content);
        // The file object closes when the function is left, so the caller finds the bytes on disk.
        return path;
    }
    // Imports and waits for the outcome the status line reports.
    void import(const QString& path, bool processAfterImport = false)
    {
        // Clears the outcome of an earlier import, which could otherwise be mistaken for this one.
        vm->setStatusText(QString());
        // The processing that follows a success moves the status line on at once.
        bool ended = false;
        const QMetaObject::Connection watching = vm->observe(Field::statusText, vm.get(), [&] {
            // Once true, the flag stays true, so an outcome that is shown only briefly still
            // counts.
            ended = ended || vm->statusText() == QStringLiteral("音频已导入")
                    || vm->statusText() == QStringLiteral("音频导入失败");
        });
        vm->recordingsLibrary().importAudioFile(path, processAfterImport);
        EXPECT_TRUE(support::waitUntil([&] { return ended; }));
        // The observer refers to a local variable, so it has to be gone before this function
        // returns.
        QObject::disconnect(watching);
    }
    [[nodiscard]] QStringList libraryFiles() const
    {
        // Hidden files are listed too, so a leftover partial copy would be found under such a
        // name. The list is empty as well when Recordings is not a folder.
        return QDir(fixture.supportPath(QStringLiteral("Recordings")))
            .entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot);
    }
};

TEST_F(AudioImportTest, AnMp3NamedInCapitalsBecomesTheFirstSelectedRecording)
{
    // The import must come out as a record-mode entry although the app is in another mode.
    vm->setMode(AppMode::interpret);
    // Gives the import an existing, selected recording to displace, so that being first and
    // selected means something.
    addSaved(SessionLabel::interpret);
    const QString chosen = writeFile(QStringLiteral("Talk.MP3"), support::FakeOpenAIService::silentMp3(40));

    import(chosen);
    ASSERT_EQ(vm->statusText(), QStringLiteral("音频已导入"));
    ASSERT_EQ(vm->recordings().size(), 2u);
    const RecordingEntry& imported = vm->recordings().front();
    // The copy takes the new id as its name and the extension in lower case: Talk.MP3 ends up as
    // the id followed by .mp3. The original name survives in importedAudioFilename.
    const QString copy = QStringLiteral("Recordings/") + uuidText(imported.id) + QStringLiteral(".mp3");
    EXPECT_EQ(imported.relativeAudioPath, copy);
    EXPECT_EQ(fixture.supportFile(copy), bytes(chosen));
    EXPECT_TRUE(QFile::exists(chosen)) << "the chosen file stays";
    EXPECT_EQ(imported.importedAudioFilename, QStringLiteral("Talk.MP3"));
    // The title comes from the file name without its extension.
    EXPECT_EQ(imported.title, QStringLiteral("录音 · Talk"));
    EXPECT_EQ(imported.mode, SessionLabel::record);
    EXPECT_EQ(imported.kind, RecordingKind::manual);
    EXPECT_EQ(imported.status, RecordingStatus::ready);
    EXPECT_EQ(imported.byteSize, bytes(chosen).size());
    const std::optional<double> length = AudioFileDecoder::duration(fixture.supportPath(copy));
    ASSERT_TRUE(length.has_value());
    EXPECT_GT(*length, 0.9);
    // Exact equality is fair here, because the expected length is measured on the same copied
    // bytes.
    EXPECT_EQ(imported.duration, *length);
    EXPECT_EQ(vm->selectedRecordingID(), imported.id);
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_FALSE(vm->isTranscribingSelectedRecording()) << "not asked to process";
    // Written at once, not by the deferred save (the clock has not moved).
    vm->recordingsLibrary().waitForPendingWrites();
    EXPECT_TRUE(fixture.supportFile(QStringLiteral("recordings.json")).contains(uuidText(imported.id).toUtf8()));

    const auto logged = debugTitled(QStringLiteral("本地音频已导入"));
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged[0].details, QStringLiteral("id: ") + uuidText(imported.id) + QStringLiteral(", duration: ")
                                     + text::formatDouble(*length));
    EXPECT_EQ(logged[0].level, DebugEvent::Level::success);
    EXPECT_EQ(logged[0].category, DebugEvent::Category::audio);
}

TEST_F(AudioImportTest, AFailedImportAddsNothing)
{
    const QString zeroFrames = fixture.temp.path(QStringLiteral("chunks/empty.wav"));
    {
        // Finishing the writer without adding samples gives a proper WAV with no frames. The block
        // destroys the writer before the file is imported.
        auto writer = WavFileWriter::create(zeroFrames, PcmBufferView::SampleFormat::int16, 1, 16000);
        ASSERT_TRUE(writer->finish());
    }
    const struct {
        const char* name;
        QString path;
        std::function<void()> setUp;
        std::optional<QString> error; // the whole text, else only its prefix is known
    } cases[] = {
        {"another type", writeFile(QStringLiteral("talk.flac"), bytes(source)), [] {},
         QStringLiteral("音频导入失败：OpenAI API 错误：请选择 WAV、MP3 或 M4A 音频。")},
        {"text named as a WAV", writeFile(QStringLiteral("x.wav"), "just some words, no sound"), [] {}, std::nullopt},
        {"no frames at all", zeroFrames, [] {}, QStringLiteral("音频导入失败：OpenAI API 错误：这个音频没有可读取的时长。")},
        {"the library folder cannot be made", source,
         [&] {
             // Puts a plain file where the folder belongs, so creating the folder must fail. The
             // case has to stay last, because Recordings remains a file from here on.
             ASSERT_TRUE(QDir(fixture.supportPath(QStringLiteral("Recordings"))).removeRecursively());
             fixture.putSupportFile(QStringLiteral("Recordings"), "a file where the folder goes");
         },
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        vm->setLastError(std::nullopt);
        c.setUp();
        import(c.path);
        EXPECT_EQ(vm->statusText(), QStringLiteral("音频导入失败"));
        ASSERT_TRUE(vm->lastError().has_value());
        // A known text is compared in full. Otherwise the message must start with the fixed prefix
        // and have a reason after it.
        if (c.error) {
            EXPECT_EQ(*vm->lastError(), *c.error);
        } else {
            EXPECT_TRUE(vm->lastError()->startsWith(QStringLiteral("音频导入失败：")));
            EXPECT_GT(vm->lastError()->size(), QStringLiteral("音频导入失败：").size());
        }
        // The list is never reset between the cases, so an entry added by one of them would also
        // fail those that follow.
        EXPECT_TRUE(vm->recordings().empty());
        // A copy begun before the failure has to be removed again, not merely left out of the
        // list.
        EXPECT_TRUE(libraryFiles().isEmpty()) << libraryFiles().join(u' ').toStdString();
        EXPECT_TRUE(debugTitled(QStringLiteral("本地音频已导入")).empty());
    }
    EXPECT_TRUE(fixture.supportFile(QStringLiteral("Recordings")).startsWith("a file")) << "left as it was";
}

TEST_F(AudioImportTest, AnImportAskedToProcessRunsThePipelineToTheEnd)
{
    vm->setMode(AppMode::record);
    openAI.replyTranscription(QStringLiteral("予算の話です"));
    // The first text reply serves the translation and the second the summary, so these two lines
    // cannot change places.
    openAI.replyText({QStringLiteral("这是预算的话题")});
    openAI.replyText({summaryReply});

    import(source, true);
    ASSERT_EQ(vm->recordings().size(), 1u);
    const QUuid id = vm->recordings().front().id;
    // The import helper returns at the import's outcome, so the pipeline after it needs a wait of
    // its own.
    ASSERT_TRUE(waitForIdle());
    EXPECT_EQ(recording(id).status, RecordingStatus::complete);
    EXPECT_TRUE(recording(id).summary.has_value());
    EXPECT_EQ(vm->statusText(), QStringLiteral("录音整理完成"));
}

TEST_F(AudioImportTest, ImportsWhileBusyOrAlreadyImportingAreIgnored)
{
    // Stands in for a processing run; no request is needed to make the app look busy.
    vm->setIsTranscribingSelectedRecording(true);
    vm->recordingsLibrary().importAudioFile(source, false);
    support::runQueuedCalls();
    EXPECT_TRUE(vm->recordings().empty());
    // Still the empty text set in the constructor: a refused import does not touch the status
    // line.
    EXPECT_EQ(vm->statusText(), QString());
    vm->setIsTranscribingSelectedRecording(false);

    // Back to back, before the event loop runs: the first one only.
    vm->recordingsLibrary().importAudioFile(source, false);
    vm->recordingsLibrary().importAudioFile(source, false);
    ASSERT_TRUE(support::waitUntil([&] { return vm->statusText() == QStringLiteral("音频已导入"); }));
    // Gives the second import a chance to appear before counting, both in the list and among the
    // files on disk.
    support::runQueuedCalls();
    EXPECT_EQ(vm->recordings().size(), 1u);
    EXPECT_EQ(libraryFiles().size(), 1);
}

// A session that starts while the file is still being read keeps the detail pane: the new
// recording is listed and written, not selected, and its processing refuses as busy.
TEST_F(AudioImportTest, ASessionStartedDuringTheImportKeepsTheSelectionAndStopsTheProcessing)
{
    // Adding this recording also selects it, and that is the selection the import must leave
    // alone.
    const QUuid running = addSaved(SessionLabel::record, RecordingStatus::recording);
    vm->recordingsLibrary().importAudioFile(source, true);
    // The import is still under way when its call returns, so the session begins between the
    // request and its outcome.
    vm->setIsManualRecording(true);
    vm->setActiveRecordingID(running);
    ASSERT_TRUE(support::waitUntil([&] { return vm->statusText() == QStringLiteral("音频已导入"); }));

    ASSERT_EQ(vm->recordings().size(), 2u);
    // The import goes to the front of the list even though it is not selected.
    const QUuid imported = vm->recordings().front().id;
    EXPECT_NE(imported, running);
    EXPECT_EQ(vm->selectedRecordingID(), running);
    vm->recordingsLibrary().waitForPendingWrites();
    EXPECT_TRUE(fixture.supportFile(QStringLiteral("recordings.json")).contains(uuidText(imported).toUtf8()));
    EXPECT_FALSE(vm->isTranscribingSelectedRecording());
    EXPECT_TRUE(debugTitled(QStringLiteral("开始转写录音")).empty());
    // The refused processing leaves the status at ready, so the recording can still be processed
    // later.
    EXPECT_EQ(recording(imported).status, RecordingStatus::ready);
}

} // namespace
