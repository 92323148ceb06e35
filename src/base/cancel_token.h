#pragma once

#include <QHashFunctions>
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

// A shared reference to a started job (from startTask): copies name the same job, compare
// equal and hash alike, so a set of them tracks jobs. Unlike TaskHandle it owns nothing:
// dropping every copy leaves the job running. Main thread only.
class TaskRef {
public:
    void cancel() const;
    // The job's coroutine has returned (a cancelled job returns at its next check).
    [[nodiscard]] bool isFinished() const;
    // Calls callback once when the job has returned; at once when it already has. Callbacks
    // run in the order they were given.
    void onFinished(std::function<void()> callback) const;

    friend bool operator==(const TaskRef& a, const TaskRef& b) { return a.state_ == b.state_; }
    friend size_t qHash(const TaskRef& ref, size_t seed = 0) noexcept { return ::qHash(ref.state_.get(), seed); }

private:
    template <class Factory>
    friend TaskRef startTask(Factory&& factory);

    struct State {
        CancelToken token;
        bool finished = false;
        std::vector<std::function<void()>> callbacks;
        void finish();
    };
    TaskRef() : state_(std::make_shared<State>()) {}
    std::shared_ptr<State> state_;
};

// Starts factory(token) as a detached job, as TaskHandle::start does (the factory is kept
// for the whole job; a failure is logged), and gives a reference to it.
template <class Factory>
TaskRef startTask(Factory&& factory);

} // namespace aurelin

template <>
struct std::hash<aurelin::TaskRef> {
    size_t operator()(const aurelin::TaskRef& ref) const noexcept { return qHash(ref); }
};

#include <QCoroTask>

namespace aurelin {

namespace internal {
void reportDetachedFailure(const char* what);

// The factory is a parameter of this coroutine, so it lives in the job's frame until the job
// ends: a lambda coroutine reads its captures from the closure, which must outlive it.
// finished() runs once the job has returned, whether it threw or not.
template <class Factory, class Finished>
QCoro::Task<> runJob(Factory factory, CancelToken token, Finished finished)
{
    try {
        co_await factory(token);
    } catch (const std::exception& error) {
        reportDetachedFailure(error.what());
    } catch (...) {
        reportDetachedFailure("unknown exception");
    }
    finished();
}
} // namespace internal

template <class Factory>
void TaskHandle::start(Factory&& factory)
{
    const CancelToken token = renew();
    // Detached: the coroutine frame lives until the job ends.
    internal::runJob(std::decay_t<Factory>(std::forward<Factory>(factory)), token,
                     [job = std::weak_ptr<Job>(job_), token] {
                         if (auto alive = job.lock(); alive && alive->token == token) {
                             alive->running = false;
                         }
                     });
}

template <class Factory>
TaskRef startTask(Factory&& factory)
{
    TaskRef ref;
    // The job keeps its state alive, so it can tell every later copy that it ended.
    internal::runJob(std::decay_t<Factory>(std::forward<Factory>(factory)), ref.state_->token,
                     [state = ref.state_] { state->finish(); });
    return ref;
}

} // namespace aurelin
