/*
 * Exercises drafting an answer while the counterpart is still speaking. A delta goes through the
 * live engine's intake, which arms jobs for its channel: a question to the judge service after
 * 0.45 of silence, and a timer that drafts after 0.85. The verdict may cancel the timer, draft at
 * once or let the timer run; a microphone shared in a room has a question but no timer. A judge
 * reply has to be enqueued before the question falls due, and it arrives over HTTP, so tests move
 * the clock and then wait for its effect.
 */
#include "session/assist/live_assist_rig.h"

#include "base/text.h"
#include "support/capture_channels.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <charconv>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
using aurelin::testing::mic;
using Probabilities = AnswerJudge::Probabilities;

// Still being spoken (no ender, so the live engine waits its long idle time), and long enough.
const QString speaking = u"来週の納期について確認したいのですが"_s;
const QString speakingMore = u"、よろしいでしょうか"_s;

const QString timerTitle = u"抢跑一句草稿（定时器）"_s;
const QString judgeTitle = u"抢跑一句草稿（Zor 判断已说完）"_s;
const QString questionLead = u"（现场有人正在说，还没说完）："_s;
const QString questionMark = u"\n\u3000← 要判断的就是这一句"_s;

// A judge reply with these probabilities, bypassing the fake's checks.
FakeHttpServer::Response judgement(const Probabilities& answers, bool hold = false)
{
    // Each probability sits in an object of its own under the question's name, the shape in which
    // the judge's reply is read.
    QJsonObject named;
    for (const auto& [name, probability] : answers) {
        named.insert(name, QJsonObject{{u"noul"_s, probability}});
    }
    FakeHttpServer::Response response = FakeHttpServer::Response::json(
        200, QJsonDocument(QJsonObject{{u"answers"_s, named}}).toJson(QJsonDocument::Compact));
    // A held reply stays in the server until the test calls release, which lets time pass while
    // the judge is thinking.
    response.hold = hold;
    return response;
}

bool isEarlyDraftingCode(const QString& code)
{
    // The two prefixes take in whole families of verdicts, for example the plain and the too-late
    // form of not theirs, while the draft and the failure are matched in full. Other codes of a
    // session are left out, so a test can compare the complete sequence.
    return code.startsWith(u"zor_turn_"_s) || code.startsWith(u"zor_shared_mic"_s) || code == u"assist_speculated"_s
        || code == u"zor_unavailable"_s;
}

// Codes of the verdicts, judge failures and early drafts filed so far, oldest first.
std::vector<QString> codesOfEarlyDrafting(const LiveAssistRig& rig)
{
    std::vector<QString> found;
    for (const QString& code : rig.codes()) {
        if (isEarlyDraftingCode(code)) {
            found.push_back(code);
        }
    }
    return found;
}

// A job that waits long on the view model's clock, as a pending timer or question does.
TaskRef waiting(TranslatorViewModel& vm)
{
    // The wait is 100 on a clock that the test using these jobs does not move, so one that
    // finishes was cancelled.
    return startTask([viewModel = &vm](CancelToken token) -> QCoro::Task<> {
        QCoro::Task<bool> wait = viewModel->delay(100, token);
        const bool elapsed = co_await std::move(wait);
        (void)elapsed;
    });
}

// Neither number reaches a decision on the far side: 0.9 does not rule the counterpart out, and
// 0.3 is under the 0.5 that counts as finished. The timer then goes on as if nothing had been
// asked.
const Probabilities noConclusion{{u"their_turn"_s, 0.9}, {u"finished_speaking"_s, 0.3}};

// A live assist session in which each delta goes through the live engine's intake, whose
// timers and judge questions start on the same turn of the clock.
class EarlyDraftingTest : public ::testing::Test {
protected:
    // A source delta through the intake; the jobs it starts reach their waits before time moves.
    void delta(CaptureChannel channel, const QString& text)
    {
        rig.vm->live().ingestRealtimeDelta(text, TranscriptSegmenter::DeltaKind::source, channel, rig.recordingID);
        runQueuedCalls();
    }
    // Queued calls run after the clock has moved, so jobs that the move woke get their turn before
    // the caller looks.
    void advance(double seconds)
    {
        rig.fixture.clock.advance(seconds);
        runQueuedCalls();
    }
    // Looking for an entry is enough, because a timer that fires takes its own entry out of the
    // map.
    [[nodiscard]] bool timerPending(CaptureChannel channel) const { return rig.vm->speculateTasks().contains(channel); }
    [[nodiscard]] bool questionPending(CaptureChannel channel) const
    {
        const auto found = rig.vm->turnTasks().find(channel);
        // A question that has ended can still be in the map, so an entry alone does not show that
        // it is pending.
        return found != rig.vm->turnTasks().end() && !found->second.isFinished();
    }
    // The channel's judge job has ended (asked and answered, or with nothing to ask).
    bool questionEnded(CaptureChannel channel)
    {
        return waitUntil([&] {
            const auto found = rig.vm->turnTasks().find(channel);
            return found == rig.vm->turnTasks().end() || found->second.isFinished();
        });
    }
    [[nodiscard]] const Sentence& newest() const { return rig.vm->liveTranscript()->snapshot().sentences.back(); }
    // The judge's reply comes over HTTP, so its event may not be there yet when the clock has
    // moved.
    bool logged(const QString& code) { return waitUntil([&] { return !rig.debug(code).empty(); }); }
    [[nodiscard]] std::vector<QString> earlyCodes() const { return codesOfEarlyDrafting(rig); }

