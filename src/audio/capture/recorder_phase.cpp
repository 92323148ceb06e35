/*
 * Keeps a recorder's phase and a generation count in one shared State, so a start resuming after a
 * wait can tell whether it still counts. A ticket stores the generation of its start and goes
 * stale when stop moves the count on. It holds the State weakly, so it also goes stale once the
 * phase object is gone.
 */
#include "audio/capture/recorder_phase.h"

#include "platform/platform_error.h"

namespace aurelin {

bool RecorderPhase::StartTicket::wanted() const
{
    const auto state = state_.lock();
    return state && state->generation == generation_;
}

std::optional<RecorderPhase::StartTicket> RecorderPhase::beginStart()
{
    if (state_->phase != Phase::idle) {
        return std::nullopt;
    }
    state_->phase = Phase::starting;
    // From a fresh State the count goes from 0 to 1 and the ticket holds 1; a stop makes it 2.
    return StartTicket(state_, ++state_->generation);
}

QCoro::Task<bool> RecorderPhase::awaitRunning(StartTicket ticket, MainThreadResult<void> running,
                                              std::function<void()> abandon)
{
    // Held back until the ticket is checked, so a start already stopped returns false even if its
    // capture failed.
    std::optional<PlatformError> failure;
    try {
        co_await std::move(running);
    } catch (const PlatformError& error) {
        failure = error;
    }
    // Not wanted any more: this phase may be gone with its recorder, so it is not touched.
    if (!ticket.wanted()) {
        abandon();
        co_return false;
    }
    if (failure) {
        abandon();
        startFailed();
        throw *failure;
    }
    co_return true;
}

void RecorderPhase::startFailed()
{
    state_->phase = Phase::idle;
}

void RecorderPhase::startSucceeded()
{
    state_->phase = Phase::running;
}

RecorderPhase::Phase RecorderPhase::stop()
{
    const Phase found = state_->phase;
    if (found != Phase::idle) {
        state_->phase = Phase::idle;
        ++state_->generation;
    }
    return found;
}

RecorderPhase::Phase RecorderPhase::phase() const
{
    return state_->phase;
}

} // namespace aurelin
