/*
 * Checks the pass that sends one recognised sentence to a text model for correction and files the
 * answer as a source revision. A request carries the sentence's id and text; the answer has to be
 * close enough to that text, and the sentence must still read that way when it is filed. Tests
 * drive the pass directly or through the dispatch of pending translations, then read the prompt
 * sent, the sentence's lane run, the log's revisions and the debug entries. A job that outlives
 * its session files into the stored recording instead of the live log.
 */
#include "session/passes/passes_fixture.h"

#include "session/core/lane_runner.h"
#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <QJsonObject>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Request = TranscriptPasses::Request;
using O = TranslationOrigin;
using aurelin::testing::sys;
using aurelin::testing::mic;

// The fixed opening of every repair prompt. It also serves to tell repair requests from
// translations, so it has to match the prompt character for character.
const QString head = u"下面是语音识别得到的一句话，可能有听错。请只订正识别错误，输出订正后的同一句话。\n\n"_s;
// Compared as part of the whole prompt, so a change of wording or line breaks in the pass has to
// be made here too.
const QString rules =
    u"识别结果里出现不属于这两种语言的文字系统（天城文、韩文、西里尔字母等），或夹在中文、日语里的零散英文单词，都是听错——按读音改回它本该是的中文或日语。整句都是英文的不要动。\n\n只做这几件事：\n- 把听错的假名还原成正确的汉字词（例：ぎょうむ→業務）\n- 只在上下文与读音明确支持时修正同音、近音词；证据不足就保留\n- 补回明显漏掉的助词，删掉明显重复的字\n- 修正标点\n\n绝对不要做：\n- 不要回答这句话，不要续写，不要解释\n- 不要改变说话人的意思、语气或用词习惯\n- 不要翻译成别的语言\n- 不要把口语整理成书面语\n\n如果这句话本来就没有明显错误，原样输出。只输出这一句，不要加引号或说明。"_s;

// Repairs and translations arrive at the same endpoint, so the start of the input is what
// separates them.
bool isRepair(const FakeHttpServer::Request& request)
{
    return request.json().value(u"input").toString().startsWith(head);
}

class SourceRepairTest : public PassesTest {
protected:
    // A stored recording without a log: filings change nothing in it.
    QUuid stored = addRecording();

    // Lane runs are kept under the text of the sentence's id, so only that member of the request
    // is used. Nothing is returned when the sentence has no repair run.
    [[nodiscard]] std::optional<LaneRun> run(const Request& of) const
    {
        const auto runs = vm->lanes().runs(uuidText(of.sentenceID.raw));
        const auto found = runs.find(LaneID::sourceRepair);
        return found == runs.end() ? std::nullopt : std::optional(found->second);
    }

    // The live session repairs closed sentences and refines finished ones.
    void repairLiveSentences()
    {
        // Starts from the current routing and writes the whole value back, so that settings other
        // than these two stay as they were.
        TranslationRouter::Config routing = live().routing();
        routing.repairsSource = true;
        routing.refineFinishedSentences = true;
        live().setRouting(routing);
    }

    [[nodiscard]] qsizetype revisions() const
    {
        qsizetype count = 0;
        for (const TranscriptEvent& event : live().log().events) {
            count += event.payload.as<TranscriptEvent::Payload::SourceRevised>() != nullptr ? 1 : 0;
        }
        return count;
    }
};

