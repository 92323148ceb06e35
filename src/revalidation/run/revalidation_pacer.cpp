/*
 * Paces stored frames against a monotonic deadline, with one frame held in next_ and the earlier
 * ones in queue_. run() fills the queue, makes the replay clock, then chooses between
 * readIntoQueue() and feedFirst() until both are empty, and finally waits out the input's
 * duration. Reading and feeding take turns in one coroutine, so a slow source or feeder shows up
 * as lag.
 */
#include "revalidation/run/revalidation_pacer.h"

#include "base/clock.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"

#include <algorithm>

namespace aurelin {

RevalidationPacer::RevalidationPacer(Clock& clock, FrameSource& source, Feeder& feeder, double duration)
    : clock_(clock), source_(source), feeder_(feeder), duration_(duration)
{
}

double RevalidationPacer::elapsed() const
{
    return std::max(0.0, clock_.monotonicNow() - replayClock_.deadline);
}

QCoro::Task<> RevalidationPacer::run(CancelToken token)
{
    // The first frame always, then whatever starts within the read-ahead of the input's start.
    auto reading = source_.nextFrame();
    next_ = co_await std::move(reading);
    while (next_ && (queue_.empty() || next_->offset <= readAhead)) {
        auto queuing = readIntoQueue(token);
        co_await std::move(queuing);
    }

    // Made only after the first reads, so their time does not use up the lead; the feeder has
    // already had queued() for these frames by then.
    replayClock_ = RevalidationReplayClock::make(clock_);
    feeder_.timelineStarted(replayClock_);

    for (;;) {
        if (!next_ && queue_.empty()) {
            // Nothing more to feed: the input still lasts until its end on the timeline.
            auto waiting = clock_.sleepUntil(replayClock_.deadline + duration_, token);
            const bool waited = co_await std::move(waiting);
            if (!waited) {
                throw CancelledError();
            }
            co_return;
        }
        // With next_ at offset 1.0 the queue is fed while elapsed() is below 0.7, and from then on
        // next_ is read in first; an empty queue reads at once.
        const bool feedNow = !next_ || (!queue_.empty() && elapsed() + readAhead < next_->offset);
        if (feedNow) {
            auto feeding = feedFirst(token);
            co_await std::move(feeding);
        } else {
            auto queuing = readIntoQueue(token);
            co_await std::move(queuing);
        }
    }
}

QCoro::Task<> RevalidationPacer::readIntoQueue(const CancelToken& token)
{
    CancelledError::throwIf(token);
    feeder_.queued(*next_);
    queue_.push_back(std::move(*next_));
    next_.reset();
    auto reading = source_.nextFrame();
    next_ = co_await std::move(reading);
}

QCoro::Task<> RevalidationPacer::feedFirst(const CancelToken& token)
{
    const RevalidationPCMFrame frame = std::move(queue_.front());
    queue_.pop_front();
    auto waiting = clock_.sleepUntil(replayClock_.deadline + frame.offset, token);
    const bool waited = co_await std::move(waiting);
    if (!waited) {
        throw CancelledError();
    }
    CancelledError::throwIf(token);

    // An early wake-up gives a negative difference, which the maximum discards; a frame at offset
    // 5.0 woken at 7.1 gives 2.1 and ends the run unfed.
    largestLag_ = std::max(largestLag_, elapsed() - frame.offset);
    feeder_.lagMeasured(largestLag_);
    if (largestLag_ > maxLag) {
        throw TranslatorError::recordingFailed(
            QStringLiteral("输入时间轴落后超过 2 秒，已停止复盘并保留部分结果；本次不能用于速度验收，请在系统恢复后重试。"));
    }
    auto feeding = feeder_.feed(frame);
    co_await std::move(feeding);
}

} // namespace aurelin
