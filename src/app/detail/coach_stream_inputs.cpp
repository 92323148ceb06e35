/*
 * Works out what the coach card stream shows and which of its controls may act. One of() takes a
 * comparable snapshot of the view model's values, the other wraps its calls in callbacks, and
 * coachStreamInputs() joins the two, leaving a callback empty where its condition fails.
 */
#include "app/detail/coach_stream_inputs.h"

#include "session/core/translator_view_model.h"

namespace aurelin {

CoachStreamSources CoachStreamSources::of(const TranslatorViewModel& viewModel)
{
    CoachStreamSources sources;
    sources.cards = viewModel.coachCards();
    sources.isSessionActive = viewModel.isSessionActive();
    sources.turn = viewModel.coachTurn();
    sources.isCoachSession = viewModel.isCoachSession();
    sources.inProgress = viewModel.coachInProgressText();
    sources.isClosing = viewModel.isClosingCoachTurn();
    sources.asking = viewModel.coachAsking();
    sources.canSendCoachTurnNow = viewModel.canSendCoachTurnNow();
    sources.speakingCardID = viewModel.coachSpeakingCardID();
    sources.speaksAloud = viewModel.settings().coach.speaksAloud;
    return sources;
}

CoachStreamOperations CoachStreamOperations::of(TranslatorViewModel& viewModel)
{
    // The callbacks hold a reference to the view model, which must outlive them and the inputs
    // they are copied into.
    CoachStreamOperations operations;
    operations.toggleCoachUtterance = [&viewModel] { viewModel.toggleCoachUtterance(); };
    operations.sendCoachTurnNow = [&viewModel] { viewModel.sendCoachTurnNow(); };
    // A replay is not captured into any recording's replay record.
    operations.speakCoachTurn = [&viewModel](const QUuid& cardID) { viewModel.speakCoachTurn(cardID, std::nullopt); };
    return operations;
}

CoachCardsInputs coachStreamInputs(const CoachStreamSources& sources, const CoachStreamOperations& operations)
{
    CoachCardsInputs inputs;
    inputs.cards = sources.cards;
    // This follows any active session, while the talk button below asks for a coach session, so
    // the cards can be running without that button.
    inputs.isRunning = sources.isSessionActive;
    inputs.turn = sources.turn;
    inputs.inProgress = sources.inProgress;
    inputs.isClosing = sources.isClosing;
    inputs.asking = sources.asking;
    inputs.speakingCardID = sources.speakingCardID;
    if (sources.isCoachSession) {
        inputs.onTalk = operations.toggleCoachUtterance;
    }
    // If the condition holds but the operation is empty, the assigned callback is empty too, the
    // same as leaving it out.
    if (sources.canSendCoachTurnNow) {
        inputs.onSend = operations.sendCoachTurnNow;
    }
    if (sources.speaksAloud) {
        inputs.onReplay = operations.speakCoachTurn;
    }
    return inputs;
}

} // namespace aurelin
