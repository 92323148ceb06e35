/*
 * Checks the bookkeeping around answer rounds: which jobs are cancelled and when, when an answer
 * counts as awaited, and how cards are filed in memory and on disk. Most tests set the view
 * model's fields directly instead of sending a request, then call one operation of assist() or
 * read one derived value. Jobs are stood in for by sleepers on the manual clock, or by a request
 * that the fake server holds. Cancellation reaches a job through the event queue, so
 * runQueuedCalls() or waitUntil() comes before a check on how the job ended.
 */
#include "session/assist/answer_assistant.h"

#include "session/assist/assist_fixture.h"
#include "clients/openai_client.h"
#include "clients/openai_wire_records.h"
#include "support/wait.h"
#include "transcript/live_transcript_session.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

// A job that waits on the view model's clock and tells how its wait ended.
struct Sleeper {
    // Empty while the job waits, true when the time elapsed, false when it was cancelled. It is
    // shared, so copies of a sleeper and the job itself see the same result, even after the view
    // model is gone.
    std::shared_ptr<std::optional<bool>> outcome = std::make_shared<std::optional<bool>>();

    TaskRef start(TranslatorViewModel& vm, double seconds) const
    {
        return startTask([vm = &vm, seconds, outcome = outcome](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await vm->delay(seconds, token);
            *outcome = elapsed;
        });
    }
};

class AnswerRoundsTest : public AssistFixture {
protected:
    // A job whose answer request the fake holds until it is released or aborted.
    TaskRef heldRequest()
    {
        // The reply is complete but held, so the job stays in flight until a test aborts the
        // request or releases it.
        FakeHttpServer::Response held;
        held.body = FakeOpenAIService::responsesBody({u"晚到的回答"_s}, std::nullopt);
        held.hold = true;
        openAI.enqueue(FakeOpenAIService::Endpoint::responses, held);
        return startTask([client = &vm->client(), key = openAI.apiKey()](CancelToken token) -> QCoro::Task<> {
            OpenAIClient::Request request = client->responsesRequest(u"gpt-4.1"_s, u"问"_s, 0.2, key);
            const DebugCallback noDebug;
            QCoro::Task<ResponsesResponse> call =
                client->send<ResponsesResponse>(std::move(request), u"responses"_s, noDebug, token);
            // An exception that ends the request stays inside the job, which then finishes
            // normally, so tests only need to ask isFinished().
            try {
                const ResponsesResponse answer = co_await std::move(call);
                Q_UNUSED(answer);
            } catch (const std::exception&) {
            }
        });
    }
};

// Clearing ends five kinds of job and empties their fields, but spares the timers in
// speculateTasks. The 60-second waits are never reached, because the clock moves by a single
// second.
TEST_F(AnswerRoundsTest, ClearingCancelsTheAnswerJobsButNotTheEarlyDraftTimers)
{
    const Sleeper suggestion, draft, judge, gate, turn, early;
    vm->setSuggestionRound(4);
    vm->setSuggestionTask(suggestion.start(*vm, 60));
    vm->setDraftTask(draft.start(*vm, 60));
    vm->setJudgeTask(judge.start(*vm, 60));
    vm->setLiveAssistGateTask(gate.start(*vm, 60));
    vm->editTurnTasks([&](PerChannel<TaskRef>& tasks) { tasks.insert_or_assign(CaptureChannel::system, turn.start(*vm, 60)); });
    vm->editSpeculateTasks(
        [&](PerChannel<TaskRef>& tasks) { tasks.insert_or_assign(CaptureChannel::microphone, early.start(*vm, 1)); });

    vm->assist().clearSuggestion();
    runQueuedCalls();

    for (const auto& [what, sleeper] : {std::pair{"considered", suggestion}, std::pair{"draft", draft},
                                        std::pair{"judge", judge}, std::pair{"gate", gate}, std::pair{"turn", turn}}) {
        // Compares with false and not just with a missing true, since an empty result would mean
        // that the job is still waiting.
        EXPECT_EQ(*sleeper.outcome, false) << what;
    }
    EXPECT_EQ(vm->suggestionTask(), std::nullopt);
    EXPECT_EQ(vm->draftTask(), std::nullopt);
    EXPECT_EQ(vm->judgeTask(), std::nullopt);
    EXPECT_EQ(vm->liveAssistGateTask(), std::nullopt);
    EXPECT_TRUE(vm->turnTasks().empty());
    // Clearing leaves the round counter where it was, so the next new round does not reuse a
    // number already given out.
    EXPECT_EQ(vm->suggestionRound(), 4);
    fixture.clock.advance(1);
    runQueuedCalls();
    EXPECT_EQ(*early.outcome, true) << "an early draft timer still fires";
}

