/*
 * Requests are handed to the passes either directly or by way of dispatch, retry and sweep, and
 * are followed from the prompt the fake receives to the lane's run, the debug log and the caption
 * or recording the result is filed into. While a session is live the result goes into its
 * transcript; after that it is appended to the stored recording's event log, and a recording
 * without a log is left alone. Most steps are asynchronous, so replies are queued before a request
 * is made and waitForJobs comes before the checks. The later tests set the session's end and the
 * clock with care, because these decide which sentences still count as needing a translation.
 */
#include "session/passes/passes_fixture.h"

#include "session/core/lane_runner.h"
#include "transcript/transcript_log_store.h"
#include "support/capture_channels.h"
#include "support/flush_tripwire.h"

#include <QJsonObject>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Request = TranscriptPasses::Request;
using O = TranslationOrigin;
using aurelin::testing::sys;
using aurelin::testing::mic;

// Used for Chinese going into Japanese, whatever the target language in the settings. The tests
// compare the entire prompt, so a change in wording has to be made here too.
const QString chineseToJapanese =
    u"请把下面这句中文会议发言翻译成自然、口语化的日语（です・ます体）。\n保留人名、产品名、数字、日期和待办事项。只输出日语译文，不要解释、不要加引号。\n如果没有可翻译的实际内容，只返回空字符串。"_s;

// The two names can differ: for Chinese the opening says 简体中文 while the output line says 中文; for
// Japanese both are 日语.
QString refine(const QString& target, const QString& output)
{
    return u"请把下面这句会议发言翻译成自然、准确的"_s + target
        + u"。\n这是对一句已经流式译过的话做整句重译，请给出更通顺、更准确的版本。\n保留人名、产品名、数字、日期和待办事项。只输出"_s
        + output + u"译文，不要解释、不要加引号。\n如果没有可翻译的实际内容，只返回空字符串。"_s;
}

Request request(O origin, const QString& text, QStringList context = {}, CaptureChannel channel = sys)
{
    // Each call makes a new sentence id that no transcript contains. That is enough to check
    // prompts and lanes; tests that check filing into a transcript build the request with the id
    // say() returned.
    return Request{SentenceID::make(), text, std::move(context), origin, channel};
}

class SentencePassTest : public PassesTest {
protected:
    // A stored recording without a log: filings change nothing in it.
    QUuid stored = addRecording();

    [[nodiscard]] std::optional<LaneRun> run(LaneID lane, const Request& of) const
    {
        // A sentence's runs share one key and are told apart by lane, so the same request can have
        // a run in one lane and none in another.
        const auto runs = vm->lanes().runs(uuidText(of.sentenceID.raw));
        const auto found = runs.find(lane);
        return found == runs.end() ? std::nullopt : std::optional(found->second);
    }
};

