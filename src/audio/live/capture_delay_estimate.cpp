#include "audio/live/capture_delay_estimate.h"

#include "audio/pcm/realtime_pcm.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace aurelin {
namespace {

constexpr double rate = realtime_pcm::sampleRate;
// A capture that says a fragment was captured no longer than this before it came knows no timing.
constexpr double timedDelay = 0.003;
// A stretch is placed over this much of its sound at least, once its dates agree: all but a fifth
// of them no more than 25 ms before its earliest and no later than the sound they follow (80 ms
// more). An earliest date needs another within 60 ms after it; one further before the middle than
// the sound read spans is left out.
constexpr double settleSeconds = double(CaptureDelayEstimate::settleSamples) / rate;
constexpr double agreeBefore = 0.025;
constexpr double agreeAfter = 0.08;
constexpr double agreeClose = 0.06;
constexpr double agreeShare = 0.8;
// Date and arrival this much later than the place: sound was lost before the fragment.
constexpr double lostSeconds = 0.05;
// A place found this much off is moved; less is the dates' noise.
constexpr double toleranceSeconds = 0.02;
// Timed dates over this much sound say where a side placed by its arrival lies; arrivals alone
// over this much sound and this long on the clock, most of them, prove it earlier.
constexpr double timedEvidence = 0.3;
constexpr double arrivalEvidence = 0.3;
// Dates later than the place by this much or more, in every half second of 3.5 s, all within 4 ms
// of one another (a creep of more than 1,000 ppm is not steady), make a lasting jump.
constexpr double pieceSeconds = 0.5;
constexpr std::size_t lastingPieces = 7;
constexpr double laterBy = 0.03;
constexpr double steadyWithin = 0.004;
// The arrivals' floor is read over 2 s of sound and 16 fragments at least, and followed by a line
// through the last of those floors, once they span 16 s; floors off the line by more than 3 ms are
// left out of it (a held queue); its slope stays within what a device clock can drift.
constexpr double segmentSeconds = 2.0;
constexpr int segmentFragments = 16;
constexpr double lineSpan = 16.0;
constexpr double lineTrim = 0.003;
constexpr double steepest = 0.002;

} // namespace

void CaptureDelayEstimate::push(const Seen& seen)
{
    seen_[seenNext_] = seen;
    seenNext_ = (seenNext_ + 1) % seenCapacity;
    now_.seen = std::min(now_.seen + 1, seenCapacity);
}

const CaptureDelayEstimate::Seen& CaptureDelayEstimate::seen(std::size_t back) const
{
    return seen_[(seenNext_ + seenCapacity - 1 - back) % seenCapacity];
}

double CaptureDelayEstimate::drift(const Stretch& stretch, qint64 sample)
{
    return stretch.lined ? stretch.slope * (double(sample) / rate) + stretch.intercept - stretch.lineFrom : 0.0;
}

double CaptureDelayEstimate::capturedAt(qint64 sample) const
{
    return now_.base + double(sample) / rate + drift(sample);
}

CaptureDelayEstimate::Reading CaptureDelayEstimate::read(double seconds, bool relative, Dates which) const
{
    Reading reading;
    std::array<double, seenCapacity>& dates = dates_;
    std::size_t counted = 0;
    double firstCame = std::numeric_limits<double>::infinity();
    double lastCame = -std::numeric_limits<double>::infinity();
    const qint64 from = total_ - std::llround(seconds * rate);
    for (std::size_t back = 0; back < now_.seen; ++back) {
        const Seen& one = seen(back);
        if (back > 0 && one.sample + one.samples <= from) {
            break;
        }
        ++reading.fragments;
        reading.timed += one.timed ? 1 : 0;
        reading.samples += one.samples;
        if (which == Dates::all || one.timed == (which == Dates::timed)) {
            dates[counted++] = relative ? one.dated - now_.base - drift(one.sample) : one.dated;
            const double came = one.arrived + double(one.sample + one.samples) / rate;
            firstCame = std::min(firstCame, came);
            lastCame = std::max(lastCame, came);
        }
    }
    if (counted == 0) {
        return reading;
    }
    std::sort(dates.begin(), dates.begin() + std::ptrdiff_t(counted));
    const double median = dates[counted / 2];
    // Fragments that came late are dated late, each no later than the sound it follows: dates
    // spread after the earliest by up to the sound read agree with it.
    const double span = double(reading.samples) / rate;
    std::size_t best = 0;
    while (best < counted && dates[best] < median - span - agreeAfter) {
        ++best;
    }
    if (counted - best >= 3) {
        while (best + 1 < counted && dates[best + 1] - dates[best] > agreeClose) {
            ++best;
        }
    }
    reading.earliest = dates[best];
    for (std::size_t i = 0; i < counted; ++i) {
        if (dates[i] >= reading.earliest - agreeBefore && dates[i] <= reading.earliest + span + agreeAfter) {
            ++reading.agreeing;
        }
    }
    reading.before = std::size_t(std::lower_bound(dates.begin(), dates.begin() + std::ptrdiff_t(counted), -toleranceSeconds)
                                 - dates.begin());
    reading.median = median;
    reading.dated = counted;
    reading.came = lastCame - firstCame;
    return reading;
}

