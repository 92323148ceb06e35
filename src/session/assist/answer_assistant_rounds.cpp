/*
 * Keeps the record of rounds and their cards. rememberSuggestion files a finished card and notes
 * its round; awaitsAnswer and pendingQuestion compare that note with the awaited and current round
 * to tell whether something is still to come. cancelPendingAssist ends a round by stopping its
 * tasks and clearing the same state, so the other methods stop reporting it.
 */
#include "session/assist/answer_assistant.h"

#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/live_transcript_session.h"
#include "transcript/sentence.h"

namespace aurelin {

namespace {

// The shown history keeps this many cards; a recording keeps every card filed for it.
constexpr size_t shownHistoryLimit = 24;

} // namespace

bool AnswerAssistant::rememberSuggestion(const ResponseSuggestion& card, const std::optional<QUuid>& recordingID)
{
    ResponseSuggestion copy = card;
    // The verdict on a question may arrive before its card does. The round number is remembered as
    // unclear, and the card picks up the mark here.
    if (vm_.unclearRounds().contains(int(copy.round))) {
        copy.questionJudgedUnclear = true;
    }
    // A card of a recording that is no longer shown must not show up as the shown one's answer
    // (nor take its readings later): it is only stored with its own recording.
    const bool shown = !recordingID || recordingID == vm_.selectedRecordingID();
    if (shown) {
        vm_.setLatestSuggestion(copy);
        vm_.editSuggestionHistory([&](std::vector<ResponseSuggestion>& history) {
            history.push_back(copy);
            // With 25 cards, the range from begin to end minus 24 holds one, so the oldest goes.
            // The size check also keeps that iterator inside the vector.
            if (history.size() > shownHistoryLimit) {
                history.erase(history.begin(), history.end() - qsizetype(shownHistoryLimit));
            }
        });
    }
    // Set even for a card that is not shown, because its round has been answered either way and
    // should no longer be awaited.
    vm_.setNewestFiledRound(int(copy.round));
    if (recordingID) {
        vm_.recordingsLibrary().updateRecording(*recordingID, true, [&](RecordingEntry& entry) {
            entry.suggestions.push_back(copy);
        });
    }
    return shown;
}

bool AnswerAssistant::awaitsAnswer() const
{
    const std::optional<int> awaiting = vm_.awaitingRound();
    // An awaited round that is not the current one has been overtaken, so nothing is due for it.
    if (!awaiting || *awaiting != vm_.suggestionRound()) {
        return false;
    }
    const std::optional<int> filed = vm_.newestFiledRound();
    // With round 5 awaited, a newest filed round of 4 means the answer is still due, and 5 means
    // it has come. If nothing was ever filed, any round from 1 up is due.
    const bool nothingFiled = filed ? *filed < *awaiting : *awaiting >= 1;
    if (!nothingFiled) {
        return false;
    }
    return vm_.isSuggesting() || vm_.draftingRound() == awaiting;
}

std::optional<PendingQuestion> AnswerAssistant::pendingQuestion() const
{
    const std::optional<SuggestionQuestion>& question = vm_.latestSuggestionQuestion();
    // Stricter than awaitsAnswer: a considered answer must be running, so a round with only a
    // draft shows no pending question.
    if (!awaitsAnswer() || !vm_.isSuggesting() || !question || question->source.isEmpty()) {
        return std::nullopt;
    }
    return PendingQuestion{vm_.suggestionRound(), question->source, question->translation};
}

std::optional<SuggestionQuestion> AnswerAssistant::questionNow(const std::optional<SuggestionQuestion>& question,
                                                               const std::optional<SentenceID>& sentence) const
{
    if (!question || !sentence) {
        return question;
    }
    const SnapshotList<Sentence>& sentences = vm_.liveTranscript()->snapshot().sentences;
    for (qsizetype i = sentences.size() - 1; i >= 0; --i) {
        const Sentence& candidate = sentences[i];
        if (candidate.id != *sentence) {
            continue;
        }
        const std::optional<Translation> standing = Sentence::standing(candidate.translations);
        // The source stays as it was when asked; only the translation is refreshed, as it may have
        // arrived or improved since. An empty one does not replace the translation already held.
        if (standing && !standing->text.isEmpty()) {
            return SuggestionQuestion{question->source, standing->text};
        }
        break;
    }
    return question;
}

void AnswerAssistant::cancelPendingAssist(const SentenceID& sentence)
{
    // The sentence counts if it is the current question, or if an early draft was made for it and
    // that draft's round is still the current one. Otherwise the running work belongs to another
    // line and is left alone.
    const bool answered = vm_.latestQuestionSentence() == sentence;
    const bool speculated = vm_.speculatedSentenceID() == sentence && vm_.speculatedRound()
        && *vm_.speculatedRound() == vm_.suggestionRound();
    if (!answered && !speculated) {
        return;
    }
    vm_.editSuggestionTask([](std::optional<TaskRef>& task) {
        if (task) {
            task->cancel();
        }
        task.reset();
    });
    // Tasks are cancelled before their slots are emptied, since dropping the reference first would
    // leave nothing to cancel them through.
    for (const std::optional<TaskRef>* task : {&vm_.draftTask(), &vm_.judgeTask()}) {
        if (*task) {
            (*task)->cancel();
        }
    }
    vm_.setDraftTask(std::nullopt);
    vm_.setJudgeTask(std::nullopt);
    // The flags are cleared here as well, so that awaitsAnswer and pendingQuestion report nothing
    // at once. The round number stays, and the next new round counts on from it.
    vm_.setIsSuggesting(false);
    vm_.setDraftingRound(std::nullopt);
    vm_.setDraftingToken(std::nullopt);
    vm_.setAwaitingRound(std::nullopt);
    vm_.setSpeculatedRound(std::nullopt);
    vm_.setSpeculatedSentenceID(std::nullopt);
}

} // namespace aurelin
