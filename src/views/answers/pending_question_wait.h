#pragma once

#include "base/cancel_token.h"
#include "base/clock.h"

#include <functional>
#include <optional>

namespace aurelin {

// Decides when the answer band shows the question being answered: the first one of a request
// only once it has lasted 0.4 s (a question answered at once never flashes up), a question of
// a further round at once, and none as soon as nothing is pending. It runs only while the band
// is shown. Main thread only.
class PendingQuestionWait {
public:
    static constexpr double delay = 0.4;

    // shown/setShown: the band's shownPending.
    PendingQuestionWait(Clock& clock, std::function<std::optional<int>()> shown,
                        std::function<void(std::optional<int>)> setShown);

    // Called on every update with the band's visibility and the pending question's round: a
    // run starts when the band comes into view and whenever the round changes, and the
    // running one is cancelled then or when the band goes.
    void follow(bool bandShown, std::optional<int> pendingRound);
    [[nodiscard]] bool isWaiting() const { return task_.isActive(); }

private:
    void run(std::optional<int> pendingRound);

    Clock& clock_;
    std::function<std::optional<int>()> shown_;
    std::function<void(std::optional<int>)> setShown_;
    bool bandShown_ = false;
    std::optional<int> key_;
    TaskHandle task_;
};

} // namespace aurelin