    LiveAssistRig rig;
};

TEST_F(EarlyDraftingTest, TheTimerAndTheJudgeQuestionAreArmedOnlyWhenEveryGatePasses)
{
    struct Case {
        const char* name;
        // Runs after the rig was made a remote conversation, so a case can undo that. Left empty,
        // it changes nothing.
        std::function<void(LiveAssistRig&)> setup;
        CaptureChannel channel = sys;
        double delay = 2.6;
        bool timer = false;
        bool question = false;
    };
    // The timer and the question have separate gates. Without a judge key the far side keeps its
    // timer. A shared microphone has a question but no timer, so without the key nothing is left.
    // A delay of 0.86 arms both and 0.85 neither: the shortest wait has to be exceeded, not just
    // met.
    const Case cases[] = {
        {.name = "assist mode, the far side heard", .timer = true, .question = true},
        {.name = "just over the shortest wait", .delay = 0.86, .timer = true, .question = true},
        {.name = "exactly the shortest wait", .delay = 0.85},
        {.name = "interpret mode", .setup = [](LiveAssistRig& r) { r.vm->setMode(AppMode::interpret); }},
        {.name = "record mode returning to assist",
         .setup =
             [](LiveAssistRig& r) {
                 r.vm->setMode(AppMode::record);
                 r.vm->setSceneToReturnTo(ConversationScene::assist);
             },
         .timer = true,
         .question = true},
        {.name = "record mode returning elsewhere", .setup = [](LiveAssistRig& r) { r.vm->setMode(AppMode::record); }},
        {.name = "no OpenAI key",
         .setup = [](LiveAssistRig& r) { r.vm->editSettings([](TranslatorSettings& s) { s.apiKey.clear(); }); }},
        {.name = "no live session", .setup = [](LiveAssistRig& r) { r.vm->setIsLiveInterpreting(false); }},
        {.name = "no judge key",
         .setup = [](LiveAssistRig& r) { r.vm->editSettings([](TranslatorSettings& s) { s.zorAPIKey.clear(); }); },
         .timer = true},
        {.name = "the microphone once the far side was heard", .channel = mic, .timer = true, .question = true},
        {.name = "a microphone both people may share",
         .setup = [](LiveAssistRig& r) { r.vm->setIsRemoteConversation(false); },
         .channel = mic,
         .question = true},
        {.name = "a shared microphone without a judge key",
         .setup =
             [](LiveAssistRig& r) {
                 r.vm->setIsRemoteConversation(false);
                 r.vm->editSettings([](TranslatorSettings& s) { s.zorAPIKey.clear(); });
             },
         .channel = mic},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case has a rig of its own, so a changed mode or a cleared key does not reach the
        // next one.
        LiveAssistRig r;
        r.vm->setIsRemoteConversation(true);
        if (c.setup) {
            c.setup(r);
        }
        // Both channels have a timer and a question pending: a failing gate must still take the
        // channel's away, and the other channel keeps its own.
        for (const CaptureChannel channel : {sys, mic}) {
            r.vm->editSpeculateTasks([&](PerChannel<TaskRef>& tasks) { tasks.insert_or_assign(channel, waiting(*r.vm)); });
            r.vm->editTurnTasks([&](PerChannel<TaskRef>& tasks) { tasks.insert_or_assign(channel, waiting(*r.vm)); });
        }
        // Handles to the four jobs are kept, since rescheduling may replace or remove the entries
        // through which they could be reached.
        const TaskRef oldTimer = r.vm->speculateTasks().at(c.channel);
        const TaskRef oldQuestion = r.vm->turnTasks().at(c.channel);
        const CaptureChannel other = c.channel == sys ? mic : sys;
        const TaskRef otherTimer = r.vm->speculateTasks().at(other);
        const TaskRef otherQuestion = r.vm->turnTasks().at(other);
        r.vm->assist().scheduleSpeculativeReply(c.channel, c.delay);

        // Both old jobs of the channel have to end whatever the gates decide; one left behind
        // would act on a wait that is out of date.
        EXPECT_TRUE(waitUntil([&] { return oldTimer.isFinished() && oldQuestion.isFinished(); }));
        EXPECT_EQ(r.vm->speculateTasks().contains(c.channel), c.timer);
        EXPECT_EQ(r.vm->turnTasks().contains(c.channel), c.question);
        if (c.timer) {
            // An entry alone does not prove that the timer was armed again, as the old one might
            // have stayed.
            EXPECT_FALSE(r.vm->speculateTasks().at(c.channel) == oldTimer);
        }
        // The other channel keeps what it had.
        runQueuedCalls();
        // The queue has just run, so a cancellation that reached the wrong channel would show by
        // now.
        EXPECT_FALSE(otherTimer.isFinished());
        EXPECT_FALSE(otherQuestion.isFinished());
        EXPECT_TRUE(r.vm->speculateTasks().at(other) == otherTimer);
        EXPECT_TRUE(r.vm->turnTasks().at(other) == otherQuestion);
    }
}

