/*
 * Marks captions of an assist recording as mine, theirs, blocked or automatic, then checks where
 * the marks land and which running work they stop. A test selects a recording, sets a mark through
 * the view model and reads it back from there or from the recording entry. Marks are kept by
 * sentence id, and a caption may span several ids. Where a mark should stop work, sleeping jobs
 * stand in for the running ones, and queued calls must run before their outcome is read.
 */
#include "session/assist/answer_assistant.h"

#include "session/assist/assist_fixture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Mark = AssistCaptionDisposition;

// A job that waits on the view model's clock; outcome tells how its wait ended.
struct Sleeper {
    // Empty while the job still waits. It is shared because the job writes it after start has
    // returned, while the test reads it through its own copy.
    std::shared_ptr<std::optional<bool>> outcome = std::make_shared<std::optional<bool>>();

    TaskRef start(TranslatorViewModel& vm) const
    {
        return startTask([vm = &vm, outcome = outcome](CancelToken token) -> QCoro::Task<> {
            // No test here moves the clock by 60 while such a job waits, so a filled outcome means
            // that the wait was cut short.
            const bool elapsed = co_await vm->delay(60, token);
            *outcome = elapsed;
        });
    }
};

class CaptionDispositionsTest : public AssistFixture {};

TEST_F(CaptionDispositionsTest, OnlyTheShownAssistRecordingOfTheSessionTakesMarks)
{
    struct Case {
        const char* what;
        SessionLabel mode;
        bool liveOnAnother;
    };
    // Each case breaks one condition: the first recording has the wrong mode, the second has the
    // right mode but is not the one being recorded.
    const Case cases[] = {
        {"an interpret recording", SessionLabel::interpret, false},
        {"a stored assist recording while another one is live", SessionLabel::assist, true},
    };
    for (const Case& c : cases) {
        const RecordingEntry entry = add(c.mode, {row(u"納期は？"_s, u"交期？"_s)});
        const RecordingEntry other = add(SessionLabel::assist);
        select(entry.id);
        vm->setIsLiveInterpreting(c.liveOnAnother);
        vm->setActiveRecordingID(c.liveOnAnother ? std::optional(other.id) : std::nullopt);
        const SentenceID caption{entry.segments.front().id};

        vm->setAssistDisposition(Mark::mine, {caption});

        EXPECT_TRUE(listed(entry.id).assistCaptionDispositions.empty()) << c.what;
        EXPECT_TRUE(stored(entry.id).assistCaptionDispositions.empty()) << c.what;
        EXPECT_EQ(vm->assistDisposition({caption}), Mark::automatic) << c.what;
        vm->setIsLiveInterpreting(false);
        vm->setActiveRecordingID(std::nullopt);
    }
}

TEST_F(CaptionDispositionsTest, AMarkCoversEveryIdOfACaptionAndAutomaticRemovesIt)
{
    // The recording is added without rows, so the three ids match no segment; marks are accepted
    // for them all the same.
    const RecordingEntry entry = add(SessionLabel::assist);
    const std::vector<SentenceID> caption{SentenceID::make(), SentenceID::make(), SentenceID::make()};
    EXPECT_EQ(vm->assistDisposition(caption), Mark::automatic) << "nothing selected";
    select(entry.id);

    vm->setAssistDisposition(Mark::automatic, caption);
    EXPECT_TRUE(listed(entry.id).assistCaptionDispositions.empty()) << "automatic is never stored";

    vm->setAssistDisposition(Mark::theirs, caption);
    const auto& marks = listed(entry.id).assistCaptionDispositions;
    EXPECT_EQ(marks.size(), 3u);
    for (const SentenceID& id : caption) {
        EXPECT_EQ(marks.at(id.raw), Mark::theirs);
    }
    EXPECT_EQ(vm->assistDisposition(caption), Mark::theirs);
    EXPECT_EQ(vm->assistDisposition({}), Mark::automatic);

    // The caption's mark is its last sentence's.
    vm->setAssistDisposition(Mark::blocked, {caption[2]});
    EXPECT_EQ(vm->assistDisposition(caption), Mark::blocked);
    EXPECT_EQ(vm->assistDisposition({caption[0], caption[1]}), Mark::theirs);

    // By now the ids hold theirs, theirs and blocked. One call overwrites all three, and automatic
    // then removes all three, not just the last.
    vm->setAssistDisposition(Mark::mine, caption);
    vm->setAssistDisposition(Mark::automatic, caption);
    EXPECT_TRUE(listed(entry.id).assistCaptionDispositions.empty());
    EXPECT_EQ(vm->assistDisposition(caption), Mark::automatic);
}

