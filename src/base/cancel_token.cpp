#include "base/cancel_token.h"

#include <QDebug>

#include <atomic>
#include <map>

namespace aurelin {

struct CancelToken::Subscription::State {
    std::atomic<bool> cancelled{false}; // also read from worker threads
    quint64 nextId = 1;
    std::map<quint64, std::function<void()>> callbacks;
};

CancelToken::CancelToken() : state_(std::make_shared<Subscription::State>()) {}

bool CancelToken::isCancelled() const
{
    return state_->cancelled;
}

void CancelToken::cancel() const
{
    if (state_->cancelled.exchange(true)) {
        return;
    }
    // Callbacks may resume coroutines that unsubscribe; run them from a detached list.
    auto callbacks = std::move(state_->callbacks);
    state_->callbacks.clear();
    for (auto& [id, callback] : callbacks) {
        callback();
    }
}

CancelToken::Subscription CancelToken::subscribe(std::function<void()> callback) const
{
    if (state_->cancelled) {
        callback();
        return {};
    }
    const quint64 id = state_->nextId++;
    state_->callbacks.emplace(id, std::move(callback));
    return Subscription(state_, id);
}

CancelToken::Subscription::Subscription(std::weak_ptr<State> state, quint64 id) : state_(std::move(state)), id_(id) {}

CancelToken::Subscription::Subscription(Subscription&& other) noexcept
    : state_(std::move(other.state_)), id_(std::exchange(other.id_, 0))
{
}

CancelToken::Subscription& CancelToken::Subscription::operator=(Subscription&& other) noexcept
{
    if (this != &other) {
        reset();
        state_ = std::move(other.state_);
        id_ = std::exchange(other.id_, 0);
    }
    return *this;
}

CancelToken::Subscription::~Subscription()
{
    reset();
}

void CancelToken::Subscription::reset()
{
    if (auto state = state_.lock(); state && id_ != 0) {
        state->callbacks.erase(id_);
    }
    state_.reset();
    id_ = 0;
}

TaskHandle::~TaskHandle()
{
    cancel();
}

CancelToken TaskHandle::renew()
{
    cancel();
    job_ = std::make_shared<Job>();
    return job_->token;
}

void TaskHandle::cancel()
{
    if (!job_) {
        return;
    }
    auto job = std::move(job_);
    job_.reset();
    job->token.cancel();
}

bool TaskHandle::isActive() const
{
    return job_ && job_->running && !job_->token.isCancelled();
}

void TaskHandle::finish(const CancelToken& token)
{
    if (job_ && job_->token == token) {
        job_->running = false;
    }
}

void TaskRef::cancel() const
{
    state_->token.cancel();
}

bool TaskRef::isFinished() const
{
    return state_->finished;
}

void TaskRef::onFinished(std::function<void()> callback) const
{
    if (state_->finished) {
        callback();
        return;
    }
    state_->callbacks.push_back(std::move(callback));
}

void TaskRef::State::finish()
{
    finished = true;
    // A callback may register another one; that one runs at once.
    auto pending = std::move(callbacks);
    callbacks.clear();
    for (auto& callback : pending) {
        callback();
    }
}

namespace internal {
void reportDetachedFailure(const char* what)
{
    qWarning("aurelin: a background job ended with an error: %s", what);
}
} // namespace internal

} // namespace aurelin