TEST_F(EarlyDraftingTest, EveryDeltaPushesTheDraftAndTheQuestionBackToItsOwnTime)
{
    rig.zor.http().enqueue(judgement(noConclusion));
    // Nine characters are one short of what is asked about or drafted, yet both jobs are armed:
    // the length counts when they act, not when they start. The reply enqueued above is therefore
    // still unused after the 0.5 that follows.
    delta(sys, u"来週の納期について"_s);
    const TaskRef firstTimer = rig.vm->speculateTasks().at(sys);
    const TaskRef firstQuestion = rig.vm->turnTasks().at(sys);
    advance(0.5);
    delta(sys, u"確認したいのですが"_s);
    ASSERT_EQ(newest().text, speaking);
    EXPECT_TRUE(waitUntil([&] { return firstTimer.isFinished() && firstQuestion.isFinished(); }));

    // Times now count from the second delta. 0.44 is just short of the question's 0.45, and the
    // next 0.01 sends it. The 0.39 and 0.01 further down bring the total to 0.84 and then 0.85,
    // where the timer drafts. Counted from the first delta, the draft would have come only 0.35
    // after the second.
    advance(0.44);
    EXPECT_EQ(rig.zor.http().requestCount(), 0);
    advance(0.01);
    const std::optional<QString> state = rig.zorState(0);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->endsWith(questionLead + speaking + questionMark)) << state->toStdString();
    // The verdict is waited for before the clock moves on, which fixes the order of the two codes
    // compared at the end.
    ASSERT_TRUE(logged(u"zor_turn_no_action"_s));
    EXPECT_TRUE(timerPending(sys));

    advance(0.39);
    EXPECT_FALSE(rig.vm->speculatedUtterance());
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    advance(0.01);
    ASSERT_TRUE(rig.vm->speculatedUtterance());
    EXPECT_FALSE(timerPending(sys)) << "the fired timer removes its own entry";
    ASSERT_TRUE(rig.answersAsked(1, 0));
    EXPECT_TRUE(rig.draftPrompts.front().contains(speaking));
    EXPECT_EQ(rig.zor.http().requestCount(), 1);
    EXPECT_EQ(earlyCodes(), (std::vector<QString>{u"zor_turn_no_action"_s, u"assist_speculated"_s}));
}