TEST_F(CaptionDispositionsTest, MineOrBlockedWithdrawsTheAnswerWorkOfTheCaptionAndTheirsDoesNot)
{
    struct Case {
        Mark mark;
        bool withdraws;
    };
    for (const Case c : {Case{Mark::blocked, true}, Case{Mark::mine, true}, Case{Mark::theirs, false}}) {
        const RecordingEntry entry = add(SessionLabel::assist);
        select(entry.id);
        const SentenceID earlier = SentenceID::make();
        const SentenceID answered = SentenceID::make();
        const Sleeper considered, draft, gate;
        const ResponseSuggestion filed = card(3);
        // Round 3 is filed while round 4 is awaited and being drafted for the answered sentence,
        // which leaves a question pending.
        vm->setSuggestionHistory(std::vector<ResponseSuggestion>{filed});
        vm->setSuggestionRound(4);
        vm->setNewestFiledRound(3);
        vm->setAwaitingRound(4);
        vm->setLatestQuestionSentence(answered);
        vm->setLatestSuggestionQuestion(SuggestionQuestion{u"納期は？"_s, u"交期？"_s});
        vm->setIsSuggesting(true);
        vm->setDraftingRound(4);
        vm->setSuggestionTask(considered.start(*vm));
        vm->setDraftTask(draft.start(*vm));
        vm->setLiveAssistGateTask(gate.start(*vm));
        vm->setLiveAssistGateSentence(earlier);
        ASSERT_TRUE(vm->pendingQuestion());

        // The mark covers two sentences with different work: the gate is judging the earlier one,
        // and the answer belongs to the later one.
        vm->setAssistDisposition(c.mark, {earlier, answered});
        // A cancelled job writes its outcome only when it runs again, so the queue is worked off
        // before the checks.
        runQueuedCalls();

        const bool pending = vm->pendingQuestion().has_value();
        EXPECT_EQ(pending, !c.withdraws) << int(c.mark);
        EXPECT_EQ(considered.outcome->has_value(), c.withdraws);
        EXPECT_EQ(draft.outcome->has_value(), c.withdraws);
        EXPECT_EQ(gate.outcome->has_value(), c.withdraws) << "the shared-microphone judgement of a marked sentence";
        EXPECT_EQ(vm->liveAssistGateSentence().has_value(), !c.withdraws);
        EXPECT_EQ(vm->suggestionHistory(), std::vector<ResponseSuggestion>{filed}) << "filed cards stay";
        // In the theirs case the three jobs are still waiting here, so the state is cleared before
        // the test ends.
        vm->assist().clearSuggestion();
    }
}

TEST_F(CaptionDispositionsTest, AMarkOfAnotherSentenceLeavesTheGateRunning)
{
    const RecordingEntry entry = add(SessionLabel::assist);
    select(entry.id);
    const Sleeper gate;
    const SentenceID judged = SentenceID::make();
    vm->setLiveAssistGateTask(gate.start(*vm));
    vm->setLiveAssistGateSentence(judged);

    // A fresh id, so a gate that was cancelled on just any mark would be caught here.
    vm->setAssistDisposition(Mark::blocked, {SentenceID::make()});
    runQueuedCalls();

    EXPECT_FALSE(gate.outcome->has_value());
    EXPECT_EQ(vm->liveAssistGateSentence(), judged);
    vm->assist().clearSuggestion();
}

TEST_F(CaptionDispositionsTest, MarksSurviveARestart)
{
    const RecordingEntry entry = add(SessionLabel::assist);
    select(entry.id);
    const SentenceID caption = SentenceID::make();
    vm->setAssistDisposition(Mark::mine, {caption});
    fixture.clock.advance(2); // the index is saved a moment after a change
    // The first view model is destroyed only after the mark is on disk; the file writes ids in
    // upper case without braces.
    ASSERT_TRUE(waitUntil([&] {
        return fixture.supportFile(u"recordings.json"_s).contains(caption.raw.toString(QUuid::WithoutBraces).toUpper().toUtf8());
    }));
    // The old view model and its workers are gone before the new one is made, so the mark read
    // below comes from what was saved.
    vm.reset();
    waitForRetiredWorkers();

    vm = fixture.makeViewModel();
    select(entry.id);
    EXPECT_EQ(vm->assistDisposition({caption}), Mark::mine);
}

} // namespace
