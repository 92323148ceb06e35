/*
 * Counts the slots in use and parks callers that find none free as suspended coroutines in a
 * queue. A waiter leaves the queue through release() or abandon(); whichever takes it out first
 * writes its verdict, and the other then no longer finds it. Only the grant path goes through the
 * event loop: a cancelled waiter resumes inside the cancelling call.
 */
#include "session/core/lane_gate.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>
#include <utility>

namespace aurelin {

LaneGate::LaneGate(int limit) : limit_(limit) {}

QCoro::Task<bool> LaneGate::acquire(CancelToken token)
{
    if (token.isCancelled()) {
        co_return false;
    }
    if (active_ < limit_) {
        ++active_;
        co_return true;
    }
    auto waiter = std::make_shared<Waiter>();
    waiter->id = QUuid::createUuid();
    waiting_.push_back(waiter);
    auto subscription = token.subscribe([this, id = waiter->id] { abandon(id); });

    struct Awaiter {
        Waiter& waiter;
        bool await_ready() const noexcept { return waiter.granted.has_value(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waiter.handle = handle; }
        bool await_resume() const noexcept { return *waiter.granted; }
    };
    Awaiter awaiter{*waiter};
    const bool granted = co_await awaiter;
    co_return granted;
}

void LaneGate::release()
{
    if (waiting_.empty()) {
        // Clamped at zero, so a surplus release cannot push the count negative and later let in
        // more than limit_ jobs.
        active_ = std::max(active_ - 1, 0);
        return;
    }
    auto next = std::move(waiting_.front());
    waiting_.pop_front();
    next->granted = true;
    // Resumed from the event loop, not inside the releasing job's call.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [next] {
            if (next->handle) {
                // The handle is cleared first, because resuming may run the coroutine to its end
                // and destroy the frame it points to.
                std::exchange(next->handle, {}).resume();
            }
        },
        Qt::QueuedConnection);
}

void LaneGate::abandon(const QUuid& id)
{
    const auto it = std::find_if(waiting_.begin(), waiting_.end(), [&](const auto& waiter) { return waiter->id == id; });
    if (it == waiting_.end()) {
        return;
    }
    // This reference keeps the waiter alive after the erase and while its coroutine runs on.
    auto waiter = std::move(*it);
    waiting_.erase(it);
    waiter->granted = false;
    if (waiter->handle) {
        std::exchange(waiter->handle, {}).resume();
    }
}

} // namespace aurelin