// The prompt is built in a fixed order: opening, language line, rules, then glossary or context if
// there is one, and the sentence last.
TEST_F(SourceRepairTest, PromptsByLanguageGlossaryAndContext)
{
    const QString tail = u"\n\n待处理的原句：\n"_s;
    struct Case {
        const char* name;
        RecognitionLanguage language;
        QString glossary;
        QStringList context;
        QString expected;
    };
    // The glossary is trimmed, and one made of blanks alone, the ideographic space included,
    // leaves out its heading too. The sentence itself goes out untrimmed, with the spaces on both
    // sides.
    const Case cases[] = {
        {"auto, a blank glossary and no context", RecognitionLanguage::auto_, u" \n\u3000"_s, {},
         head + u"这场对话里只会出现中文和日语。"_s + rules + tail + u" かいぎです "_s},
        {"japanese with context", RecognitionLanguage::japanese, {}, {u"甲"_s, u"乙"_s},
         head + u"对方说的是日语。"_s + rules + u"\n\n前文（仅供理解代词和称呼，不要翻译）：\n甲\n乙"_s + tail
             + u" かいぎです "_s},
        {"chinese with a glossary", RecognitionLanguage::chinese, u" 佐藤 → 佐藤\n"_s, {},
         head + u"对方说的是中文。"_s + rules + u"\n\n固定译法（人名/产品名等，必须照用）：\n佐藤 → 佐藤"_s + tail
             + u" かいぎです "_s},
    };
    size_t sent = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.recognitionLanguage = c.language;
            settings.glossary = c.glossary;
        });
        openAI.replyText({u"会議です"_s});
        passes().performSourceRepair(Request{SentenceID::make(), u" かいぎです "_s, c.context, O::refined, sys}, stored);
        waitForJobs();
        // Requests add up over the cases, so the running count both proves that one was sent and
        // gives its index below.
        ASSERT_EQ(openAI.requests().size(), ++sent);
        EXPECT_EQ(input(sent - 1), c.expected);
        const QJsonObject body = openAI.requests().back().json();
        EXPECT_EQ(body.value(u"model").toString(), u"gpt-5"_s);
        EXPECT_FALSE(body.contains(u"temperature")) << "a reasoning model takes none";
    }

    // The same pass with a model that is not a reasoning one: here the temperature is sent, and it
    // is low.
    vm->editSettings([](TranslatorSettings& settings) { settings.models.set(u"gpt-4.1"_s, ModelJob::strongText); });
    openAI.replyText({u"会議です"_s});
    passes().performSourceRepair(Request{SentenceID::make(), u"かいぎです"_s, {}, O::refined, sys}, stored);
    waitForJobs();
    EXPECT_EQ(openAI.requests().back().json().value(u"temperature").toDouble(), 0.1);
}

// An answer passes if it has between half and twice as many characters as the recognised sentence,
// both ends included, and is at least half alike.
TEST_F(SourceRepairTest, TheSameSentenceTestCountsCharactersAndLikeness)
{
    const QString family = u"👨‍👩‍👧"_s; // one character of eight UTF-16 units
    struct Case {
        QString answer;
        bool accepted;
    };
    // All are measured against a sentence of 4 characters, so 2 to 8 are allowed. Four family
    // emoji make 4 + 4 = 8 and pass, although they come to 36 UTF-16 units; a fifth makes 9 and
    // fails.
    const Case cases[] = {
        {u"会"_s, false},                         // 1 of 4: a quarter
        {u"会議"_s, true},                        // half, and half alike
        {u"会議です会議です"_s, true},            // twice, and exactly half alike
        {u"会議です会議です会"_s, false},         // more than twice
        {u"会議でした"_s, true},
        {u"天気がいい"_s, false},                 // in proportion but another sentence
        {u"会議です"_s + family.repeated(4), true}, // 8 characters; the emoji are no letters
        {u"会議です"_s + family.repeated(5), false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TranscriptPasses::isSameSentence(c.answer, u"会議です"_s), c.accepted) << c.answer.toStdString();
    }
    EXPECT_FALSE(TranscriptPasses::isSameSentence(u"あ"_s, QString())) << "an empty recognised sentence divides by 1";
}