// The setter only swaps a reference. Cancelling the job it replaces is left to the caller, as
// clearSuggestion() does.
TEST_F(AnswerRoundsTest, ReplacingADraftReferenceAnnouncesItAndLeavesTheEarlierJobRunning)
{
    const Sleeper first, second;
    QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    const TaskRef firstJob = first.start(*vm, 1);
    vm->setDraftTask(firstJob);
    vm->setDraftTask(firstJob);
    vm->setDraftTask(second.start(*vm, 1));
    int announced = 0;
    // The changed signal carries the field concerned, so signals about other fields are left out
    // of the count. Each match adds 1.
    for (const auto& arguments : spy) {
        announced += arguments.at(0).value<TranslatorViewModel::Field>() == TranslatorViewModel::Field::draftTask;
    }
    // Three calls but two changes: empty to the first job, then the first job to the second.
    // Setting the first job again in between announces nothing.
    EXPECT_EQ(announced, 2) << "the same job again is silent";
    fixture.clock.advance(1);
    runQueuedCalls();
    EXPECT_EQ(*first.outcome, true);
    EXPECT_EQ(*second.outcome, true);
}

// An answer is awaited when the awaited round is the current one, no card of that round has been
// filed, and either the considered answer or this round's own draft is still running.
TEST_F(AnswerRoundsTest, AnAnswerIsAwaitedOnlyForTheCurrentAutomaticRoundWhileItsWorkRuns)
{
    struct Case {
        const char* what;
        std::optional<int> awaiting;
        int round;
        std::optional<int> filed;
        bool suggesting;
        std::optional<int> drafting;
        bool awaits;
    };
    // No filed round behaves like round 0, which is why round 0 awaits nothing and round 1 does.
    // With round 3 current and 2 filed, a draft of round 3 is enough to keep waiting, but a draft
    // of round 2 is not.
    const Case cases[] = {
        {"round 0 with nothing filed", 0, 0, std::nullopt, true, 0, false},
        {"first round asked", 1, 1, std::nullopt, true, 1, true},
        {"its quick draft filed, the considered one still runs", 1, 1, 1, true, std::nullopt, false},
        {"an older round filed", 3, 3, 2, true, 3, true},
        {"a newer round opened since", 3, 4, 2, true, 3, false},
        {"a round asked by a button", std::nullopt, 3, 2, true, 3, false},
        {"only its draft runs", 3, 3, 2, false, 3, true},
        {"only another round's draft runs", 3, 3, 2, false, 2, false},
        {"nothing runs any more", 3, 3, 2, false, std::nullopt, false},
    };
    for (const Case& c : cases) {
        // The five inputs are written anew for each row, so no row depends on the one before it.
        vm->setAwaitingRound(c.awaiting);
        vm->setSuggestionRound(c.round);
        vm->setNewestFiledRound(c.filed);
        vm->setIsSuggesting(c.suggesting);
        vm->setDraftingRound(c.drafting);
        EXPECT_EQ(vm->awaitsAnswer(), c.awaits) << c.what;
    }
}

