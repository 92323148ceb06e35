/*
 * Exercises the two lanes that answer a conversation, a one-sentence quick draft and a fuller
 * considered answer, against a fake HTTP server whose replies the tests script in advance. A test
 * queues replies, asks through the view model, and then looks at the lane's run, the suggestion
 * cards, the stored recording, the debug log or the request that was sent. Many cases turn on
 * timing: a reply is held at the server, the round, request or selected recording changes, and the
 * reply is released. The round number ties these checks together, since it decides whether a late
 * answer may still be filed.
 */
#include "session/assist/answer_assistant.h"

#include "clients/openai_client.h"
#include "session/assist/answer_fixture.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Adds helpers for asking about one row and for picking out cards by kind, on top of the fixture's
// scripted replies and seeded recording. A considered run is looked up by the text of the row's
// id, while a draft run is looked up as "draft-" plus its round, so the first request's draft is
// "draft-1".
class AnswerLanesTest : public AnswerFixture {
protected:
    // A button request answering the stored row; its considered run is filed under the row's id.
    void askAbout(const TranscriptSegment& row) { vm->suggestResponse({.replacingInFlight = true, .startedByButton = true,
                                                                       .answeringRecordedSegment = row}); }
    // The newest shown card that is not a quick draft (the draft may be filed before or after it).
    [[nodiscard]] std::optional<ResponseSuggestion> latestConsidered() const
    {
        const std::vector<ResponseSuggestion>& history = vm->suggestionHistory();
        // History runs from oldest to newest, so the search starts at the back. Follow-ups and
        // retries match as well as plain considered answers, because only the quick kind is
        // excluded.
        const auto found = std::find_if(history.rbegin(), history.rend(),
                                        [](const ResponseSuggestion& c) { return c.kind != AnswerKind::quick(); });
        // Returns a copy, so the caller's card does not depend on later changes to the history.
        return found == history.rend() ? std::nullopt : std::optional(*found);
    }
    static size_t count(const std::vector<ResponseSuggestion>& cards, const AnswerKind& kind)
    {
        return size_t(std::count_if(cards.begin(), cards.end(), [&](const ResponseSuggestion& c) { return c.kind == kind; }));
    }
};

// Covers two ways an answer loses its place. Replacing the request cancels the run and aborts its
// HTTP call; moving the round on leaves the call to complete, but its result is dropped. Both runs
// end as cancelled.
TEST_F(AnswerLanesTest, AReplacedConsideredAnswerIsAbortedAndAStaleOneIsNotFiled)
{
    // The final true makes the server hold this reply until release() is called, which gives the
    // test a moment when the request is known to be in flight. Replies scripted without it are
    // answered straight away.
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    askAbout(asked);
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));

    // Nothing has been released yet, so the first request is still open when this one takes over.
    askAbout(latest);
    const std::optional<LaneRun> replaced = runOf(uuidText(asked.id), LaneID::assist);
    ASSERT_TRUE(replaced);
    EXPECT_EQ(replaced->outcome, LaneRun::Outcome::cancelled());
    EXPECT_TRUE(waitUntil([&] { return openAI.http().abortedCount() == 1; }));
    // The end of the cancelled run must not clear the busy flag, which by now belongs to the
    // second request.
    EXPECT_TRUE(vm->isSuggesting()) << "the newer request's value";
    finishAnswers();
    EXPECT_EQ(runOf(uuidText(latest.id), LaneID::assist)->outcome, LaneRun::Outcome::done());

    // Not cancelled, but its round has moved on by the time the answer comes.
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    askAbout(mine);
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    // Taken while the answer is still held, so the later comparison shows whether the stale answer
    // added a card.
    const size_t cards = vm->suggestionHistory().size();
    vm->setSuggestionRound(vm->suggestionRound() + 1);
    openAI.http().release();
    const std::optional<LaneRun> stale = runOf(uuidText(mine.id), LaneID::assist);
    ASSERT_TRUE(stale);
    EXPECT_EQ(stale->outcome, LaneRun::Outcome::cancelled());
    EXPECT_EQ(vm->suggestionHistory().size(), cards) << "nothing filed once the round moved on";
    // A stale answer leaves the shared state alone: it neither clears the busy flag nor sets an
    // error, as either could belong to the newer round.
    EXPECT_TRUE(vm->isSuggesting());
    EXPECT_EQ(vm->suggestionError(), std::nullopt);
}