// Through the lane: what the job reports, logs and files for each kind of answer.
TEST_F(SourceRepairTest, AnswersFailuresAndWhatEachLeaves)
{
    // An empty loggedTitle means that the case must add no debug entry at all.
    struct Case {
        const char* name;
        QString key;
        std::optional<QString> answer; // none: nothing is sent
        LaneRun::Outcome outcome;
        QString loggedTitle;
        QString loggedDetails;
        qsizetype revisions;
    };
    const QString key = openAI.apiKey();
    // Nothing is translated here: the accepted case's dispatch sends nothing more.
    TranslationRouter::Config routing = live().routing();
    routing.translates = false;
    live().setRouting(routing);
    // The rewritten sentence has 9 characters against 5, which is within twice the length, so it
    // is refused for being unlike the original. A key of blanks counts as missing, and nothing is
    // sent.
    const Case cases[] = {
        {"an answer equal to the text", key, u"会議です。"_s, LaneRun::Outcome::done(), {}, {}, 0},
        {"a rewritten sentence", key, u"天気がいいですね。"_s, LaneRun::Outcome::failed(u"校准结果不是同一句"_s),
         u"原文校准改写了句子，已丢弃"_s, u"原句：会議です。\n返回：天気がいいですね。"_s, 0},
        {"a blank answer", key, u" \n "_s, LaneRun::Outcome::failed(u"原文校准失败"_s), u"原文校准失败"_s,
         u"会議です。"_s, 0},
        {"a missing key", u" \n"_s, std::nullopt, LaneRun::Outcome::failed(u"原文校准失败"_s), u"原文校准失败"_s,
         u"会議です。"_s, 0},
        {"an accepted correction", key, u" 会議でした。 "_s, LaneRun::Outcome::done(), {}, {}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        vm->editSettings([&](TranslatorSettings& settings) { settings.apiKey = c.key; });
        // Each case gets a session of its own, so the revision count below starts from an empty
        // log.
        const QUuid id = startLive();
        const SentenceID sentence = say(sys, u"会議です。"_s);
        // Requests and debug entries carry on from case to case, so both are compared with their
        // counts from before the job.
        const size_t sentBefore = openAI.requests().size();
        const qsizetype debugBefore = vm->debugEvents().size();
        if (c.answer) {
            openAI.replyText({*c.answer}, std::pair{5, 3});
        }
        const Request r{sentence, u"会議です。"_s, {}, O::refined, sys};
        passes().performSourceRepair(r, id);
        waitForJobs();

        EXPECT_EQ(openAI.requests().size(), sentBefore + (c.answer ? 1 : 0));
        const auto lane = run(r);
        ASSERT_TRUE(lane);
        EXPECT_EQ(lane->outcome, c.outcome);
        // A refused or blank answer has used its 5 input tokens all the same; only the case that
        // sends nothing reports 0.
        EXPECT_EQ(lane->inputTokens, c.answer ? 5 : 0) << "usage is reported before the answer is looked at";
        EXPECT_EQ(revisions(), c.revisions);
        if (c.loggedTitle.isEmpty()) {
            EXPECT_EQ(vm->debugEvents().size(), debugBefore);
        } else {
            ASSERT_FALSE(vm->debugEvents().empty());
            // The newest entry comes first, so this one belongs to the current case even though
            // earlier failures are still in the list.
            const DebugEvent& logged = vm->debugEvents().front();
            EXPECT_EQ(logged.title, c.loggedTitle);
            EXPECT_EQ(logged.details, c.loggedDetails);
            EXPECT_EQ(logged.level, DebugEvent::Level::warning);
            EXPECT_EQ(logged.category, DebugEvent::Category::transcription);
            // The missing key and the blank answer share a title and therefore a code; a rewritten
            // sentence has its own.
            EXPECT_EQ(logged.code, c.loggedTitle == u"原文校准失败"_s ? u"source_repair_failed"_s : u"source_repair_rewrote"_s);
        }
        if (c.revisions > 0) {
            EXPECT_EQ(live().snapshot().sentences.front().bestText(), u"会議でした。"_s) << "filed trimmed";
        }
        leaveLive();
    }
}

// A repair reaches the rows and is translated again; a caption shows it until the caption has
// settled, after which the caption keeps the text it settled with.
TEST_F(SourceRepairTest, ARepairIsTranslatedAgainAndShowsInCaptionsNotYetSettled)
{
    const QUuid id = startLive();
    vm->setSelectedRecordingID(id);
    repairLiveSentences();
    const SentenceID first = say(sys, u"かいぎを始めます。"_s);
    // Moves the clock between the two sentences: the first is 11 seconds old and its caption has
    // settled, while the second has only just been spoken.
    fixture.clock.advance(11);
    (void)say(mic, u"我们开是吧。"_s);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    ASSERT_EQ(live().captionBlocks(true, now()).settledCount(), 1) << "the first caption has settled";

    // Answers by content and not by order, since repairs and translations of two sentences are
    // mixed. A request that is no repair gets the translation; a repair is told apart by the
    // sentence it ends with.
    openAI.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request& request) {
        const QString input = request.json().value(u"input").toString();
        const QString answer = !isRepair(request)             ? u"译文"_s
            : input.endsWith(u"かいぎを始めます。"_s) ? u"会議を始めます。"_s
                                                            : u"我们开始吧。"_s;
        return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({answer}, std::pair{1, 1}));
    });
    passes().dispatchPendingTranslations(id);
    waitForJobs();

    // The rows take both corrections, the settled sentence included; only its caption keeps the
    // old text.
    EXPECT_EQ(recording(id).segments[0].sourceText, u"会議を始めます。"_s);
    EXPECT_EQ(recording(id).segments[1].sourceText, u"我们开始吧。"_s);
    ASSERT_EQ(vm->captionBlocks().size(), 2);
    EXPECT_EQ(vm->captionBlocks()[0].source, u"かいぎを始めます。"_s) << "settled before the repair came";
    EXPECT_EQ(vm->captionBlocks()[1].source, u"我们开始吧。"_s);
    qsizetype repairs = 0;
    bool translatedAgain = false;
    for (const FakeHttpServer::Request& request : openAI.requests()) {
        const QString input = request.json().value(u"input").toString();
        repairs += isRepair(request) ? 1 : 0;
        // A translation whose input ends in the corrected text can only have been sent after the
        // repair was filed.
        translatedAgain = translatedAgain || (!isRepair(request) && input.endsWith(u"待处理的原句：\n会議を始めます。"_s));
    }
    EXPECT_EQ(repairs, 2) << "each closed sentence once";
    EXPECT_TRUE(translatedAgain);
    // Text and context can stay empty here, because the lookup needs nothing but the sentence's
    // id.
    const auto lane = run(Request{first, {}, {}, O::refined, sys});
    ASSERT_TRUE(lane);
    EXPECT_EQ(lane->outcome, LaneRun::Outcome::done());
}

