#pragma once

#include "base/completion.h"

#include <QCoroTask>

#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

namespace aurelin {

// Waiting for a group of coroutines that run side by side. Children are started coroutines
// (QCoro tasks run until their first suspension when called): write each as a plain coroutine
// function taking its arguments as parameters, so that nothing it reads lives in a closure.
// Main thread only.

template <class T>
struct WhenAllOutcome {
    std::vector<T> results;          // of the children that succeeded, in completion order
    std::exception_ptr firstError;   // the first child's failure; null when none failed
};

template <>
struct WhenAllOutcome<void> {
    std::size_t succeeded = 0;
    std::exception_ptr firstError;
};

namespace internal {

template <class T>
struct WhenAllState {
    WhenAllOutcome<T> outcome;
    std::size_t remaining = 0;
    std::function<void()> onFirstError;
    Completion allEnded;
};

// Detached: its frame lives until the child has ended.
template <class T>
QCoro::Task<> runWhenAllChild(QCoro::Task<T> child, std::shared_ptr<WhenAllState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>) {
            co_await std::move(child);
            ++state->outcome.succeeded;
        } else {
            T value = co_await std::move(child);
            state->outcome.results.push_back(std::move(value));
        }
    } catch (...) {
        if (!state->outcome.firstError) {
            state->outcome.firstError = std::current_exception();
            if (state->onFirstError) {
                state->onFirstError();
            }
        }
    }
    if (--state->remaining == 0) {
        state->allEnded.succeed();
    }
}

} // namespace internal

// Waits until every child has ended, whatever each did, and gives what they gave. onFirstError
// runs once, inline, when the first child fails (to cancel the others, say); the children that
// still complete afterwards are collected all the same, further failures are ignored.
template <class T>
QCoro::Task<WhenAllOutcome<T>> whenAllSettled(std::vector<QCoro::Task<T>> children,
                                              std::function<void()> onFirstError = {})
{
    auto state = std::make_shared<internal::WhenAllState<T>>();
    state->remaining = children.size();
    state->onFirstError = std::move(onFirstError);
    if (children.empty()) {
        co_return std::move(state->outcome);
    }
    // A child that ends at once may settle the group before the last one is handed over: the
    // count is set first, so the group ends only after the last child.
    for (QCoro::Task<T>& child : children) {
        internal::runWhenAllChild<T>(std::move(child), state);
    }
    children.clear();
    co_await state->allEnded;
    co_return std::move(state->outcome);
}

// Waits until every child has ended; then throws the first failure, or gives the results in
// completion order (nothing for void children).
template <class T>
QCoro::Task<std::conditional_t<std::is_void_v<T>, void, std::vector<T>>> whenAll(std::vector<QCoro::Task<T>> children)
{
    auto settling = whenAllSettled<T>(std::move(children));
    WhenAllOutcome<T> outcome = co_await std::move(settling);
    if (outcome.firstError) {
        std::rethrow_exception(outcome.firstError);
    }
    if constexpr (!std::is_void_v<T>) {
        co_return std::move(outcome.results);
    }
}

} // namespace aurelin