bool CaptureDelayEstimate::lost(const Seen& one) const
{
    double floor = now_.floor + drift(one.sample);
    if (now_.settling) {
        floor = std::numeric_limits<double>::infinity();
        for (std::size_t back = 0; back < now_.seen; ++back) {
            floor = std::min(floor, seen(back).arrived);
        }
    }
    if (one.arrived - floor < lostSeconds) {
        return false;
    }
    // Against how far from the place its dates have lately been (a side presumed late lies
    // before them).
    const Reading lately = read(settleSeconds, true);
    return one.dated - now_.base - drift(one.sample) - lately.median >= lostSeconds;
}

bool CaptureDelayEstimate::add(const Fragment& fragment)
{
    if (fragment.samples <= 0) {
        return false;
    }
    const double arrived = fragment.arrival - double(total_ + fragment.samples) / rate;
    const Seen one{total_, fragment.samples, arrived - fragment.delay, arrived, fragment.delay > timedDelay};
    const bool fresh = !started_ || lost(one);
    if (fresh) {
        if (started_ && !now_.settling) {
            before_ = now_; // kept while the new stretch is found
        }
        started_ = true;
        now_ = Stretch{};
        now_.from = total_;
        lateness_.reset();
    }
    push(one);
    total_ += one.samples;
    if (now_.settling) {
        const double earlier = now_.base;
        const Reading reading = read(settleSeconds, false);
        now_.base = reading.earliest - now_.presumed;
        // The fragments of a burst dated as they came each move it back by their length.
        const bool movingBack = !fresh && earlier - now_.base >= double(one.samples) / 2 / rate;
        if (total_ - now_.from >= std::llround(settleSeconds * rate) && !movingBack
            && double(reading.agreeing) >= agreeShare * double(reading.fragments)) {
            settle();
        }
    } else {
        follow(one);
        judge();
    }
    return fresh;
}

void CaptureDelayEstimate::settle()
{
    if (!now_.settling || now_.seen == 0) {
        return;
    }
    const Reading reading = read(settleSeconds, false);
    now_.base = reading.earliest - now_.presumed;
    if (before_ && now_.base + double(now_.from) / rate <= before_->base + double(now_.from) / rate + drift(*before_, now_.from) + lostSeconds) {
        // No later than where the sound before it would go on: nothing was lost, a queue was
        // held. The stretch before goes on, its pace and place too.
        const std::size_t seen = std::min(before_->seen + now_.seen, seenCapacity);
        now_ = *before_;
        now_.seen = seen;
        now_.wentOn = true;
        before_.reset();
        return;
    }
    before_.reset();
    now_.byArrival = reading.timed < reading.fragments;
    now_.floor = std::numeric_limits<double>::infinity();
    for (std::size_t back = 0; back < now_.seen; ++back) {
        now_.floor = std::min(now_.floor, seen(back).arrived);
    }
    now_.settling = false;
    now_.settledAt = total_;
    now_.segmentFrom = total_;
    now_.segmentFloor = std::numeric_limits<double>::infinity();
    now_.pieceFrom = total_;
}