TEST_F(SentencePassTest, PromptsByOriginTargetGlossaryAndContext)
{
    const QString tail = u"\n\n待处理的原句：\n"_s;
    struct Case {
        const char* name;
        Request request;
        TargetLanguage target;
        QString glossary;
        QString expected;
    };
    // A provisional request has no fixed direction; its text decides. Kana, as in 会議を始めます, means
    // Japanese and gives the refining prompt; ideographs without kana, as in 明天讨论API设计, are taken
    // as Chinese and go into Japanese; text with neither, such as "OK, thanks", is refined into
    // the target. The glossary is trimmed before it is inserted, while the sentence keeps its
    // outer spaces.
    const Case cases[] = {
        {"refined into Chinese", request(O::refined, u"今日は会議です。"_s), TargetLanguage::simplifiedChinese, {},
         refine(u"简体中文"_s, u"中文"_s) + tail + u"今日は会議です。"_s},
        {"refined into Japanese", request(O::refined, u"我们开始吧。"_s), TargetLanguage::japanese, {},
         refine(u"日语"_s, u"日语"_s) + tail + u"我们开始吧。"_s},
        {"reverse with glossary and context", request(O::reverseToJapanese, u" 佐藤说明天交付 "_s, {u"甲"_s, u"乙"_s}),
         TargetLanguage::simplifiedChinese, u"  佐藤 → 佐藤\n"_s,
         chineseToJapanese + u"\n\n固定译法（人名/产品名等，必须照用）：\n佐藤 → 佐藤\n\n前文（仅供理解代词和称呼，不要翻译）：\n甲\n乙"_s
             + tail + u" 佐藤说明天交付 "_s},
        {"a blank glossary adds no block", request(O::reverseToJapanese, u"好的"_s), TargetLanguage::simplifiedChinese,
         u" \n\u3000"_s, chineseToJapanese + tail + u"好的"_s},
        {"provisional with kana refines", request(O::provisional, u"会議を始めます"_s), TargetLanguage::simplifiedChinese,
         {}, refine(u"简体中文"_s, u"中文"_s) + tail + u"会議を始めます"_s},
        {"provisional with only kanji and Latin goes into Japanese", request(O::provisional, u"明天讨论API设计"_s),
         TargetLanguage::simplifiedChinese, {}, chineseToJapanese + tail + u"明天讨论API设计"_s},
        {"provisional without ideographs refines", request(O::provisional, u"OK, thanks"_s),
         TargetLanguage::simplifiedChinese, {}, refine(u"简体中文"_s, u"中文"_s) + tail + u"OK, thanks"_s},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Both settings are set in every case, because the view model is shared and a glossary
        // from the case before would otherwise leak into the next prompt.
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.targetLanguage = c.target;
            settings.glossary = c.glossary;
        });
        openAI.replyText({u"译文"_s});
        passes().performSentencePass(c.request, stored);
        // Each case runs to its end before the next starts, so the last request the fake holds
        // belongs to this case.
        waitForJobs();
        // The increment inside the assertion makes sent the number of requests so far, so this
        // case's input is at sent - 1.
        ASSERT_EQ(openAI.requests().size(), ++sent);
        EXPECT_EQ(input(sent - 1), c.expected);
        const QJsonObject body = openAI.requests().back().json();
        EXPECT_EQ(body.value(u"model").toString(), u"gpt-4.1-mini"_s);
        EXPECT_EQ(body.value(u"temperature").toDouble(), 0.1);
    }
}

TEST_F(SentencePassTest, AReasoningModelGetsNoTemperature)
{
    vm->editSettings([](TranslatorSettings& settings) { settings.models.set(u"gpt-5-mini"_s, ModelJob::fastText); });
    openAI.replyText({u"译文"_s});
    passes().performSentencePass(request(O::refined, u"はい。"_s), stored);
    waitForJobs();
    ASSERT_EQ(openAI.requests().size(), 1u);
    const QJsonObject body = openAI.requests().front().json();
    EXPECT_EQ(body.value(u"model").toString(), u"gpt-5-mini"_s);
    // Asks whether the field exists, because reading a missing value as a number would give 0 and
    // look like a temperature of zero.
    EXPECT_FALSE(body.contains(u"temperature"));
}

