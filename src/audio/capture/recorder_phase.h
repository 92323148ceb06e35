#pragma once

#include "platform/main_thread_result.h"

#include <QCoroTask>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

// Where a recorder stands between its start and its stop. A start waits for the sound server
// through the main event loop; when it resumes, the recorder may be gone or a stop may have come
// meanwhile, and the start then ends quietly: its ticket tells. Main thread only.
class RecorderPhase {
    struct State;

public:
    enum class Phase { idle, starting, running };

    class StartTicket {
    public:
        // The recorder still exists and no stop came since the start began.
        [[nodiscard]] bool wanted() const;

    private:
        friend class RecorderPhase;
        StartTicket(std::weak_ptr<const State> state, std::uint64_t generation)
            : state_(std::move(state)), generation_(generation)
        {
        }
        std::weak_ptr<const State> state_;
        std::uint64_t generation_;
    };

    // A start may go on only from idle; otherwise it does nothing.
    [[nodiscard]] std::optional<StartTicket> beginStart();
    // The last wait of a start, for its capture to run. True: the start goes on (and then calls
    // startSucceeded). False: the start is no longer wanted; abandon has undone it. Throws the
    // capture's PlatformError when it does not run, after abandon and a return to idle.
    [[nodiscard]] QCoro::Task<bool> awaitRunning(StartTicket ticket, MainThreadResult<void> running,
                                                 std::function<void()> abandon);
    void startFailed();
    void startSucceeded();

    // Ends whatever runs or starts, and gives the phase it found; a start still under way is no
    // longer wanted afterwards.
    Phase stop();

    [[nodiscard]] Phase phase() const;
    // Expires with the recorder: for coroutines that resume after it may have gone.
    [[nodiscard]] std::weak_ptr<const void> lifetime() const { return state_; }

private:
    struct State {
        Phase phase = Phase::idle;
        std::uint64_t generation = 0; // moves on with every start and every stop
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
};

} // namespace aurelin
