#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <limits>
#include <optional>

namespace aurelin {

// Where one side of the two-source capture was heard, as one estimate of its place made from its
// recent fragments: when each came (its arrival), and how long before that its capture says its
// last sample was captured (its date).
//
// A side's samples follow one another without a break while its sound goes on (a stretch):
// sample k was captured k samples after the stretch's first, as far as its count says. So a
// stretch has one place on the clock, and each fragment's date and arrival are readings of it.
// What a device does moves them differently:
//
//   what happens                              its samples against   its dates   its arrivals
//                                             their count                       (their floor)
//   its clock runs fast or slow               a slow slope          follow      follow
//   sound lost on its way (hole, overrun)     a step later          step        step
//   its path's delay changes                  nothing               nothing     step
//   a queue held, then a burst                nothing               nothing     late a while
//   its timing errs                           nothing               move        nothing
//   no timing (its capture says no delay)     -                     arrival     late by its path
//
// So the side moves only where its dates and its arrivals agree that it moved:
// - Its place: over its first half second (longer while its dates disagree), where its timed
//   dates lie in the middle, of the fragments that ended a burst (one held behind the next and
//   dated as it came is late; the last of a burst came as soon as it could), so that its timing's
//   noise either way leaves it where it was heard; with fewer than 8 of them, or dates made by
//   arrival, the earliest date that others agree with (a burst after a held queue, dated as it
//   came, is each fragment earlier: the place is found once it no longer moves back). A few dates
//   far before the rest, or a date without another close after it, are left out. How long after
//   it its arrivals come at the least is its path; where its dates lie in the middle, its
//   timing's bias.
// - Its readings: every quarter second, its last half second of sound against its place, path
//   and bias, and back over 4 bursts at least where its fragments come in bursts: its least
//   arrival and its middle date. Every fragment counts: one held behind the next came late, which
//   leaves the least alone, as the last of a burst came as soon as it could. Less than 8 ms either
//   way is their noise.
// - What both moved alike, it moved: later by any amount (a slow clock), earlier no faster than a
//   device clock runs (2,000 ppm) since both began to say so, so that a path that shortens while
//   its timing is stale moves it by no more than a clock could. Dates that step later with its
//   arrivals are lost sound: it moves by the step of its dates (of its arrivals where the two
//   agree within the readings' noise and its arrivals move less from reading to reading, as
//   measured), whatever its path did meanwhile. Otherwise, once a change shows in a whole reading,
//   what only its arrivals moved is a new path and what only its dates moved beyond their noise a
//   new bias: neither moves it.
// - Its pace: a line through the floors of its arrivals, 2 s at a time over 16 to 60 s, and one
//   through its middle dates, drawn against where it lay when the lines began, keep it going as
//   its clock runs between moves, by what both lines moved alike. A line steeper than a clock
//   runs, or one that moved less than the readings' noise, is none. Its own moves go on in the
//   lines (of lost sound, only the step: what its clock crept before it stays in them); 2 s over
//   a step of its arrivals leave their line alone, and where its path steps more often than its
//   arrivals can be read between, its timed dates alone draw it.
// - Lost sound of 50 ms or more, its fragment both dated and come that much later, begins a new
//   stretch, placed afresh; back no later than where the sound before it would go on, it was a
//   queue held and dated as it came, and the stretch goes on as it was.
// - Its own guess: a place found on a stream's first dates is the estimate's guess. Where its
//   dates lie later for 3.5 s while its arrivals stay, it goes where they say; earlier, only where
//   they disagreed from its first 2 s on, and through quiet only, so that it costs no speech. Once
//   its dates have agreed with it for 2 s, they alone never move it: dates wrong from the start for
//   longer cannot be told from dates that go wrong later and stay, and this reading drops nothing.
// - Dates made by arrival: a capture that has no timing yet says no delay (3 ms at most) and so
//   dates a fragment as it comes, late by its whole path. A side placed by such dates moves back
//   once its timed dates say so (the lateness is handed to the mixer, which chooses how), or once
//   its arrivals over 0.3 s prove it earlier: the only move earlier that may cost speech. Its
//   place then follows its timed dates either way, never later than its arrivals put it, until
//   they have agreed with it for 2 s, so that a timing that errs as it comes costs no more than
//   the lateness. One presumed late alike with the other side is corrected either way by its own
//   timing.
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
    // Readings that moved less than this moved nothing (the noise of a least arrival and a middle
    // date); one that moved less than half of it stayed.
    static constexpr double noiseSeconds = 0.008;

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

    // Its last move took back a place found on dates that erred as it began (so that it costs no
    // speech, it is made through quiet only).
    [[nodiscard]] bool guessUndone() const { return guessUndone_; }
    // A lateness found since the last call, once.
    [[nodiscard]] std::optional<Lateness> takeLateness();
    // The side lies `seconds` earlier than it did: as its timing said (timed: its place rests on
    // timed dates from now on), or as its later arrivals proved (its path and bias are then read
    // anew).
    void moveEarlier(double seconds, bool timed);
    // Presumed late alike by `seconds` with a side whose timing has come: it lies that much
    // earlier than its arrival's dates, until its own timing says otherwise.
    void presume(double seconds);
    // The side's sample `sample` lies at `at` (seconds on the clock) from now on, wherever its
    // dates put it (it could not go there). Afresh: it was moved there on the way, and its path
    // and bias are read anew there (else they keep what put it elsewhere).
    void holdAt(qint64 sample, double at, bool afresh = false);

private:
    struct Seen {
        qint64 sample = 0;  // its first sample among all the side brought
        qint64 samples = 0;
        double dated = 0;   // when the side's sample 0 would have been captured, by its date
        double arrived = 0; // ... by its arrival (as if it had been captured as it came)
        bool timed = false; // its capture said a delay
    };
    static constexpr std::size_t seenCapacity = 1024;
    // Its pace's lines: through the floors of its arrivals and its middle dates, 2 s of them at a
    // time, against the place it had when the lines began (base, pace), in seconds of its sound
    // from `from`.
    struct Trend {
        qint64 from = 0;
        double base = 0;
        double pace = 0;
        // The floor being read: from where, over how many fragments, the least so far, and the
        // fragment before (its arrival against the place, and when it came on the clock).
        qint64 segmentFrom = 0;
        int fragments = 0;
        double floor = std::numeric_limits<double>::infinity();
        double last = 0;
        double lastCame = 0;
        bool stepped = false; // its arrivals stepped while it was read
        // Sums over the floors read, and over its middle dates where each was read: how many,
        // their times, their values, and products.
        struct Sums {
            double n = 0;
            double t = 0;
            double q = 0;
            double tt = 0;
            double tq = 0;

