#include "session/coach/coach_mode.h"

#include "session/core/translator_view_model.h"

namespace aurelin {

void CoachMode::resetCoachTurnBuffer()
{
    vm_.editCoachTurnEndTask([](TaskHandle& task) { task.cancel(); });
    vm_.setCoachTurnBuffer(CoachTurnBuffer{});
    vm_.setCoachedSentences(QSet<SentenceID>{});
    vm_.setLastSentTurn(std::nullopt);
    vm_.setCoachAsking(std::nullopt);
    vm_.setIsClosingCoachTurn(false);
}

} // namespace aurelin
