#include "base/clock.h"

#include <QDateTime>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <unordered_map>

namespace aurelin {

void Clock::Waiter::resolve(bool elapsed)
{
    if (result_) {
        return;
    }
    result_ = elapsed;
    if (handle_) {
        std::exchange(handle_, {}).resume();
    }
}

QCoro::Task<bool> Clock::sleep(double seconds, CancelToken token)
{
    if (token.isCancelled()) {
        co_return false;
    }
    auto waiter = std::make_shared<Waiter>();
    const std::uint64_t wakeId = scheduleWake(std::max(0.0, seconds), waiter);
    auto subscription = token.subscribe([waiter] { waiter->resolve(false); });

    struct Awaiter {
        Waiter& waiter;
        bool await_ready() const noexcept { return waiter.isResolved(); }
        void await_suspend(std::coroutine_handle<> handle) noexcept { waiter.handle_ = handle; }
        bool await_resume() const noexcept { return *waiter.result_; }
    };
    const bool elapsed = co_await Awaiter{*waiter};
    if (!elapsed) {
        cancelWake(wakeId);
    }
    co_return elapsed && !token.isCancelled();
}

QCoro::Task<bool> Clock::sleepUntil(double monotonicInstant, CancelToken token)
{
    const double remaining = monotonicInstant - monotonicNow();
    if (!(remaining > 0)) {
        co_return !token.isCancelled();
    }
    const bool elapsed = co_await sleep(remaining, token);
    co_return elapsed;
}

// --- SystemClock ---------------------------------------------------------------------------

struct SystemClock::Timers {
    std::uint64_t nextId = 1;
    std::unordered_map<std::uint64_t, std::unique_ptr<QTimer>> active;
};

SystemClock::SystemClock() : timers_(std::make_unique<Timers>()) {}
SystemClock::~SystemClock() = default;

Date SystemClock::now() const
{
    return Date::fromUnix(double(QDateTime::currentMSecsSinceEpoch()) / 1000.0);
}

double SystemClock::monotonicNow() const
{
    return systemMonotonicNow();
}

double systemMonotonicNow()
{
    timespec ts{};
    clock_gettime(CLOCK_BOOTTIME, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

std::uint64_t SystemClock::scheduleWake(double seconds, std::shared_ptr<Waiter> waiter)
{
    const std::uint64_t id = timers_->nextId++;
    auto timer = std::make_unique<QTimer>();
    timer->setSingleShot(true);
    timer->setTimerType(Qt::PreciseTimer);
    Timers* timers = timers_.get();
    QObject::connect(timer.get(), &QTimer::timeout, [timers, id, waiter] {
        // Drop the timer before resuming: the woken coroutine may schedule new ones.
        if (auto it = timers->active.find(id); it != timers->active.end()) {
            it->second.release()->deleteLater();
            timers->active.erase(it);
        }
        waiter->resolve(true);
    });
    timer->start(int(std::ceil(seconds * 1000.0)));
    timers_->active.emplace(id, std::move(timer));
    return id;
}

void SystemClock::cancelWake(std::uint64_t id)
{
    if (auto it = timers_->active.find(id); it != timers_->active.end()) {
        it->second->stop();
        it->second.release()->deleteLater();
        timers_->active.erase(it);
    }
}

// --- ManualClock ---------------------------------------------------------------------------

ManualClock::ManualClock(Date start, double monotonicStart) : passed_(start), monotonic_(monotonicStart) {}

ManualClock::ManualClock(MachineMonotonic, Date start) : passed_(start), monotonic_(0), machineMonotonic_(true) {}

void ManualClock::moveTo(Date moment, double monotonic)
{
    passed_ = moment;
    monotonic_.store(std::max(monotonic_.load(std::memory_order_relaxed), monotonic), std::memory_order_relaxed);
}

std::uint64_t ManualClock::scheduleWake(double seconds, std::shared_ptr<Waiter> waiter)
{
    const std::uint64_t id = nextId_++;
    sleepers_.push_back(Sleeper{passed_ + seconds, id, std::move(waiter)});
    return id;
}

void ManualClock::cancelWake(std::uint64_t id)
{
    std::erase_if(sleepers_, [id](const Sleeper& sleeper) { return sleeper.id == id; });
}

void ManualClock::advance(double seconds)
{
    const double step = std::max(0.0, seconds);
    const Date start = passed_;
    const double monotonicStart = monotonic_.load(std::memory_order_relaxed);
    const Date target = passed_ + step;
    for (;;) {
        auto due = sleepers_.end();
        for (auto it = sleepers_.begin(); it != sleepers_.end(); ++it) {
            if (it->deadline <= target && (due == sleepers_.end() || it->deadline < due->deadline)) {
                due = it;
            }
        }
        if (due == sleepers_.end()) {
            break;
        }
        const Sleeper sleeper = *due;
        sleepers_.erase(due);
        const Date moment = std::max(passed_, sleeper.deadline);
        moveTo(moment, monotonicStart + moment.secondsSince(start));
        sleeper.waiter->resolve(true);
    }
    // The monotonic time moves by exactly the step asked for, whatever rounding the wall
    // time's larger numbers bring.
    moveTo(target, monotonicStart + step);
}

} // namespace aurelin