TEST_F(SentencePassTest, EachOriginRunsOnItsLaneUnderTheSentencesKey)
{
    const Request refined = request(O::refined, u"はい。"_s);
    const Request reverse = request(O::reverseToJapanese, u"好的。"_s, {}, mic);
    const Request provisional = request(O::provisional, u"それでは"_s);
    const Request streamed = request(O::streamed, u"はい"_s);
    // A responder is used in place of queued replies since three jobs run side by side and all get
    // the same answer. Its token counts, 3 and 2, come back in the lane's run below.
    openAI.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request&) {
        return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({u"译文"_s}, std::pair{3, 2}));
    });

    // Sent on its own first, so that an empty task list can only mean this request was dropped.
    passes().performSentencePass(streamed, stored);
    EXPECT_TRUE(vm->processingTasks().isEmpty()) << "a streamed request is not submitted";
    for (const Request& r : {refined, reverse, provisional}) {
        passes().performSentencePass(r, stored);
    }
    // Jobs are tracked as soon as they are submitted, before the event loop has run.
    EXPECT_EQ(vm->processingTasks().size(), 3);
    waitForJobs();

    EXPECT_EQ(openAI.requests().size(), 3u);
    EXPECT_TRUE(run(LaneID::sentenceTranslation, refined));
    EXPECT_TRUE(run(LaneID::sentenceTranslation, reverse));
    EXPECT_TRUE(run(LaneID::provisionalTranslation, provisional));
    EXPECT_FALSE(run(LaneID::sentenceTranslation, provisional));
    EXPECT_TRUE(vm->lanes().runs(uuidText(streamed.sentenceID.raw)).empty());
    // Keys are in upper case. Code that looks a run up with a lower-case id would not find it.
    EXPECT_EQ(uuidText(refined.sentenceID.raw), uuidText(refined.sentenceID.raw).toUpper());
    const auto done = run(LaneID::sentenceTranslation, refined);
    ASSERT_TRUE(done);
    EXPECT_EQ(done->outcome, LaneRun::Outcome::done());
    EXPECT_EQ(done->inputTokens, 3);
    EXPECT_EQ(done->outputTokens, 2);
    EXPECT_EQ(debugTitled(u"整句精修完成"_s).size(), 1u);
    // The reverse and the provisional request share this title, which makes two; the refined one
    // has its own.
    EXPECT_EQ(debugTitled(u"中→日翻译完成"_s).size(), 2u);
    EXPECT_EQ(debugTitled(u"整句精修完成"_s).front().details, u"はい。 → 译文"_s);
}

TEST_F(SentencePassTest, FourJobsAtOnceAndTheFifthWaits)
{
    const auto held = [] {
        auto response = FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({u"译文"_s}, std::pair{1, 1}));
        response.hold = true;
        return response;
    };
    // One held reply for each of the five, so that no job can finish and free its place before the
    // test allows it.
    for (int i = 0; i < 5; ++i) {
        openAI.http().enqueue(held());
    }
    for (int i = 0; i < 5; ++i) {
        passes().performSentencePass(request(O::refined, u"第%1句。"_s.arg(i)), stored);
    }
    ASSERT_TRUE(openAI.http().waitForRequests(4));
    EXPECT_EQ(vm->lanes().active(LaneID::sentenceTranslation), 4);
    // Four active and one waiting make up the five tracked jobs: a waiting job counts as tracked
    // although nothing has been sent for it.
    EXPECT_EQ(vm->lanes().waiting(LaneID::sentenceTranslation), 1);
    EXPECT_EQ(openAI.http().heldCount(), 4);
    EXPECT_EQ(vm->processingTasks().size(), 5);
    // The projected status comes from the work under way: translating while jobs remain, and
    // complete at the end of the test once they have gone.
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::translating);

    // Frees the four held replies. The fifth request is only sent once a place is free, and its
    // own reply is held again, hence the second release.
    openAI.http().release();
    ASSERT_TRUE(openAI.http().waitForRequests(5));
    // A request can be received before its reply is registered as held. Releasing in that gap
    // would miss it and leave the job hanging.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    openAI.http().release();
    waitForJobs();
    EXPECT_EQ(passes().liveProjectionStatus(), RecordingStatus::complete);
}

