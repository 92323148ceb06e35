#pragma once

#include <coroutine>
#include <memory>
#include <utility>
#include <vector>

namespace aurelin::testing {

// A one-shot signal a test fires to let the coroutines awaiting it go on; they resume inside
// fire(), in the order they began to wait. Copies share one signal (the awaiting machinery may
// copy what it awaits).
class Trigger {
public:
    void fire() const
    {
        if (state_->fired) {
            return;
        }
        state_->fired = true;
        auto waiters = std::exchange(state_->waiters, {});
        for (auto handle : waiters) {
            handle.resume();
        }
    }
    [[nodiscard]] bool fired() const { return state_->fired; }

    bool await_ready() const noexcept { return state_->fired; }
    void await_suspend(std::coroutine_handle<> handle) const { state_->waiters.push_back(handle); }
    void await_resume() const noexcept {}

private:
    struct State {
        bool fired = false;
        std::vector<std::coroutine_handle<>> waiters;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace aurelin::testing
