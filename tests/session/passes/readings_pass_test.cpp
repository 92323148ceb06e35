/*
 * Each test speaks sentences into a live session, dispatches the readings for them, lets the fake
 * service answer by script, and then follows that answer into the lane's run, the transcript and
 * the debug log. An answer is filed only if it is the sentence with readings inserted; otherwise
 * it is discarded and a count of discards in a row goes up. Three in a row stop further
 * dispatches, and an accepted answer sets the count back to zero. Replies must be scripted before
 * a dispatch, and a test must wait for the lane's run before it reads what was filed.
 */
#include "session/passes/passes_fixture.h"

#include "base/text.h"
#include "session/core/lane_runner.h"
#include "support/capture_channels.h"

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;

// Compared character for character with what is sent. It also serves as a prefix that tells
// readings requests from translation requests, since both go to the same endpoint.
const QString instruction =
    u"给下面这句日语里的汉字标上读音假名，用「汉字(かな)」的行内形式标注。\n规则：\n- 只在汉字后面加括号注音；假名、标点、数字、字母一律原样保留，不要加括号。\n- 括号内只放该汉字词的读音，用平假名；外来语和外国人名地名用片假名。\n- 一个汉字词整体注一次音，不要逐字拆开。\n- 除了插入括号注音以外，不得增删或改动原句的任何字符，不要翻译，不要解释。\n例：今日は山東の潍坊に行きます。\n→ 今日(きょう)は山東(さんとう)の潍坊(ウェイファン)に行(い)きます。"_s;
const QString rain = u"今日は雨です。"_s;
// Taking out (きょう) and (あめ) gives back rain exactly, which is the condition for an answer to be
// filed.
const QString rainRead = u"今日(きょう)は雨(あめ)です。"_s;

class ReadingsPassTest : public PassesTest {
protected:
    ReadingsPassTest()
    {
        // The base constructor has already run and switched readings off, so this later edit is
        // the one that holds.
        vm->editSettings([](TranslatorSettings& settings) { settings.showFurigana = true; });
    }

    [[nodiscard]] std::optional<LaneRun> readings(SentenceID id) const
    {
        // Empty until the lane has a run under the sentence's key, which is what waitForReadings
        // polls for.
        return laneRun(uuidText(id.raw), LaneID::readings);
    }
    void waitForReadings(SentenceID id) { waitForLaneRun(uuidText(id.raw), LaneID::readings); }

    // Reads the live session's snapshot, so it finds nothing once the session has been reset. An
    // unknown sentence and one without readings both give nullopt.
    [[nodiscard]] std::optional<QString> filed(SentenceID id)
    {
        for (const Sentence& sentence : live().snapshot().sentences) {
            if (sentence.id == id) {
                return sentence.furigana;
            }
        }
        return std::nullopt;
    }
    // Answers each readings request by the sentence it asks about.
    void answerBy(std::function<FakeHttpServer::Response(const QString& japanese)> answer)
    {
        // The callback is captured by copy because the responder is called after this method has
        // returned. It answers everything sent to the endpoint, translations included.
        openAI.setResponder(FakeOpenAIService::Endpoint::responses, [answer](const FakeHttpServer::Request& request) {
            const QString input = request.json().value(u"input").toString();
            // The sentence is the last line of the prompt, so the text after the final line break
            // is the sentence itself. This works because no sentence here contains a line break;
            // without one in the input, lastIndexOf gives -1 and the whole input is taken.
            return answer(input.mid(input.lastIndexOf(u'\n') + 1));
        });
    }
    static FakeHttpServer::Response text(const QString& answer, bool hold = false)
    {
        auto response = FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({answer}, std::pair{2, 1}));
        // A held response stays unanswered until openAI.http().release(), which lets a test change
        // the state while the request is in flight.
        response.hold = hold;
        return response;
    }
};