// The pending row is stricter than awaitsAnswer(): it also needs the considered answer to be
// running and a question with a source text.
TEST_F(AnswerRoundsTest, ThePendingRowShowsTheAskedQuestionWhileTheConsideredAnswerIsWritten)
{
    struct Case {
        const char* what;
        bool suggesting;
        std::optional<SuggestionQuestion> question;
        std::optional<PendingQuestion> row;
    };
    const SuggestionQuestion asked{u"納期はいつですか"_s, u"交期是什么时候"_s};
    // In the second row the draft of round 5 still runs and an answer is still awaited, yet no row
    // is shown. In the third the translation alone is not enough.
    const Case cases[] = {
        {"considered answer in flight", true, asked, PendingQuestion{5, asked.source, asked.translation}},
        {"only the draft runs", false, asked, std::nullopt},
        {"an empty question", true, SuggestionQuestion{QString(), u"交期"_s}, std::nullopt},
        {"no question", true, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        vm->setSuggestionRound(5);
        vm->setAwaitingRound(5);
        vm->setNewestFiledRound(4);
        vm->setDraftingRound(5);
        vm->setIsSuggesting(c.suggesting);
        vm->setLatestSuggestionQuestion(c.question);
        EXPECT_EQ(vm->pendingQuestion(), c.row) << c.what;
    }
    // The considered answer still runs and the question is set, but a filed card of round 5, such
    // as its quick draft, already removes the pending row.
    vm->setNewestFiledRound(5);
    vm->setIsSuggesting(true);
    vm->setLatestSuggestionQuestion(asked);
    EXPECT_EQ(vm->pendingQuestion(), std::nullopt) << "answered";
}

TEST_F(AnswerRoundsTest, FilingKeepsTheNewest24ShownAndEveryCardStored)
{
    const RecordingEntry entry = add(SessionLabel::assist);
    select(entry.id);
    // Round 3 is marked as unclear before its card exists, so the mark has to be applied while the
    // card is being filed.
    vm->setUnclearRounds(QSet<int>{3});
    std::vector<ResponseSuggestion> filed;
    for (int i = 0; i < 25; ++i) {
        filed.push_back(card(i + 1));
        EXPECT_TRUE(vm->assist().rememberSuggestion(filed.back(), entry.id));
    }
    ASSERT_EQ(vm->suggestionHistory().size(), 24u);
    // With 25 cards the oldest one leaves the shown history, which then starts at round 2. The
    // stored recording still starts at round 1.
    EXPECT_EQ(vm->suggestionHistory().front().id, filed[1].id);
    EXPECT_EQ(vm->suggestionHistory().back().id, filed[24].id);
    EXPECT_EQ(vm->latestSuggestion()->id, filed[24].id);
    EXPECT_EQ(vm->newestFiledRound(), 25);

    const RecordingEntry onDisk = stored(entry.id);
    ASSERT_EQ(onDisk.suggestions.size(), 25u);
    EXPECT_EQ(onDisk.suggestions.front().id, filed[0].id);
    // Card i belongs to round i + 1, so only index 2, which is round 3, may carry the mark on
    // disk.
    for (size_t i = 0; i < 25; ++i) {
        EXPECT_EQ(onDisk.suggestions[i].questionJudgedUnclear, i == 2) << "round " << i + 1;
    }
    // The shown history has lost round 1, so round 3 sits at index 1 here and at index 2 in the
    // stored list.
    EXPECT_TRUE(vm->suggestionHistory()[1].questionJudgedUnclear) << "round 3 in memory";
    EXPECT_FALSE(filed[2].questionJudgedUnclear) << "the caller's card is a copy";
}

// Without a recording id the card is shown as usual and the call returns true, but neither the
// listed nor the stored recording receives it.
TEST_F(AnswerRoundsTest, ACardWithoutRecordingChangesOnlyMemory)
{
    const RecordingEntry entry = add(SessionLabel::assist);
    select(entry.id);
    const ResponseSuggestion loose = card(2);
    EXPECT_TRUE(vm->assist().rememberSuggestion(loose, std::nullopt));
    EXPECT_EQ(vm->latestSuggestion(), loose);
    EXPECT_TRUE(listed(entry.id).suggestions.empty());
    EXPECT_TRUE(stored(entry.id).suggestions.empty());
}

TEST_F(AnswerRoundsTest, ACardOfARecordingNoLongerShownIsOnlyStoredWithIt)
{
    const RecordingEntry asked = add(SessionLabel::assist);
    const RecordingEntry shown = add(SessionLabel::assist);
    select(shown.id);
    const ResponseSuggestion late = card(6);

    // False tells the caller that the card is not on show. It is stored with the recording that
    // asked for it, not with the one selected now.
    EXPECT_FALSE(vm->assist().rememberSuggestion(late, asked.id));
    EXPECT_TRUE(vm->suggestionHistory().empty());
    EXPECT_EQ(vm->latestSuggestion(), std::nullopt);
    // The round counts as filed even though its card is not shown, so nothing keeps waiting for
    // round 6.
    EXPECT_EQ(vm->newestFiledRound(), 6);
    ASSERT_EQ(stored(asked.id).suggestions.size(), 1u);
    EXPECT_TRUE(stored(shown.id).suggestions.empty());

    // Going back to the recording fills the history from its stored cards, and this is how the
    // late answer comes into view.
    select(asked.id);
    ASSERT_EQ(vm->suggestionHistory().size(), 1u);
    EXPECT_EQ(vm->suggestionHistory().front().id, late.id);
}

// questionNow() keeps the source of the given pair and replaces only its translation, provided the
// sentence is still in the live transcript and has a translation that is not empty.
TEST_F(AnswerRoundsTest, TheQuestionTakesTheStandingTranslationOfItsLiveSentence)
{
    LiveTranscriptSession& live = *vm->liveTranscript();
    const Date now = fixture.clock.now();
    live.ingest(u"納期はいつですか。"_s, TranscriptSegmenter::DeltaKind::source, CaptureChannel::system, now, now);
    live.ingest(u"少々お待ちください。"_s, TranscriptSegmenter::DeltaKind::source, CaptureChannel::microphone, now + 1,
                now + 1);
    live.finish(BoundaryReason::sessionEnd, now + 2);
    ASSERT_EQ(live.snapshot().sentences.size(), 2);
    // These copies are taken before any translation is recorded and serve only for their ids and
    // channels. The lookup has to find the translation in the live transcript itself.
    const Sentence refinedLater = live.snapshot().sentences[0];
    const Sentence untranslated = live.snapshot().sentences[1];
    live.recordTranslation(u"交期是什么时候？"_s, refinedLater.id, TranslationOrigin::refined, refinedLater.channel, now + 3);
    // Recorded a second after the refined one and still not used: the origin of a translation
    // outranks its time.
    live.recordTranslation(u"交期什么"_s, refinedLater.id, TranslationOrigin::provisional, refinedLater.channel, now + 4);

    const SuggestionQuestion storedPair{u"納期は"_s, u"交期"_s};
    struct Case {
        const char* what;
        std::optional<SuggestionQuestion> question;
        std::optional<SentenceID> sentence;
        std::optional<SuggestionQuestion> expected;
    };
    const Case cases[] = {
        {"refined beats a newer provisional", storedPair, refinedLater.id,
         SuggestionQuestion{storedPair.source, u"交期是什么时候？"_s}},
        {"no translation yet", storedPair, untranslated.id, storedPair},
        {"no longer in the live transcript", storedPair, SentenceID::make(), storedPair},
        {"no sentence", storedPair, std::nullopt, storedPair},
        {"no question", std::nullopt, refinedLater.id, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(vm->assist().questionNow(c.question, c.sentence), c.expected) << c.what;
    }

    // A refined translation that is empty must not wipe out the one the pair already has.
    live.recordTranslation(QString(), untranslated.id, TranslationOrigin::refined, untranslated.channel, now + 5);
    EXPECT_EQ(vm->assist().questionNow(storedPair, untranslated.id), storedPair) << "an empty translation";
}

// Withdrawing works when the sentence is the one being answered, or the one drafted early for the
// current round. In the two other cases jobs and fields must stay exactly as they were.
TEST_F(AnswerRoundsTest, WithdrawingASentenceStopsOnlyTheCurrentRoundsWorkForIt)
{
    enum class Target { answered, speculatedNow, speculatedEarlier, other };
    struct Case {
        const char* what;
        Target target;
        bool withdrawn;
    };
    const Case cases[] = {
        {"the answered sentence", Target::answered, true},
        {"the sentence drafted early for this round", Target::speculatedNow, true},
        {"the sentence drafted early for an older round", Target::speculatedEarlier, false},
        {"another sentence", Target::other, false},
    };
    for (const Case& c : cases) {
        const SentenceID answered = SentenceID::make();
        const SentenceID speculated = SentenceID::make();
        const Sleeper considered, draft, judge;
        const ResponseSuggestion filed = card(7);
        vm->setSuggestionHistory(std::vector<ResponseSuggestion>{filed});
        vm->setSuggestionRound(7);
        vm->setLatestQuestionSentence(answered);
        vm->setAwaitingRound(7);
        vm->setIsSuggesting(true);
        vm->setDraftingRound(7);
        vm->setDraftingToken(QUuid::createUuid());
        // The current round is 7, so a speculated round of 6 makes the same sentence one that was
        // drafted for an earlier round.
        vm->setSpeculatedRound(c.target == Target::speculatedEarlier ? 6 : 7);
        vm->setSpeculatedSentenceID(speculated);
        vm->setSuggestionTask(considered.start(*vm, 60));
        vm->setDraftTask(draft.start(*vm, 60));
        vm->setJudgeTask(judge.start(*vm, 60));

        // Both speculated targets use the same sentence id. Only the speculated round tells them
        // apart, so matching by id alone would fail the third row.
        const SentenceID target = c.target == Target::answered ? answered
            : c.target == Target::other                        ? SentenceID::make()
                                                               : speculated;
        vm->assist().cancelPendingAssist(target);
        runQueuedCalls();

        // A withdrawn job has written its result by now, while one left alone still waits and has
        // none. The clock stands still, so the wait cannot have run out.
        EXPECT_EQ(considered.outcome->has_value(), c.withdrawn) << c.what;
        EXPECT_EQ(draft.outcome->has_value(), c.withdrawn) << c.what;
        EXPECT_EQ(judge.outcome->has_value(), c.withdrawn) << c.what;
        // References, flags and tokens are reset together or not at all. One left behind could
        // make a stopped round look as if it were still running.
        EXPECT_EQ(vm->suggestionTask().has_value(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->draftTask().has_value(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->judgeTask().has_value(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->isSuggesting(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->draftingRound().has_value(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->draftingToken().has_value(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->awaitingRound().has_value(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->speculatedRound().has_value(), !c.withdrawn) << c.what;
        EXPECT_EQ(vm->speculatedSentenceID().has_value(), !c.withdrawn) << c.what;
        // The card already filed for round 7 survives in each case: withdrawing stops work but
        // takes back no answer.
        EXPECT_EQ(vm->suggestionHistory(), std::vector<ResponseSuggestion>{filed}) << c.what;
        // Ends the jobs that the row left running, so they do not carry over into the next row.
        vm->assist().clearSuggestion();
    }
}

TEST_F(AnswerRoundsTest, WithdrawingAbortsTheConsideredRequestInFlight)
{
    const SentenceID answered = SentenceID::make();
    vm->setSuggestionRound(1);
    vm->setLatestQuestionSentence(answered);
    const TaskRef job = heldRequest();
    vm->setSuggestionTask(job);
    // Waits until the request has reached the server, since the test is about aborting a transfer
    // and not about a job that has yet to send.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));

    vm->assist().cancelPendingAssist(answered);

    // Cancelling has to go all the way down: the server sees the connection dropped and the job
    // comes to an end, instead of waiting for the held reply.
    EXPECT_TRUE(waitUntil([&] { return openAI.http().abortedCount() == 1 && job.isFinished(); }));
}

// Destroying the view model cancels a considered job, a draft job and also an early draft timer,
// which clearSuggestion() leaves running.
TEST_F(AnswerRoundsTest, DestroyingTheViewModelStopsWhatItsAnswerFieldsStillReference)
{
    const Sleeper considered, early;
    vm->setSuggestionTask(considered.start(*vm, 60));
    vm->editSpeculateTasks(
        [&](PerChannel<TaskRef>& tasks) { tasks.insert_or_assign(CaptureChannel::system, early.start(*vm, 60)); });
    const TaskRef request = heldRequest();
    vm->setDraftTask(request); // watched through the field only
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));

    vm.reset();
    // Lets the cancelled jobs resume and write their results. The results outlive the view model
    // because the sleepers share ownership of them.
    runQueuedCalls();

    EXPECT_EQ(*considered.outcome, false);
    EXPECT_EQ(*early.outcome, false);
    EXPECT_TRUE(waitUntil([&] { return openAI.http().abortedCount() == 1 && request.isFinished(); }));
    // The clock belongs to the fixture and outlives the view model, so a wait left on it would
    // later resume a job whose view model no longer exists.
    EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);
}

} // namespace
