#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <optional>

namespace aurelin {

// Where one side of the two-source capture was heard, as one estimate of its delay made from its
// recent fragments: when each came (its arrival), and how long before that its capture says its
// last sample was captured (its date).
//
// A side's samples follow one another without a break while its sound goes on (a stretch):
// sample k was captured k samples after the stretch's first, on its device's clock. So a stretch
// has one place on the clock, and each fragment's date and arrival are readings of it:
// - Its place: over its first half second (longer while its dates disagree), the earliest date
//   that others agree with, as a fragment that came late is dated late (a burst after a held
//   queue, dated as it came, is each fragment earlier: the place is found once it no longer moves
//   back). A few dates far before the rest, or a date without another close after it, are left out.
// - Its pace: how long after its place each fragment comes is its delay; at its least (the
//   arrivals' floor, drawn as a line over the last minute) it changes only as the device's clock
//   runs fast or slow, at most 2,000 ppm, and the place follows it. Dates that change faster move
//   nothing: that is the timing's error.
// - Lost sound: a fragment both dated and come 50 ms or more later than the place follows sound
//   lost on its way, or a queue that was held and dated as it came: a new stretch is placed afresh.
//   Back no later than where the sound before it would go on, it was a held queue: the stretch
//   goes on as it was, its pace too.
// - Dates made by arrival: a capture that has no timing yet says no delay (3 ms at most) and so
//   dates a fragment as it comes, late by its whole delay. A side placed by such dates moves back
//   once its timed dates say so (the lateness is handed to the mixer, which chooses how), or once
//   its arrivals over 0.3 s prove it earlier; one presumed late alike with the other side is
//   corrected either way by its own timing.
// - Otherwise its dates move it only when they stay one distance later than its place for 3.5 s
//   (a lasting jump, never a creep): later, by that distance. Dates that say it lies earlier
//   never move it, whatever their bias: a place is never taken back on the word of a date.
// Sizes are fixed: a long session grows nothing.
class CaptureDelayEstimate {
public:
    // One fragment: when it came (seconds on the clock), how long before that its last sample was
    // captured by its capture's word (0 when it says nothing), and how many samples it holds.
    struct Fragment {
        double arrival = 0;
        double delay = 0;
        qint64 samples = 0;
    };
    // A side placed by its arrival's dates lies this late; timingCame: its timing has come (else
    // its later arrivals proved it).
    struct Lateness {
        double seconds = 0;
        bool timingCame = false;
    };

    // Takes the side's next fragment, whose first sample is the side's sample samples() before
    // the call. True when it begins a new stretch (the side's first, or one after lost sound).
    bool add(const Fragment& fragment);
    // A place is found over this much of a stretch's sound at least.
    static constexpr qint64 settleSamples = 12'000; // 0.5 s

    [[nodiscard]] bool started() const { return started_; }
    // The samples the side ever brought.
    [[nodiscard]] qint64 samples() const { return total_; }
    // Its place is still being found.
    [[nodiscard]] bool settling() const { return now_.settling; }
    // The stretch found last went on from the one before (a held queue, no sound lost).
    [[nodiscard]] bool wentOn() const { return now_.wentOn; }
    // Ends the finding with what it has.
    void settle();
    // When (seconds on the clock) the side's sample `sample` was captured, by the estimate.
    [[nodiscard]] double capturedAt(qint64 sample) const;
    // Its place rests on dates made by its arrival (its timing not yet known).
    [[nodiscard]] bool placedByArrival() const;

    // A lateness found since the last call, once.
    [[nodiscard]] std::optional<Lateness> takeLateness();
    // The side lies `seconds` earlier than it did: as its timing said (timed: its place rests on
    // timed dates from now on), or as its later arrivals proved.
    void moveEarlier(double seconds, bool timed);
    // Presumed late alike by `seconds` with a side whose timing has come: it lies that much
    // earlier than its arrival's dates, until its own timing says otherwise.
    void presume(double seconds);
    // The side's sample `sample` lies at `at` (seconds on the clock) from now on, wherever its
    // dates put it (it could not go there).
    void holdAt(qint64 sample, double at);

private:
    struct Seen {
        qint64 sample = 0;  // its first sample among all the side brought
        qint64 samples = 0;
        double dated = 0;   // when the side's sample 0 would have been captured, by its date
        double arrived = 0; // ... by its arrival (as if it had been captured as it came)
        bool timed = false; // its capture said a delay
    };
    struct Segment {
        double at = 0;    // seconds of the side's sound at its middle
        double floor = 0; // its least arrival, against the stretch's floor
    };
    static constexpr std::size_t seenCapacity = 1024;
    static constexpr std::size_t segmentCapacity = 32;
    static constexpr std::size_t pieceCapacity = 8;
    // One stretch's estimate.
    struct Stretch {
        qint64 from = 0;        // its first sample
        std::size_t seen = 0;   // its fragments in the ring
        bool settling = true;
        double base = 0;        // the clock's seconds at the side's sample 0, before drift
        double floor = 0;       // the arrivals' floor when it settled
        double presumed = 0;    // how much earlier than its arrival's dates it is presumed to lie
        bool byArrival = false;
        bool wentOn = false;
        qint64 settledAt = 0;
        // The arrivals' floor line: floor = slope * seconds + intercept; lineFrom: its value
        // where the stretch settled, when first drawn.
        bool lined = false;
        double slope = 0;
        double intercept = 0;
        double lineFrom = 0;
        std::array<Segment, segmentCapacity> segments{};
        std::size_t segmentCount = 0;
        std::size_t segmentNext = 0;
        qint64 segmentFrom = 0;
        int segmentFragments = 0;
        double segmentFloor = 0;
        // Half-second pieces since its place last changed: how far later than it their timed
        // dates put it (NaN: a piece not all timed).
        std::array<double, pieceCapacity> pieces{};
        std::size_t pieceCount = 0;
        qint64 pieceFrom = 0;
    };
    // Of the fragments within the last `seconds` of the stretch's sound: how many, how many are
    // timed, and of the dates read (`which`), the earliest that the others agree with (against
    // the place: `relative`), with how many agree.
    enum class Dates { all, timed, untimed };
    struct Reading {
        std::size_t fragments = 0;
        std::size_t timed = 0;
        std::size_t dated = 0;
        std::size_t agreeing = 0;
        std::size_t before = 0; // relative dates that put it more than the tolerance earlier
        qint64 samples = 0;
        double median = 0;
        double earliest = 0;
        double came = 0; // seconds on the clock between the first and the last of them to come
    };

    void push(const Seen& seen);
    [[nodiscard]] const Seen& seen(std::size_t back) const; // 0: the newest
    [[nodiscard]] Reading read(double seconds, bool relative, Dates which = Dates::all) const;
    [[nodiscard]] static double drift(const Stretch& stretch, qint64 sample);
    [[nodiscard]] double drift(qint64 sample) const { return drift(now_, sample); }
    [[nodiscard]] bool lost(const Seen& seen) const;
    void follow(const Seen& seen);
    void judge();
    void moved() { now_.pieceCount = 0; }

    std::array<Seen, seenCapacity> seen_{};
    std::size_t seenNext_ = 0;
    mutable std::array<double, seenCapacity> dates_{}; // read's own
    bool started_ = false;
    qint64 total_ = 0;
    Stretch now_;
    // The last stretch that settled, while one after lost sound is being found.
    std::optional<Stretch> before_;
    std::optional<Lateness> lateness_;
};

} // namespace aurelin
