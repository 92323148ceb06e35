#pragma once

#include "platform/platform_error.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <coroutine>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace aurelin {

template <class T>
class MainThreadPromise;

// The outcome of work done on another thread (the sound server's, a capture queue's), awaited by
// one coroutine on the main thread. The awaiting coroutine always resumes from the main thread's
// event loop, never inside the producer's call, so it never runs while the producer holds a lock.
// A failure resumes it with PlatformError. Await it once.
template <class T>
class MainThreadResult {
public:
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;

    [[nodiscard]] bool await_ready() const
    {
        std::lock_guard guard(state_->lock);
        return state_->settled;
    }
    [[nodiscard]] bool await_suspend(std::coroutine_handle<> handle)
    {
        std::lock_guard guard(state_->lock);
        if (state_->settled) {
            return false;
        }
        state_->waiter = handle;
        return true;
    }
    T await_resume()
    {
        std::lock_guard guard(state_->lock);
        if (state_->error) {
            throw *state_->error;
        }
        if constexpr (!std::is_void_v<T>) {
            return std::move(*state_->value);
        }
    }

private:
    friend class MainThreadPromise<T>;

    struct State {
        std::mutex lock;
        bool settled = false;
        std::optional<Value> value;
        std::optional<PlatformError> error;
        std::coroutine_handle<> waiter;

        // First settlement wins; the waiter, if any, is resumed through the main event loop.
        void settle(std::optional<Value> result, std::optional<PlatformError> failure)
        {
            std::coroutine_handle<> handle;
            {
                std::lock_guard guard(lock);
                if (settled) {
                    return;
                }
                settled = true;
                value = std::move(result);
                error = std::move(failure);
                handle = std::exchange(waiter, {});
            }
            if (handle) {
                QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
            }
        }
    };

    explicit MainThreadResult(std::shared_ptr<State> state) : state_(std::move(state)) {}

    std::shared_ptr<State> state_;
};

// The producing side. Copies share one outcome; it may be settled from any thread, and the first
// settlement wins. When the last copy goes away unsettled, the result fails as cancelled ("已取消"),
// so an awaiting coroutine always resumes (its owner then finds out whether it still exists).
template <class T>
class MainThreadPromise {
public:
    MainThreadPromise() : core_(std::make_shared<Core>()) {}

    [[nodiscard]] MainThreadResult<T> result() const { return MainThreadResult<T>(core_->state); }

    template <class... Args>
    void resolve(Args&&... value) const
    {
        using Value = typename MainThreadResult<T>::Value;
        core_->state->settle(Value(std::forward<Args>(value)...), std::nullopt);
    }
    // The awaiting coroutine resumes with error.
    void fail(PlatformError error) const { core_->state->settle(std::nullopt, std::move(error)); }
    // The same with a Chinese description and no words of the service's.
    void fail(QString description) const { fail(PlatformError(std::move(description))); }

private:
    struct Core {
        std::shared_ptr<typename MainThreadResult<T>::State> state =
            std::make_shared<typename MainThreadResult<T>::State>();
        Core() = default;
        Core(const Core&) = delete;
        Core& operator=(const Core&) = delete;
        ~Core() { state->settle(std::nullopt, PlatformError(QStringLiteral("已取消"), QStringLiteral("cancelled"))); }
    };
    std::shared_ptr<Core> core_;
};

} // namespace aurelin
