#pragma once

#include "base/enum_raw.h"
#include "records/zor_question.h"

#include <QString>

#include <map>
#include <vector>

namespace aurelin {

// The questions put to the judge service about a heard line, and the reading of its answer:
// a probability between 0 and 1 per question name. Pure; keeps no state.
class AnswerJudge {
public:
    AnswerJudge() = delete;

    using Probabilities = std::map<QString, double>;

    // What to do when the counterpart pauses.
    enum class PauseAction {
        notTheirTurn, // the line was not the counterpart's: withdraw a draft started for it
        draftNow,     // the counterpart has finished: draft the answer at once
        keepTimer,    // no conclusion: the pause timer runs on
    };

    // How the judgement of an answer round ended.
    enum class Outcome {
        dropped,     // not worth answering, withdrawn before anything of it was shown
        late,        // not worth answering, but an answer of it is already on screen
        superseded,  // not worth answering, and the conversation has moved on
        kept,        // worth answering, or no conclusion
        unavailable, // no judgement came: the round stands
    };

    // Below this, a "their_turn" or "question_is_clear" answer stops the answer.
    static constexpr double blockBelow = 0.15;

    // Asked when a line has been closed: whose line, does it want an answer, is it clear.
    [[nodiscard]] static const std::vector<ZorQuestion>& onClose();
    // Asked when the counterpart pauses: whose line, has the counterpart finished.
    [[nodiscard]] static const std::vector<ZorQuestion>& onPause();

    // One line for the debug log: the answered questions in the order asked, with the limit.
    [[nodiscard]] static QString reading(const Probabilities& probabilities, const std::vector<ZorQuestion>& asked);
    [[nodiscard]] static PauseAction pauseAction(const Probabilities& probabilities);
};

template <> struct EnumRaw<AnswerJudge::Outcome> {
    static constexpr std::array raw{"dropped", "late", "superseded", "kept", "unavailable"};
};

template <> struct EnumRaw<AnswerJudge::PauseAction> {
    static constexpr std::array raw{"notTheirTurn", "draftNow", "keepTimer"};
};

} // namespace aurelin