// Checks the draft lane's two guards. A draft is filed only if its round is still current and no
// follow-up card of that round is already shown, and the in-flight marker is cleared only by the
// draft that owns it.
TEST_F(AnswerLanesTest, ADraftFilesOnlyIntoItsOwnRoundAndOnlyItsOwnEndClearsTheDraftInFlight)
{
    // A draft that comes back after the round has moved on.
    draftReplies.push_back(textReply(u"はい。"_s, {1, 1}, true));
    vm->suggestResponse({.replacingInFlight = true, .draftOnly = true});
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    vm->setSuggestionRound(vm->suggestionRound() + 1);
    openAI.http().release();
    EXPECT_EQ(runOf(u"draft-1"_s, LaneID::assistDraft)->outcome, LaneRun::Outcome::cancelled());
    // The marker is cleared even though the draft was discarded; otherwise the view would go on
    // showing a draft being written.
    EXPECT_TRUE(waitUntil([&] { return !vm->draftingRound().has_value(); }));
    EXPECT_TRUE(vm->suggestionHistory().empty());

    // Two dispatches in a row, the first still running when the second takes over: its end
    // leaves the second in flight.
    draftReplies.push_back(textReply(u"はい。"_s, {1, 1}, true));
    draftReplies.push_back(textReply(u"承知しました。"_s, {1, 1}, true));
    // A fixed round number for the two direct dispatches below. They bypass suggestResponse() and
    // do not advance the round, so both drafts belong to round 3.
    vm->setSuggestionRound(3);
    const AnswerAssistant::DraftInputs inputs{
        .context = vm->assist().recentConversationContext(), .settings = vm->settings(), .recordingID = recording.id};
    vm->assist().dispatchDraftReply(inputs);
    // The handle is read before the second dispatch so that the test can wait for the first task
    // in particular; afterwards draftTask() stands for the newer one.
    const std::optional<TaskRef> first = vm->draftTask();
    vm->assist().dispatchDraftReply(inputs);
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    openAI.http().release();
    finish(first);
    runQueuedCalls();
    // Both drafts share round 3, so comparing round numbers alone could not tell them apart. The
    // marker surviving here shows that the first draft's end recognised that it was no longer the
    // current one.
    EXPECT_EQ(vm->draftingRound(), 3) << "the second draft is still in flight";
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    openAI.http().release();
    EXPECT_TRUE(waitUntil([&] { return !vm->draftingRound().has_value(); }));
    // The first draft is filed too, because its round was still current when it came back. Being
    // overtaken by another draft of the same round does not discard it.
    ASSERT_EQ(vm->suggestionHistory().size(), 2u);
    EXPECT_EQ(vm->suggestionHistory().back().replies.front().text, u"承知しました。"_s);

    // A follow-up of the round was shown before the draft came.
    draftReplies.push_back(textReply(u"はい。"_s, {1, 1}, true));
    vm->suggestResponse({.replacingInFlight = true, .draftOnly = true});
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    // This request moved the round from 3 to 4, hence "draft-4" below. Putting an expansion card
    // into round 4 while the draft is held makes the draft arrive too late, and it must not cover
    // the follow-up.
    ASSERT_TRUE(vm->assist().rememberSuggestion(card(vm->suggestionRound(), {u"短く。"_s}, AnswerKind::expansion(u"短一点"_s)),
                                                recording.id));
    openAI.http().release();
    EXPECT_EQ(runOf(u"draft-4"_s, LaneID::assistDraft)->outcome, LaneRun::Outcome::cancelled());
    EXPECT_EQ(vm->latestSuggestion()->kind, AnswerKind::expansion(u"短一点"_s));
}