// Failures are filed into the live caption of the sentence, reported by the lane and logged.
TEST_F(SentencePassTest, FailuresAndTheirReasons)
{
    // Two characters thirty times make sixty, long enough to pass the limit of forty characters on
    // a reason.
    const QString sixty = u"服务"_s.repeated(30);
    struct Case {
        const char* name;
        QString key;
        std::function<void()> script;
        QString reason;
        QString debugDetails;
        bool sends;
    };
    const QString key = openAI.apiKey();
    // The reason shown is cut to 40 characters plus an ellipsis, while the debug entry keeps the
    // full text. For the long service error the prefix takes 14 characters and the message 60, so
    // 26 of the message remain. The empty answer's text has 25 and stays whole. A blank key or one
    // ending in a line break is reported as missing, and nothing is sent.
    const Case cases[] = {
        {"an empty answer", key, [&] { openAI.replyText({u" \n "_s}); },
         u"OpenAI API 错误：整句精修翻译结果为空。"_s, u"OpenAI API 错误：整句精修翻译结果为空。"_s, true},
        {"a missing key", u" \n"_s, [] {}, u"缺少 OpenAI API Key。请在设置里粘贴，或用 OPENAI_API_…"_s,
         u"缺少 OpenAI API Key。请在设置里粘贴，或用 OPENAI_API_KEY 启动应用。"_s, false},
        {"a long service error", key,
         [&] { openAI.replyError(FakeOpenAIService::Endpoint::responses, 500, sixty); },
         (u"OpenAI API 错误："_s + sixty).left(40) + u"…"_s, u"OpenAI API 错误："_s + sixty, true},
        {"an unsupported parameter", key,
         [&] {
             // A parameter the model refuses gets a reason that tells the user what to do, in
             // place of the service's own message. The empty debugDetails of this case skips the
             // check on the logged text.
             openAI.replyError(FakeOpenAIService::Endpoint::responses, 400,
                               u"Unsupported parameter: 'top_p' is not supported with this model."_s);
         },
         u"翻译模型不接受当前参数，请在设置里换一个模型"_s, {}, true},
        {"a key ending in a line break", key + u"\n"_s, [] {},
         u"缺少 OpenAI API Key。请在设置里粘贴，或用 OPENAI_API_…"_s,
         u"缺少 OpenAI API Key。请在设置里粘贴，或用 OPENAI_API_KEY 启动应用。"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Set before the request is made, and in every case, so that a bad key does not carry over
        // to the next one.
        vm->editSettings([&](TranslatorSettings& settings) { settings.apiKey = c.key; });
        const QUuid id = startLive();
        // The view model's caption blocks are those of the selected recording, so without this the
        // failure could not be read from them.
        vm->setSelectedRecordingID(id);
        const SentenceID sentence = say(sys, u"今日は会議です。"_s);
        // The fake and the usage count keep adding up over the cases, so each case compares with
        // its own starting values.
        const size_t sentBefore = openAI.requests().size();
        const qint64 requestsBefore = vm->liveUsage().totalRequests();
        c.script();
        const Request r{sentence, u"今日は会議です。"_s, {}, O::refined, sys};
        passes().performSentencePass(r, id);
        waitForJobs();

        EXPECT_EQ(openAI.requests().size(), sentBefore + (c.sends ? 1 : 0));
        const auto lane = run(LaneID::sentenceTranslation, r);
        ASSERT_TRUE(lane);
        EXPECT_EQ(lane->outcome, LaneRun::Outcome::failed(c.reason));
        ASSERT_FALSE(vm->captionBlocks().empty());
        EXPECT_EQ(vm->captionBlocks()[0].translationFailure, c.reason);
        EXPECT_TRUE(passes().hasFailedTranslations());
        const auto logged = debugTitled(u"整句精修失败"_s);
        // Every case logs under the same title; front() is the newest entry and so the one for
        // this case.
        ASSERT_FALSE(logged.empty());
        EXPECT_EQ(logged.front().code, u"refine_failed"_s);
        if (!c.debugDetails.isEmpty()) {
            EXPECT_EQ(logged.front().details, c.debugDetails);
        }
        // Delivers events that are already posted, so that work queued behind the finished job is
        // done before the usage is read.
        QCoreApplication::sendPostedEvents();
        // Usage is counted for a reply that came, even an empty one.
        EXPECT_EQ(vm->liveUsage().totalRequests(), requestsBefore + (c.name == std::string("an empty answer") ? 1 : 0));
        // Clears the live transcript, so the next case again has its own sentence as the first
        // caption.
        leaveLive();
    }
    // All cases were refined requests, so none may be logged under the title for reverse
    // translations.
    EXPECT_EQ(debugTitled(u"中→日翻译失败"_s).size(), 0u);
}

TEST_F(SentencePassTest, AFailedReverseTranslationHasItsOwnTitleAndCode)
{
    // With no key the job fails before a request is made, so no reply has to be scripted.
    vm->editSettings([](TranslatorSettings& settings) { settings.apiKey.clear(); });
    passes().performSentencePass(request(O::reverseToJapanese, u"好的。"_s, {}, mic), stored);
    waitForJobs();
    const auto logged = debugTitled(u"中→日翻译失败"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().code, u"reverse_translation_failed"_s);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(logged.front().category, DebugEvent::Category::translation);
}

// --- filing ------------------------------------------------------------------------------------

TEST_F(SentencePassTest, ATranslationReachesASettledLiveCaption)
{
    const QUuid id = startLive();
    vm->setSelectedRecordingID(id);
    const SentenceID first = say(sys, u"今日は会議です。"_s);
    // Time and a following sentence on the other channel let the first caption settle, which is
    // the state this test needs.
    fixture.clock.advance(11);
    (void)say(mic, u"好的。"_s);
    // Writes the blocks into the view model and the recording while the translation is still
    // missing, so the values checked at the end can only come from the filing.
    passes().projectTranscript(id, passes().liveProjectionStatus());
    const auto before = live().captionBlocks(true, now());
    ASSERT_EQ(before.settledCount(), 1) << "the first caption has settled";

    openAI.replyText({u"今天开会。"_s});
    passes().performSentencePass(Request{first, u"今日は会議です。"_s, {}, O::refined, sys}, id);
    waitForJobs();
    ASSERT_FALSE(vm->captionBlocks().empty());
    EXPECT_EQ(vm->captionBlocks()[0].translation, u"今天开会。"_s);
    // The recording's rows are updated along with the caption, not only at the end of the session.
    EXPECT_EQ(recording(id).segments.front().translatedText, u"今天开会。"_s);
}

TEST_F(SentencePassTest, AJobEndingAfterTheSessionFilesIntoTheStoredRecording)
{
    const QUuid id = startLive();
    const SentenceID sentence = say(sys, u"今日は会議です。"_s);
    // Gives the recording the transcript as it stands, still without a translation, before the
    // session ends.
    passes().projectTranscript(id, passes().liveProjectionStatus());
    holdReply(u"今天开会。"_s);
    passes().performSentencePass(Request{sentence, u"今日は会議です。"_s, {}, O::refined, sys}, id);
    // Makes sure the job is under way, so that it starts in a live session and ends without one.
    ASSERT_TRUE(openAI.http().waitForRequests(1));

    leaveLive();
    // No save may be pending yet; the one found active at the end is then known to come from the
    // filing.
    ASSERT_FALSE(vm->pendingSaveTask().isActive());
    openAI.http().release();
    waitForJobs();

    const RecordingEntry& entry = recording(id);
    ASSERT_TRUE(entry.eventLog);
    // The translation is appended as the newest event, and the rows and the joined text checked
    // below follow from it.
    const auto* filed = entry.eventLog->events.back().payload.as<TranscriptEvent::Payload::SentenceTranslated>();
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->text, u"今天开会。"_s);
    EXPECT_EQ(entry.segments.front().translatedText, u"今天开会。"_s);
    EXPECT_EQ(entry.translatedText, u"今天开会。"_s);
    EXPECT_EQ(entry.updatedAt, now());
    EXPECT_TRUE(vm->pendingSaveTask().isActive()) << "the index is saved 2 s later";
}

