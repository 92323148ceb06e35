#pragma once

#include "records/coach_review.h"
#include "records/coach_turn.h"

#include <QString>
#include <QUuid>

#include <functional>
#include <optional>
#include <vector>

namespace aurelin {

// What the coach card stream presents, and the controls it offers. An absent action means the
// control is not available at the moment.
struct CoachCardsInputs {
    std::vector<CoachReview> cards;
    bool isRunning = false;
    CoachTurn turn = CoachTurn::ready;
    // The talk button of a push-to-talk practice.
    std::function<void()> onTalk;
    // The learner's turn still being collected, and whether it is being closed.
    std::optional<QString> inProgress;
    bool isClosing = false;
    // The turn sent to the teacher whose card has not arrived yet.
    std::optional<QString> asking;
    // The send button of the turn being collected.
    std::function<void()> onSend;
    std::optional<QUuid> speakingCardID;
    // A card's replay button.
    std::function<void(const QUuid& cardID)> onReplay;
};

} // namespace aurelin