// Runs four kinds of request and checks every card field that depends on the request or the reply.
// The cases run in order on one view model, so each starts from the round the previous one left.
TEST_F(AnswerLanesTest, ConsideredCardsCarryTheirKindRoundLanguageAndQuestion)
{
    struct Case {
        const char* what;
        AnswerRequest request;
        bool unclear;
        AnswerKind kind;
        bool sameRound;
    };
    // A follow-up carries the text to be reworked. Its card kind takes the label 短一点 from the
    // expansion itself, whereas the retry and the re-ask pass their labels explicitly.
    const ExpansionRequest shorter{SuggestionExpansion::shorter, u"来週の火曜日にお届けします。"_s};
    const Case cases[] = {
        {"an automatic answer", {.replacingInFlight = true, .answeringRecordedSegment = latest}, false,
         AnswerKind::considered(), false},
        {"a follow-up", {.replacingInFlight = true, .continuingRound = true, .expanding = shorter}, true,
         AnswerKind::expansion(u"短一点"_s), true},
        {"the band's retry", {.replacingInFlight = true, .startedByButton = true, .labelled = u"重试"_s, .resending = true},
         false, AnswerKind::expansion(u"重试"_s), false},
        {"a language re-ask",
         {.replacingInFlight = true, .continuingRound = true, .startedByButton = true, .labelled = u"改用日语"_s}, false,
         AnswerKind::expansion(u"改用日语"_s), true},
    };
    for (const Case& c : cases) {
        // Only requests with continuingRound stay in the round; the others open a new one.
        // Starting at 0, the four cards are filed under rounds 1, 1, 2 and 2.
        const int before = vm->suggestionRound();
        consideredReplies.push_back(textReply(consideredJSON(c.unclear)));
        vm->suggestResponse(c.request);
        finishAnswers();
        // Looks past quick drafts, since some of these requests may also produce one and its place
        // in the history is not fixed.
        ASSERT_TRUE(latestConsidered()) << c.what;
        const ResponseSuggestion filed = *latestConsidered();
        EXPECT_EQ(filed.kind, c.kind) << c.what;
        EXPECT_EQ(filed.round, c.sameRound ? before : before + 1) << c.what;
        EXPECT_EQ(filed.isUnclear, c.unclear) << c.what;
        EXPECT_EQ(filed.basedOnLineCount, 3) << c.what;
        EXPECT_EQ(filed.language, vm->replyLanguageInUse()) << c.what;
        EXPECT_EQ(filed.keyPoints, (QStringList{u"确认交期"_s, u"说明价格"_s})) << c.what;
        ASSERT_EQ(filed.replies.size(), 2u) << c.what;
        EXPECT_EQ(filed.replies[1].text, u"価格は据え置きです。"_s) << c.what;
        EXPECT_EQ(filed.replies[1].translation, u"价格不变。"_s) << c.what;
        // The replies of one card need distinct ids, or the view could not tell which of them is
        // meant.
        EXPECT_NE(filed.replies[0].id, filed.replies[1].id) << c.what;
        EXPECT_EQ(filed.question, u"価格はどうですか。"_s) << c.what;
        EXPECT_EQ(filed.questionTranslation, u"价格怎么样？"_s) << c.what;
        EXPECT_FALSE(filed.questionIsMine) << c.what;
        EXPECT_EQ(filed.createdAt, fixture.clock.now()) << c.what;
        EXPECT_FALSE(vm->isSuggesting()) << c.what;
        // Moves the clock only after the checks, so createdAt can be compared exactly with now(),
        // and gives the next case's card a later time.
        fixture.clock.advance(2);
    }
    // The stored copy must equal the shown history in content and order, quick drafts included.
    const std::vector<ResponseSuggestion> onDisk = stored(recording.id).suggestions;
    EXPECT_EQ(onDisk, vm->suggestionHistory());
    EXPECT_EQ(count(onDisk, AnswerKind::expansion(u"短一点"_s)), 1u);
}

