#pragma once

#include "base/cancel_token.h"
#include "revalidation/playback/revalidation_replay_clock.h"
#include "session/revalidation/revalidation_pcm_frame.h"

#include <QCoroTask>

#include <deque>
#include <optional>

namespace aurelin {

class Clock;

// Feeds a stored input at the pace it was recorded: a few frames are read ahead, the replay
// clock is made, and every frame is handed on at the clock's deadline plus its own offset.
// Due times are absolute, so a late wake-up shortens the next wait instead of shifting the rest
// of the input; a frame fed more than maxLag seconds late ends the run.
//
// Main thread only. Every wait ends at once when the token is cancelled, with CancelledError.
class RevalidationPacer {
public:
    // Frames queued before the timeline starts, and ahead of their due time afterwards.
    static constexpr double readAhead = 0.3;
    static constexpr double maxLag = 2.0;

    // Where the frames come from, in offset order.
    class FrameSource {
    public:
        virtual ~FrameSource() = default;
        // The next frame; nothing at the end. May throw.
        virtual QCoro::Task<std::optional<RevalidationPCMFrame>> nextFrame() = 0;
    };

    // Where the frames go.
    class Feeder {
    public:
        virtual ~Feeder() = default;
        // A frame read into the queue, up to readAhead seconds before it is due (the audio
        // monitor schedules it here). May throw; the run then fails.
        virtual void queued(const RevalidationPCMFrame& frame) = 0;
        // The replay clock was made after the read-ahead; frames are due from its deadline.
        virtual void timelineStarted(const RevalidationReplayClock& clock) = 0;
        // The largest lag so far (never below 0), once per frame on waking, before the frame is
        // fed or refused for its lag.
        virtual void lagMeasured(double largestLag) = 0;
        // The frame at its due time; awaited before the next frame is looked at.
        virtual QCoro::Task<> feed(const RevalidationPCMFrame& frame) = 0;
    };

    // clock, source and feeder must outlive the pacer. duration is the input's length in seconds.
    RevalidationPacer(Clock& clock, FrameSource& source, Feeder& feeder, double duration);

    // Reads ahead, makes the clock and feeds every frame; returns once the input is exhausted
    // (and, without any frame left, its duration has passed since the deadline). Throws
    // CancelledError, the lag failure (TranslatorError) or what the source or feeder threw.
    QCoro::Task<> run(CancelToken token);

    // The largest lag of a fed frame so far; 0 before any (an early wake-up never lowers it).
    [[nodiscard]] double largestLag() const { return largestLag_; }

private:
    // Seconds from the deadline to now, 0 before the deadline.
    [[nodiscard]] double elapsed() const;
    QCoro::Task<> readIntoQueue(const CancelToken& token);
    QCoro::Task<> feedFirst(const CancelToken& token);

    Clock& clock_;
    FrameSource& source_;
    Feeder& feeder_;
    const double duration_;
    RevalidationReplayClock replayClock_;
    std::deque<RevalidationPCMFrame> queue_;
    std::optional<RevalidationPCMFrame> next_;
    double largestLag_ = 0;
};

} // namespace aurelin