// The answer is checked against the text it was asked about. If the sentence reads differently by
// then, the answer is dropped, yet the lane still ends as done and nothing is logged.
TEST_F(SourceRepairTest, AnAnswerForASentenceChangedMeanwhileIsDroppedSilently)
{
    const QUuid id = startLive();
    const SentenceID sentence = say(sys, u"今日のかいぎです。"_s);
    holdReply(u"今日の会議です。"_s);
    const Request r{sentence, u"今日のかいぎです。"_s, {}, O::refined, sys};
    passes().performSourceRepair(r, id);
    ASSERT_TRUE(openAI.http().waitForRequests(1));

    // A context correction files first.
    ASSERT_TRUE(live().reviseSource(sentence, sys, u"今日のかいぎです。"_s, u"今日の会議です！"_s, SourceRevisionOrigin::contextual, now()));
    const qsizetype debugBefore = vm->debugEvents().size();
    openAI.http().release();
    waitForJobs();
    // The one revision is the contextual correction; the repair that came after it has added none.
    EXPECT_EQ(revisions(), 1);
    EXPECT_EQ(live().snapshot().sentences.front().bestText(), u"今日の会議です！"_s);
    EXPECT_EQ(vm->debugEvents().size(), debugBefore);
    EXPECT_EQ(run(r)->outcome, LaneRun::Outcome::done());

    // A task cancelled by the time it files leaves the sentence alone.
    CancelToken cancelled;
    cancelled.cancel();
    // The request carries the sentence's current text, so the changed-text check would let it
    // through and only the cancelled token can stop it.
    passes().fileSourceRevision(u"会議でした。"_s, Request{sentence, u"今日の会議です！"_s, {}, O::refined, sys},
                                SourceRevisionOrigin::repaired, id, cancelled);
    EXPECT_EQ(revisions(), 1);
}

// The session ends while the answer is held, so the live log is gone when the job files and the
// correction has to go into the recording's own event log and rows.
TEST_F(SourceRepairTest, AJobEndingAfterTheSessionFilesIntoTheStoredRecording)
{
    const QUuid id = startLive();
    repairLiveSentences();
    const SentenceID sentence = say(sys, u"今日のかいぎです。"_s);
    // Gives the recording its rows while the session is still live; the correction is looked for
    // in the first of them later.
    passes().projectTranscript(id, passes().liveProjectionStatus());
    holdReply(u"今日の会議です。"_s);
    const Request r{sentence, u"今日のかいぎです。"_s, {}, O::refined, sys};
    passes().performSourceRepair(r, id);
    ASSERT_TRUE(openAI.http().waitForRequests(1));

    leaveLive();
    // No save may be waiting at this point, or the one found active further down would not prove
    // that the filing scheduled it.
    ASSERT_FALSE(vm->pendingSaveTask().isActive());
    openAI.http().release();
    waitForJobs();

    const RecordingEntry& entry = recording(id);
    ASSERT_TRUE(entry.eventLog);
    // The revision is appended to the log, so it is looked for in the last event.
    const auto* filed = entry.eventLog->events.back().payload.as<TranscriptEvent::Payload::SourceRevised>();
    ASSERT_TRUE(filed);
    EXPECT_EQ(filed->text, u"今日の会議です。"_s);
    EXPECT_EQ(filed->origin, SourceRevisionOrigin::repaired);
    EXPECT_EQ(entry.segments.front().sourceText, u"今日の会議です。"_s);
    EXPECT_EQ(entry.updatedAt, now());
    EXPECT_TRUE(vm->pendingSaveTask().isActive()) << "the index is saved 2 s later";
    EXPECT_EQ(openAI.requests().size(), 1u) << "a stored recording is not translated again";

    // The sentence no longer reads as a later answer's request did.
    const qsizetype events = entry.eventLog->events.size();
    // The token is not cancelled, so the outdated text in the request is the only thing that keeps
    // this answer out of the log.
    passes().fileSourceRevision(u"会議でした"_s, r, SourceRevisionOrigin::repaired, id, CancelToken());
    EXPECT_EQ(recording(id).eventLog->events.size(), events);
}

} // namespace
