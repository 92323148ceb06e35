#pragma once

#include "base/clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <atomic>
#include <limits>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace aurelin {

// Joins the realtime PCM of the computer's sound and of the microphone on one timeline of
// samples, placed by when they were captured rather than when they arrived. Two readers follow
// that timeline: the recording, which waits up to 2 s for a late side so that every sample keeps
// its time, and the live stream, which waits up to a second and then pads a late side with
// silence, no longer waiting for it until it delivers again. Either then drops and counts the
// samples that side brings for time it has already passed.
//
// Capture position: a side's samples follow one another without a break, so sample k of a side
// lies k samples after that side's start. Each fragment comes dated: it arrived on the clock, and
// its capture says how long ago its last sample was captured (the sound server's latency and
// what is still queued behind it).
// A side is placed where its first fragment was captured; over its first half second it settles
// on the earliest place its fragments' dates give (a fragment that came late is dated late, never
// early), while the recording (and, at the session's start, the live stream) stays before it, so
// that moving it back overwrites nothing the recording wrote. The earliest side is position 0
// (a fragment dated before it moves position 0 back, by as long as the recording waits at most).
// A fragment captured well after where its side's count puts it follows lost sound (or a slow
// device clock): the side goes on at its time, with silence in the gap (up to 2 s where neither
// side was heard, before a side's first fragment too: a computer that slept), and settles again,
// through the burst that follows a stall and as far back as the gap: what it brings for time the
// recording has padded meanwhile is dropped.
// A side whose fragments keep coming a little before its count (a fast device clock) moves back,
// dropping the start of what it brings next; one that its first fragments' dates placed after the
// other side's start (they came late: a capture not yet timed dates a fragment by its arrival)
// moves back to its fragments once, no further than where the other side's sound begins. Either
// moves only where the recording still waits for it there. Fragments that come earlier than that
// (a capture whose timing overstates its delay) move nothing.
// A delay that cannot be true (negative, not a number, longer than a side holds) is not believed:
// the fragment is dated by its arrival, and the first such delay is said in the debug log
// ("mixed_capture_delay_not_believed").
//
// The two capture threads append, the mixing thread drains; the lock guards only the queued
// samples and the positions and is never held while a block is built or handed on.
class LiveAudioMixer {
public:
    static constexpr qsizetype maximumQueuedSamples = 240'000; // 10 s per side
    // 0.3 s: how long the live stream waits for a side that has not delivered yet.
    static constexpr qsizetype stallSamples = 7'200;
    // 1 s: how long it waits for a side that delivered in time and then stalls, or as long as its
    // longest fragment, when that is longer; a drain more, so that a stall up to this long loses
    // nothing. A side it has padded is not waited for again until it delivers, so a side that
    // stops adds this to the live stream's lag once, not again and again.
    static constexpr qsizetype liveStallSamples = 24'000;
    static constexpr qsizetype drainSamples = 960; // 40 ms
    // 2 s: how long the recording waits for a side before it fills that side with silence, so a
    // side that stops costs the recording no more than this. The 10 s queue is only a bound for a
    // drain held up by a busy machine.
    static constexpr qsizetype recordingWaitSamples = 48'000;
    // A side that delivers, yet stays behind the live stream at this many drains in a row, lost
    // sound on its way here (or its device's clock runs slow): the live stream takes it up again
    // from where it is instead of dropping it for good.
    static constexpr int liveRejoinDrains = 25;
    // A side that delivers, yet lies behind what the recording has written at this many drains in
    // a row, lost sound for longer than the recording waits (a device gone and back): its count of
    // samples no longer says where it is, and it is placed again by the clock. More than one, so
    // that a burst after a stall, which comes at once, is never taken for it.
    static constexpr int replaceDrains = 2;
    // A side placed anew settles its place over this much of its sound (and, back after lost
    // sound, on while its fragments still move it back by half a fragment or more: the burst that
    // follows a stall, whose fragments come at one moment, dated alike), or this long on the
    // clock, whichever ends first; meanwhile the readers stay this far before where it begins, so
    // that it may move back that far without losing anything.
    static constexpr qsizetype settleSamples = 12'000; // 0.5 s
    static constexpr double settleSeconds = 1.0;
    static constexpr qsizetype settleMarginSamples = 2'400; // 0.1 s
    // A fragment captured this much later than its side's count of samples says follows sound
    // that was lost on its way (a device gone and back): it lies at its time, with silence in the
    // gap. Fragments that come late are dated by their capture, so a burst after a stall agrees
    // with the count and is never taken for it.
    static constexpr qsizetype toleranceSamples = 1'200; // 50 ms
    // A side whose fragments are all captured more than the tolerance earlier than its count of
    // samples says (beyond how early the other side's come), for this long on the clock and this
    // much of its sound, lies late: by up to twice the tolerance, on a device clock faster than
    // the clock, and it moves back by the least of those, a fragment at most; by more, only as
    // far as its sound begins after the other side's, once after it was placed (its first
    // fragments came late), by the least of those. It drops as much of the start of what it brings
    // next, so nothing a reader took changes; unless that would take it further behind the other
    // side than the recording waits. Longer than a burst or a frozen clock lasts.
    static constexpr double driftSeconds = 1.0;
    static constexpr qsizetype driftSamples = 24'000; // 1 s

