#pragma once

#include "base/cancel_token.h"
#include "base/date.h"

#include <QCoroTask>

#include <coroutine>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin {

// The source of "now" and of every wait. Production uses SystemClock; tests use ManualClock.
class Clock {
public:
    virtual ~Clock() = default;

    [[nodiscard]] virtual Date now() const = 0;

    // Waits seconds (at least one turn of the clock even for 0). Gives true when the time
    // passed, false when token was cancelled first (at once when it already is).
    // Await it into a local, never inside an `if` condition: GCC 12 mishandles the awaited
    // task's temporary there and resumes a dead frame.
    [[nodiscard]] QCoro::Task<bool> sleep(double seconds, CancelToken token);

protected:
    // One pending wake-up; resolved exactly once, resuming the sleeping coroutine inline.
    class Waiter {
    public:
        void resolve(bool elapsed);
        [[nodiscard]] bool isResolved() const { return result_.has_value(); }

    private:
        friend class Clock;
        std::coroutine_handle<> handle_;
        std::optional<bool> result_;
    };

    // Arranges for waiter->resolve(true) after seconds; returns an id for cancelWake.
    virtual std::uint64_t scheduleWake(double seconds, std::shared_ptr<Waiter> waiter) = 0;
    virtual void cancelWake(std::uint64_t id) = 0;
};

// Wall-clock time and QTimer wake-ups on the calling (main) thread.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    [[nodiscard]] Date now() const override;

private:
    std::uint64_t scheduleWake(double seconds, std::shared_ptr<Waiter> waiter) override;
    void cancelWake(std::uint64_t id) override;

    struct Timers;
    std::unique_ptr<Timers> timers_;
};

// Time that moves only when told to. advance() wakes every sleeper that falls due, earliest
// deadline first (ties in the order they went to sleep), each seeing now() at its deadline.
class ManualClock final : public Clock {
public:
    explicit ManualClock(Date start = Date{700000000.0});
    [[nodiscard]] Date now() const override { return now_; }

    void advance(double seconds);
    [[nodiscard]] std::size_t pendingSleepers() const { return sleepers_.size(); }

private:
    std::uint64_t scheduleWake(double seconds, std::shared_ptr<Waiter> waiter) override;
    void cancelWake(std::uint64_t id) override;

    struct Sleeper {
        Date deadline;
        std::uint64_t id;
        std::shared_ptr<Waiter> waiter;
    };
    Date now_;
    std::uint64_t nextId_ = 1;
    std::vector<Sleeper> sleepers_;
};

} // namespace aurelin
