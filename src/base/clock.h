#pragma once

#include "base/cancel_token.h"
#include "base/date.h"

#include <QCoroTask>

#include <atomic>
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
    // Seconds on a clock that never goes back and keeps counting while the machine sleeps:
    // the clock for pacing (a replay's frames, its position), which a change of the wall
    // clock must not disturb. Its zero means nothing; only differences do. Any thread may read it.
    [[nodiscard]] virtual double monotonicNow() const = 0;

    // Waits seconds (at least one turn of the clock even for 0). Gives true when the time
    // passed, false when token was cancelled first (at once when it already is).
    // Await it into a local, never inside an `if` condition: GCC 12 mishandles the awaited
    // task's temporary there and resumes a dead frame.
    [[nodiscard]] QCoro::Task<bool> sleep(double seconds, CancelToken token);
    // Waits until monotonicNow() reaches instant: a sleep for what is left, none at all when
    // the instant has passed. Gives false when token was cancelled.
    [[nodiscard]] QCoro::Task<bool> sleepUntil(double monotonicInstant, CancelToken token);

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

// SystemClock's monotonicNow() without a clock object, for a thread that holds none (the quit
// signals' watcher dating a signal). CLOCK_BOOTTIME; any thread.
[[nodiscard]] double systemMonotonicNow();

// Wall-clock time and QTimer wake-ups on the calling (main) thread.
class SystemClock final : public Clock {
public:
    SystemClock();
    ~SystemClock() override;
    [[nodiscard]] Date now() const override;
    // CLOCK_BOOTTIME.
    [[nodiscard]] double monotonicNow() const override;

private:
    std::uint64_t scheduleWake(double seconds, std::shared_ptr<Waiter> waiter) override;
    void cancelWake(std::uint64_t id) override;

    struct Timers;
    std::unique_ptr<Timers> timers_;
};

// Time that moves only when told to. advance() wakes every sleeper that falls due, earliest
// deadline first (ties in the order they went to sleep), each seeing now() at its deadline.
// Its monotonic time starts at its own value and moves with now(). stepWallClock() sets now()
// forward or back alone, as a changed system time does: sleeps, like the system's timers, keep
// to the time that passes.
class ManualClock final : public Clock {
public:
    // Made with this, its monotonic time is the machine's (systemMonotonicNow) and advance()
    // moves only now() and the sleepers: for threads that date real sound by it, which a
    // monotonic time standing still and then leaping would place apart from its neighbours.
    struct MachineMonotonic {};

    explicit ManualClock(Date start = Date{700000000.0}, double monotonicStart = 5000.0);
    explicit ManualClock(MachineMonotonic, Date start = Date{700000000.0});
    [[nodiscard]] Date now() const override { return wallStep_ == 0 ? passed_ : passed_ + wallStep_; }
    [[nodiscard]] double monotonicNow() const override
    {
        return machineMonotonic_ ? systemMonotonicNow() : monotonic_.load(std::memory_order_relaxed);
    }

    void advance(double seconds);
    // Sets the wall time forward (or back, for a negative step) without time passing: the
    // monotonic time and the sleepers' deadlines stay where they are.
    void stepWallClock(double seconds) { wallStep_ += seconds; }
    [[nodiscard]] std::size_t pendingSleepers() const { return sleepers_.size(); }

private:
    std::uint64_t scheduleWake(double seconds, std::shared_ptr<Waiter> waiter) override;
    void cancelWake(std::uint64_t id) override;

    struct Sleeper {
        Date deadline;
        std::uint64_t id;
        std::shared_ptr<Waiter> waiter;
    };
    // Moves passed_ and monotonic_ together; monotonic_ never goes back.
    void moveTo(Date moment, double monotonic);

    Date passed_; // the wall time without the steps: what the sleepers' deadlines are on
    double wallStep_ = 0;
    std::atomic<double> monotonic_; // read by capture threads, moved by the test's thread
    bool machineMonotonic_ = false;
    std::uint64_t nextId_ = 1;
    std::vector<Sleeper> sleepers_;
};

} // namespace aurelin