TEST_F(SentencePassTest, AStoredRecordingWithoutALogIsLeftAsItWas)
{
    RecordingEntry withRows;
    withRows.segments.push_back(TranscriptSegment{});
    withRows.segments.front().sourceText = u"行"_s;
    // Brings the derived text in line with the row beforehand, so the comparison starts from a
    // consistent entry.
    withRows.refreshDerivedText();
    const QUuid id = addRecording(withRows);
    // This has to be a copy: recording() returns a reference, and comparing the entry with itself
    // would prove nothing.
    const RecordingEntry before = recording(id);
    // Files the outcome directly, without a job. With no event log there is nothing to append to,
    // so even the time of the last update stays as it was.
    passes().fileTranslation(TranscriptPasses::TranslationOutcome::translated(u"译文"_s),
                             request(O::refined, u"行"_s), sys, id);
    EXPECT_EQ(recording(id), before);
}

TEST_F(SentencePassTest, FilingIntoAStoredRecordingReadsItsLogFromDiskAndHonoursTheCheck)
{
    const QUuid id = startLive();
    const SentenceID sentence = say(sys, u"今日は会議です。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    leaveLive();
    // Copied out before the recording's own log is dropped below; it is both what gets saved and
    // what the reloaded log is compared with.
    const TranscriptEventLog log = *recording(id).eventLog;
    {
        // Lives only for this block, so that it covers the save made here on the main thread and
        // nothing after it.
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(TranscriptLogStore::save(
            log, id, TranscriptLogStore::folder(vm->supportDirectory(), TranscriptFolder::transcripts)));
    }
    // With the log gone from memory, filing has to load it from its file. The recording is the
    // last in the list because the class's stored one was added before it.
    vm->editRecordings([](std::vector<RecordingEntry>& list) { list.back().eventLog.reset(); });

    const auto event = [&](const QString& text) {
        return TranscriptEvent::make(now(), sys, TranscriptEvent::Payload::sentenceTranslated(sentence, text, O::refined));
    };
    // The check is given the transcript as it is before the event and decides whether to append.
    // Answering false leaves the content alone, but the log that was read stays in the entry.
    passes().fileIntoStoredRecording(id, event(u"不要"_s), [&](const TranscriptSnapshot& before) {
        EXPECT_EQ(before.sentences.size(), 1);
        return false;
    });
    EXPECT_EQ(recording(id).eventLog, log) << "loaded from its file, nothing appended";
    EXPECT_TRUE(recording(id).segments.front().translatedText.isEmpty());

    fixture.clock.advance(1);
    passes().fileIntoStoredRecording(id, event(u"今天开会。"_s), [](const TranscriptSnapshot&) { return true; });
    // The same call with a check that agrees adds exactly one event, refreshes the joined text and
    // schedules a save.
    EXPECT_EQ(recording(id).eventLog->events.size(), log.events.size() + 1);
    EXPECT_EQ(recording(id).translatedText, u"今天开会。"_s);
    EXPECT_TRUE(vm->pendingSaveTask().isActive());
}

TEST_F(SentencePassTest, DispatchLogsTheCountGivenAndSkipsStreamed)
{
    // An empty list writes no entry, so a retry with nothing to do leaves no trace in the log.
    passes().dispatch({}, stored);
    EXPECT_TRUE(debugTitled(u"重试整句翻译"_s).empty());

    openAI.replyText({u"译文"_s});
    passes().dispatch({request(O::streamed, u"はい"_s), request(O::refined, u"はい。"_s)}, stored);
    EXPECT_EQ(vm->processingTasks().size(), 1);
    const auto logged = debugTitled(u"重试整句翻译"_s);
    ASSERT_EQ(logged.size(), 1u);
    // The count is that of the requests handed over, the streamed one included, although only one
    // of the two becomes a job.
    EXPECT_EQ(logged.front().details, u"count: 2"_s);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::info);
    waitForJobs();
    EXPECT_EQ(openAI.requests().size(), 1u);
}

