#pragma once

#include <QtGlobal>

#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace aurelin {

// Shared cancellation flag of one job. Copies share the flag. Callbacks registered with
// subscribe() run once, synchronously, on the thread that calls cancel() (the main thread).
// isCancelled() may also be asked from a worker thread doing the job's work.
class CancelToken {
public:
    CancelToken();

    [[nodiscard]] bool isCancelled() const;
    void cancel() const;

    // Unregisters its callback when destroyed.
    class Subscription {
    public:
        Subscription() = default;
        Subscription(Subscription&& other) noexcept;
        Subscription& operator=(Subscription&& other) noexcept;
        Subscription(const Subscription&) = delete;
        Subscription& operator=(const Subscription&) = delete;
        ~Subscription();
        void reset();

    private:
        friend class CancelToken;
        struct State;
        Subscription(std::weak_ptr<State> state, quint64 id);
        std::weak_ptr<State> state_;
        quint64 id_ = 0;
    };

    // Runs callback when the token is cancelled (at once when it already is).
    [[nodiscard]] Subscription subscribe(std::function<void()> callback) const;

    friend bool operator==(const CancelToken& a, const CancelToken& b) { return a.state_ == b.state_; }

private:
    std::shared_ptr<Subscription::State> state_;
};

// The handle of one long-running job of an owner (durationTask, livenessTask, ...): starting a
// new job cancels the previous one; destroying the handle cancels the job.
class TaskHandle {
public:
    TaskHandle() = default;
    TaskHandle(const TaskHandle&) = delete;
    TaskHandle& operator=(const TaskHandle&) = delete;
    ~TaskHandle();

    // Cancels the running job, if any, and returns the token of a new one.
    CancelToken renew();

    // Starts factory(token) as the handle's job; factory returns a QCoro::Task<> (or anything
    // co_awaitable). The handle counts as active until the job returns or is cancelled. The
    // factory is kept until the job ends, so a capturing lambda coroutine is safe here.
    template <class Factory>
    void start(Factory&& factory);

    void cancel();
    [[nodiscard]] bool isActive() const;

    // Marks the job of token as finished; a stale token (of a replaced job) changes nothing.
    void finish(const CancelToken& token);

private:
    struct Job {
        CancelToken token;
        bool running = true;
    };
    std::shared_ptr<Job> job_;
};

} // namespace aurelin

#include <QCoroTask>

namespace aurelin {

namespace internal {
void reportDetachedFailure(const char* what);

// The factory is a parameter of this coroutine, so it lives in the job's frame until the job
// ends: a lambda coroutine reads its captures from the closure, which must outlive it.
template <class Factory, class Job>
QCoro::Task<> runJob(Factory factory, std::weak_ptr<Job> job, CancelToken token)
{
    try {
        co_await factory(token);
    } catch (const std::exception& error) {
        reportDetachedFailure(error.what());
    } catch (...) {
        reportDetachedFailure("unknown exception");
    }
    if (auto alive = job.lock(); alive && alive->token == token) {
        alive->running = false;
    }
}
} // namespace internal

template <class Factory>
void TaskHandle::start(Factory&& factory)
{
    const CancelToken token = renew();
    // Detached: the coroutine frame lives until the job ends.
    internal::runJob(std::decay_t<Factory>(std::forward<Factory>(factory)), std::weak_ptr<Job>(job_), token);
}

} // namespace aurelin