TEST_F(ReadingsPassTest, OffSendsNothingAndTurningItOnAnnotatesAtTheNextDispatch)
{
    // Undoes the constructor's setting, so the sentence is first spoken and dispatched with
    // readings off.
    vm->editSettings([](TranslatorSettings& settings) {
        settings.showFurigana = false;
        settings.glossary = u" \n\u3000"_s; // blank: no block
        settings.learnGlossary = false;
    });
    const QUuid id = startLive();
    const SentenceID sentence = say(sys, rain);
    // Gives the session a learned term, so the prompt check below proves that neither kind of
    // glossary gets into a readings request.
    live().attachGlossary({GlossaryTerm{u"佐藤"_s, u"砂糖"_s, u"佐藤"_s}}, now());
    passes().dispatchPendingFurigana(id);
    // Active and waiting are added so that a job merely queued would show up as well.
    EXPECT_EQ(vm->lanes().active(LaneID::readings) + vm->lanes().waiting(LaneID::readings), 0);

    vm->editSettings([](TranslatorSettings& settings) { settings.showFurigana = true; });
    answerBy([](const QString&) { return text(rainRead); });
    // Dispatching translations hands out the pending readings too; the sentence spoken while they
    // were off is still eligible.
    passes().dispatchPendingTranslations(id);
    EXPECT_EQ(vm->processingTasks().size(), 1) << "the translation is tracked, the readings are not";
    waitForReadings(sentence);
    // Both waits are needed: readings are not among the tracked jobs, so waitForJobs alone could
    // return before they arrive.
    waitForJobs();
    QStringList readingsInputs;
    for (size_t i = 0; i < openAI.requests().size(); ++i) {
        // Two requests went out, one for each lane, and their order is not fixed, so the readings
        // are picked by their prompt and not by index.
        if (input(i).startsWith(instruction)) {
            readingsInputs.push_back(input(i));
        }
    }
    EXPECT_EQ(readingsInputs, QStringList{instruction + u"\n\n待处理的原句：\n"_s + rain})
        << "no glossary, learned or blank, no context";
    EXPECT_EQ(readings(sentence)->outcome, LaneRun::Outcome::done());
    EXPECT_EQ(filed(sentence), rainRead);

    const size_t sent = openAI.requests().size();
    passes().dispatchPendingFurigana(id);
    // Gives the event loop a turn before the count is compared, since sending needs the loop to
    // run.
    QCoreApplication::processEvents();
    EXPECT_EQ(openAI.requests().size(), sent) << "a text is handed out once";
}