// A server error must reach three places with the same text: the run's outcome, the error shown to
// the user and a debug event. This holds even if the round has moved on, unlike a late success,
// which is dropped silently.
TEST_F(AnswerLanesTest, AFailedConsideredAnswerIsShownLoggedAndFiledAsFailed)
{
    const QString refusal = u"The server had an error."_s;
    for (const bool olderRound : {false, true}) {
        consideredReplies.push_back(errorReply(500, refusal, true));
        askAbout(olderRound ? asked : latest);
        ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
        // The draft files first: its filing clears the error.
        ASSERT_TRUE(waitUntil([&] { return vm->draftTask()->isFinished(); }));
        runQueuedCalls();
        if (olderRound) {
            // Makes the failing request belong to an earlier round. The checks below are the same
            // for both passes, so the error is still shown and the busy flag still cleared.
            vm->setSuggestionRound(vm->suggestionRound() + 1);
        }
        // Counted after the draft has finished and its queued calls have run, so that only events
        // caused by the failure are searched.
        const size_t debugBefore = vm->debugEvents().size();
        openAI.http().release();
        const std::optional<LaneRun> run = runOf(uuidText(olderRound ? asked.id : latest.id), LaneID::assist);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->outcome.outcomeCase(), LaneRun::Outcome::Case::failed);
        EXPECT_TRUE(run->outcome.reason().contains(refusal)) << run->outcome.reason().toStdString();
        EXPECT_EQ(vm->suggestionError(), run->outcome.reason());
        EXPECT_FALSE(vm->isSuggesting());
        // The debug entry may be written by a queued call, so the queue is drained before the log
        // is read.
        runQueuedCalls();
        const std::vector<DebugEvent> added = newDebug(debugBefore);
        const auto failure = std::find_if(added.begin(), added.end(),
                                          [](const DebugEvent& e) { return e.code == u"suggest_failed"_s; });
        ASSERT_NE(failure, added.end()) << (olderRound ? "older round" : "current round");
        EXPECT_EQ(failure->title, u"回应建议失败"_s);
        EXPECT_EQ(failure->details, run->outcome.reason());
        EXPECT_EQ(failure->level, DebugEvent::Level::error);
        EXPECT_EQ(failure->category, DebugEvent::Category::assistant);
        finishAnswers();
    }
}