TEST_F(EarlyDraftingTest, TheTimersDraftIsAQuickAutomaticRoundThatTheClosingSentenceContinues)
{
    delta(sys, speaking);
    // A copy, since the sentence goes on changing and its end is later compared with that of the
    // closed one.
    const Sentence open = newest();
    rig.zor.http().enqueue(judgement(noConclusion));
    // One move passes both 0.45, when the question goes out, and 0.85, when the timer drafts. The
    // enqueued verdict decides nothing, so it does not matter whether it arrives before or after
    // the draft.
    advance(0.85);
    ASSERT_TRUE(rig.vm->speculatedUtterance());

    const int round = rig.vm->suggestionRound();
    EXPECT_EQ(round, 1);
    EXPECT_EQ(rig.vm->speculatedRound(), round);
    EXPECT_EQ(rig.vm->speculatedSentenceID(), open.id);
    EXPECT_EQ(rig.vm->awaitingRound(), round);
    EXPECT_FALSE(rig.vm->isSuggesting()) << "only the quick draft is written";
    EXPECT_EQ(rig.vm->suggestionSpeechEndedAt(), open.endedAt);
    const std::vector<DebugEvent> speculated = rig.debug(u"assist_speculated"_s);
    ASSERT_EQ(speculated.size(), 1u);
    EXPECT_EQ(speculated[0].title, timerTitle);
    EXPECT_EQ(speculated[0].details, u"在句子闭合前 0.8s 处起草："_s + speaking);
    EXPECT_EQ(speculated[0].level, DebugEvent::Level::info);
    EXPECT_EQ(speculated[0].category, DebugEvent::Category::assistant);
    ASSERT_TRUE(rig.answersAsked(1, 0));
    ASSERT_TRUE(waitUntil([&] { return rig.vm->runs(u"draft-1"_s).contains(LaneID::assistDraft); }));
    EXPECT_TRUE(rig.consideredPrompts.empty());
    const std::optional<Date> speechEnd = rig.vm->suggestionSpeechEndedAt();

    // The counterpart ends the line; the trigger answers it in the same round.
    advance(0.5);
    // The question mark arrives 0.5 after the draft, so the closed sentence ends later than the
    // open one did. The round must keep the end of speech it was started with all the same.
    delta(sys, u"？"_s);
    rig.close(sys);
    const Sentence closed = rig.sentence(open.id);
    ASSERT_TRUE(closed.isClosed);
    ASSERT_TRUE(rig.answersAsked(1, 1));
    rig.settle();
    EXPECT_EQ(rig.vm->suggestionRound(), round);
    EXPECT_EQ(rig.vm->suggestionSpeechEndedAt(), speechEnd);
    EXPECT_NE(closed.endedAt, open.endedAt);
    ASSERT_TRUE(waitUntil([&] {
        for (const ResponseSuggestion& card : rig.vm->suggestionHistory()) {
            if (card.kind == AnswerKind::considered()) {
                return true;
            }
        }
        return false;
    }));
    // Quick draft and considered answer belong to one round; a second round would show as a card
    // with another number.
    for (const ResponseSuggestion& card : rig.vm->suggestionHistory()) {
        EXPECT_EQ(card.round, round);
    }
}

TEST_F(EarlyDraftingTest, TheTokenNamesTheChannelAndTheStartOfTheOpenSentence)
{
    // A start between whole seconds, written in full in plain decimals.
    advance(0.3125);
    delta(sys, speaking);
    const Sentence open = newest();
    const std::optional<AnswerAssistant::ZorState> asked = rig.vm->assist().pauseQuestionState(sys);
    ASSERT_TRUE(asked);
    char written[64];
    // Without a precision, to_chars writes the shortest decimals that read back as the same
    // number. 0.3125 is 5/16, which binary holds exactly, so the fraction comes out as .3125 with
    // no further digits.
    const auto end = std::to_chars(std::begin(written), std::end(written), open.startedAt.unixSeconds(),
                                   std::chars_format::fixed);
    const QString seconds = QString::fromLatin1(written, end.ptr - written);
    ASSERT_TRUE(seconds.endsWith(u".3125"_s)) << seconds.toStdString();
    EXPECT_EQ(asked->token, u"system-"_s + seconds);
    // Skips the seven characters of "system-" and reads the rest back; an equal number shows that
    // no part of the start was lost.
    EXPECT_EQ(asked->token.mid(7).toDouble(), open.startedAt.unixSeconds());

    // The same utterance as it grows keeps its token; the microphone has nothing open.
    advance(0.3);
    // The token is made from the channel and the start, so added text must not change it.
    // Otherwise a verdict asked for earlier would no longer match its own line.
    delta(sys, speakingMore);
    const std::optional<AnswerAssistant::ZorState> later = rig.vm->assist().pauseQuestionState(sys);
    ASSERT_TRUE(later);
    EXPECT_EQ(later->token, asked->token);
    EXPECT_FALSE(rig.vm->assist().pauseQuestionState(mic));
}

TEST_F(EarlyDraftingTest, AShortOrHangulUtteranceIsNeitherDraftedNorAskedAbout)
{
    // The first line has nine characters, one too few. The second is long enough and is refused
    // for its script.
    for (const QString& line : {u"来週の納期はいつで"_s, u"다음 주 납기를 확인하고 싶습니다"_s}) {
        SCOPED_TRACE(line.toStdString());
        LiveAssistRig r;
        r.vm->live().ingestRealtimeDelta(line, TranscriptSegmenter::DeltaKind::source, sys, r.recordingID);
        runQueuedCalls();
        ASSERT_TRUE(r.vm->turnTasks().contains(sys));
        const TaskRef question = r.vm->turnTasks().at(sys);
        // One second passes both 0.45 and 0.85, so the question and the timer have each had their
        // turn.
        r.fixture.clock.advance(1);
        runQueuedCalls();
        ASSERT_TRUE(waitUntil([&] { return question.isFinished(); }));
        EXPECT_FALSE(r.vm->speculatedUtterance());
        EXPECT_EQ(r.vm->suggestionRound(), 0);
        EXPECT_EQ(r.zor.http().requestCount(), 0);
        // A direct call, as if on the judge's word, is refused too, so the rule holds in the
        // drafting itself and not just in the jobs that lead to it.
        EXPECT_FALSE(r.vm->assist().speculateReply(sys, true, u"judge"_s));
    }
    // Ten characters are enough.
    delta(sys, u"来週の納期はいつです"_s);
    EXPECT_TRUE(rig.vm->assist().speculateReply(sys, false, QString()));
}