TEST_F(SentencePassTest, RetryInALiveSessionSendsTheFailedSentenceAgain)
{
    const QUuid id = startLive();
    const SentenceID sentence = say(sys, u"今日は会議です。"_s);
    passes().dispatchPendingTranslations(id);
    EXPECT_TRUE(vm->processingTasks().isEmpty() == false);
    waitForJobs(); // nothing scripted: the fake answers 500 and the sentence fails
    ASSERT_EQ(openAI.requests().size(), 1u);
    // A failure takes the sentence out of the pending ones, which keeps a failing service from
    // being asked again at every dispatch. Only an explicit retry sends it again.
    passes().dispatchPendingTranslations(id);
    EXPECT_TRUE(vm->processingTasks().isEmpty()) << "a failed sentence is not sent again by itself";

    // Queued only after the first attempt, since it would otherwise have answered that one and
    // there would be no failure to retry.
    openAI.replyText({u"今天开会。"_s});
    passes().retryFailedTranslations();
    waitForJobs();
    ASSERT_EQ(openAI.requests().size(), 2u);
    EXPECT_TRUE(input(1).endsWith(u"今日は会議です。"_s));
    // The retry works on the sentence that is already there and adds no new one to the transcript.
    EXPECT_EQ(live().snapshot().sentences.front().id, sentence);
    EXPECT_EQ(recording(id).segments.front().translatedText, u"今天开会。"_s);
    EXPECT_EQ(debugTitled(u"重试整句翻译"_s).front().details, u"count: 1"_s);
}

