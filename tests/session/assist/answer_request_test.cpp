/*
 * Drives the view model's suggestResponse() with hand-built requests and checks what it decides:
 * whether to ask, which round and flags result, which question and guidance go into the prompts,
 * and where the runs are filed. A request settles the view model's fields before it returns, so
 * many checks follow the call directly, while prompts, cards and lane runs are read after
 * finishAnswers(). The tests talk to a fake OpenAI service and a manual clock that the fixture
 * supplies. Several tables run their rows on one view model without resetting it, so the order of
 * rows can matter.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "session/assist/answer_fixture.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// Expected prompt texts for an answer that continues my own line. The prompt carries the guidance
// first, then a line break, then the instruction, so a change to either wording or to their order
// must be mirrored here.
const QString ownInstruction = u"这轮围绕我刚说的话生成第一人称建议，不要替对方回答我的话。"_s;
const QString ownGuidance = u"围绕我刚才的发言，给我下一句可直接说的话；保持这场对话的语言和礼貌程度，内容必须符合我的资料。"_s;

class AnswerRequestTest : public AnswerFixture {
protected:
    // A live sentence as a caption hands it over, also listed as a row of the recording.
    Sentence captionSentence(const QString& text, bool closed, const QString& translation = {})
    {
        // Built by hand instead of being fed to the live transcript, so a request can reach this
        // sentence only by carrying it in its answering field.
        Sentence sentence;
        sentence.id = SentenceID::make();
        sentence.text = text;
        sentence.isClosed = closed;
        // Without a translation the list stays empty, so the sentence counts as untranslated
        // rather than as translated to nothing.
        if (!translation.isEmpty()) {
            sentence.translations.push_back(Translation{translation, TranslationOrigin::refined, fixture.clock.now()});
        }
        // The row takes the sentence's own raw id, which makes the caption and the recorded row
        // the same line wherever ids are compared.
        vm->recordingsLibrary().updateRecording(recording.id, false, [&](RecordingEntry& entry) {
            entry.segments.push_back(row(text, translation, CaptureChannel::system, sentence.id.raw));
        });
        return sentence;
    }
};

// Four refusals in turn: no selection, no key, busy, and nothing to refer to. The first three
// leave the round at 0. The last is noticed only after the round has been opened, so it alone
// moves the counter and the awaited round.
TEST_F(AnswerRequestTest, RequestsThatCannotBeAskedChangeOnlyWhatTheySay)
{
    // Taken before the first request and compared near the end, so it covers the four refusals
    // together: a request that is not sent leaves no debug event.
    const size_t debugBefore = vm->debugEvents().size();
    vm->deselectRecording();
    vm->suggestResponse({.replacingInFlight = true, .startedByButton = true, .labelled = u"答刚才那句"_s});
    EXPECT_EQ(vm->suggestionRound(), 0) << "no selection";
    EXPECT_EQ(vm->suggestionError(), std::nullopt);

    select(recording.id);
    // Work in flight: a wait that only a cancellation ends early.
    const auto waited = std::make_shared<std::optional<bool>>();
    // The shared result has three states: empty while the wait goes on, true once the 60 seconds
    // have elapsed, false after a cancellation. The clock is not advanced in this test, so only a
    // cancellation could fill it.
    vm->setSuggestionTask(startTask([viewModel = vm.get(), waited](CancelToken token) -> QCoro::Task<> {
        const bool elapsed = co_await viewModel->delay(60, token);
        *waited = elapsed;
    }));
    // A key made of blanks counts as missing. The check comes before any work is replaced, so even
    // a request with replacingInFlight must leave the running job alone.
    vm->editSettings([](TranslatorSettings& s) { s.apiKey = u"  "_s; });
    vm->suggestResponse({.replacingInFlight = true});
    EXPECT_EQ(vm->suggestionError(), u"缺少 OpenAI API Key。请在设置里粘贴，或用 OPENAI_API_KEY 启动应用。"_s);
    EXPECT_EQ(vm->suggestionRound(), 0) << "no key: no round";
    // Gives a cancellation the chance to reach the waiting job. Without this the empty result
    // below would prove nothing.
    runQueuedCalls();
    EXPECT_EQ(*waited, std::nullopt) << "no key: nothing cancelled";
    EXPECT_EQ(vm->awaitingRound(), std::nullopt);

    vm->editSettings([&](TranslatorSettings& s) { s.apiKey = openAI.apiKey(); });
    // The message of the missing key has to go first, otherwise the check for a silent refusal
    // below could not tell an old error from a new one.
    vm->setSuggestionError(std::nullopt);
    vm->setIsSuggesting(true);
    // The flag was set by hand to play a request in progress. Lacking replacingInFlight, this one
    // gives up without a round and without a message, though a button started it.
    vm->suggestResponse({.startedByButton = true});
    EXPECT_EQ(vm->suggestionRound(), 0) << "busy and not replacing";
    EXPECT_EQ(vm->isSuggesting(), true);
    EXPECT_EQ(vm->suggestionError(), std::nullopt);
    vm->setIsSuggesting(false);

    // A recording without rows: the user gets a message, round 1 is opened and awaited, yet
    // neither lane is left with a job.
    const RecordingEntry empty = add(SessionLabel::assist);
    select(empty.id);
    vm->suggestResponse({.replacingInFlight = true});
    EXPECT_EQ(vm->suggestionError(), u"还没有可参考的对话内容，先开始同传或转写。"_s);
    EXPECT_EQ(vm->suggestionRound(), 1);
    EXPECT_EQ(vm->awaitingRound(), 1) << "an automatic request awaits its round";
    EXPECT_EQ(vm->isSuggesting(), false);
    EXPECT_EQ(vm->suggestionTask(), std::nullopt);
    EXPECT_EQ(vm->draftTask(), std::nullopt);
    EXPECT_EQ(vm->debugEvents().size(), debugBefore);
    // A request that was merely queued would show up only now, so the queue is drained before the
    // fake service is asked what it received.
    runQueuedCalls();
    EXPECT_TRUE(openAI.requests().empty());
}

// Checks how the request's options combine, with one row for each kind of caller. A round is kept
// only with continuingRound, a button or an expansion makes the request explicit, draftOnly drops
// the considered lane, and an expansion drops the draft lane. A draft-only expansion therefore
// starts neither.
TEST_F(AnswerRequestTest, EachCallerSetsTheRoundItsFlagsAndTheLanesItNeeds)
{
    const ExpansionRequest shorter{SuggestionExpansion::shorter, u"来週の火曜日にお届けします。"_s};
    const Sentence answered = captionSentence(u"価格はどうですか。"_s, true);
    struct Case {
        const char* what;
        AnswerRequest request;
        bool newRound;
        bool explicitRequest;
        bool renewsTrigger;
        bool suggesting;
        bool draft;
        bool considered;
    };
    // The trigger time is renewed by a new round or an explicit request. Only the automatic answer
    // that continues an early draft has neither, so it keeps the time at which the draft was
    // triggered.
    const Case cases[] = {
        {"manual request from a caption",
         {.replacingInFlight = true, .startedByButton = true, .answering = answered}, true, true, true, true, true, true},
        {"reply-language switch",
         {.replacingInFlight = true, .continuingRound = true, .startedByButton = true, .labelled = u"改用日语"_s},
         false, true, true, true, true, true},
        {"follow-up", {.replacingInFlight = true, .continuingRound = true, .expanding = shorter}, false, true, true, true,
         false, true},
        {"automatic answer continuing an early draft",
         {.replacingInFlight = true, .continuingRound = true, .answering = answered}, false, false, false, true, true,
         true},
        {"automatic answer", {.replacingInFlight = true, .answering = answered}, true, false, true, true, true, true},
        {"early draft", {.replacingInFlight = true, .draftOnly = true, .answering = answered}, true, false, true, false,
         true, false},
        {"try button", {.replacingInFlight = true, .startedByButton = true, .labelled = u"用这条记录试一次"_s}, true, true,
         true, true, true, true},
        {"retry button",
         {.replacingInFlight = true, .startedByButton = true, .labelled = u"重试"_s, .resending = true}, true, true, true,
         true, true, true},
        {"follow-up asking only a draft",
         {.replacingInFlight = true, .continuingRound = true, .draftOnly = true, .expanding = shorter}, false, true, true,
         false, false, false},
    };
    for (const Case& c : cases) {
        const Date opened = fixture.clock.now();
        // Starting values that no row may leave by accident: 7 is neither the kept round 3 nor the
        // new round 4, and isSuggesting starts as the opposite of what the row expects.
        vm->setSuggestionRound(3);
        vm->setSuggestionTriggeredAt(opened);
        vm->setAwaitingRound(7);
        vm->setDraftingRound(std::nullopt);
        vm->setIsSuggesting(!c.suggesting);
        // Moves the clock on so that a renewed trigger time differs from the kept one.
        fixture.clock.advance(1.5);
        const size_t debugBefore = vm->debugEvents().size();

        vm->suggestResponse(c.request);

        const int round = c.newRound ? 4 : 3;
        EXPECT_EQ(vm->suggestionRound(), round) << c.what;
        // An explicit request clears the awaited round; an automatic one sets it to its own. The
        // early draft opens round 4 and awaits 4, while the answer continuing a draft stays in
        // round 3 and awaits 3.
        EXPECT_EQ(vm->awaitingRound(), c.explicitRequest ? std::nullopt : std::optional(round)) << c.what;
        EXPECT_EQ(vm->suggestionTriggeredAt(), c.renewsTrigger ? fixture.clock.now() : opened) << c.what;
        EXPECT_EQ(vm->isSuggesting(), c.suggesting) << c.what;
        // Jobs of the previous row are still referenced when the next request comes. The follow-up
        // after the language switch expects no draft job, so a request must also drop the
        // reference of a lane it does not use.
        EXPECT_EQ(vm->draftTask().has_value(), c.draft) << c.what;
        EXPECT_EQ(vm->draftingRound(), c.draft ? std::optional(round) : std::nullopt) << c.what;
        EXPECT_EQ(vm->suggestionTask().has_value(), c.considered) << c.what;
        // Stops the test here if nothing was logged, because the next check reads the first new
        // event.
        ASSERT_EQ(newDebug(debugBefore).size(), 1u) << c.what << ": every request is logged";
        EXPECT_EQ(newDebug(debugBefore).front().title,
                  c.request.expanding ? u"请求扩展回答（短一点）"_s : u"请求回应建议"_s)
            << c.what;
    }
    finishAnswers();
}

// Walks through the sources of a question. A retry reuses the stored one, a named sentence or row
// supplies its own, and an explicit request naming nothing takes the last card's. An automatic
// request takes the other side's last closed sentence, else my own last one, and with no closed
// sentence it leaves the stored question untouched.
TEST_F(AnswerRequestTest, TheQuestionComesFromTheFirstRuleThatApplies)
{
    const SuggestionQuestion storedQuestion{u"前の質問"_s, u"之前的问题"_s};
    const SentenceID storedSentence = SentenceID::make();
    struct Case {
        const char* what;
        std::function<void()> before;
        AnswerRequest request;
        std::optional<SuggestionQuestion> expected;
        // A function rather than a value, because some of the ids exist only after the row's
        // before step has closed its sentences.
        std::function<std::optional<SentenceID>()> expectedSentence;
    };
    Sentence theirs;
    const Sentence answered = captionSentence(u"価格は？"_s, true, u"价格呢？"_s);
    // This card has no translation at all, and the question made from it is expected to carry an
    // empty string instead.
    ResponseSuggestion lastCard = card(1);
    lastCard.question = u"見積もりはいつ？"_s;
    lastCard.questionTranslation = std::nullopt;
    // With a blank source the row's translation becomes the question, trimmed of the space and
    // line break around it, and the question's own translation stays empty.
    const TranscriptSegment blankSource = row(u"  "_s, u" 下周交货。\n"_s, CaptureChannel::system);
    // The rows build on each other: the retry repeats the question that the row before it stored,
    // and the last row relies on the card filed by the one above it.
    const Case cases[] = {
        {"automatic, before any sentence closed", [] {}, {.replacingInFlight = true}, storedQuestion,
         [&] { return std::optional(storedSentence); }},
        {"automatic, only my own sentences",
         [&] {
             // Two sentences of mine, the second untranslated: the later one is chosen, and its
             // missing translation becomes an empty string.
             closeLiveSentence(u"少々お待ちください。"_s, CaptureChannel::microphone, u"请稍等。"_s);
             closeLiveSentence(u"確認します。"_s, CaptureChannel::microphone);
         },
         {.replacingInFlight = true}, SuggestionQuestion{u"確認します。"_s, QString()},
         [&] { return std::optional(vm->liveTranscript()->snapshot().sentences.back().id); }},
        {"automatic, the other side's last closed sentence",
         [&] {
             // My short reply closes after the other side's question, yet the question still wins,
             // so the channel counts before recency.
             theirs = closeLiveSentence(u"納期はいつですか。"_s, CaptureChannel::system, u"交期是什么时候？"_s);
             closeLiveSentence(u"はい。"_s, CaptureChannel::microphone);
         },
         {.replacingInFlight = true}, SuggestionQuestion{u"納期はいつですか。"_s, u"交期是什么时候？"_s},
         [&] { return std::optional(theirs.id); }},
        {"retry with a stored question", [&] {},
         {.replacingInFlight = true, .startedByButton = true, .labelled = u"重试"_s, .resending = true},
         SuggestionQuestion{u"納期はいつですか。"_s, u"交期是什么时候？"_s}, [&] { return std::optional(theirs.id); }},
        {"a live sentence", [] {}, {.replacingInFlight = true, .startedByButton = true, .answering = answered},
         SuggestionQuestion{u"価格は？"_s, u"价格呢？"_s}, [&] { return std::optional(answered.id); }},
        {"a stored row with a blank source",
         [&] {
             vm->recordingsLibrary().updateRecording(recording.id, false,
                                                     [&](RecordingEntry& entry) { entry.segments.push_back(blankSource); });
         },
         {.replacingInFlight = true, .startedByButton = true, .answeringRecordedSegment = blankSource},
         SuggestionQuestion{u"下周交货。"_s, QString()}, [&] { return std::optional(SentenceID{blankSource.id}); }},
        {"an explicit request naming nothing takes the last card's question",
         [&] { ASSERT_TRUE(vm->assist().rememberSuggestion(lastCard, recording.id)); },
         {.replacingInFlight = true, .startedByButton = true, .labelled = u"答刚才那句"_s},
         SuggestionQuestion{u"見積もりはいつ？"_s, QString()}, [] { return std::optional<SentenceID>(); }},
        {"retry without a stored question falls back on the normal choice",
         [&] { vm->setLatestSuggestionQuestion(std::nullopt); },
         {.replacingInFlight = true, .startedByButton = true, .labelled = u"重试"_s, .resending = true},
         SuggestionQuestion{u"見積もりはいつ？"_s, QString()}, [] { return std::optional<SentenceID>(); }},
    };
    vm->setLatestSuggestionQuestion(storedQuestion);
    vm->setLatestQuestionSentence(storedSentence);
    for (const Case& c : cases) {
        c.before();
        // Answers are not awaited between rows, since a card filed by one of them could become the
        // last card and change what later rows pick.
        vm->suggestResponse(c.request);
        EXPECT_EQ(vm->latestSuggestionQuestion(), c.expected) << c.what;
        EXPECT_EQ(vm->latestQuestionSentence(), c.expectedSentence()) << c.what;
        EXPECT_EQ(vm->suggestionError(), std::nullopt) << c.what;
    }
    finishAnswers();
}

// A card marked questionIsMine passes its mark, guidance and instruction on to the next explicit
// request that names no line.
TEST_F(AnswerRequestTest, AfterAnAnswerToMyOwnLineAnExplicitRequestContinuesIt)
{
    ResponseSuggestion ownLine = card(1);
    ownLine.questionIsMine = true;
    ASSERT_TRUE(vm->assist().rememberSuggestion(ownLine, recording.id));
    // The card was filed by hand, so the counter is brought up to its round and the coming request
    // opens round 2.
    vm->setSuggestionRound(1);
    // The considered prompt is expected to hold the guidance without outer blanks, so the
    // comparison text is trimmed too.
    const QString guidance = text::trimmed(vm->settings().assist.guidance());

    const size_t debugBefore = vm->debugEvents().size();
    vm->suggestResponse({.replacingInFlight = true, .startedByButton = true, .labelled = u"答刚才那句"_s});
    finishAnswers();
    ASSERT_EQ(consideredPrompts.size(), 1u);
    EXPECT_TRUE(consideredPrompts.back().contains(u"我的要求是：「"_s + ownGuidance + u"\n"_s + ownInstruction + u"」"_s))
        << consideredPrompts.back().toStdString();
    ASSERT_EQ(draftPrompts.size(), 1u);
    // The draft gets the same two texts in the same order, but ended by a line break instead of
    // being wrapped in quotation brackets.
    EXPECT_TRUE(draftPrompts.back().contains(u"我的要求："_s + ownGuidance + u"\n"_s + ownInstruction + u"\n"_s));
    EXPECT_EQ(newDebug(debugBefore).front().details, u"lines: 3, instruction: 有"_s);
    // The new card is marked as well, so another explicit request could continue from it in the
    // same way.
    EXPECT_TRUE(vm->latestSuggestion()->questionIsMine);

    // Naming a line never inherits it: the setup's guidance is asked instead.
    const size_t debugBetween = vm->debugEvents().size();
    vm->suggestResponse({.replacingInFlight = true, .startedByButton = true, .answeringRecordedSegment = latest});
    finishAnswers();
    ASSERT_EQ(consideredPrompts.size(), 2u);
    EXPECT_FALSE(consideredPrompts.back().contains(ownInstruction));
    EXPECT_TRUE(consideredPrompts.back().contains(u"我的要求是：「"_s + guidance + u"」"_s));
    EXPECT_EQ(newDebug(debugBetween).front().details, u"lines: 3, instruction: 无"_s);
    // The card before this one was marked, so this shows that the mark is decided for each request
    // and does not stick.
    EXPECT_FALSE(vm->latestSuggestion()->questionIsMine);
}

// The scene to return to matters only in record mode. Assist mode is guided although its scene is
// general, and interpret mode is not guided although its scene is assist.
TEST_F(AnswerRequestTest, TheSetupsGuidanceIsAskedOnlyForAssistWork)
{
    const QString guidance = vm->settings().assist.guidance();
    struct Case {
        const char* what;
        AppMode mode;
        ConversationScene scene;
        bool guided;
    };
    const Case cases[] = {
        {"assist mode", AppMode::assist, ConversationScene::general, true},
        {"recording to go back to assist", AppMode::record, ConversationScene::assist, true},
        {"recording to go back to interpreting", AppMode::record, ConversationScene::general, false},
        {"interpret mode", AppMode::interpret, ConversationScene::assist, false},
    };
    for (const Case& c : cases) {
        vm->setMode(c.mode);
        vm->setSceneToReturnTo(c.scene);
        // Switching to record mode lets go of the selection.
        select(recording.id);
        const size_t asked = draftPrompts.size();
        // Asking for the draft alone adds exactly one prompt per row, which the count below relies
        // on.
        vm->suggestResponse({.replacingInFlight = true, .draftOnly = true});
        finishAnswers();
        ASSERT_EQ(draftPrompts.size(), asked + 1) << c.what;
        const QString& prompt = draftPrompts.back();
        // Matches from the label through to the heading of the recent conversation, so nothing
        // else may slip in after the guidance.
        EXPECT_EQ(prompt.contains(u"我的要求："_s + guidance + u"\n\n最近对话：\n"_s), c.guided) << c.what;
        // Looks for the label alone too: in an unguided row the longer match could also fail
        // because of different guidance, but here the label must be absent altogether.
        EXPECT_EQ(prompt.contains(u"我的要求："_s), c.guided) << c.what;
    }
}

// With automatic choice, kana mean Japanese and a closed sentence without kana means Chinese. An
// open one without kana may still be a Japanese sentence that has only reached its kanji, so the
// recognition language decides instead.
TEST_F(AnswerRequestTest, TheReplyLanguageFollowsTheQuestionUnlessItIsOpenAndWithoutKana)
{
    struct Case {
        const char* what;
        ReplyLanguage choice;
        QString text;
        bool closed;
        ReplyLanguage::Resolved expected;
    };
    // The first two rows differ in text only by the closing mark. Open, it follows the Japanese
    // recognition language; closed, it is judged as Chinese. The last row asks in Japanese but has
    // Chinese fixed as the reply language.
    const Case cases[] = {
        {"an open sentence without kana leaves it to the languages", ReplyLanguage::auto_, u"这个价格可以吗"_s, false,
         ReplyLanguage::Resolved::japanese},
        {"a closed Chinese-looking question", ReplyLanguage::auto_, u"这个价格可以吗？"_s, true,
         ReplyLanguage::Resolved::chinese},
        {"a fixed reply language wins", ReplyLanguage::chinese, u"価格はどうですか。"_s, true,
         ReplyLanguage::Resolved::chinese},
    };
    vm->editSettings([](TranslatorSettings& s) {
        s.recognitionLanguage = RecognitionLanguage::japanese;
        s.targetLanguage = TargetLanguage::simplifiedChinese;
    });
    for (const Case& c : cases) {
        vm->editSettings([&](TranslatorSettings& s) { s.replyLanguage = c.choice; });
        // The opposite value first, so that the request must set it.
        vm->setReplyLanguageInUse(c.expected == ReplyLanguage::Resolved::japanese ? ReplyLanguage::Resolved::chinese
                                                                                 : ReplyLanguage::Resolved::japanese);
        const Sentence sentence = captionSentence(c.text, c.closed);
        vm->suggestResponse({.replacingInFlight = true, .answering = sentence});
        EXPECT_EQ(vm->replyLanguageInUse(), c.expected) << c.what;
    }
    // The counterpart heard in Chinese: an open sentence with kana still decides, one without
    // is answered in Chinese.
    vm->editSettings([](TranslatorSettings& s) {
        s.replyLanguage = ReplyLanguage::auto_;
        s.recognitionLanguage = RecognitionLanguage::chinese;
    });
    vm->suggestResponse({.replacingInFlight = true, .answering = captionSentence(u"価格はどう"_s, false)});
    EXPECT_EQ(vm->replyLanguageInUse(), ReplyLanguage::Resolved::japanese);
    // Two kanji without kana in an open sentence: the recognition language, now Chinese, decides.
    // The request before it left Japanese in use, so the value really has to change.
    vm->suggestResponse({.replacingInFlight = true, .answering = captionSentence(u"価格"_s, false)});
    EXPECT_EQ(vm->replyLanguageInUse(), ReplyLanguage::Resolved::chinese);
    finishAnswers();
    ASSERT_FALSE(draftPrompts.empty());
    // The last draft prompt belongs to the last request, so it must ask for a Chinese reply and
    // not for the Japanese one chosen just before.
    EXPECT_TRUE(draftPrompts.back().contains(u"我需要用中文回应"_s));
}

// The considered run is looked up by one key, chosen in this order: the answered sentence, the
// recorded row, the last automatically suggested sentence, and finally the recording itself.
TEST_F(AnswerRequestTest, TheConsideredRunIsFiledBesideTheRowItAnswers)
{
    const Sentence live = captionSentence(u"価格はどうですか。"_s, true);
    // This id belongs to no sentence or row, so finding the run under it shows that the key comes
    // straight from the remembered field.
    const SentenceID automatic = SentenceID::make();
    struct Case {
        const char* what;
        AnswerRequest request;
        std::function<void()> before;
        QString key;
    };
    const Case cases[] = {
        {"the answered sentence", {.replacingInFlight = true, .answering = live}, [] {}, uuidText(live.id.raw)},
        {"a recorded row", {.replacingInFlight = true, .startedByButton = true, .answeringRecordedSegment = asked},
         [] {}, uuidText(asked.id)},
        {"the last automatic sentence", {.replacingInFlight = true, .startedByButton = true, .labelled = u"重试"_s},
         [&] { vm->setLastAutoSuggestedSentence(automatic); }, uuidText(automatic.raw)},
        {"the recording", {.replacingInFlight = true, .startedByButton = true, .labelled = u"重试"_s},
         [&] { vm->setLastAutoSuggestedSentence(std::nullopt); }, uuidText(recording.id)},
    };
    for (const Case& c : cases) {
        c.before();
        vm->suggestResponse(c.request);
        // Read before the answers finish because the draft is filed by round instead of by row:
        // round 1 has the key draft-1.
        const int round = vm->suggestionRound();
        finishAnswers();
        const std::optional<LaneRun> considered = runOf(c.key, LaneID::assist);
        ASSERT_TRUE(considered) << c.what;
        EXPECT_EQ(considered->outcome, LaneRun::Outcome::done()) << c.what;
        // A labelled answer may be shown before the draft, which then steps aside: any outcome.
        EXPECT_TRUE(runOf(u"draft-"_s + QString::number(round), LaneID::assistDraft)) << c.what;
    }
}

// If the lanes ran one after the other, the second request would wait for the first reply, which
// is held back, and the count of two would never be reached.
TEST_F(AnswerRequestTest, TheDraftAndTheConsideredAnswerAreAskedAtTheSameTime)
{
    draftReplies.push_back(textReply(u"はい。"_s, {1, 1}, true));
    consideredReplies.push_back(textReply(consideredJSON(false), {1, 1}, true));
    vm->suggestResponse({.replacingInFlight = true, .startedByButton = true});
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 2; }));
    EXPECT_EQ(vm->lanes().active(LaneID::assist), 1);
    EXPECT_EQ(vm->lanes().active(LaneID::assistDraft), 1);
    openAI.http().release();
    finishAnswers();
    // Both replies are filed as cards of their own, so the considered answer does not take the
    // place of the draft.
    ASSERT_EQ(vm->suggestionHistory().size(), 2u);
}

} // namespace
