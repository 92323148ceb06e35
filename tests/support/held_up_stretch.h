#pragma once

#include <QElapsedTimer>
#include <QtGlobal>

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

namespace aurelin::testing {

// A stretch of real time from its making, and what a busy machine added to it: heldUps() gives
// the nanoseconds that the threads on the stretch's way (support/run_queue_wait.h) have spent so
// far ready to run but waiting for a processor. What is left is what the programs did or waited
// for themselves.
//
// A stretch that ends with a program's own timer (due a set time after a request) is made longer
// only by the hold-ups at its two ends: the request's way to the timer and the timer's way to
// what notices it; those while the timer runs delay nothing. Such a stretch is sampled while the
// caller waits (note()), and only the hold-ups within its first and last `edgeMs` are left out.
// Unsampled, the whole stretch's hold-ups are. Read it on the thread that made it when heldUps()
// reads that thread's own.
class HeldUpStretch {
public:
    explicit HeldUpStretch(std::function<qint64()> heldUps, double edgeMs = 2000)
        : heldUps_(std::move(heldUps)), edgeNs_(qint64(edgeMs * 1e6))
    {
        clock_.start();
        start_ = heldUps_();
        samples_.push_back({0, 0});
    }

    // Notes where the stretch stands.
    void note() { samples_.push_back({clock_.nsecsElapsed(), heldUps_() - start_}); }

    // The stretch so far, less the machine's hold-ups that can have made it longer.
    [[nodiscard]] double ownMs() const
    {
        const Sample end{clock_.nsecsElapsed(), heldUps_() - start_};
        // The hold-ups up to the first sample past the first edge, and from the last sample
        // before the last edge: a little more than the edges hold, never less.
        const auto firstPast = std::find_if(samples_.begin(), samples_.end(),
                                            [&](const Sample& sample) { return sample.atNs >= edgeNs_; });
        const qint64 atStart = firstPast == samples_.end() ? end.heldUpNs : firstPast->heldUpNs;
        auto lastBefore = samples_.begin();
        for (auto sample = samples_.begin(); sample != samples_.end(); ++sample) {
            if (sample->atNs <= end.atNs - edgeNs_) {
                lastBefore = sample;
            }
        }
        const qint64 heldUp = std::min(end.heldUpNs, atStart + (end.heldUpNs - lastBefore->heldUpNs));
        return double(end.atNs - heldUp) / 1e6;
    }

private:
    struct Sample {
        qint64 atNs;
        qint64 heldUpNs;
    };

    std::function<qint64()> heldUps_;
    qint64 edgeNs_;
    QElapsedTimer clock_;
    qint64 start_ = 0;
    std::vector<Sample> samples_;
};

} // namespace aurelin::testing
