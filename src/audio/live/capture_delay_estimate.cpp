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
// A side is read over its last half second of sound and 8 fragments at least, each quarter of a
// second, and back over 4 bursts at least where its fragments come in bursts.
constexpr double readSeconds = 0.5;
constexpr std::size_t readFragments = 8;
constexpr std::size_t readEnds = 4;
constexpr double judgeSeconds = 0.25;
constexpr double noiseSeconds = CaptureDelayEstimate::noiseSeconds;
// Its readings' noise is measured over about this many of them.
constexpr double spreadReadings = 16;
// Nothing but the device's clock moves a side earlier, and a device clock runs no faster than
// this against the clock.
constexpr double steepest = 0.002;
// Its pace is drawn from the floors of its arrivals and its middle dates over 2 s and 16 fragments
// at least each, over 16 to 60 s.
constexpr double segmentSeconds = 2;
constexpr int segmentFragments = 16;
constexpr double paceSeconds = 16;
constexpr double trendSeconds = 60;
// Dates alone later for this long than a place that rests on its first dates move it.
constexpr double lastingSeconds = 3.5;
// Dates that agreed with a place this long make it firm.
constexpr double firmSeconds = 2.0;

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

double CaptureDelayEstimate::placeOf(const Reading& reading)
{
    // Timed dates lie around where it was captured, by their middle (a fragment held in a queue
    // and dated as it came is late, the last of its burst not) where there are enough of them to
    // have one; dates made by arrival never lie before it, by their earliest.
    return reading.timed == reading.fragments && reading.ends >= readFragments ? reading.middle : reading.earliest;
}

double CaptureDelayEstimate::placeOf(qint64 sample) const
{
    return now_.base + now_.pace * double(sample) / rate;
}

double CaptureDelayEstimate::capturedAt(qint64 sample) const
{
    return placeOf(sample) + double(sample) / rate;
}

CaptureDelayEstimate::Reading CaptureDelayEstimate::read(double seconds, bool relative, Dates which) const
{
    Reading reading;
    std::array<double, seenCapacity>& dates = dates_;
    std::array<double, seenCapacity>& ends = ends_;
    std::size_t counted = 0;
    std::size_t ended = 0;
    double firstCame = std::numeric_limits<double>::infinity();
    double lastCame = -std::numeric_limits<double>::infinity();
    double nextCame = std::numeric_limits<double>::infinity();
    const qint64 from = total_ - std::llround(seconds * rate);
    for (std::size_t back = 0; back < now_.seen; ++back) {
        const Seen& one = seen(back);
        if (back > 0 && one.sample + one.samples <= from) {
            break;
        }
        ++reading.fragments;
        reading.timed += one.timed ? 1 : 0;
        reading.samples += one.samples;
        const double came = one.arrived + double(one.sample + one.samples) / rate;
        if (which == Dates::all || one.timed == (which == Dates::timed)) {
            const double date = relative ? one.dated - placeOf(one.sample) : one.dated;
            dates[counted++] = date;
            // The last of a burst came as soon as it could, and so was dated as it was captured
            // even where its capture dates a fragment as it comes.
            if (nextCame - came >= double(one.samples) / rate / 4) {
                ends[ended++] = date;
            }
            firstCame = std::min(firstCame, came);
            lastCame = std::max(lastCame, came);
        }
        nextCame = came;
    }
    if (counted == 0) {
        return reading;
    }
    std::nth_element(ends.begin(), ends.begin() + std::ptrdiff_t(ended / 2), ends.begin() + std::ptrdiff_t(ended));
    reading.middle = ends[ended / 2];
    reading.ends = ended;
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

std::optional<CaptureDelayEstimate::Window> CaptureDelayEstimate::window() const
{
    std::array<double, seenCapacity>& dates = dates_;
    std::size_t counted = 0;
    std::size_t ends = 0;
    qint64 sound = 0;
    double least = std::numeric_limits<double>::infinity();
    double nextCame = std::numeric_limits<double>::infinity();
    const auto enough = [&] {
        return double(sound) >= readSeconds * rate && counted >= readFragments && ends >= readEnds;
    };
    for (std::size_t back = 0; back < now_.seen && !enough(); ++back) {
        const Seen& one = seen(back);
        if (one.sample < now_.readFrom) {
            break;
        }
        dates[counted++] = one.dated - placeOf(one.sample);
        sound += one.samples;
        // A fragment held behind the next came late by that, which leaves the least alone; one the
        // next came apart from ended a burst, and so came as soon as it could.
        const double came = one.arrived + double(one.sample + one.samples) / rate;
        if (back > 0 && nextCame - came >= double(one.samples) / rate / 4) {
            ++ends;
        }
        least = std::min(least, one.arrived - placeOf(one.sample));
        nextCame = came;
    }
    if (!enough()) {
        return std::nullopt;
    }
    const auto middle = dates.begin() + std::ptrdiff_t(counted / 2);
    std::nth_element(dates.begin(), middle, dates.begin() + std::ptrdiff_t(counted));
    return Window{least - now_.path, *middle - now_.bias};
}

bool CaptureDelayEstimate::lost(const Seen& one) const
{
    double floor = placeOf(one.sample) + now_.path;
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
    return one.dated - placeOf(one.sample) - lately.median >= lostSeconds;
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
        guessUndone_ = false;
        now_.from = total_;
        lateness_.reset();
    }
    push(one);
    total_ += one.samples;
    if (now_.settling) {
        const double earlier = now_.base;
        const Reading reading = read(settleSeconds, false);
        now_.base = placeOf(reading) - now_.presumed;
        // The fragments of a burst dated as they came each move it back by their length.
        const bool movingBack = !fresh && earlier - now_.base >= double(one.samples) / 2 / rate;
        if (total_ - now_.from >= std::llround(settleSeconds * rate) && !movingBack
            && double(reading.agreeing) >= agreeShare * double(reading.fragments)) {
            settle();
        }
    } else {
        judgeTiming();
        judge();
        keepPace(one);
    }
    return fresh;
}