// Compares whole prompts character by character, so a change in wording, order or line breaks
// fails here. The order is: opening, optional language exclusion, style rules, then glossary rules
// or the user's requirements, and last the conversation.
TEST_F(AnswerLanesTest, TheDraftPromptIsBuiltFromItsPieces)
{
    // Stops in the middle of a list item because the exclusion 不要简体中文 may be appended to that
    // line. It appears when a Japanese reply is read in simplified Chinese, and not when reply and
    // reading language are the same.
    const QString head = u"下面是一段对话的最近内容。「对方」在跟我说话，通常说日语；我需要用日语回应。\n\n用一句日语回应对方最后提出的问题或要点。要求：\n- 只输出这一句日语，不要解释，不要引号"_s;
    const QString japaneseTail = u"\n- 短，能立刻说出口，です・ます体，礼貌但不生硬\n- 资料里没有的事实一律不要编，宁可说得笼统\n"_s;
    const QString context = u"对方：价格怎么样？"_s;
    struct Case {
        const char* what;
        ReplyLanguage::Resolved reply;
        TargetLanguage read;
        QString guidance;
        QString instruction;
        QString glossary;
        QString expected;
    };
    // Guidance and instruction share one 我的要求 heading, with guidance first and a line break
    // between; an instruction alone gets the heading without an empty line. A glossary of spaces,
    // line breaks and U+3000 counts as no glossary.
    const Case cases[] = {
        {"a Chinese reply read in Chinese", ReplyLanguage::Resolved::chinese, TargetLanguage::simplifiedChinese, {}, {},
         {},
         u"下面是一段对话的最近内容。「对方」在跟我说话，通常说中文；我需要用中文回应。\n\n用一句中文回应对方最后提出的问题或要点。要求：\n- 只输出这一句中文，不要解释，不要引号\n- 短，能立刻说出口，口语、自然，礼貌但不书面\n- 资料里没有的事实一律不要编，宁可说得笼统\n\n最近对话：\n"_s
             + context},
        {"a Japanese reply read in Chinese", ReplyLanguage::Resolved::japanese, TargetLanguage::simplifiedChinese, {}, {},
         {}, head + u"，不要简体中文"_s + japaneseTail + u"\n最近对话：\n"_s + context},
        {"a Japanese reply read in Japanese", ReplyLanguage::Resolved::japanese, TargetLanguage::japanese, {}, {}, {},
         head + japaneseTail + u"\n最近对话：\n"_s + context},
        {"only an instruction", ReplyLanguage::Resolved::japanese, TargetLanguage::japanese, {}, u"说短一点"_s, {},
         head + japaneseTail + u"我的要求：说短一点\n\n最近对话：\n"_s + context},
        {"guidance and instruction", ReplyLanguage::Resolved::japanese, TargetLanguage::japanese, u"语气要客气"_s,
         u"说短一点"_s, {}, head + japaneseTail + u"我的要求：语气要客气\n说短一点\n\n最近对话：\n"_s + context},
        {"a glossary of white space", ReplyLanguage::Resolved::japanese, TargetLanguage::japanese, {}, {},
         u" \n\u3000"_s, head + japaneseTail + u"\n最近对话：\n"_s + context},
        {"a glossary", ReplyLanguage::Resolved::japanese, TargetLanguage::japanese, {}, {}, u"佐藤 → 佐藤"_s,
         head + japaneseTail + OpenAIClient::glossaryRules(u"佐藤 → 佐藤") + u"\n最近对话：\n"_s + context},
    };
    for (const Case& c : cases) {
        AnswerAssistant::DraftInputs inputs;
        inputs.context = context;
        inputs.guidance = c.guidance;
        inputs.instruction = c.instruction;
        inputs.replyLanguage = c.reply;
        inputs.settings.targetLanguage = c.read;
        inputs.settings.glossary = c.glossary;
        EXPECT_EQ(AnswerAssistant::draftPrompt(inputs), c.expected) << c.what;
    }
    // Guards the last case above: if glossaryRules() returned nothing, its expected prompt would
    // match one without a glossary and the case would prove nothing.
    EXPECT_FALSE(OpenAIClient::glossaryRules(u"佐藤 → 佐藤").isEmpty());
}

// Checks the body sent for a draft. The model is the fast text model set for the active mode, and
// the model decides whether a temperature or a reasoning effort is sent, never both.
TEST_F(AnswerLanesTest, TheDraftRequestUsesTheFastModelOfTheActiveMode)
{
    struct Case {
        const char* what;
        QString model;
        bool temperature;
    };
    const Case cases[] = {
        {"a model that takes a temperature", u"gpt-4.1-mini"_s, true},
        {"a reasoning model", u"gpt-5-mini"_s, false},
    };
    vm->editSettings([](TranslatorSettings& s) {
        s.activeMode = AppMode::assist;
        s.glossary = u"佐藤 → 佐藤"_s;
    });
    for (const Case& c : cases) {
        vm->editSettings([&](TranslatorSettings& s) { s.models.set(c.model, ModelJob::fastText, AppMode::assist); });
        // Remembers how many requests were already sent, so the search below cannot find the
        // previous case's draft.
        const size_t before = openAI.requests().size();
        vm->suggestResponse({.replacingInFlight = true, .draftOnly = true, .answeringRecordedSegment = latest});
        finishAnswers();
        const auto sent = std::find_if(openAI.requests().begin() + qsizetype(before), openAI.requests().end(),
                                       [](const FakeHttpServer::Request& r) {
                                           // Picks out the draft by the opening words of its
                                           // prompt, as other requests may be sent in the same
                                           // stretch.
                                           return r.json().value(u"input").toString().startsWith(u"下面是一段对话"_s);
                                       });
        ASSERT_NE(sent, openAI.requests().end()) << c.what;
        const QJsonObject body = sent->json();
        EXPECT_EQ(body.value(u"model").toString(), c.model) << c.what;
        EXPECT_EQ(sent->header("Authorization"), "Bearer " + openAI.apiKey().toUtf8()) << c.what;
        if (c.temperature) {
            EXPECT_EQ(body.value(u"temperature").toDouble(), 0.3) << c.what;
            EXPECT_FALSE(body.contains(u"reasoning")) << c.what;
        } else {
            EXPECT_FALSE(body.contains(u"temperature")) << c.what;
            EXPECT_EQ(body.value(u"reasoning").toObject().value(u"effort").toString(), u"minimal"_s) << c.what;
        }
        EXPECT_FALSE(body.contains(u"max_output_tokens")) << c.what;
        const QString input = body.value(u"input").toString();
        EXPECT_TRUE(input.contains(OpenAIClient::glossaryRules(u"佐藤 → 佐藤"))) << c.what;
        // The conversation comes last in the prompt. It can be rebuilt here for comparison because
        // the transcript has not changed since the request.
        EXPECT_TRUE(input.endsWith(u"\n最近对话：\n"_s + vm->assist().recentConversationContext())) << c.what;
        EXPECT_EQ(runOf(u"draft-"_s + QString::number(vm->suggestionRound()), LaneID::assistDraft)->outcome,
                  LaneRun::Outcome::done())
            << c.what;
    }
}