TEST_F(EarlyDraftingTest, AnUtteranceDraftedEarlyIsNeitherDraftedAgainNorAskedAbout)
{
    delta(sys, speaking);
    rig.zor.http().enqueue(judgement(noConclusion));
    advance(0.85);
    ASSERT_TRUE(rig.vm->speculatedUtterance());
    ASSERT_TRUE(rig.zorState(0));
    ASSERT_TRUE(rig.answersAsked(1, 0));

    // Each pass adds text to the sentence already drafted and then lets 1 go by, beyond both due
    // times, so a second question or draft would have had two chances to appear.
    for (int i = 0; i < 2; ++i) {
        advance(0.3);
        delta(sys, speakingMore);
        const TaskRef question = rig.vm->turnTasks().at(sys);
        advance(1);
        ASSERT_TRUE(waitUntil([&] { return question.isFinished(); }));
    }
    rig.settle();
    EXPECT_EQ(rig.zor.http().requestCount(), 1);
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
    EXPECT_EQ(rig.draftPrompts.size(), 1u);
    EXPECT_EQ(rig.debug(u"assist_speculated"_s).size(), 1u);
    // The text is long enough to be asked about, but once its utterance has been drafted there is
    // no question left to put.
    EXPECT_FALSE(rig.vm->assist().pauseQuestionState(sys));
}

TEST_F(EarlyDraftingTest, TheJudgeReadsTheRecentLinesAndThenTheOpenOne)
{
    (void)rig.say(sys, u"はい。"_s);          // the far side, not worth an answer
    (void)rig.say(mic, u"我下周过去。"_s);     // the user
    delta(sys, speaking);
    const std::optional<AnswerAssistant::ZorState> asked = rig.vm->assist().pauseQuestionState(sys);
    ASSERT_TRUE(asked);
    // Lines are separated by a blank line, while a marker follows its line after a single break.
    // The last part is therefore the open line together with its marker.
    const QStringList parts = asked->state.split(u"\n\n"_s);
    ASSERT_GE(parts.size(), 3);
    EXPECT_EQ(parts.back(), questionLead + speaking + questionMark);
    EXPECT_TRUE(parts[parts.size() - 3].startsWith(u"对方"_s)) << parts[parts.size() - 3].toStdString();
    EXPECT_TRUE(parts[parts.size() - 3].contains(u"はい。"_s));
    EXPECT_TRUE(parts[parts.size() - 2].startsWith(u"我"_s)) << parts[parts.size() - 2].toStdString();
    EXPECT_TRUE(parts[parts.size() - 2].contains(u"我下周过去。"_s));
    // The open sentence's own row is left out, and only the open line carries a marker.
    EXPECT_EQ(asked->state.count(speaking), 1);
    EXPECT_EQ(asked->state.count(u"←"_s), 1);
    EXPECT_FALSE(asked->state.contains(u"助答建议"_s));
}

TEST_F(EarlyDraftingTest, OnASharedMicrophoneTheJudgeReadsTheRecentRepliesFirst)
{
    // The heading expected in the state says that this suggestion may be what is being repeated.
    // At one microphone a reply read aloud by the user is just another spoken line, so the judge
    // gets its text as well.
    rig.vm->setSuggestionHistory({rig.suggested(1, 20, {u"はい、承知いたしました。"_s})});
    delta(mic, speaking);
    ASSERT_FALSE(rig.vm->isRemoteConversation());
    // On a shared microphone silence does not tell who was speaking, so there is no timer and a
    // draft has to wait for the verdict.
    EXPECT_FALSE(timerPending(mic));
    ASSERT_TRUE(questionPending(mic));
    rig.zor.http().enqueue(judgement(noConclusion));
    advance(0.45);
    const std::optional<QString> state = rig.zorState(0);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->startsWith(u"我刚看到的助答建议（可能正在复述）：はい、承知いたしました。\n\n"_s))
        << state->toStdString();
    EXPECT_TRUE(state->endsWith(questionLead + speaking + questionMark));
}