void CaptureDelayEstimate::settle()
{
    if (!now_.settling || now_.seen == 0) {
        return;
    }
    const Reading reading = read(settleSeconds, false);
    now_.base = placeOf(reading) - now_.presumed;
    if (before_ && now_.base <= before_->base + before_->pace * double(now_.from) / rate + lostSeconds) {
        // No later than where the sound before it would go on: nothing was lost, a queue was
        // held. The stretch before goes on, its place and readings too.
        const std::size_t seen = std::min(before_->seen + now_.seen, seenCapacity);
        now_ = *before_;
        now_.seen = seen;
        now_.wentOn = true;
        before_.reset();
        readAnew();
        return;
    }
    before_.reset();
    now_.byArrival = reading.timed < reading.fragments;
    double floor = std::numeric_limits<double>::infinity();
    for (std::size_t back = 0; back < now_.seen; ++back) {
        floor = std::min(floor, seen(back).arrived);
    }
    now_.path = floor - now_.base;
    now_.bias = reading.median - now_.base;
    now_.foundBias = now_.bias;
    now_.settling = false;
    readAnew();
}

void CaptureDelayEstimate::readAnew()
{
    now_.lastArrivals = std::numeric_limits<double>::quiet_NaN();
    now_.lastDates = std::numeric_limits<double>::quiet_NaN();
    now_.arrivalsStepped = false;
    now_.trend = Trend{};
    now_.readFrom = total_;
    now_.movedFrom = total_;
    now_.judgeAt = total_;
    now_.laterFrom = -1;
    now_.unlikeFrom = -1;
    now_.earlierFrom = -1;
}

void CaptureDelayEstimate::move(double seconds, bool clock, std::optional<double> stepped)
{
    Stretch& s = now_;
    guessUndone_ = false;
    // Its readings stay: the whole last of them moved with it. A move but its clock's goes on in its
    // pace's lines as a step.
    s.base += seconds;
    s.movedFrom = total_;
    s.laterFrom = -1;
    s.unlikeFrom = -1;
    s.lastArrivals -= seconds;
    s.lastDates -= seconds;
    s.nearFrom = total_;
    if (!clock) {
        // Its lines go on against where it lies now; the segment being read began elsewhere.
        Trend& t = s.trend;
        t.base += stepped.value_or(seconds);
        t.segmentFrom = total_;
        t.fragments = 0;
        t.floor = std::numeric_limits<double>::infinity();
    }
}