// A draft that comes to nothing stays quiet: its run is marked failed, but no card, error message
// or additional log entry appears.
TEST_F(AnswerLanesTest, ADraftIsTrimmedAndAnEmptyOrFailedOneIsOnlyARun)
{
    struct Case {
        const char* what;
        Response reply;
        std::optional<QString> filed;
    };
    const Case cases[] = {
        {"blank lines around", textReply(u"\n\n  来週伺います。 \n\n"_s), u"来週伺います。"_s},
        {"only white space", textReply(u" \n\u3000\n"_s), std::nullopt},
        {"a server error", errorReply(500, u"boom"_s), std::nullopt},
    };
    for (const Case& c : cases) {
        // Removes the card of the previous case. Without this the first case's draft would still
        // be the latest suggestion when the failing cases expect none.
        vm->assist().clearSuggestion();
        draftReplies.push_back(c.reply);
        const size_t debugBefore = vm->debugEvents().size();
        vm->suggestResponse({.replacingInFlight = true, .draftOnly = true});
        finishAnswers();
        const std::optional<LaneRun> run =
            runOf(u"draft-"_s + QString::number(vm->suggestionRound()), LaneID::assistDraft);
        ASSERT_TRUE(run) << c.what;
        if (c.filed) {
            EXPECT_EQ(run->outcome, LaneRun::Outcome::done()) << c.what;
            ASSERT_TRUE(vm->latestSuggestion()) << c.what;
            EXPECT_EQ(vm->latestSuggestion()->kind, AnswerKind::quick());
            ASSERT_EQ(vm->latestSuggestion()->replies.size(), 1u);
            EXPECT_EQ(vm->latestSuggestion()->replies.front().text, *c.filed);
            EXPECT_TRUE(vm->latestSuggestion()->keyPoints.isEmpty());
            EXPECT_FALSE(vm->latestSuggestion()->isUnclear);
            continue;
        }
        // Blank text and a server error end with the same fixed reason, so the server's own
        // message "boom" does not appear in the outcome.
        EXPECT_EQ(run->outcome, LaneRun::Outcome::failed(u"草稿未返回"_s)) << c.what;
        EXPECT_EQ(vm->latestSuggestion(), std::nullopt) << c.what;
        EXPECT_EQ(vm->suggestionError(), std::nullopt) << c.what;
        EXPECT_EQ(vm->draftingRound(), std::nullopt) << c.what;
        // Only the request itself is logged.
        ASSERT_EQ(newDebug(debugBefore).size(), 1u) << c.what;
        EXPECT_EQ(newDebug(debugBefore).front().title, u"请求回应建议"_s) << c.what;
    }
}

