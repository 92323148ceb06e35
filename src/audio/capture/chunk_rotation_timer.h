#pragma once

#include "base/cancel_token.h"
#include "base/clock.h"

#include <QCoroTask>

#include <functional>

namespace aurelin {

// The rotation timer of a recorder's chunk files (and the mixed recorder's drain): calls rotate
// every chunkSeconds, with the deadlines counted from the start so that rotations do not drift
// by the timer's lateness. It sleeps on the clock on the main thread, and rotate runs there (it
// posts the rotation to the recorder's capture queue).
class ChunkRotationTimer {
public:
    explicit ChunkRotationTimer(Clock& clock) : clock_(clock) {}

    // Replaces an earlier start. A chunkSeconds that is not a positive number starts nothing:
    // one chunk until the stop.
    void start(double chunkSeconds, std::function<void()> rotate);
    // No rotation runs after this; the destructor cancels too.
    void cancel() { handle_.cancel(); }

private:
    QCoro::Task<> run(double chunkSeconds, std::function<void()> rotate, CancelToken token);

    Clock& clock_;
    TaskHandle handle_;
};

} // namespace aurelin
