#include "base/completion.h"

#include <utility>

namespace aurelin {

void Completion::succeed()
{
    settle(nullptr);
}

void Completion::fail(std::exception_ptr error)
{
    settle(std::move(error));
}

void Completion::settle(std::exception_ptr error)
{
    if (result_) {
        return;
    }
    result_ = std::move(error);
    // A resumed waiter may await again or drop the last owner: resume from a detached list.
    const auto waiters = std::exchange(waiters_, {});
    for (const std::coroutine_handle<> waiter : waiters) {
        waiter.resume();
    }
}

void Completion::Awaiter::await_resume() const
{
    if (*completion.result_) {
        std::rethrow_exception(*completion.result_);
    }
}

} // namespace aurelin