            void add(double at, double value);
            // Its slope; none before it spans two times.
            [[nodiscard]] std::optional<double> slope() const;
        };
        Sums floors;
        Sums dates;
    };
    // One stretch's estimate.
    struct Stretch {
        qint64 from = 0;      // its first sample
        std::size_t seen = 0; // its fragments in the ring
        bool settling = true;
        double base = 0;      // the clock's seconds at the side's sample 0, at its pace
        double pace = 0;      // how much faster than its count its place moves on (its clock)
        double path = 0;      // how long after its place its arrivals come, at the least
        double bias = 0;      // how much later than its place its dates lie, in the middle
        double foundBias = 0; // ... the dates it was placed on
        // Its path is read over its first whole reading (not over the few it was placed on); held
        // afresh, its bias too.
        bool pathKnown = false;
        bool heldAfresh = false;
        double presumed = 0; // how much earlier than its arrival's dates it is presumed to lie
        bool byArrival = false;
        // Its place follows its first timed dates, never later than its arrival's dates put it
        // (arrivalBase), until they have agreed with it for a while.
        bool following = false;
        double arrivalBase = 0;
        bool wentOn = false;
        // Its dates have agreed with its place long enough that they alone never move it; they
        // have agreed since firmFrom (below 0: they do not).
        bool firm = false;
        qint64 firmFrom = -1;
        // Readings start here (where it was last read anew), the next is taken at judgeAt; it
        // last moved at movedFrom.
        qint64 readFrom = 0;
        qint64 judgeAt = 0;
        qint64 movedFrom = 0;
        // Since when its dates alone have put it later (below 0: they do not), at the least by.
        qint64 laterFrom = -1;
        double laterBy = 0;
        // Since when its dates and arrivals have both put it earlier (below 0: they do not), and how
        // far it moved earlier since.
        qint64 earlierFrom = -1;
        double earlierMoved = 0;
        // Since when its dates and arrivals have moved unlike (below 0: they have not).
        qint64 unlikeFrom = -1;
        // Its arrivals at the reading before (not a number: none since it was read anew), whether
        // they stepped since it last moved or took a new path, and where they were last near its
        // place.
        double lastArrivals = std::numeric_limits<double>::quiet_NaN();
        double lastDates = std::numeric_limits<double>::quiet_NaN();
        bool arrivalsStepped = false;
        double steppedBy = 0;
        qint64 nearFrom = 0;
        Trend trend;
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
        double middle = 0; // the middle date of those that ended a burst (how many)
        std::size_t ends = 0;
        double came = 0; // seconds on the clock between the first and the last of them to come
    };
    // Its last half second of sound since it was last read anew: its least arrival against its
    // place and path, its middle date against its place and bias.
    struct Window {
        double arrivals = 0;
        double dates = 0;
    };

    void push(const Seen& seen);
    [[nodiscard]] const Seen& seen(std::size_t back) const; // 0: the newest
    [[nodiscard]] Reading read(double seconds, bool relative, Dates which = Dates::all) const;
    [[nodiscard]] std::optional<Window> window() const;
    // Both dated and come so much later than its place that sound was lost before it.
    [[nodiscard]] bool lost(const Seen& seen) const;
    // Its place against its sample 0, at the sample `sample`: where its count and pace put it.
    [[nodiscard]] double placeOf(qint64 sample) const;
    // Where the dates read put its sample 0.
    [[nodiscard]] static double placeOf(const Reading& reading);
    // Whether its timing came or its arrivals prove it late, while dates made by arrival place it;
    // its place following its first timed dates.
    void judgeTiming();
    void follow();
    // What its readings say moved: it, its path or its bias.
    void judge();
    // Moves it by `seconds`; clock: as its clock ran, so that its pace's line goes on.
    // stepped: how much of it was a step (the rest its clock's, which its pace's lines keep).
    void move(double seconds, bool clock = false, std::optional<double> stepped = std::nullopt);
    void keepPace(const Seen& one);
    // Its readings begin again from its newest sound.
    void readAnew();

    std::array<Seen, seenCapacity> seen_{};
    std::size_t seenNext_ = 0;
    mutable std::array<double, seenCapacity> dates_{}; // read's own
    mutable std::array<double, seenCapacity> ends_{};
    bool started_ = false;
    qint64 total_ = 0;
    Stretch now_;
    // The last stretch that settled, while one after lost sound is being found.
    std::optional<Stretch> before_;
    std::optional<Lateness> lateness_;
    bool guessUndone_ = false;
    // How much its least arrival and its middle date move from one reading to the next, on
    // average: their noise, as measured.
    double arrivalsSpread_ = 0;
    double datesSpread_ = 0;
};

} // namespace aurelin