void CaptureDelayEstimate::follow(const Seen& one)
{
    Stretch& s = now_;
    s.segmentFloor = std::min(s.segmentFloor, one.arrived - s.floor);
    if (double(total_ - s.segmentFrom) < segmentSeconds * rate || ++s.segmentFragments < segmentFragments) {
        return;
    }
    s.segments[s.segmentNext] = Segment{double(s.segmentFrom + total_) / 2 / rate, s.segmentFloor};
    s.segmentNext = (s.segmentNext + 1) % segmentCapacity;
    s.segmentCount = std::min(s.segmentCount + 1, segmentCapacity);
    s.segmentFrom = total_;
    s.segmentFragments = 0;
    s.segmentFloor = std::numeric_limits<double>::infinity();
    const auto segment = [&](std::size_t back) -> const Segment& {
        return s.segments[(s.segmentNext + segmentCapacity - 1 - back) % segmentCapacity];
    };
    if (s.segmentCount < 2 || segment(0).at - segment(s.segmentCount - 1).at < lineSpan) {
        return;
    }
    // Least squares, then again without the floors far off the first line.
    double slope = 0;
    double intercept = 0;
    for (int pass = 0; pass < 2; ++pass) {
        double n = 0;
        double sx = 0;
        double sy = 0;
        double sxx = 0;
        double sxy = 0;
        for (std::size_t back = 0; back < s.segmentCount; ++back) {
            const Segment& point = segment(back);
            if (pass == 1 && std::abs(point.floor - (slope * point.at + intercept)) > lineTrim) {
                continue;
            }
            n += 1;
            sx += point.at;
            sy += point.floor;
            sxx += point.at * point.at;
            sxy += point.at * point.floor;
        }
        if (n < 2) {
            break;
        }
        const double spread = sxx - sx * sx / n;
        slope = spread > 0 ? std::clamp((sxy - sx * sy / n) / spread, -steepest, steepest) : 0.0;
        intercept = (sy - slope * sx) / n;
    }
    if (!s.lined) {
        // Drawn back to where the stretch settled, the first line is where its drift begins.
        s.lineFrom = slope * (double(s.settledAt) / rate) + intercept;
    }
    s.lined = true;
    s.slope = slope;
    s.intercept = intercept;
}

void CaptureDelayEstimate::judge()
{
    Stretch& s = now_;
    const Seen& newest = seen(0);
    if (s.byArrival && newest.timed) {
        // Its timing has come: where its timed dates put it.
        const Reading reading = read(timedEvidence, true);
        if (reading.timed == reading.fragments && double(reading.samples) >= timedEvidence * rate) {
            if (reading.earliest < -toleranceSeconds) {
                lateness_ = Lateness{-reading.earliest, true};
            } else {
                if (reading.earliest > toleranceSeconds && s.presumed > 0) {
                    s.base += reading.earliest; // presumed later than it lies
                }
                s.byArrival = false;
                s.presumed = 0;
                moved();
            }
        }
    } else if (!newest.timed) {
        // Dates made by arrival are never early: most of them earlier than its place prove it
        // late.
        const Reading reading = read(arrivalEvidence + 2 * double(newest.samples) / rate, true, Dates::untimed);
        if (double(reading.samples) >= arrivalEvidence * rate && reading.came >= arrivalEvidence
            && reading.earliest < -toleranceSeconds && 2 * reading.before > reading.dated) {
            lateness_ = Lateness{-reading.earliest, false};
        }
    }
    if (double(total_ - s.pieceFrom) < pieceSeconds * rate) {
        return;
    }
    s.pieceFrom = total_;
    const Reading reading = read(pieceSeconds, true);
    std::rotate(s.pieces.begin(), s.pieces.begin() + 1, s.pieces.end());
    s.pieces.back() = reading.timed == reading.fragments ? reading.earliest : std::numeric_limits<double>::quiet_NaN();
    s.pieceCount = std::min(s.pieceCount + 1, pieceCapacity);
    if (s.byArrival || s.pieceCount < lastingPieces) {
        return;
    }
    const auto last = s.pieces.end() - std::ptrdiff_t(lastingPieces);
    if (std::any_of(last, s.pieces.end(), [](double later) { return !(later >= laterBy); })) {
        return;
    }
    const auto [least, most] = std::minmax_element(last, s.pieces.end());
    if (*most - *least <= steadyWithin) {
        s.base += *least;
        moved();
    }
}

std::optional<CaptureDelayEstimate::Lateness> CaptureDelayEstimate::takeLateness()
{
    return std::exchange(lateness_, std::nullopt);
}

bool CaptureDelayEstimate::placedByArrival() const
{
    if (now_.settling) {
        const Reading reading = read(settleSeconds, false);
        return reading.timed < reading.fragments;
    }
    return now_.byArrival;
}

void CaptureDelayEstimate::moveEarlier(double seconds, bool timed)
{
    now_.base -= seconds;
    if (timed) {
        now_.byArrival = false;
        now_.presumed = 0;
    }
    moved();
}

void CaptureDelayEstimate::presume(double seconds)
{
    now_.presumed += seconds;
    if (!now_.settling) {
        now_.base -= seconds;
    }
    moved();
}

void CaptureDelayEstimate::holdAt(qint64 sample, double at)
{
    now_.base = at - double(sample) / rate - drift(sample);
    moved();
}

} // namespace aurelin