void CaptureDelayEstimate::keepPace(const Seen& one)
{
    // Its clock: lines through the floors of its arrivals and through its middle dates, 2 s at a
    // time, against where its place was when the lines began (so that its own moves leave them
    // alone).
    Stretch& s = now_;
    Trend& t = s.trend;
    if (!s.pathKnown) {
        t = Trend{};
        return;
    }
    t.stepped = t.stepped || s.arrivalsStepped;
    if (t.floors.n == 0 && t.fragments == 0) {
        t = Trend{total_ - one.samples, s.base, s.pace};
        t.segmentFrom = t.from;
    }
    // The one before came apart from this one: it was not held behind it.
    const double came = one.arrived + double(total_) / rate;
    if (t.fragments > 0 && came - t.lastCame >= double(one.samples) / rate / 4) {
        t.floor = std::min(t.floor, t.last);
    }
    t.last = one.arrived - (t.base + t.pace * double(one.sample) / rate) - s.path;
    t.lastCame = came;
    ++t.fragments;
    if (double(total_ - t.segmentFrom) < segmentSeconds * rate || t.fragments < segmentFragments
        || !std::isfinite(t.floor)) {
        return;
    }
    const double at = double((t.segmentFrom + total_) / 2 - t.from) / rate;
    const auto trendPlace = [&](qint64 sample) { return t.base + t.pace * double(sample) / rate; };
    // A segment over a step of its arrivals (its path not yet read anew) says nothing of its clock
    // by them.
    if (!t.stepped) {
        t.floors.add(at, t.floor);
    }
    if (const std::optional<Window> read = window()) {
        t.dates.add(at, read->dates + placeOf(total_) - trendPlace(total_));
    }
    t.stepped = false;
    t.segmentFrom = total_;
    t.fragments = 0;
    t.floor = std::numeric_limits<double>::infinity();
    const std::optional<double> floorSlope = t.floors.slope();
    const std::optional<double> dateSlope = t.dates.slope();
    // Where its path steps more often than its arrivals can be read between (every few seconds),
    // its dates alone draw its clock, as a timing's error steeper than a clock is none.
    const bool floorsRead = floorSlope && 2 * t.floors.n >= t.dates.n;
    if (at >= paceSeconds && (floorsRead || (dateSlope && !s.byArrival))) {
        // A clock moves its dates with its arrivals: the pace is what both lines moved alike (a
        // path's delay creeping moves only the one, a timing's error only the other).
        const double d = dateSlope.value_or(*floorSlope);
        const double a = floorsRead ? *floorSlope : d;
        const double slope = a * d <= 0 ? 0.0 : std::abs(a) < std::abs(d) ? a : d;
        // Only a line that moved beyond the readings' noise over its span says the pace is off;
        // one steeper than a device clock runs is none.
        const double pace = t.pace + slope;
        if (std::abs(slope) * at >= noiseSeconds / 2 && std::abs(pace) <= steepest) {
            s.base += (s.pace - pace) * double(total_) / rate; // where it lies now stays
            s.pace = pace;
        }
    }
    if (at >= trendSeconds) {
        t = Trend{};
    }
}

void CaptureDelayEstimate::Trend::Sums::add(double at, double value)
{
    n += 1;
    t += at;
    q += value;
    tt += at * at;
    tq += at * value;
}

std::optional<double> CaptureDelayEstimate::Trend::Sums::slope() const
{
    const double spread = n * tt - t * t;
    if (n < 2 || spread <= 0) {
        return std::nullopt;
    }
    return (n * tq - t * q) / spread;
}

void CaptureDelayEstimate::follow()
{
    // The place found on its first timed dates follows them, either way, never later than its
    // arrival's dates put it.
    Stretch& s = now_;
    const Reading reading = read(timedEvidence, true, Dates::timed);
    if (reading.timed < reading.fragments || double(reading.samples) < timedEvidence * rate
        || std::abs(reading.earliest) <= toleranceSeconds) {
        return;
    }
    const double shift = std::min(reading.earliest, s.arrivalBase - s.base);
    s.base += shift;
    s.path -= shift;
    s.bias -= shift;
    s.firmFrom = -1;
    readAnew();
}

void CaptureDelayEstimate::judgeTiming()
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
                double shift = 0;
                if (reading.earliest > toleranceSeconds && s.presumed > 0) {
                    // Presumed later than it lies.
                    shift = reading.earliest;
                    s.base += shift;
                    s.path -= shift;
                }
                // Its timed dates' bias is theirs, not its arrival's.
                const double bias = reading.median - shift;
                if (std::abs(bias - s.bias) > toleranceSeconds) {
                    s.bias = bias;
                    s.foundBias = bias;
                } else {
                    s.bias -= shift;
                }
                s.byArrival = false;
                s.presumed = 0;
                readAnew();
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
    if (s.following) {
        follow();
    }
}