// Uses different token counts for the two lanes, so a mix-up shows. The totals are 30 + 400 = 430
// input and 5 + 90 = 95 output, while each run keeps only its own share.
TEST_F(AnswerLanesTest, TokensAreCountedUnderTheDraftAndTheConsideredAnswer)
{
    draftReplies.push_back(textReply(u"はい。"_s, {30, 5}));
    consideredReplies.push_back(textReply(consideredJSON(false), {400, 90}));
    vm->suggestResponse({.replacingInFlight = true, .startedByButton = true, .answeringRecordedSegment = latest});
    finishAnswers();
    // Usage may be booked after the answers have finished, so the test waits until both request
    // kinds appear before reading them with at().
    ASSERT_TRUE(waitUntil([&] {
        return vm->liveUsage().requests.contains(u"suggestion"_s) && vm->liveUsage().requests.contains(u"suggestionDraft"_s);
    }));
    // The same totals must hold in the live tally and in the recording's list entry.
    for (const UsageTally* tally : {&vm->liveUsage(), &listed(recording.id).usage}) {
        EXPECT_EQ(tally->inputTokens, 430);
        EXPECT_EQ(tally->outputTokens, 95);
        EXPECT_EQ(tally->requests.at(u"suggestion"_s), 1);
        EXPECT_EQ(tally->requests.at(u"suggestionDraft"_s), 1);
    }
    const std::optional<LaneRun> draft = runOf(u"draft-1"_s, LaneID::assistDraft);
    const std::optional<LaneRun> considered = runOf(uuidText(latest.id), LaneID::assist);
    ASSERT_TRUE(draft && considered);
    EXPECT_EQ(std::pair(draft->inputTokens, draft->outputTokens), std::pair(qint64(30), qint64(5)));
    EXPECT_EQ(std::pair(considered->inputTokens, considered->outputTokens), std::pair(qint64(400), qint64(90)));
}

// The report has two stretches: end of speech to request, and request to display. The first is
// replaced by a fixed sentence for button requests and shown as a dash if no end of speech is
// known.
TEST_F(AnswerLanesTest, TheLatencyReportSaysWhereTheTimeWent)
{
    struct Case {
        const char* what;
        QString title;
        bool measures;
        std::optional<double> speechEndedBefore;
        QString details;
    };
    // The first case sets an end of speech although it is not measured, to show that the value is
    // ignored. In the third, 1.2349 s becomes 1234ms: fractions of a millisecond are cut off,
    // since rounding would give 1235.
    const Case cases[] = {
        {"a button request", u"定稿上屏"_s, false, 0.5,
         u"由按钮触发，没有「对方说完」这一段\n发出请求→定稿上屏: 2500ms"_s},
        {"automatic without an end of speech", u"草稿上屏"_s, true, std::nullopt,
         u"对方说完→发出请求: —\n发出请求→草稿上屏: 2500ms"_s},
        {"automatic with an end of speech", u"扩展上屏（短一点）"_s, true, 1.2349,
         u"对方说完→发出请求: 1234ms\n发出请求→扩展上屏（短一点）: 2500ms"_s},
    };
    const size_t debugBefore = vm->debugEvents().size();
    // Without a trigger time there is nothing to measure from, so no entry is written.
    vm->assist().reportAssistLatency(u"定稿上屏"_s, true);
    EXPECT_EQ(vm->debugEvents().size(), debugBefore) << "nothing was asked yet";
    for (const Case& c : cases) {
        const Date trigger = fixture.clock.now();
        vm->setSuggestionTriggeredAt(trigger);
        vm->setSuggestionSpeechEndedAt(c.speechEndedBefore ? std::optional(trigger - *c.speechEndedBefore) : std::nullopt);
        // The additional 0.9 ms tests truncation again: 2500.9 ms must be reported as 2500ms, not
        // 2501ms.
        fixture.clock.advance(2.5009);
        vm->assist().reportAssistLatency(c.title, c.measures);
        // The debug log keeps its newest entry at the front, the opposite of the suggestion
        // history.
        const DebugEvent& entry = vm->debugEvents().front();
        EXPECT_EQ(entry.title, c.title) << c.what;
        EXPECT_EQ(entry.details, c.details) << c.what;
        EXPECT_EQ(entry.code, u"assist_latency"_s) << c.what;
        EXPECT_EQ(entry.level, DebugEvent::Level::info) << c.what;
        EXPECT_EQ(entry.category, DebugEvent::Category::assistant) << c.what;
    }
}