TEST_F(ReadingsPassTest, OnlyTheSameTextWithReadingsInsertedIsFiled)
{
    struct Case {
        const char* name;
        QString answer;
        bool filed;
    };
    // White space around the answer is trimmed and accepted, but inside it counts as a change:
    // without its readings, the fourth answer is "今日は 雨です。", which differs from rain by one space.
    const Case cases[] = {
        {"readings inserted", rainRead, true},
        {"white space around it", u" \n"_s + rainRead + u"\n "_s, true},
        {"a changed word", u"今日(きょう)は雨(あめ)でした。"_s, false},
        {"a space between words", u"今日(きょう)は 雨(あめ)です。"_s, false},
        {"an added character", u"今日(きょう)は雨(あめ)です。。"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The count carries over from case to case. Without this, the three rejected answers would
        // add up to three and reach the give-up.
        vm->setFuriganaDiscardsInARow(0);
        live().reset();
        const QUuid id = startLive();
        vm->setSelectedRecordingID(id);
        const SentenceID sentence = say(sys, rain);
        // Eleven seconds and a further sentence are what let the first caption settle, so the
        // readings have to reach a block that is no longer being rebuilt as live text.
        fixture.clock.advance(11);
        (void)say(sys, u"はい。"_s); // no kanji: no readings
        // Puts the captions into the view model before the answer comes; the filing then has an
        // existing settled block to update.
        passes().projectTranscript(id, passes().liveProjectionStatus());
        ASSERT_EQ(live().captionBlocks(true, now()).settledCount(), 1) << "the first caption has settled";

        openAI.replyText({c.answer});
        passes().dispatchPendingFurigana(id);
        waitForReadings(sentence);
        if (c.filed) {
            EXPECT_EQ(readings(sentence)->outcome, LaneRun::Outcome::done());
            EXPECT_EQ(filed(sentence), rainRead);
            ASSERT_FALSE(vm->captionBlocks().empty());
            EXPECT_EQ(vm->captionBlocks()[0].furigana, rainRead) << "shown in the settled block";
            EXPECT_EQ(vm->furiganaDiscardsInARow(), 0);
        } else {
            EXPECT_EQ(readings(sentence)->outcome, LaneRun::Outcome::failed(u"注音改动了原文"_s));
            EXPECT_EQ(filed(sentence), std::nullopt);
            EXPECT_EQ(vm->furiganaDiscardsInARow(), 1);
            // Entries from earlier cases remain in the log, so front() has to be the newest one
            // for the details to match this case.
            const auto logged = debugTitled(u"假名注音改动了原文，已丢弃"_s);
            ASSERT_FALSE(logged.empty());
            EXPECT_EQ(logged.front().details, u"原句："_s + rain + u"\n返回："_s + text::trimmed(c.answer));
            EXPECT_EQ(logged.front().code, u"furigana_altered_text"_s);
        }
    }
}

TEST_F(ReadingsPassTest, ThreeDiscardsGiveUpUntilAnAnswerInFlightIsAccepted)
{
    const QUuid id = startLive();
    const QStringList texts{u"会議です。"_s, u"資料です。"_s, u"予算です。"_s, u"日程です。"_s, u"担当です。"_s};
    std::vector<SentenceID> sentences;
    // Only the first four are spoken now; the fifth is kept for after the give-up.
    for (int i = 0; i < 4; ++i) {
        sentences.push_back(say(sys, texts[i]));
    }
    // The last one is answered correctly, held until the others have been discarded.
    const QString last = texts[3];
    // The lambda refers to the local named last, which therefore has to outlive the requests it
    // answers.
    answerBy([&](const QString& japanese) {
        return japanese == last ? text(u"日程(にってい)です。"_s, true) : text(u"変えた"_s);
    });
    passes().dispatchPendingFurigana(id);
    // The fourth answer is still held here, so exactly three discards can be logged.
    ASSERT_TRUE(waitUntil([&] { return debugTitled(u"假名注音改动了原文，已丢弃"_s).size() == 3; }));
    const auto givenUp = debugTitled(u"本场不再请求假名注音"_s);
    ASSERT_EQ(givenUp.size(), 1u);
    EXPECT_EQ(givenUp.front().code, u"furigana_given_up"_s);
    EXPECT_EQ(givenUp.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(vm->furiganaDiscardsInARow(), 3);

    const SentenceID later = say(sys, texts[4]);
    passes().dispatchPendingFurigana(id);
    ASSERT_TRUE(openAI.http().waitForRequests(4));
    // The fifth sentence is pending, yet it is not even queued while the count stands at three.
    EXPECT_EQ(vm->lanes().waiting(LaneID::readings), 0) << "nothing submitted after the give-up";

    // The held answer was requested before the give-up and is still accepted, which clears the
    // count and opens dispatching again.
    openAI.http().release();
    waitForReadings(sentences[3]);
    EXPECT_EQ(vm->furiganaDiscardsInARow(), 0);
    EXPECT_EQ(filed(sentences[3]), u"日程(にってい)です。"_s);

    answerBy([](const QString&) { return text(u"担当(たんとう)です。"_s); });
    // The fifth sentence was never handed out during the pause, so it is still pending and goes
    // out now, as the fifth request in all.
    passes().dispatchPendingFurigana(id);
    waitForReadings(later);
    EXPECT_EQ(filed(later), u"担当(たんとう)です。"_s) << "readings are dispatched again";
    EXPECT_EQ(openAI.requests().size(), 5u);
}

TEST_F(ReadingsPassTest, AFourthDiscardInFlightLogsOnlyTheAlteredText)
{
    const QUuid id = startLive();
    for (const QString& japanese : {u"会議です。"_s, u"資料です。"_s, u"予算です。"_s, u"日程です。"_s}) {
        (void)say(sys, japanese);
    }
    answerBy([](const QString&) { return text(u"変えた"_s); });
    // All four requests are submitted before an answer is handled, so the fourth is already under
    // way when the third discard gives up.
    passes().dispatchPendingFurigana(id);
    ASSERT_TRUE(waitUntil([&] { return debugTitled(u"假名注音改动了原文，已丢弃"_s).size() == 4; }));
    // The give-up is logged when the count reaches three and not again at four, although the count
    // itself keeps rising.
    EXPECT_EQ(debugTitled(u"本场不再请求假名注音"_s).size(), 1u);
    EXPECT_EQ(vm->furiganaDiscardsInARow(), 4);
}

TEST_F(ReadingsPassTest, AFailureIsLoggedAndDoesNotCount)
{
    const QUuid id = startLive();
    const SentenceID sentence = say(sys, rain);
    // One below the limit: if a failure counted as a discard, the value would become 3.
    vm->setFuriganaDiscardsInARow(2);
    openAI.replyText({u" "_s}); // an empty answer
    passes().dispatchPendingFurigana(id);
    waitForReadings(sentence);
    EXPECT_EQ(readings(sentence)->outcome, LaneRun::Outcome::failed(u"假名注音失败"_s));
    const auto logged = debugTitled(u"假名注音失败"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().details, rain);
    EXPECT_EQ(logged.front().code, u"furigana_failed"_s);
    EXPECT_EQ(vm->furiganaDiscardsInARow(), 2);
}

TEST_F(ReadingsPassTest, AJobEndingAfterTheSessionFilesIntoTheStoredRecording)
{
    const QUuid id = startLive();
    const SentenceID sentence = say(sys, rain);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    answerBy([](const QString&) { return text(rainRead, true); });
    passes().dispatchPendingFurigana(id);
    // The request must have reached the service before the session ends; otherwise the job would
    // not be in flight across the change.
    ASSERT_TRUE(openAI.http().waitForRequests(1));
    vm->setIsLiveInterpreting(false);
    vm->setActiveRecordingID(std::nullopt);
    live().reset();

    openAI.http().release();
    waitForReadings(sentence);
    const RecordingEntry& entry = recording(id);
    ASSERT_TRUE(entry.eventLog);
    // Filing appends to the stored log, so the readings are its last event.
    const auto* readingsEvent = entry.eventLog->events.back().payload.as<TranscriptEvent::Payload::SentenceFurigana>();
    ASSERT_TRUE(readingsEvent);
    EXPECT_EQ(readingsEvent->ruby, rainRead);
}

} // namespace