void CaptureDelayEstimate::judge()
{
    Stretch& s = now_;
    if (total_ < s.judgeAt) {
        return;
    }
    s.judgeAt = total_ + std::llround(judgeSeconds * rate);
    const std::optional<Window> read = window();
    if (!read) {
        return;
    }
    if (!s.pathKnown) {
        // Its least arrival over a whole reading, not over the few it was placed on; where it was
        // held where it could go, its middle date too.
        s.path += read->arrivals;
        if (s.heldAfresh) {
            s.bias += read->dates;
            s.heldAfresh = false;
        }
        s.pathKnown = true;
        return;
    }
    const double arrivals = read->arrivals;
    const double dates = read->dates;
    // A step of its arrivals shows from one reading to the next; its clock's creep does not.
    if (std::abs(arrivals - s.lastArrivals) >= noiseSeconds / 2) {
        s.steppedBy = (s.arrivalsStepped ? s.steppedBy : 0.0) + arrivals - s.lastArrivals;
        s.arrivalsStepped = true;
    }
    // How much each moves from one reading to the next, as it goes (a step counts as the noise
    // it can be at most).
    if (!std::isnan(s.lastArrivals) && !std::isnan(s.lastDates)) {
        const auto measure = [](double& spread, double change) {
            spread += (std::min(std::abs(change), noiseSeconds) - spread) / spreadReadings;
        };
        measure(arrivalsSpread_, arrivals - s.lastArrivals);
        measure(datesSpread_, dates - s.lastDates);
    }
    s.lastArrivals = arrivals;
    s.lastDates = dates;
    if (std::abs(arrivals) < noiseSeconds / 2) {
        s.nearFrom = total_;
    }
    if (std::abs(arrivals) < noiseSeconds && std::abs(dates) < noiseSeconds) {
        s.laterFrom = -1;
        s.unlikeFrom = -1;
        s.arrivalsStepped = false;
        if (s.firmFrom < 0) {
            s.firmFrom = std::max(s.readFrom, total_ - std::llround(readSeconds * rate));
        }
        if (double(total_ - s.firmFrom) >= firmSeconds * rate) {
            s.firm = true;
            s.following = false;
        }
        return;
    }
    s.firmFrom = -1;
    if (s.following) {
        return; // its first timed dates place it
    }
    // What both moved alike, the side moved: later by any amount, earlier as a clock runs.
    // Dates that step later with its arrivals are lost sound: it moved by their step, whatever its
    // path did meanwhile.
    if (arrivals >= noiseSeconds && dates >= noiseSeconds && s.arrivalsStepped && !s.byArrival) {
        // Where both say alike, within their noise, the one that moves less from reading to
        // reading says how much.
        const double step = std::abs(arrivals - dates) < noiseSeconds && arrivalsSpread_ < datesSpread_ ? arrivals : dates;
        s.path += arrivals - step;
        s.lastArrivals -= arrivals - step;
        s.arrivalsStepped = false;
        // What its clock crept since it last moved is in the step too, and stays in its lines.
        move(step, false, s.steppedBy + step - arrivals);
        return;
    }
    const double common = arrivals > 0 && dates > 0   ? std::min(arrivals, dates)
                          : arrivals < 0 && dates < 0 ? std::max(arrivals, dates)
                                                      : 0.0;
    // Earlier no faster than a clock runs, since both began to say so.
    if (arrivals < -noiseSeconds / 2 && dates < -noiseSeconds / 2) {
        if (s.earlierFrom < 0) {
            s.earlierFrom = std::max(s.readFrom, total_ - std::llround(readSeconds * rate));
            s.earlierMoved = 0;
        }
    } else {
        s.earlierFrom = -1;
    }
    const double clock = s.byArrival || s.earlierFrom < 0
                             ? 0.0
                             : std::max(0.0, steepest * double(total_ - s.earlierFrom) / rate - s.earlierMoved);
    // A move a clock could have made since its arrivals were last near its place (its pace's line
    // goes on over it).
    const auto clockLike = [&](double by) {
        return !s.arrivalsStepped && std::abs(by) - noiseSeconds / 2 <= steepest * double(total_ - s.nearFrom) / rate;
    };
    if (std::abs(common) >= noiseSeconds) {
        const double by = std::max(common, -clock);
        s.earlierMoved -= std::min(by, 0.0);
        move(by, clockLike(common));
        return;
    }
    if (std::abs(arrivals - dates) < noiseSeconds) {
        s.laterFrom = -1;
        s.unlikeFrom = -1;
        return; // alike, and not yet a move
    }
    if (std::abs(arrivals) < noiseSeconds / 2 && !s.firm && !s.byArrival) {
        // Its dates alone, either way, off a place found on its first dates: it was found on
        // dates that erred as its stream began (the place is the estimate's own guess), or the
        // timing errs now.
        s.unlikeFrom = -1;
        if (s.laterFrom < 0 || (dates > 0) != (s.laterBy > 0)) {
            s.laterFrom = total_;
            s.laterBy = dates;
        }
        s.laterBy = dates > 0 ? std::min(s.laterBy, dates) : std::max(s.laterBy, dates);
        // Earlier only where they disagreed from its first seconds on: dates that go wrong later
        // and stay cannot be told from dates wrong until then, and moving later drops nothing.
        const bool guessed = dates > 0 || double(s.laterFrom - s.from) <= firmSeconds * rate;
        if (guessed && double(total_ - s.laterFrom) >= lastingSeconds * rate) {
            // Where they put it, against the place its first dates gave (it may have been held
            // elsewhere).
            const double by = s.laterBy + s.bias - s.foundBias;
            s.path -= by;
            s.bias = s.foundBias;
            s.lastArrivals += by;
            move(by);
            guessUndone_ = by < 0;
        }
        return;
    }
    s.laterFrom = -1;
    // Unlike: a new bias, a new path (where the arrivals stepped), or both, once it shows in a
    // whole reading (a step the reading straddles shows in its middle date before its least
    // arrival). What both moved alike the side moved.
    if (s.unlikeFrom < 0) {
        s.unlikeFrom = total_;
        return;
    }
    if (double(total_ - s.unlikeFrom) < readSeconds * rate) {
        return;
    }
    const bool bothMoved = std::abs(arrivals) >= noiseSeconds / 2 && std::abs(dates) >= noiseSeconds / 2;
    const double shared = bothMoved ? std::max(common, -clock) : 0.0;
    // Arrivals alone that stepped, or crept faster than a clock runs, took a new path.
    const bool stepped = s.arrivalsStepped || !clockLike(arrivals);
    if (stepped) {
        s.path += arrivals - shared;
        s.lastArrivals -= arrivals - shared;
        s.arrivalsStepped = false;
    }
    // Dates within their noise kept their bias: what they crept is its clock's, for its pace.
    if (std::abs(dates) >= noiseSeconds / 2) {
        s.bias += dates - shared;
    }
    if (shared != 0) {
        s.earlierMoved -= std::min(shared, 0.0);
        move(shared, !stepped);
    }
    s.laterFrom = -1;
    s.unlikeFrom = -1;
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
    guessUndone_ = false;
    Stretch& s = now_;
    if (timed) {
        s.arrivalBase = s.base + s.presumed;
        s.byArrival = false;
        s.presumed = 0;
        s.following = true;
        s.firm = false;
        s.firmFrom = -1;
    }
    s.base -= seconds;
    if (timed) {
        // Its arrivals stayed: they come that much longer after it.
        s.path += seconds;
        s.bias = read(timedEvidence, true, Dates::timed).median;
    } else {
        // Its arrivals proved it earlier, as they came earlier than it (its path shortened) or
        // lay earlier than the few it was placed on (their noise): its path and bias are read
        // anew over its next whole reading, so that neither is taken for a move.
        s.pathKnown = false;
        s.heldAfresh = true;
    }
    readAnew();
}

void CaptureDelayEstimate::presume(double seconds)
{
    now_.presumed += seconds;
    if (!now_.settling) {
        now_.base -= seconds;
        now_.path += seconds;
        now_.bias += seconds;
    }
    readAnew();
}

void CaptureDelayEstimate::holdAt(qint64 sample, double at, bool afresh)
{
    guessUndone_ = false;
    const double shift = at - double(sample) / rate - placeOf(sample);
    now_.base += shift;
    now_.path -= shift;
    now_.bias -= shift;
    now_.arrivalBase += shift;
    if (afresh && !now_.settling) {
        now_.pathKnown = false;
        now_.heldAfresh = true;
    }
    readAnew();
}

} // namespace aurelin
