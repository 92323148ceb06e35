#pragma once

#include "audio/live/capture_delay_estimate.h"
#include "base/clock.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>

#include <array>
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
// Each side lies where one estimate of its delay puts it (CaptureDelayEstimate), the same whether
// the other side has started, starts later, has paused or is silent: the timeline maps the
// clock to samples, and a side's samples go where the estimate says they were captured. While
// a side's place is being found (its first half second, or after lost sound) the readers stay
// before it, so that it moves either way without losing anything; the earliest side is the
// timeline's start until anything was taken, and no side starts more than 2 s before its first
// fragment came. Then the side is moved only as its estimate moves: later by silence put in (in
// the middle of the quiet), earlier by dropping samples, each at a quiet moment of what it brings
// next where one comes in time (within the next second for its place, 3 s for its device's
// clock), and never further behind the other side than the recording waits (such a side stays
// where it could be placed, and its estimate reads it anew there).
// A side placed by the dates its arrival gave, whose timing then comes, moves back by that
// lateness; unless nothing placed by a timing lies on the timeline yet: then the timeline's
// clock was read as late alike, and it moves instead. After
// lost sound the side goes on at its new place with silence in the gap (up to 2 s where neither
// side was heard: a computer that slept); what it brings for time the recording has padded
// meanwhile is dropped.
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
    // a row, lost sound for longer than the recording waits (a device gone and back) or lies
    // further behind than it waits: it goes on from where the recording is. More than one, so
    // that a burst after a stall, which comes at once, is never taken for it.
    static constexpr int replaceDrains = 2;
    // A side whose place is being found has this much of its sound (more while its dates
    // disagree), or this long on the clock, whichever ends first; meanwhile the readers stay this
    // far before where it begins, or, while its fragments are dated by their arrival, far enough
    // for its whole delay.
    static constexpr qsizetype settleSamples = CaptureDelayEstimate::settleSamples; // 0.5 s
    static constexpr double settleSeconds = 1.0;
    static constexpr qsizetype settleMarginSamples = 2'400;    // 0.1 s
    static constexpr qsizetype untimedMarginSamples = 12'000;  // 0.5 s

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
    // discarded. One thread drains at a time.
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
    // One side's queued samples: those of positions [next - queued, next), from samples[head] on.
    struct Track {
        std::vector<qint16> samples;
        std::size_t head = 0;
        CaptureDelayEstimate estimate;
        bool started = false;
        qint64 next = 0;      // the position of the side's next sample
        qint64 placed = 0;    // where its stretch of sound begins
        qint64 placedSample = 0; // which of its samples that is
        qint64 gapFrom = std::numeric_limits<qint64>::min(); // where its sound before that ended
        double firstCame = 0; // the clock's seconds when its first fragment's first sample came
        double placedAt = 0;  // the clock's seconds when its stretch began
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
        // When a move its estimate asks for is made whatever its sound (below 0: none asked).
        double moveDue = -1;

        [[nodiscard]] qint64 queued() const { return static_cast<qint64>(samples.size() - head); }
        [[nodiscard]] qint64 first() const { return next - queued(); }
        // It goes on after lost sound, not placed anew (which leaves no gap).
        [[nodiscard]] bool afterLoss() const { return gapFrom != std::numeric_limits<qint64>::min(); }
        // Forgets the samples before position.
        void dropBefore(qint64 position);
        // Moves what it holds to the start of samples (head 0), before samples are put in or
        // taken out anywhere but at its end.
        void compact();
        void clear();
    };

    void append(Track& track, QByteArrayView pcm, double delaySeconds);
    // The position of an instant on the clock, and back.
    [[nodiscard]] qint64 positionOf(double seconds) const;
    [[nodiscard]] double secondsAt(qint64 position) const;
    [[nodiscard]] bool nothingTaken() const { return recorded_ == 0 && sentLive_ == 0; }
    [[nodiscard]] Track& otherThan(const Track& track) { return &track == &system_ ? microphone_ : system_; }
    // Begins the side's stretch that its latest fragment (from its sample `sample`) begins: its
    // first, or one after lost sound, with silence in the gap.
    void beginStretch(Track& track, double now, qint64 sample);
    // Moves the stretch whose place is being found to begin at `position`, or as near as it may.
    // Where it begins.
    qint64 moveStretch(Track& track, qint64 position);
    // The stretch's place was found: it goes there, or as near as it may, and lies there.
    void settled(Track& track);
    // Until anything was taken, the earliest side begins the timeline.
    void startAtEarliest();
    // The side was found to lie late by the dates its arrival gave.
    void resolve(Track& track, const CaptureDelayEstimate::Lateness& lateness);
    // Moves the side by what its estimate asks, within the fragment it brings (samples, its sound):
    // silence put in at the indexes [silence.first, silence.second), or samples dropped.
    void keepPace(Track& track, std::vector<qint16>& samples, double now, std::pair<qint64, qint64>& silence);
    // Queues the fragment's samples at the side's next position.
    void store(Track& track, const std::vector<qint16>& samples, std::pair<qint64, qint64> silence);
    // A fragment captured at position more than 2 s after every side's sound (the computer was
    // asleep, or the process was held): the time in which neither side was heard beyond those
    // 2 s is left out of the timeline, so that no reader fills it with hours of silence at once.
    // How many samples were left out.
    [[nodiscard]] qint64 skipUnheard(qint64 position);
    // How far the live stream may run ahead of a late side before it pads it.
    [[nodiscard]] static qint64 liveWait(const Track& track);
    // Moves position 0 back by samples (forward, below 0), before anything was taken.
    void shiftTimeline(qint64 samples);
    // After a drain: moves a side that stays behind the recording up to it (replaceDrains), and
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
    std::vector<qint16> fragment_; // the fragment being appended, under the lock
    std::array<std::vector<qint16>, 4> drained_; // the drain's, of each side for each reader
    std::atomic<bool> delayDoubted_ = false; // a delay was not believed since made or emptied
};

} // namespace aurelin