// A shown Japanese draft triggers two further requests, one for the kana readings and one for a
// Chinese gloss, and the gloss is then written into the card already on display.
TEST_F(AnswerLanesTest, AJapaneseDraftReadInChineseIsAnnotatedAndGlossed)
{
    // Both follow-up requests depend on these settings: readings on showFurigana, and the gloss on
    // a reply language that differs from the reading language.
    vm->editSettings([](TranslatorSettings& s) {
        s.showFurigana = true;
        s.targetLanguage = TargetLanguage::simplifiedChinese;
        s.replyLanguage = ReplyLanguage::japanese;
    });
    draftReplies.push_back(textReply(u"来週伺います。"_s));
    vm->suggestResponse({.replacingInFlight = true, .draftOnly = true});
    finishAnswers();
    // Waits for both prompts before inspecting them, and searches rather than indexes, because
    // their order is not fixed.
    ASSERT_TRUE(waitUntil([&] { return otherPrompts.size() == 2; }));
    const bool readingsAsked = std::any_of(otherPrompts.begin(), otherPrompts.end(), [](const QString& p) {
        return p.startsWith(u"给下面这句日语里的汉字标上读音假名"_s) && p.endsWith(u"来週伺います。"_s);
    });
    EXPECT_TRUE(readingsAsked);
    EXPECT_TRUE(waitUntil([&] { return vm->latestSuggestion()->replies.front().translation == u"下周二。"_s; }))
        << "the gloss";
    EXPECT_TRUE(std::any_of(vm->debugEvents().begin(), vm->debugEvents().end(),
                            [](const DebugEvent& e) { return e.title == u"草稿上屏"_s && e.code == u"assist_latency"_s; }));
}

// Switching recordings does not cancel answers in flight. They finish as done and are stored with
// the recording they were asked for, while the view and the other recording stay untouched.
TEST_F(AnswerLanesTest, ACardForARecordingNoLongerShownGoesOnlyToThatRecording)
{
    // The same settings that produce readings and a gloss for a shown draft, so the absence of
    // such prompts at the end is due to the card not being shown.
    vm->editSettings([](TranslatorSettings& s) {
        s.showFurigana = true;
        s.targetLanguage = TargetLanguage::simplifiedChinese;
        s.replyLanguage = ReplyLanguage::japanese;
    });
    const RecordingEntry other = add(SessionLabel::assist, {row(u"はい。"_s, u"好。"_s)});
    draftReplies.push_back(textReply(u"来週伺います。"_s, {1, 1}, true));
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    askAbout(latest);
    // Both lanes must be held before the selection changes; otherwise a card could be filed while
    // its recording was still on screen.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 2; }));
    select(other.id);
    openAI.http().release();
    finishAnswers();

    EXPECT_EQ(runOf(u"draft-1"_s, LaneID::assistDraft)->outcome, LaneRun::Outcome::done());
    EXPECT_EQ(runOf(uuidText(latest.id), LaneID::assist)->outcome, LaneRun::Outcome::done());
    const std::vector<ResponseSuggestion> onDisk = stored(recording.id).suggestions;
    ASSERT_EQ(onDisk.size(), 2u);
    EXPECT_EQ(count(onDisk, AnswerKind::quick()), 1u);
    EXPECT_EQ(count(onDisk, AnswerKind::considered()), 1u);
    EXPECT_TRUE(stored(other.id).suggestions.empty());
    EXPECT_TRUE(vm->suggestionHistory().empty());
    EXPECT_EQ(vm->latestSuggestion(), std::nullopt);
    // Runs whatever is still queued first, so a follow-up request that was merely delayed would be
    // caught by the check.
    runQueuedCalls();
    EXPECT_TRUE(otherPrompts.empty()) << "no readings or gloss for a card not shown";
}

} // namespace
