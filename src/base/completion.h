#pragma once

#include <coroutine>
#include <exception>
#include <optional>
#include <vector>

namespace aurelin {

// A result that coroutines can wait for, settled once with success or an error. Settling resumes
// the waiters inline, in the order they began to wait; awaiting a failed completion rethrows its
// error. Owners keep it in a shared_ptr so that a waiter keeps it alive while it waits.
class Completion {
public:
    void succeed();
    void fail(std::exception_ptr error);
    [[nodiscard]] bool isSettled() const { return result_.has_value(); }

    struct Awaiter {
        Completion& completion;
        [[nodiscard]] bool await_ready() const noexcept { return completion.isSettled(); }
        void await_suspend(std::coroutine_handle<> handle) { completion.waiters_.push_back(handle); }
        void await_resume() const;
    };
    [[nodiscard]] Awaiter operator co_await() { return Awaiter{*this}; }

private:
    void settle(std::exception_ptr error);

    std::optional<std::exception_ptr> result_; // a null pointer: success
    std::vector<std::coroutine_handle<>> waiters_;
};

} // namespace aurelin