    // One drained block of the recording and one of the live stream. Where a side has nothing
    // for a stretch the recording or the live stream passes, it is silence there.
    struct Output {
        QByteArray mono;   // the recording: realtime PCM of the mix
        QByteArray stereo; // the recording: 16-bit little-endian, system left, microphone right
        QByteArray live;   // the live stream: realtime PCM of the mix
    };

    // clock: read on the capture threads for each fragment's arrival.
    explicit LiveAudioMixer(Clock& clock) : clock_(clock) {}

    // Queue one side's next realtime PCM, whose last sample was captured delaySeconds before now.
    // A side holds at most 10 s; beyond that its oldest samples are dropped.
    void appendSystem(QByteArrayView pcm, double delaySeconds);
    void appendMicrophone(QByteArrayView pcm, double delaySeconds);

    // Samples of each side that never reached the recording (or the live stream): they came for
    // time it had already passed, or the 10 s queue overflowed.
    struct Dropped {
        qint64 system = 0;
        qint64 microphone = 0;
        friend bool operator==(const Dropped&, const Dropped&) = default;
    };

    // The next blocks, or nothing while there is nothing to hand on. Both sides expected: the
    // recording takes the time both sides have delivered, or, once one side is 2 s ahead, its
    // time beyond that; the live stream takes the time both have delivered, or everything once
    // one side has waited for the other as long as the other's wait (stallSamples,
    // liveStallSamples), or at once while the other is padded.
    // flush: everything, both readers. One side expected: everything of it; the other side is
    // discarded.
    [[nodiscard]] std::optional<Output> drain(bool flush);

    // Which sides are running; set by each start of the mixed capture.
    void setExpected(bool system, bool microphone);
    // Empties both sides and begins a new timeline.
    void removeAll();
    // Since the mixer was made or emptied: of the recording, and of the live stream.
    [[nodiscard]] Dropped droppedSamples() const;
    [[nodiscard]] Dropped droppedLiveSamples() const;

