#pragma once

#include "base/cancel_token.h"
#include "platform/main_thread_result.h"
#include "platform/platform_error.h"
#include "platform/serial_worker.h"

#include <QCoroTask>
#include <QScopeGuard>
#include <QString>

#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace aurelin {

// Work on a worker thread that stopped because its token was cancelled.
class CancelledError : public PlatformError {
public:
    CancelledError() : PlatformError(QStringLiteral("已取消"), QStringLiteral("cancelled")) {}

    // For the work itself, between its steps.
    static void throwIf(const CancelToken& token)
    {
        if (token.isCancelled()) {
            throw CancelledError();
        }
    }
};

// Runs work() on worker, after whatever was posted to it before, and resumes the awaiting
// coroutine on the main thread with the result, or with the very exception the work threw (its
// own type, not a copy of its text). The worker must outlive the wait. Call and await it on the
// main thread.
template <class T, class Work>
QCoro::Task<T> runOnSerialWorker(SerialWorker& worker, Work work)
{
    using Value = std::conditional_t<std::is_void_v<T>, std::monostate, T>;
    struct Outcome {
        std::optional<Value> value;
        std::exception_ptr error;
    };

    MainThreadPromise<Outcome> promise;
    MainThreadResult<Outcome> result = promise.result();
    worker.post([promise, work = std::move(work)]() mutable {
        Outcome outcome;
        try {
            if constexpr (std::is_void_v<T>) {
                work();
                outcome.value.emplace();
            } else {
                outcome.value.emplace(work());
            }
        } catch (...) {
            outcome.error = std::current_exception();
        }
        promise.resolve(std::move(outcome));
    });

    Outcome outcome = co_await std::move(result);
    if (outcome.error) {
        std::rethrow_exception(outcome.error);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(*outcome.value);
    }
}

// Runs work(token) on a thread of its own, so that reading or writing a whole audio file never
// holds up the main thread, and resumes the awaiting coroutine on the main thread with the
// result, or with the very exception the work threw.
//
// The token handed to the work is cancelled when the caller's token is, and when the awaiting
// coroutine goes away before the work has ended; the work asks it with isCancelled() only. Call
// and await it on the main thread. label names the thread.
template <class T, class Work>
QCoro::Task<T> runOnWorkerThread(QString label, Work work, CancelToken token = {})
{
    const CancelToken own;
    const CancelToken::Subscription forwarded = token.subscribe([own] { own.cancel(); });
    auto worker = std::make_unique<SerialWorker>(label);
    // The work stops early when the wait is abandoned; its thread ends elsewhere, so the main
    // thread never waits for it.
    const auto stopWork = qScopeGuard([own, &worker] {
        own.cancel();
        SerialWorker::retire(std::move(worker));
    });
    auto running = runOnSerialWorker<T>(*worker, [work = std::move(work), own]() mutable { return work(own); });
    if constexpr (std::is_void_v<T>) {
        co_await std::move(running);
    } else {
        T value = co_await std::move(running);
        co_return value;
    }
}

} // namespace aurelin
