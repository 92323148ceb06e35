#include "session/assist/answer_assistant.h"

#include "base/text.h"
#include "session/core/translator_view_model.h"

namespace aurelin {

TranslatorSettings AnswerAssistant::settingsWithGlossary() const
{
    TranslatorSettings copy = vm_.settings();
    const QString learned = vm_.liveTranscript()->snapshot().glossaryLines();
    if (learned.isEmpty()) {
        return copy;
    }
    const QString own = text::trimmed(copy.glossary);
    copy.glossary = own.isEmpty() ? learned : own + u'\n' + learned;
    return copy;
}

void AnswerAssistant::clearSuggestion()
{
    if (vm_.liveAssistGateTask().isActive()) {
        vm_.editLiveAssistGateTask([](TaskHandle& task) { task.cancel(); });
    }
    vm_.setLiveAssistGateSentence(std::nullopt);
    vm_.setSpeculatedSentenceID(std::nullopt);
    vm_.setAutoAssistSkippedSentenceIDs(QSet<SentenceID>{});
    if (vm_.suggestionTask().isActive()) {
        vm_.editSuggestionTask([](TaskHandle& task) { task.cancel(); });
    }
    if (vm_.draftTask().isActive()) {
        vm_.editDraftTask([](TaskHandle& task) { task.cancel(); });
    }
    if (vm_.judgeTask().isActive()) {
        vm_.editJudgeTask([](TaskHandle& task) { task.cancel(); });
    }
    vm_.editTurnTasks([](auto& tasks) { tasks.clear(); }); // dropping a handle cancels its job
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
