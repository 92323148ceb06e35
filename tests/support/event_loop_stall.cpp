#include "event_loop_stall.h"

#include "platform/ffmpeg_library.h"
#include "run_queue_wait.h"

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
// In the sanitizer's runtime; not declared in GCC 12's headers.
extern "C" void __sanitizer_purge_allocator();
#endif

namespace aurelin::testing {

namespace {

constexpr int intervalMs = 5;

} // namespace

EventLoopStallMeter::EventLoopStallMeter()
{
    // The application opens FFmpeg's libraries once its window shows; measure from there.
    ffmpeg::openLibraries();
#if defined(__SANITIZE_ADDRESS__)
    // The memory that the test's set-up freed (a media backend's first start, a long file
    // written) waits in AddressSanitizer's quarantine, and the thread whose free overflows it
    // hands it back to the system, an unmapping per large block: measured here, the window's
    // thread did that for seconds on a loaded machine, work the program users run never does.
    __sanitizer_purge_allocator();
#endif
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(intervalMs);
    QObject::connect(&timer_, &QTimer::timeout, [this] { tick(); });
    reset();
    timer_.start();
}

double EventLoopStallMeter::longestStallMs() const
{
    // The stretch since the last turn counts too: work that blocked the thread and ended before
    // its loop turned again has had no tick to note it.
    return std::max(longestMs_, ownMsSinceLastTick(clock_.nsecsElapsed(), runQueueWaitNs()));
}

double EventLoopStallMeter::ownMsSinceLastTick(qint64 now, qint64 runQueue) const
{
    const qint64 ownNs = (now - lastTickNs_) - (runQueue - lastRunQueueNs_);
    return ownNs / 1e6 - intervalMs;
}

void EventLoopStallMeter::reset()
{
    clock_.start();
    lastTickNs_ = 0;
    lastRunQueueNs_ = runQueueWaitNs();
    longestMs_ = 0;
}

void EventLoopStallMeter::tick()
{
    const qint64 now = clock_.nsecsElapsed();
    const qint64 runQueue = runQueueWaitNs();
    longestMs_ = std::max(longestMs_, ownMsSinceLastTick(now, runQueue));
    lastTickNs_ = now;
    lastRunQueueNs_ = runQueue;
}

} // namespace aurelin::testing
