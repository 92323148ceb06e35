/*
 * Turns repeated updates of band visibility and pending round into at most one running delay, and
 * reports the round to show through setShown_.
 */
#include "views/answers/pending_question_wait.h"

#include "views/answers/answer_band_rules.h"

namespace aurelin {

PendingQuestionWait::PendingQuestionWait(Clock& clock, std::function<std::optional<int>()> shown,
                                         std::function<void(std::optional<int>)> setShown)
    : clock_(clock), shown_(std::move(shown)), setShown_(std::move(setShown))
{
}

void PendingQuestionWait::follow(bool bandShown, std::optional<int> pendingRound)
{
    if (!bandShown) {
        // key_ is left as it is; the cleared flag alone makes the next visible update run again,
        // even for the same round.
        bandShown_ = false;
        task_.cancel();
        return;
    }
    if (bandShown_ && pendingRound == key_) {
        return;
    }
    bandShown_ = true;
    key_ = pendingRound;
    run(pendingRound);
}

void PendingQuestionWait::run(std::optional<int> pendingRound)
{
    // Cancelled before the step is chosen, so an older round's delay cannot report after a newer
    // decision.
    task_.cancel();
    switch (AnswerBandRules::waitStep(pendingRound, shown_())) {
    case AnswerBandRules::WaitStep::clear:
        setShown_(std::nullopt);
        return;
    case AnswerBandRules::WaitStep::keep:
        return;
    case AnswerBandRules::WaitStep::showNow:
        setShown_(pendingRound);
        return;
    case AnswerBandRules::WaitStep::waitThenShow:
        break;
    }
    const int round = *pendingRound;
    task_.start([this, round](CancelToken token) -> QCoro::Task<> {
        const bool elapsed = co_await clock_.sleep(delay, token);
        // A cancelled sleep must not report its outdated round.
        if (!elapsed || token.isCancelled()) {
            co_return;
        }
        setShown_(round);
    });
}

} // namespace aurelin
