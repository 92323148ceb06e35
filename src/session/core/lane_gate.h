#pragma once

#include "base/cancel_token.h"

#include <QCoroTask>
#include <QUuid>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

namespace aurelin {

// The slots of one lane: at most `limit` jobs hold one at a time, the others wait first in,
// first out. Main thread only. A slot given back while jobs wait passes straight to the
// oldest of them without lowering `active`, and that waiter resumes from the event loop, so a
// job arriving in between finds no free slot and queues behind the waiters.
class LaneGate {
public:
    explicit LaneGate(int limit);
    LaneGate(const LaneGate&) = delete;
    LaneGate& operator=(const LaneGate&) = delete;

    [[nodiscard]] int limit() const { return limit_; }
    [[nodiscard]] int active() const { return active_; }
    [[nodiscard]] qsizetype waitingCount() const { return qsizetype(waiting_.size()); }

    // Gives true once the caller holds a slot; false, holding nothing, when token is cancelled
    // before it gets one (at once, without queueing, when it already is). A waiter whose token
    // is cancelled leaves the queue at once. The caller keeps the gate alive while it waits.
    // Await it into a local, never inside a condition.
    [[nodiscard]] QCoro::Task<bool> acquire(CancelToken token);
    // Gives one slot back: to the oldest waiter when there is one, else to the free count.
    void release();

private:
    struct Waiter {
        QUuid id;
        std::coroutine_handle<> handle;
        std::optional<bool> granted;
    };

    // Takes the waiter out of the queue and resumes it without a slot; nothing when release()
    // already handed it one.
    void abandon(const QUuid& id);

    int limit_;
    int active_ = 0;
    std::deque<std::shared_ptr<Waiter>> waiting_; // oldest first
};

} // namespace aurelin
