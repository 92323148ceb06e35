/*
 * Stops the suggestion jobs and resets their state, both of which live in the view model and not
 * here. The destructor only cancels, while clearSuggestion() also drops the task handles and
 * empties the suggestion state. watch() ties further tokens to lifetime_, which the destructor
 * cancels first, and settingsWithGlossary() merges learned terms into a copy of the settings.
 */
#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"

namespace aurelin {

// Passed to the view model's edit functions as the change to apply. The cancel must come before
// the reset, because afterwards no handle is left here to reach the job.
void AnswerAssistant::cancelAndClear(std::optional<TaskRef>& task)
{
    if (task) {
        task->cancel();
    }
    task.reset();
}

AnswerAssistant::~AnswerAssistant()
{
    // Dropping a reference leaves its job running, so the jobs are stopped here, while the
    // clients and the network access they use still exist.
    lifetime_.cancel();
    for (const std::optional<TaskRef>* task :
         {&vm_.suggestionTask(), &vm_.draftTask(), &vm_.judgeTask(), &vm_.liveAssistGateTask()}) {
        if (*task) {
            (*task)->cancel();
        }
    }
    for (const auto& [channel, task] : vm_.speculateTasks()) {
        task.cancel();
    }
    for (const auto& [channel, task] : vm_.turnTasks()) {
        task.cancel();
    }
}

CancelToken::Subscription AnswerAssistant::watch(const CancelToken& token) const
{
    // The callback keeps its own copy of the token, so it does not depend on the caller's
    // reference staying valid.
    return lifetime_.subscribe([token] { token.cancel(); });
}

TranslatorSettings AnswerAssistant::settingsWithGlossary() const
{
    TranslatorSettings copy = vm_.settings();
    const QString learned = vm_.liveTranscript()->snapshot().glossaryLines();
    if (learned.isEmpty()) {
        return copy;
    }
    // With "A" set by the user and "B" learned, the result is "A", a line break and "B". Trimming
    // avoids blank lines at the join and lets a glossary of only spaces count as empty. If nothing
    // was learned, the user's text is returned untrimmed.
    const QString own = text::trimmed(copy.glossary);
    copy.glossary = own.isEmpty() ? learned : own + u'\n' + learned;
    return copy;
}

void AnswerAssistant::clearSuggestion()
{
    vm_.editLiveAssistGateTask(cancelAndClear);
    vm_.setLiveAssistGateSentence(std::nullopt);
    vm_.setSpeculatedSentenceID(std::nullopt);
    vm_.setAutoAssistSkippedSentenceIDs(QSet<SentenceID>{});
    vm_.editSuggestionTask(cancelAndClear);
    // The reference points into the view model, so the job is cancelled through it before the
    // setter empties the handle.
    if (const std::optional<TaskRef>& draft = vm_.draftTask()) {
        draft->cancel();
    }
    vm_.setDraftTask(std::nullopt);
    if (const std::optional<TaskRef>& judge = vm_.judgeTask()) {
        judge->cancel();
    }
    vm_.setJudgeTask(std::nullopt);
    vm_.editTurnTasks([](PerChannel<TaskRef>& tasks) {
        // Each channel's job is cancelled before the container is cleared, since clearing alone
        // would leave them running.
        for (const auto& [channel, task] : tasks) {
            task.cancel();
        }
        tasks.clear();
    });
    // With these jobs told to stop, round markers, history and error are emptied together, so no
    // marker is left pointing at a removed suggestion.
    vm_.setUnclearRounds(QSet<int>{});
    vm_.setLatestSuggestion(std::nullopt);
    vm_.setNewestFiledRound(std::nullopt);
    vm_.setDraftingRound(std::nullopt);
    vm_.setDraftingToken(std::nullopt);
    vm_.setAwaitingRound(std::nullopt);
    vm_.setSpeculatedRound(std::nullopt);
    vm_.setSpeculatedUtterance(std::nullopt);
    vm_.setIsSuggesting(false);
    vm_.setSuggestionHistory(std::vector<ResponseSuggestion>{});
    vm_.setLatestSuggestionQuestion(std::nullopt);
    vm_.setSuggestionFurigana(ByRecording<QString>{});
    vm_.setSuggestionError(std::nullopt);
}

} // namespace aurelin
