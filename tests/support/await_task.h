#pragma once

#include <QCoroTask>
#include <QEventLoop>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

namespace aurelin::testing {

// Runs a task to its end on a nested event loop and gives its result, or throws what it threw.
// (QCoro 0.8's waitFor never returns when the task throws.)
template <class T>
T awaitTask(QCoro::Task<T>&& task)
{
    QEventLoop loop;
    bool done = false;
    std::exception_ptr error;
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    auto run = [&](QCoro::Task<T> inner) -> QCoro::Task<> {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
            } else {
                result.emplace(co_await std::move(inner));
            }
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
        loop.quit();
    };
    auto running = run(std::move(task));
    if (!done) {
        loop.exec();
    }
    if (error) {
        std::rethrow_exception(error);
    }
    if constexpr (!std::is_void_v<T>) {
        return std::move(*result);
    }
}

// The same for a plain awaitable (a MainThreadResult, say).
template <class Awaitable>
    requires requires(Awaitable awaitable) { awaitable.await_resume(); }
auto awaitTask(Awaitable awaitable) -> decltype(awaitable.await_resume())
{
    using T = decltype(awaitable.await_resume());
    return awaitTask<T>([](Awaitable inner) -> QCoro::Task<T> { co_return co_await std::move(inner); }(std::move(awaitable)));
}

} // namespace aurelin::testing
