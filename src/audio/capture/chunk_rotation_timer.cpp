/*
 * Runs one cancellable coroutine that alternates between sleeping until the next multiple of
 * chunkSeconds and calling rotate.
 */
#include "audio/capture/chunk_rotation_timer.h"

#include <cmath>

namespace aurelin {

void ChunkRotationTimer::start(double chunkSeconds, std::function<void()> rotate)
{
    // The negated comparison also catches NaN, which a plain chunkSeconds <= 0 would let through.
    if (!(chunkSeconds > 0) || !std::isfinite(chunkSeconds)) {
        handle_.cancel();
        return;
    }
    handle_.start([this, chunkSeconds, rotate = std::move(rotate)](CancelToken token) {
        return run(chunkSeconds, rotate, token);
    });
}

QCoro::Task<> ChunkRotationTimer::run(double chunkSeconds, std::function<void()> rotate, CancelToken token)
{
    const Date origin = clock_.now();
    for (double rotation = 1;; ++rotation) {
        // With chunkSeconds 30, a first wake at 30.2 s makes the second wait 29.8 s.
        const double wait = origin.seconds + rotation * chunkSeconds - clock_.now().seconds;
        // Cancelled by a stop or by the destructor: nothing may be touched then.
        const bool elapsed = co_await clock_.sleep(wait, token);
        if (!elapsed) {
            co_return;
        }
        rotate();
    }
}

} // namespace aurelin
