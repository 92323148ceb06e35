#pragma once

#include "views/coach/coach_cards_inputs.h"

namespace aurelin {

class TranslatorViewModel;

// What the coach card stream is fed from: the view model's values it reads, and whether each of
// its controls may act now.
struct CoachStreamSources {
    std::vector<CoachReview> cards;
    bool isSessionActive = false;
    CoachTurn turn = CoachTurn::ready;
    bool isCoachSession = false;
    std::optional<QString> inProgress;
    bool isClosing = false;
    std::optional<QString> asking;
    bool canSendCoachTurnNow = false;
    std::optional<QUuid> speakingCardID;
    bool speaksAloud = false;

    [[nodiscard]] static CoachStreamSources of(const TranslatorViewModel& viewModel);
    friend bool operator==(const CoachStreamSources&, const CoachStreamSources&) = default;
};

// The operations the stream's controls reach. An operation left empty leaves its control out,
// whatever the rules allow.
struct CoachStreamOperations {
    std::function<void()> toggleCoachUtterance;
    std::function<void()> sendCoachTurnNow;
    std::function<void(const QUuid& cardID)> speakCoachTurn;

    [[nodiscard]] static CoachStreamOperations of(TranslatorViewModel& viewModel);
};

// The talk button only while a push-to-talk practice runs, the send button only while the
// collected turn can be sent, the replay buttons only while the teacher speaks aloud.
[[nodiscard]] CoachCardsInputs coachStreamInputs(const CoachStreamSources& sources,
                                                 const CoachStreamOperations& operations);

} // namespace aurelin