    // Sample by sample sum clamped to 16 bits, without scaling; the shorter side counts as silence.
    [[nodiscard]] static std::vector<qint16> mix(std::span<const qint16> system, std::span<const qint16> microphone);
    // The meter level of realtime PCM.
    [[nodiscard]] static double level(QByteArrayView pcm);

private:
    // One side's queued samples: those of positions [next - size, next).
    struct Track {
        std::vector<qint16> samples;
        bool started = false;
        bool settling = false; // its place may still move back (see settle)
        qint64 next = 0;      // the position of the side's next sample
        qint64 placed = 0;    // where its sound begins since it was last placed
        qint64 begins = 0;    // where its sound begins by its count, since placed anew
        qint64 gapFrom = 0;   // where its sound before that ended (silence between)
        double placedAt = 0;  // the clock's seconds when it was placed
        qint64 liveShift = 0; // the live stream reads this side this much later than it lies
        qint64 nextAtLastDrain = 0;
        int drainsBehindLive = 0;
        int drainsBehindRecording = 0;
        double lastCaptured = 0; // the clock's seconds when its latest fragment's end was captured
        qint64 longest = 0;     // its longest fragment, in samples
        qint64 dropped = 0;     // samples that never reached the recording
        qint64 liveDropped = 0; // samples that came for time the live stream had passed
        // The live stream padded it and does not wait for it until it delivers again.
        bool livePadded = false;
        // Since when (on the clock) and over how much sound its fragments have come early, and
        // the least they came early by; earlySince < 0: they do not.
        double earlySince = -1;
        qint64 earlySound = 0;
        qint64 leastEarly = 0;
        // How far it still moves back: as many samples at the start of what it brings next go.
        qint64 owed = 0;
        qint64 early = 0; // how far its latest fragment came before its count, once settled
        // Placed anew by its first fragments' dates and not moved back to its fragments since.
        bool mayLieLate = false;

        [[nodiscard]] qint64 first() const { return next - static_cast<qint64>(samples.size()); }
        // It goes on after lost sound, not placed anew (which leaves no gap).
        [[nodiscard]] bool afterLoss() const { return gapFrom != std::numeric_limits<qint64>::min(); }
        [[nodiscard]] qint16 at(qint64 position) const;
        // Forgets the samples before position.
        void dropBefore(qint64 position);
    };

    void append(Track& track, QByteArrayView pcm, double delaySeconds);
    // The position of an instant on the clock.
    [[nodiscard]] qint64 positionOf(double seconds) const;
    // Puts the side's next sample at position, with nothing queued, and lets it settle.
    void place(Track& track, qint64 position, double now);
    // A settling side whose latest fragment's first sample was captured at position: moved back
    // to it when that is earlier, as far as the recording has not gone or, after lost sound, the
    // gap before it reaches. How far it moved.
    qint64 settle(Track& track, qint64 position);
    // Sound was lost before a fragment captured at position: the side goes on there, with
    // silence in the gap, and settles again.
    void resume(Track& track, qint64 position, double now);
    // A fragment captured at position more than 2 s after every side's sound (the computer was
    // asleep, or the process was held): the time in which neither side was heard beyond those
    // 2 s is left out of the timeline, so that no reader fills it with hours of silence at once.
    // How many samples were left out.
    [[nodiscard]] qint64 skipUnheard(qint64 position);
    // A settled side whose fragment of count samples was captured at position: how far the side
    // moves back, when its fragments keep coming early (driftSeconds): a fragment at most, or, once
    // after it was placed, as far as its sound begins after the other side's.
    [[nodiscard]] qint64 keepPace(Track& track, qint64 position, double now, qint64 count);
    // How far the live stream may run ahead of a late side before it pads it.
    [[nodiscard]] static qint64 liveWait(const Track& track);
    // Moves position 0 back by samples, before anything was taken.
    void shiftTimeline(qint64 samples);
    // After a drain: places a side that stays behind the recording again (replaceDrains), and
    // takes one that stays behind the live stream up again (liveRejoinDrains), level with lead,
    // the position the side ahead has reached.
    void follow(Track& track, qint64 lead);
    // The recording's mono and stereo block of two sides of one length.
    [[nodiscard]] static Output recording(std::span<const qint16> system, std::span<const qint16> microphone);

    Clock& clock_;
    mutable std::mutex lock_;
    Track system_;
    Track microphone_;
    std::optional<double> origin_; // the clock's seconds at position 0
    qint64 recorded_ = 0;          // the recording holds every position before this
    qint64 sentLive_ = 0;          // the live stream holds every position before this
    bool expectSystem_ = true;
    bool expectMicrophone_ = true;
    std::atomic<bool> delayDoubted_ = false; // a delay was not believed since made or emptied
};

} // namespace aurelin