TEST_F(SentencePassTest, RetryOnAStoredRecordingSendsWhatItsLogStillNeeds)
{
    const QUuid id = startLive();
    (void)say(sys, u"今日は会議です。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    leaveLive();
    fixture.clock.advance(1); // past the grace a sentence keeps for its source repair
    // The retry takes no id: outside a live session it works on the selected recording, so the
    // selection has to come first.
    vm->setSelectedRecordingID(id);
    passes().refreshCaptionColumns();
    // Nothing has failed here. In a stored recording a sentence that is merely awaiting its
    // translation is enough to offer the retry.
    EXPECT_TRUE(passes().hasOutstandingTranslations());

    openAI.replyText({u"今天开会。"_s});
    passes().retryFailedTranslations();
    waitForJobs();
    ASSERT_EQ(openAI.requests().size(), 1u);
    EXPECT_EQ(recording(id).segments.front().translatedText, u"今天开会。"_s);
    EXPECT_FALSE(passes().hasOutstandingTranslations());
}

// A sentence closed by the session's end is still inside the grace it would keep for a source
// repair; after the end no repair comes, so the sweep sends it rather than leave it untranslated.
TEST_F(SentencePassTest, TheSweepSendsASentenceClosedAtTheVeryEnd)
{
    const QUuid id = startLive();
    (void)say(sys, u"今日は会議です。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    leaveLive();

    openAI.replyText({u"今天开会。"_s});
    // The clock has deliberately not moved since the sentence closed, unlike in the retry test
    // above. The sweep is given its recording by id and needs no selection.
    passes().sweepOutstandingTranslations(id);
    waitForJobs();
    ASSERT_EQ(openAI.requests().size(), 1u);
    EXPECT_EQ(recording(id).segments.front().translatedText, u"今天开会。"_s);
}

TEST_F(SentencePassTest, ARecordingKeptOnlyAsRowsOffersNoRetry)
{
    // Rows without an event log: their blocks read as awaiting, yet there is no sentence to send.
    RecordingEntry entry;
    entry.language = RecognitionLanguage::japanese;
    // One translated row and one without a translation, so exactly one block reads as awaiting.
    for (const auto& [source, translation] : {std::pair{u"今日は会議です。"_s, u"今天开会。"_s},
                                              std::pair{u"よろしくお願いします。"_s, QString()}}) {
        TranscriptSegment row;
        row.id = QUuid::createUuid();
        // Taken before the row is added, so the numbers start at 1.
        row.sequence = int(entry.segments.size()) + 1;
        row.startedAt = now();
        row.sourceText = source;
        row.translatedText = translation;
        entry.segments.push_back(row);
    }
    const QUuid id = addRecording(entry);
    vm->setSelectedRecordingID(id);
    passes().refreshCaptionColumns();
    ASSERT_EQ(vm->captionBlocks().size(), 2u);
    ASSERT_TRUE(vm->captionBlocks()[1].isAwaitingTranslation);
    // The retry is offered on the strength of sentences in an event log, not of how a block looks;
    // otherwise it would be a button that does nothing.
    EXPECT_FALSE(passes().hasOutstandingTranslations());

    passes().retryFailedTranslations();
    EXPECT_TRUE(vm->processingTasks().isEmpty());
    EXPECT_TRUE(debugTitled(u"重试整句翻译"_s).empty());
}

TEST_F(SentencePassTest, SweepingTheSameRecordingTwiceSendsOnce)
{
    const QUuid id = startLive();
    (void)say(sys, u"今日は会議です。"_s);
    (void)say(sys, u"よろしくお願いします。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    leaveLive();
    fixture.clock.advance(1);

    // One reply for each of the two sentences. A second round of requests would find none left and
    // would raise the count to four.
    openAI.replyText({u"今天开会。"_s});
    openAI.replyText({u"请多关照。"_s});
    passes().sweepOutstandingTranslations(id);
    // Called again before the first jobs have ended. The recording is already marked as swept, so
    // this call neither sends nor logs.
    passes().sweepOutstandingTranslations(id);
    waitForJobs();
    EXPECT_EQ(openAI.requests().size(), 2u);
    const auto logged = debugTitled(u"会话结束后仍有未翻译的句子，已补发"_s);
    ASSERT_EQ(logged.size(), 1u);
    // A single entry covers the whole sweep, with the sentences joined by a slash.
    EXPECT_EQ(logged.front().details, u"今日は会議です。 / よろしくお願いします。"_s);
    EXPECT_EQ(logged.front().code, u"translation_sweep"_s);
    EXPECT_TRUE(vm->sweptRecordings().contains(id));

    const QUuid empty = addRecording();
    passes().sweepOutstandingTranslations(empty);
    EXPECT_TRUE(vm->sweptRecordings().contains(empty)) << "marked even when there is nothing to send";
}

TEST_F(SentencePassTest, OutstandingDuringALiveSessionCountsOnlyFailures)
{
    const QUuid id = startLive();
    vm->setSelectedRecordingID(id);
    const SentenceID sentence = say(sys, u"今日は会議です。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    ASSERT_TRUE(vm->captionBlocks()[0].isAwaitingTranslation);
    // While the session runs, an awaiting sentence is still expected to be translated by the
    // normal dispatch, so it gives no reason to offer a retry.
    EXPECT_FALSE(passes().hasOutstandingTranslations());
    // Only the flag changes and the captions stay the same, which shows that the answer depends on
    // whether a session is running.
    vm->setIsLiveInterpreting(false);
    EXPECT_TRUE(passes().hasOutstandingTranslations()) << "once no session runs, awaiting counts";
    vm->setIsLiveInterpreting(true);

    // The failure is filed directly under the spoken sentence's id, so no request or reply is
    // needed. With it the retry is offered even during the session.
    passes().fileTranslation(TranscriptPasses::TranslationOutcome::failed(u"失败"_s),
                             Request{sentence, u"今日は会議です。"_s, {}, O::refined, sys}, sys, id);
    EXPECT_TRUE(passes().hasFailedTranslations());
    EXPECT_TRUE(passes().hasOutstandingTranslations());
}

} // namespace