TEST_F(EarlyDraftingTest, TheVerdictStopsTheTimerDraftsAtOnceOrLeavesTheTimer)
{
    struct Case {
        const char* name;
        Probabilities answers;
        CaptureChannel channel = sys;
        bool afterTimer = false; // the reply is held until the timer has fired
        std::vector<QString> codes;
        bool drafted = false;
        bool draftedByJudge = false;
    };
    // On the far side 0.10 for their turn stops the timer and 0.15 no longer does; a finished
    // value of 0.5 or 0.7 then drafts at once. The shared microphone asks for more: both values
    // have to reach 0.5, and 0.49 in either one gives no draft. Once the timer has drafted, a
    // verdict changes nothing and is filed under a too-late or moot code.
    const Case cases[] = {
        {.name = "not theirs while the timer waits",
         .answers = {{u"their_turn"_s, 0.10}, {u"finished_speaking"_s, 0.9}},
         .codes = {u"zor_turn_not_theirs"_s}},
        {.name = "not theirs after the timer fired",
         .answers = {{u"their_turn"_s, 0.10}, {u"finished_speaking"_s, 0.9}},
         .afterTimer = true,
         .codes = {u"assist_speculated"_s, u"zor_turn_not_theirs_too_late"_s},
         .drafted = true},
        {.name = "finished, whose turn left open",
         .answers = {{u"their_turn"_s, 0.5}, {u"finished_speaking"_s, 0.7}},
         .codes = {u"assist_speculated"_s},
         .drafted = true,
         .draftedByJudge = true},
        {.name = "finished, but already drafted",
         .answers = {{u"their_turn"_s, 0.5}, {u"finished_speaking"_s, 0.7}},
         .afterTimer = true,
         .codes = {u"assist_speculated"_s, u"zor_turn_done_moot"_s},
         .drafted = true},
        {.name = "finished just at the limit",
         .answers = {{u"their_turn"_s, 0.15}, {u"finished_speaking"_s, 0.5}},
         .codes = {u"assist_speculated"_s},
         .drafted = true,
         .draftedByJudge = true},
        {.name = "no conclusion",
         .answers = noConclusion,
         .codes = {u"zor_turn_no_action"_s, u"assist_speculated"_s},
         .drafted = true},
        {.name = "shared microphone, both at the limit",
         .answers = {{u"their_turn"_s, 0.5}, {u"finished_speaking"_s, 0.5}},
         .channel = mic,
         .codes = {u"assist_speculated"_s},
         .drafted = true,
         .draftedByJudge = true},
        {.name = "shared microphone, not quite finished",
         .answers = {{u"their_turn"_s, 0.9}, {u"finished_speaking"_s, 0.49}},
         .channel = mic,
         .codes = {u"zor_shared_mic_no_draft"_s}},
        {.name = "shared microphone, not quite theirs",
         .answers = {{u"their_turn"_s, 0.49}, {u"finished_speaking"_s, 0.9}},
         .channel = mic,
         .codes = {u"zor_shared_mic_no_draft"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig r;
        r.vm->live().ingestRealtimeDelta(speaking, TranscriptSegmenter::DeltaKind::source, c.channel, r.recordingID);
        runQueuedCalls();
        EXPECT_EQ(r.vm->speculateTasks().contains(c.channel), c.channel == sys);
        // The reply is held only where the timer has to win the race against the verdict.
        r.zor.http().enqueue(judgement(c.answers, c.afterTimer));
        r.fixture.clock.advance(0.45);
        ASSERT_TRUE(waitUntil([&] { return r.zor.http().requestCount() == 1; }));
        if (c.afterTimer) {
            ASSERT_TRUE(waitUntil([&] { return r.zor.http().heldCount() == 1; }));
            // 0.45 and 0.4 make 0.85, so the timer drafts while the verdict is still held back.
            r.fixture.clock.advance(0.4);
            ASSERT_TRUE(r.vm->speculatedUtterance());
            r.zor.http().release();
        }
        // The handle is taken before the wait, so the end of the job can be seen whatever happens
        // to its map entry.
        const TaskRef question = r.vm->turnTasks().at(c.channel);
        ASSERT_TRUE(waitUntil([&] { return question.isFinished(); }));
        // A draft on the judge's word comes before the timer would have fired.
        EXPECT_EQ(r.vm->speculatedUtterance().has_value(), c.draftedByJudge || c.afterTimer);
        if (c.draftedByJudge) {
            EXPECT_FALSE(r.vm->speculateTasks().contains(c.channel)) << "the timer is cancelled";
        }
        // A timer that survived the verdict fires within this second. That is how no conclusion
        // still ends in a draft, and how a timer wrongly left running after not theirs would be
        // caught.
        r.fixture.clock.advance(1);
        runQueuedCalls();

        EXPECT_EQ(codesOfEarlyDrafting(r), c.codes);
        EXPECT_EQ(r.vm->suggestionRound(), c.drafted ? 1 : 0);
        EXPECT_EQ(r.vm->speculatedRound(), c.drafted ? std::optional(1) : std::nullopt);
        EXPECT_FALSE(r.vm->speculateTasks().contains(c.channel));
        if (c.drafted) {
            // A draft already asked for is not withdrawn by a later verdict.
            ASSERT_TRUE(r.answersAsked(1, 0));
            r.settle();
            EXPECT_FALSE(r.vm->suggestionHistory().empty());
            const std::vector<DebugEvent> speculated = r.debug(u"assist_speculated"_s);
            ASSERT_EQ(speculated.size(), 1u);
            EXPECT_EQ(speculated[0].title, c.draftedByJudge ? judgeTitle : timerTitle);
            if (c.draftedByJudge) {
                EXPECT_TRUE(speculated[0].details.startsWith(u"判断耗时: "_s));
                EXPECT_TRUE(speculated[0].details.endsWith(u"s\n"_s + speaking)) << speculated[0].details.toStdString();
            }
        } else {
            EXPECT_TRUE(r.draftPrompts.empty());
        }
        // The details of a verdict begin with the probabilities read out and a line break. The
        // event of the draft itself is laid out differently and was checked above, so it is
        // skipped.
        for (const DebugEvent& event : r.vm->debugEvents()) {
            if (event.code && isEarlyDraftingCode(*event.code) && *event.code != u"assist_speculated"_s) {
                EXPECT_EQ(event.level, DebugEvent::Level::info);
                EXPECT_EQ(event.category, DebugEvent::Category::assistant);
                EXPECT_TRUE(event.details.startsWith(AnswerJudge::reading(c.answers, AnswerJudge::onPause()) + u'\n'));
            }
        }
    }
}

TEST_F(EarlyDraftingTest, AVerdictAboutALineThatClosedOrWasReplacedDoesNothing)
{
    const Probabilities finished{{u"their_turn"_s, 0.9}, {u"finished_speaking"_s, 0.9}};
    const Probabilities notTheirs{{u"their_turn"_s, 0.05}, {u"finished_speaking"_s, 0.9}};
    delta(sys, speaking);
    const QString firstToken = rig.vm->assist().pauseQuestionState(sys).value_or(AnswerAssistant::ZorState{}).token;
    ASSERT_FALSE(firstToken.isEmpty());
    // The line ends and closes while the judge thinks.
    delta(sys, u"か？"_s);
    rig.close(sys);
    ASSERT_TRUE(newest().isClosed);
    // Both kinds are tried because they act differently: one would draft, the other would cancel a
    // timer. For a closed line neither may so much as file a code.
    for (const Probabilities& answers : {finished, notTheirs}) {
        rig.vm->assist().applyTurnJudgement(answers, sys, firstToken, 0.1);
    }
    EXPECT_TRUE(earlyCodes().empty());
    EXPECT_FALSE(rig.vm->speculatedUtterance());

    // A newer sentence opened on the channel: the first one's token no longer names its open
    // line, nor does the same start on the other channel.
    advance(1);
    delta(sys, u"次の議題に移りたいと思うのですが"_s);
    const std::optional<AnswerAssistant::ZorState> current = rig.vm->assist().pauseQuestionState(sys);
    ASSERT_TRUE(current);
    ASSERT_NE(current->token, firstToken);
    // Dropping the first six characters removes "system" and keeps the dash and the start, so the
    // second token differs from the current one in its channel alone.
    for (const QString& token : {firstToken, u"microphone"_s + current->token.mid(6)}) {
        for (const Probabilities& answers : {finished, notTheirs}) {
            rig.vm->assist().applyTurnJudgement(answers, sys, token, 0.1);
        }
    }
    EXPECT_TRUE(earlyCodes().empty());
    // The not-theirs verdicts above would have taken this timer away if one of their tokens had
    // been accepted.
    EXPECT_TRUE(timerPending(sys));
    // The current token is acted on.
    rig.vm->assist().applyTurnJudgement(notTheirs, sys, current->token, 0.1);
    EXPECT_EQ(earlyCodes(), std::vector<QString>{u"zor_turn_not_theirs"_s});
    EXPECT_FALSE(timerPending(sys));
}

// The judge service answers every question or fails; an answer that leaves a question out is
// still read the same way.
TEST_F(EarlyDraftingTest, AnAnswerWithoutWhoseTurnItIsDraftsOnlyOffASharedMicrophone)
{
    // With the turn left out, each channel's rule decides. The shared microphone needs that value
    // to reach 0.5 and so refuses, while the far side is held back only by a low value and so
    // drafts on 0.7.
    const Probabilities finishedOnly{{u"finished_speaking"_s, 0.7}};
    delta(mic, speaking);
    const std::optional<AnswerAssistant::ZorState> shared = rig.vm->assist().pauseQuestionState(mic);
    ASSERT_TRUE(shared);
    rig.vm->assist().applyTurnJudgement(finishedOnly, mic, shared->token, 0.2);
    EXPECT_FALSE(rig.vm->speculatedUtterance());
    EXPECT_EQ(earlyCodes(), std::vector<QString>{u"zor_shared_mic_no_draft"_s});

    delta(sys, speaking);
    const std::optional<AnswerAssistant::ZorState> remote = rig.vm->assist().pauseQuestionState(sys);
    ASSERT_TRUE(remote);
    ASSERT_TRUE(timerPending(sys));
    rig.vm->assist().applyTurnJudgement(finishedOnly, sys, remote->token, 0.2);
    // The drafted utterance is remembered by its token, which stays the same while the line grows.
    EXPECT_EQ(rig.vm->speculatedUtterance(), remote->token);
    EXPECT_FALSE(timerPending(sys));
    const std::vector<DebugEvent> speculated = rig.debug(u"assist_speculated"_s);
    ASSERT_EQ(speculated.size(), 1u);
    EXPECT_EQ(speculated[0].title, judgeTitle);
    // The timer is due 0.4 after the question, and the 0.2 passed in leaves 0.20 to spare. The
    // clock has not moved since the delta, so the figure comes from the argument.
    EXPECT_EQ(speculated[0].details, u"判断耗时: 200ms · 相对定时器 +0.20s\n"_s + speaking);
}

TEST_F(EarlyDraftingTest, AJudgeFailureIsLoggedAndTheTimerStillDrafts)
{
    delta(sys, speaking);
    // A failed request must not cost the far side its draft: the timer stays armed, and 0.45 plus
    // the later 0.4 brings it to 0.85.
    rig.zor.http().enqueue(FakeHttpServer::Response::json(500, R"({"detail":"boom"})"));
    advance(0.45);
    ASSERT_TRUE(logged(u"zor_unavailable"_s));
    const std::vector<DebugEvent> failed = rig.debug(u"zor_unavailable"_s);
    EXPECT_EQ(failed[0].title, u"Zor 没有判断这一轮说完没有，按原来的定时器走"_s);
    EXPECT_EQ(failed[0].level, DebugEvent::Level::warning);
    EXPECT_TRUE(timerPending(sys));
    advance(0.4);
    EXPECT_TRUE(rig.vm->speculatedUtterance());
    EXPECT_EQ(earlyCodes(), (std::vector<QString>{u"zor_unavailable"_s, u"assist_speculated"_s}));
}

TEST_F(EarlyDraftingTest, OnASharedMicrophoneAJudgeFailureSaysNothingIsDrafted)
{
    delta(mic, speaking);
    rig.zor.http().enqueue(FakeHttpServer::Response::json(500, R"({"detail":"boom"})"));
    advance(0.45);
    ASSERT_TRUE(logged(u"zor_unavailable"_s));
    EXPECT_EQ(rig.debug(u"zor_unavailable"_s)[0].title, u"Zor 没有判断现场这一轮说完没有，暂不起草"_s);
    // There is no timer to fall back on here, which is why the title differs from the far side's.
    // One armed by mistake would have drafted within this second.
    advance(1);
    EXPECT_FALSE(rig.vm->speculatedUtterance());
}

TEST_F(EarlyDraftingTest, TheTimingLineComparesTheJudgesAnswerWithTheTimer)
{
    struct Case {
        double held;
        QString timing;
    };
    // The margin is the 0.4 between question and timer, less the time the judge took. 0.4 less
    // 0.3129 is 0.0871, shown as +0.09, while the milliseconds are cut to 312 and not rounded to
    // 313. With 0.5 the margin is -0.10: the timer is due before the reply comes, and the verdict
    // is still filed under the same code.
    const Case cases[] = {
        {0.3129, u"判断耗时: 312ms · 相对定时器 +0.09s"_s},
        {0.5, u"判断耗时: 500ms · 相对定时器 -0.10s"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.held);
        LiveAssistRig r;
        r.vm->live().ingestRealtimeDelta(speaking, TranscriptSegmenter::DeltaKind::source, sys, r.recordingID);
        runQueuedCalls();
        r.zor.http().enqueue(judgement(noConclusion, true));
        r.fixture.clock.advance(0.45);
        ASSERT_TRUE(waitUntil([&] { return r.zor.http().heldCount() == 1; }));
        // The judge's time is taken from the test clock, so moving that clock while the reply is
        // held sets the figure exactly.
        r.fixture.clock.advance(c.held);
        r.zor.http().release();
        ASSERT_TRUE(waitUntil([&] { return !r.debug(u"zor_turn_no_action"_s).empty(); }));
        const DebugEvent verdict = r.debug(u"zor_turn_no_action"_s)[0];
        EXPECT_EQ(verdict.title, u"Zor 没给出能动定时器的结论，按原来的定时器走"_s);
        EXPECT_EQ(verdict.details, AnswerJudge::reading(noConclusion, AnswerJudge::onPause()) + u'\n' + c.timing);
    }
}

} // namespace
