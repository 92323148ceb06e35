#include "audio/live/live_audio_mixer.h"
#include "audio/pcm/realtime_pcm.h"

#include "audio/live/mixer_captures.h"

#include <QtEndian>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <tuple>
#include <vector>

using namespace aurelin;

// Where each side's sound lands in the two-source recording when its capture starts late, pauses,
// or dates its fragments wrongly for a moment or for good, on a device clock that keeps time or
// drifts 300 ppm for ten minutes. Both sides talk by turns, with the quiet of a room between
// their words; each spoken sample carries the millisecond at which it was heard, so that where it
// lies in the recording's two channels can be read back, and what of it is missing.
namespace {

using mixer_captures::Arrival;
using mixer_captures::arrivalsOf;
using mixer_captures::Capture;
using mixer_captures::drainSeconds;
using mixer_captures::fragmentSamples;
using mixer_captures::microphoneSide;
using mixer_captures::rate;
using mixer_captures::Side;
using mixer_captures::systemSide;

constexpr qint64 samplesPerMs = rate / 1000;
constexpr qint64 wrapMs = 8000;
// A spoken sample is 1000 + the millisecond it was heard at (wrapping every 8 s); between words a
// room is heard at this level, far below speech; 0 is silence the mixer put in.
constexpr qint16 speechFloor = 1000;
constexpr qint16 roomLevel = 2;
constexpr qint16 nowhere = std::numeric_limits<qint16>::min();

// One side: its capture, and when its speaker talks (by when it was heard).
struct Voice {
    Capture capture;
    std::function<bool(double)> speaks;
};

// What one side left in the recording.
struct Heard {
    qint64 delivered = 0;       // samples handed to the mixer
    qint64 deliveredSpeech = 0; // of them, spoken
    qint64 present = 0;         // its samples in its channel
    qint64 presentSpeech = 0;
    qint64 dropped = 0;         // as the mixer counted them
    // For each millisecond of the recording, how many ms after it was heard its spoken sample
    // there lies (nowhere: none there).
    std::vector<qint16> lateness;
};

struct Session {
    Heard sides[2];
    double length = 0;         // seconds of recording
    double leadingSilence = 0; // seconds before the first sound of either side
    double worstLag = 0;       // seconds the recording was behind the sound it was given, at most
};

// The samples of a fragment of `voice` from its sample `first` on; how many of them are spoken.
qint64 fill(const Voice& voice, qint64 first, QByteArray& pcm)
{
    const qint64 count = realtime_pcm::sampleCount(pcm);
    char* data = pcm.data();
    qint64 ms = -1;
    bool speaks = false;
    qint64 spoken = 0;
    const double from = voice.capture.capturedAt(first);
    const double step = voice.capture.fragmentLength(first / voice.capture.fragment);
    for (qint64 i = 0; i < count; ++i) {
        const double heard = from + step * double(i) / double(count);
        const auto at = qint64(std::floor(heard * 1000 + 1e-6));
        if (at != ms) {
            ms = at;
            speaks = voice.speaks(heard);
        }
        const qint16 value = speaks ? static_cast<qint16>(speechFloor + at % wrapMs)
                                    : ((first + i) % 2 == 0 ? roomLevel : qint16(-roomLevel));
        realtime_pcm::setSample(data, i, value);
        spoken += speaks ? 1 : 0;
    }
    return spoken;
}

// The recording's own lateness: where a side's sound, whose timing is right throughout, lies
// against when it was heard.
qint64 frameOf(const Heard& reference)
{
    std::vector<qint16> late;
    for (const qint16 value : reference.lateness) {
        if (value != nowhere) {
            late.push_back(value);
        }
    }
    if (late.empty()) {
        return 0;
    }
    std::nth_element(late.begin(), late.begin() + std::ptrdiff_t(late.size() / 2), late.end());
    return late[late.size() / 2];
}

// Runs both sides through a mixer, drained every 0.04 s as the mixed recorder drains it (but for
// the drains due while `drainHeld` says its queue is busy), on a clock that moves with the
// fragments' arrivals.
Session record(const Voice& system, const Voice& microphone, unsigned seed = 7,
               const std::function<bool(double)>& drainHeld = {})
{
    const std::vector<Arrival> arrivals = arrivalsOf(system.capture, microphone.capture, seed);
    ManualClock clock;
    const double origin = clock.monotonicNow();
    const auto moveTo = [&](double at) { clock.advance(std::max(0.0, at - (clock.monotonicNow() - origin))); };
    LiveAudioMixer mixer(clock);
    Session session;
    qint64 frames = 0;
    qint64 firstHeard = std::numeric_limits<qint64>::max();
    const auto take = [&](const std::optional<LiveAudioMixer::Output>& block) {
        if (!block) {
            return;
        }
        const qint64 count = block->stereo.size() / 4;
        for (int side = 0; side < 2; ++side) {
            const char* channel = block->stereo.constData() + 2 * side;
            Heard& heard = session.sides[side];
            heard.lateness.resize(std::size_t((frames + count) / samplesPerMs + 1), nowhere);
            for (qint64 f = 0; f < count; ++f) {
                const qint16 value = qFromLittleEndian<qint16>(channel + 4 * f);
                if (value == 0) {
                    continue;
                }
                const qint64 at = frames + f;
                ++heard.present;
                firstHeard = std::min(firstHeard, at);
                if (value < speechFloor) {
                    continue;
                }
                ++heard.presentSpeech;
                if (at % samplesPerMs == 0) {
                    const qint64 lies = at / samplesPerMs;
                    qint64 late = ((lies - (value - speechFloor)) % wrapMs + wrapMs) % wrapMs;
                    late = late >= wrapMs / 2 ? late - wrapMs : late;
                    heard.lateness[std::size_t(lies)] = static_cast<qint16>(late);
                }
            }
        }
        frames += count;
    };

    const double lastArrival = arrivals.empty() ? 0 : arrivals.back().at;
    // After each drain: when the newest sound the mixer was given was heard, and how much the
    // recording then held.
    std::vector<std::pair<double, qint64>> lags;
    double heardUntil = 0;
    QByteArray pcm;
    std::size_t next = 0;
    for (int drain = 1;; ++drain) {
        const double drainAt = drain * drainSeconds;
        for (; next < arrivals.size() && arrivals[next].at <= drainAt; ++next) {
            const Arrival& arrival = arrivals[next];
            const Voice& voice = arrival.side == systemSide ? system : microphone;
            const qint64 count = voice.capture.fragment;
            pcm.resize(count * 2);
            Heard& heard = session.sides[arrival.side];
            heard.deliveredSpeech += fill(voice, arrival.fragment * count, pcm);
            heard.delivered += count;
            heardUntil = std::max(heardUntil, voice.capture.capturedAt(arrival.fragment * count) + voice.capture.fragmentLength(arrival.fragment));
            moveTo(arrival.at);
            arrival.side == systemSide ? mixer.appendSystem(pcm, arrival.delay) : mixer.appendMicrophone(pcm, arrival.delay);
        }
        if (drainAt > lastArrival + drainSeconds) {
            break;
        }
        if (drainHeld && drainHeld(drainAt)) {
            continue;
        }
        moveTo(drainAt);
        take(mixer.drain(false));
        lags.emplace_back(heardUntil, frames);
    }
    take(mixer.drain(true)); // the stop
    const LiveAudioMixer::Dropped dropped = mixer.droppedSamples();
    session.sides[systemSide].dropped = dropped.system;
    session.sides[microphoneSide].dropped = dropped.microphone;
    session.length = double(frames) / rate;
    session.leadingSilence = double(std::min(firstHeard, frames)) / rate;
    // How far behind the sound it was given the recording was, where the recording lies as
    // late as the computer's sound in it.
    const double frame = double(frameOf(session.sides[systemSide])) / 1000;
    for (const auto& [heard, recorded] : lags) {
        session.worstLag = std::max(session.worstLag, heard - (double(recorded) / rate - frame));
    }
    return session;
}

// Where a side's spoken sound must lie against where it was heard: how late, in ms, by when it was
// heard (its path, where its capture has no timing), and the 2 s after each change of its place
// (seconds of what it heard) in which it may still be finding it.
struct Expected {
    std::function<double(double)> late;
    std::vector<double> changes;
};

// How far before (the first) and after (the second) where it must lie the side's spoken sound
// lies, in ms, of what was heard in [from, to) seconds: outside the 2 s after each change, or only
// inside them.
std::pair<qint64, qint64> misplacement(const Heard& heard, qint64 frame, double from, double to,
                                       const Expected& expected = {}, bool changing = false)
{
    qint64 earliest = 0;
    qint64 latest = 0;
    for (std::size_t ms = 0; ms < heard.lateness.size(); ++ms) {
        if (heard.lateness[ms] == nowhere) {
            continue;
        }
        const double at = double(qint64(ms) - heard.lateness[ms]) / 1000; // when it was heard
        const bool afterChange = std::any_of(expected.changes.begin(), expected.changes.end(),
                                             [at](double change) { return at >= change && at < change + 2; });
        if (at < from || at >= to || afterChange != changing) {
            continue;
        }
        const qint64 off = heard.lateness[ms] - frame - (expected.late ? std::llround(expected.late(at)) : 0);
        earliest = std::min(earliest, off);
        latest = std::max(latest, off);
    }
    return {earliest, latest};
}

// A session, and where its tested side must lie: from `rightFrom` seconds of what it heard on,
// between `earliest` and `latest` ms of where it was heard; before, and in the 2 s after each
// change, within `before` ms either way. The other side's timing is right throughout.
struct Row {
    std::string name;
    Voice system;
    Voice microphone;
    double rightFrom = 2;
    qint64 earliest = -50;
    qint64 latest = 50;
    qint64 before = 50;
    double speechLost = 0; // seconds of the tested side's speech the recording may lose
    Side tested = microphoneSide;
    Expected expected;
    std::function<bool(double)> drainHeld; // the drains due while it says so wait
};

void expectHeard(const Row& row)
{
    SCOPED_TRACE(row.name);
    const Session session = record(row.system, row.microphone, 7, row.drainHeld);
    const Heard& other = session.sides[row.tested == systemSide ? microphoneSide : systemSide];
    const Heard& tested = session.sides[row.tested];
    const qint64 frame = frameOf(other);
    // The other side lies where it was heard throughout.
    const auto [otherEarly, otherLate] = misplacement(other, frame, 0, 1e9);
    EXPECT_GE(otherEarly, -20);
    EXPECT_LE(otherLate, 20);
    EXPECT_EQ(other.presentSpeech, other.deliveredSpeech);
    // The side tested, from when its place must be right, and before.
    const auto [early, late] = misplacement(tested, frame, row.rightFrom, 1e9, row.expected);
    EXPECT_GE(early, row.earliest) << "from " << row.rightFrom << " s";
    EXPECT_LE(late, row.latest) << "from " << row.rightFrom << " s";
    const auto [earlyBefore, lateBefore] = misplacement(tested, frame, 0, row.rightFrom, row.expected);
    EXPECT_GE(earlyBefore, -row.before);
    EXPECT_LE(lateBefore, row.before);
    const auto [earlyChanging, lateChanging] = misplacement(tested, frame, row.rightFrom, 1e9, row.expected, true);
    EXPECT_GE(earlyChanging, -row.before) << "after a change";
    EXPECT_LE(lateChanging, row.before) << "after a change";
    // What it lost of its speech, and that every count of dropped sound is true.
    const qint64 lost = tested.deliveredSpeech - tested.presentSpeech;
    EXPECT_LE(lost, std::llround(row.speechLost * rate)) << double(lost) / rate << " s of speech lost";
    for (const Heard* heard : {&other, &tested}) {
        EXPECT_EQ(heard->delivered - heard->present, heard->dropped);
    }
    // The recording opens with 2 s of silence at most and is never further behind than the 2 s
    // it waits for a side, its drain and a fragment.
    EXPECT_LE(session.leadingSilence, 2.0);
    EXPECT_LE(session.worstLag, 2.1);
}

// Talking by turns, a pause between: the computer 2.6 s of every 3.7 s, the room 1.9 s of 3.2 s.
bool computerTalks(double at)
{
    return std::fmod(at, 3.7) < 2.6;
}
bool roomTalks(double at)
{
    return std::fmod(at + 1.3, 3.2) < 1.9;
}
bool alwaysTalks(double)
{
    return true;
}

// The computer's sound: timing right, 30 ms behind, fragments up to 10 ms late, on a device clock
// `ppm` fast.
Voice computer(double until, double start = 0, double ppm = 0)
{
    Capture capture{start, until, 0.01, {}, {}};
    capture.latency = 0.03;
    capture.ppm = ppm;
    return Voice{capture, computerTalks};
}

// A microphone 60 ms behind its sound, fragments up to 10 ms late, on a device clock `ppm` fast.
Voice microphone(double until, double start = 0, double ppm = 0)
{
    Capture capture{start, until, 0.01, {}, {}};
    capture.latency = 0.06;
    capture.ppm = ppm;
    return Voice{capture, roomTalks};
}

// Its timing unknown to it from `from` for `seconds`: it dates those fragments by their arrival,
// `latency` late.
Voice untimed(Voice voice, double from, double seconds, double latency)
{
    voice.capture.latency = latency;
    voice.capture.untimed = [from, seconds](double at) { return at >= from && at < from + seconds; };
    return voice;
}

// What a clock of `ppm` lets a side lose for `seconds`: what it gained on the clock.
double gained(double ppm, double seconds)
{
    return std::max(0.0, ppm) * 1e-6 * seconds;
}

// The microphone's device clock: one that keeps time, over sessions of 40 s, or one 300 ppm fast
// or slow, over ten minutes.
struct DeviceClock {
    const char* name;
    double ppm;
    double until;

    [[nodiscard]] bool drifts() const { return ppm != 0; }
    // What it lets the microphone lose of its sound.
    [[nodiscard]] double lost() const { return gained(ppm, until); }
    [[nodiscard]] std::string named(const std::string& row) const { return row + name; }
};

void PrintTo(const DeviceClock& clock, std::ostream* out)
{
    *out << clock.ppm << " ppm, " << clock.until << " s";
}

// The side a row tests, on the device clock; and a row of it beside the other side, whose clock
// keeps time, named after the side.
Voice sideOn(Side side, const DeviceClock& clock)
{
    return side == systemSide ? computer(clock.until, 0, clock.ppm) : microphone(clock.until, 0, clock.ppm);
}

Row rowOf(Side side, const std::string& name, const Voice& voice, const DeviceClock& clock)
{
    Row row;
    row.name = clock.named(std::string(side == systemSide ? "the computer's sound, " : "the microphone, ") + name);
    row.tested = side;
    row.system = side == systemSide ? voice : computer(voice.capture.end);
    row.microphone = side == microphoneSide ? voice : microphone(voice.capture.end);
    row.speechLost = gained(clock.ppm, voice.capture.end);
    return row;
}

// Without timing: its capture says no delay, not even what is queued behind a fragment, and so
// dates every fragment as it comes, late by its path, which is then where it lies.
Row withoutTiming(Row row)
{
    Voice& voice = row.tested == systemSide ? row.system : row.microphone;
    voice = untimed(voice, 0, std::numeric_limits<double>::infinity(), voice.capture.latency);
    voice.capture.knowsQueue = false;
    row.name += ", without timing";
    row.expected.late = [capture = voice.capture](double at) { return capture.latencyAt(at) * 1000; };
    return row;
}

class LiveAudioMixerPlacementTest : public ::testing::TestWithParam<DeviceClock> {};

// The microphone starts together with the computer, or 0.3 to 12 s after it (a headset that
// switches its profile), or the computer delivers nothing for its first 5 s (no program plays):
// with its timing right it lies where it was heard from 2 s on and loses nothing; with its first
// 2 s dated by their arrival (200 ms late), it lies right from 2 s after its timing came and loses
// no more than that lateness, none at all while nothing else was heard yet.
TEST_P(LiveAudioMixerPlacementTest, WhicheverSideStartsFirstEachLiesWhereItWasHeard)
{
    const DeviceClock clock = GetParam();
    struct Start {
        const char* name;
        double microphone; // when the microphone starts
        double computer;   // when the computer's sound starts
    };
    constexpr Start starts[] = {{"together", 0, 0},    {"the microphone 0.3 s after", 0.3, 0},
                                {"1.5 s after", 1.5, 0}, {"3 s after", 3, 0},
                                {"12 s after", 12, 0},   {"the computer silent for its first 5 s", 0, 5}};
    for (const Start& start : starts) {
        const Voice room = microphone(clock.until, start.microphone, clock.ppm);
        const Voice system = computer(clock.until, start.computer);
        expectHeard({clock.named(start.name), system, room, start.microphone + 2, -50, 50, 50, clock.lost()});
        // Untimed for its first 2 s: 200 ms late until its timing comes.
        const bool alone = start.computer > start.microphone + 2;
        expectHeard({clock.named(std::string(start.name) + ", its first 2 s untimed"), system,
                     untimed(room, start.microphone, 2, 0.2), start.microphone + 4, -50, 50, 250,
                     (alone ? 0 : 0.2) + clock.lost()});
    }
    // Moving back once its timing came, the microphone drops what it must from the quiet between
    // its words where the next moments have some, and from its speech only where they have none.
    Voice talking = untimed(microphone(clock.until, 0, clock.ppm), 0, 2, 0.2);
    talking.speaks = alwaysTalks;
    expectHeard({clock.named("talking throughout, its first 2 s untimed"), computer(clock.until), talking, 4, -50, 50, 250,
                 0.2 + clock.lost()});
    talking.speaks = [](double at) { return at < 2.6 || at >= 3.4; };
    expectHeard({clock.named("quiet from 2.6 to 3.4 s, its first 2 s untimed"), computer(clock.until), talking, 4, -50, 50,
                 250, clock.lost()});
    // Its timing then comes overstating or understating by 150 ms for its first 0.3 s: it drops no
    // more than its lateness for that, and lies right from 2 s after the error ended. The
    // computer's sound, untimed for its first 2 s, moves back as the microphone did.
    for (const double sign : {1.0, -1.0}) {
        Voice erring = untimed(microphone(clock.until, 0, clock.ppm), 0, 2, 0.2);
        erring.capture.misdates = [sign](double at) { return at >= 2 && at < 2.3 ? sign * 0.15 : 0.0; };
        expectHeard({clock.named(std::string("its first 2 s untimed, then ") + (sign > 0 ? "overstating" : "understating")
                                 + " by 150 ms for 0.3 s"),
                     computer(clock.until), erring, 4.3, -50, 50, 400, 0.2 + clock.lost()});
    }
    Row computerUntimed = rowOf(systemSide, "its first 2 s untimed", untimed(sideOn(systemSide, clock), 0, 2, 0.2), clock);
    computerUntimed.rightFrom = 4;
    computerUntimed.before = 250;
    computerUntimed.speechLost += 0.2;
    expectHeard(computerUntimed);
}

// The microphone's device goes for 5 s and comes back: with its timing right, it lies where it
// was heard from 2 s after it came back; untimed for 2 s or 0.3 s after it came back (250 ms
// late until then), from 2 s after its timing came, losing no more than that lateness (nothing
// when its timing comes while its place is still being found); timing
// that overstates its delay by 120 ms for good after it came back puts it that much early, and no
// speech is lost for it. The computer's own sound going for 5 s moves nothing of the microphone.
TEST_P(LiveAudioMixerPlacementTest, ASideBackFromAPauseIsPlacedAfresh)
{
    const DeviceClock clock = GetParam();
    constexpr double gone = 10;
    constexpr double back = 15;
    const Voice steady = microphone(clock.until, 0, clock.ppm);
    Voice room = steady;
    room.capture.losses = {{gone, back}};
    Voice overstating = room;
    overstating.capture.misdates = [](double at) { return at >= back ? 0.12 : 0.0; };
    Voice computerGone = computer(clock.until);
    computerGone.capture.losses = {{gone, back}};
    const Row rows[] = {
        {clock.named("timing right after it"), computer(clock.until), room, back + 2, -50, 50, 50, clock.lost()},
        {clock.named("untimed for 2 s after it"), computer(clock.until), untimed(room, back, 2, 0.25), back + 4, -50, 50, 300,
         0.25 + clock.lost()},
        {clock.named("untimed for 0.3 s after it"), computer(clock.until), untimed(room, back, 0.3, 0.25), back + 2.3, -50,
         50, 300, clock.lost()},
        {clock.named("overstating by 120 ms after it"), computer(clock.until), overstating, back + 2, -170, 50, 170,
         clock.lost()},
        {clock.named("the computer's sound gone for 5 s"), computerGone, steady, 2, -50, 50, 50, clock.lost()},
    };
    for (const Row& row : rows) {
        expectHeard(row);
    }
}

// The error of a microphone's timing, 150 ms (over 250 ms of latency), by when each fragment's
// capture began: for `seconds` from `from`.
enum class Shape { step, ramp, square };
struct Error {
    Shape shape;
    double from;
    double seconds; // infinity: for good
    double sign;    // 1: it overstates its delay, so dates its sound early; -1: late
};
double errorAt(const Error& error, double at)
{
    constexpr double size = 0.15;
    const double since = at - error.from;
    if (since < 0 || since >= error.seconds) {
        return 0;
    }
    switch (error.shape) {
    case Shape::step:
        return error.sign * size;
    case Shape::ramp: // up and down again within its span; for good, up over a minute and held
        if (std::isinf(error.seconds)) {
            return error.sign * size * std::min(1.0, since / 60);
        }
        return error.sign * size * (1 - std::abs(2 * since / error.seconds - 1));
    case Shape::square: // one way and the other by turns, each for half a second
        return (std::fmod(since, 1.0) < 0.5 ? 1 : -1) * error.sign * size;
    }
    return 0;
}

// A timing that errs for a fragment, 0.3 s or 3 s and is then right again moves no side and costs
// no speech, stepping, creeping or swinging either way; one that errs for good never moves a side
// earlier at the cost of its speech, only later (by as much as its dates went late), and the side
// keeps following its device's clock. On a drifting clock the four come one after the other in one
// ten-minute session: a fragment at 10 s, 0.3 s at 70 s, 3 s at 130 s, and for good from 250 s.
TEST_P(LiveAudioMixerPlacementTest, ATimingThatErrsCostsNoSpeech)
{
    const DeviceClock clock = GetParam();
    constexpr double infinity = std::numeric_limits<double>::infinity();
    constexpr const char* shapeNames[] = {"a step", "a ramp", "a square"};
    constexpr double forGoodFrom = 250;
    for (const Shape shape : {Shape::step, Shape::ramp, Shape::square}) {
        for (const double sign : {1.0, -1.0}) {
            const std::string name = std::string(shapeNames[int(shape)]) + (sign > 0 ? " overstating" : " understating");
            const qint64 latest = sign < 0 ? 200 : 50; // for good, its dates put it 150 ms later
            std::vector<std::pair<std::string, std::vector<Error>>> sessions;
            if (clock.drifts()) {
                sessions.push_back({" for a fragment, 0.3 s, 3 s and for good",
                                    {{shape, 10, 0.02, sign}, {shape, 70, 0.3, sign}, {shape, 130, 3, sign},
                                     {shape, forGoodFrom, infinity, sign}}});
            } else {
                for (const double seconds : {0.02, 0.3, 3.0}) {
                    sessions.push_back({" for " + std::to_string(seconds) + " s", {{shape, 10, seconds, sign}}});
                }
                sessions.push_back({" for good", {{shape, 10, infinity, sign}}});
            }
            for (const auto& [span, errors] : sessions) {
                Voice room = microphone(clock.drifts() ? clock.until : 75, 0, clock.ppm);
                room.capture.latency = 0.25;
                room.capture.misdates = [errors = errors](double at) {
                    double error = 0;
                    for (const Error& one : errors) {
                        error += errorAt(one, at);
                    }
                    return error;
                };
                const bool forGood = std::isinf(errors.back().seconds);
                const double from = forGood ? errors.back().from : 1e9;
                // Right throughout until it errs for good, then no earlier and no later than its
                // dates went.
                expectHeard({clock.named(name + span), computer(room.capture.end), room, from, -50, latest, 50,
                             gained(clock.ppm, room.capture.end)});
            }
        }
    }
    if (clock.drifts()) {
        // Creeping 0 -> 150 -> 0 ms every 2 min, either way.
        for (const double sign : {1.0, -1.0}) {
            Voice room = microphone(clock.until, 0, clock.ppm);
            room.capture.latency = 0.25;
            room.capture.misdates = [sign](double at) { return sign * 0.15 * (1 - std::abs(std::fmod(at, 120) / 60 - 1)); };
            expectHeard({clock.named(std::string(sign > 0 ? "overstating" : "understating") + " 0 to 150 ms and back every 2 min"),
                         computer(clock.until), room, 2, -50, sign > 0 ? 50 : 200, 50, clock.lost()});
        }
    }
}

// Sound lost on its way, by when the sound after it was heard: a fragment at 6 s, an overrun of
// 45 ms at 12 s, two 30 ms holes 1 s apart at 18 s, 20 ms every second from 24 to 30 s, and 1.5 s
// at 33 s; over ten minutes also a program that underruns by 10 to 40 ms now and then for four
// minutes, 20 ms every 2 s for a minute, and 0.3 s at 500 s.
std::vector<std::pair<double, double>> lossesUntil(double until)
{
    std::vector<std::pair<double, double>> holes{{6, 0.02}, {12, 0.045}, {18, 0.03}, {19, 0.03}};
    for (double at = 24; at <= 30; ++at) {
        holes.emplace_back(at, 0.02);
    }
    holes.emplace_back(33, 1.5);
    if (until > 60) {
        std::mt19937 random(11);
        std::uniform_real_distribution<double> size(0.01, 0.04);
        std::uniform_real_distribution<double> apart(2, 8);
        for (double at = 60 + apart(random); at < 300; at += apart(random)) {
            holes.emplace_back(at, size(random));
        }
        for (double at = 400; at < 460; at += 2) {
            holes.emplace_back(at, 0.02);
        }
        holes.emplace_back(500, 0.3);
    }
    return holes;
}

// Sound lost on its way (a hole, an overrun, a device gone for a moment) moves its side later by
// what was lost, once, on either side, with timing or without, on every clock: every spoken
// millisecond stays within 50 ms of where it was heard (of its path, without timing), but for the
// 2 s after a loss long enough to be placed afresh, and nothing of its speech is dropped for it.
TEST_P(LiveAudioMixerPlacementTest, LostSoundMovesASideLaterByWhatWasLostOnce)
{
    const DeviceClock clock = GetParam();
    for (const Side side : {systemSide, microphoneSide}) {
        Voice losing = sideOn(side, clock);
        losing.capture.holes = lossesUntil(clock.until);
        Row row = rowOf(side, "sound lost on its way", losing, clock);
        row.before = 100;
        for (const auto& [at, seconds] : losing.capture.holes) {
            row.expected.changes.push_back(at);
        }
        expectHeard(row);
        expectHeard(withoutTiming(row));
    }
}

// Its path's delay from `base`: 100 ms longer at 6 s (another client joined its source), 15 ms
// longer four times from 10 to 13 s (the server raised its watermark), 5 ms over `base` at 17 s,
// 500 ms longer at 21 s (moved to a headset), back at 25 s, 5 ms longer at 27 s, and 100 ms longer
// over 10 s from 29 s (a buffer filling); when each change began.
std::pair<std::vector<std::pair<double, double>>, std::vector<double>> pathsFrom(double base)
{
    std::vector<std::pair<double, double>> paths{{6, base + 0.1},    {10, base + 0.115}, {11, base + 0.13},
                                                 {12, base + 0.145}, {13, base + 0.16},  {17, base + 0.005},
                                                 {21, base + 0.505}, {25, base + 0.005}, {27, base + 0.01}};
    std::vector<double> changes{6, 10, 11, 12, 13, 17, 21, 25, 27};
    for (int step = 1; step <= 100; ++step) {
        paths.emplace_back(29 + 0.1 * step, base + 0.01 + 0.001 * step);
    }
    for (double at = 29; at < 39; ++at) {
        changes.push_back(at);
    }
    return {paths, changes};
}

// A change of its path's delay moves no side whose timing is right: its dates stay and only its
// arrivals move, by 5 to 500 ms either way, at once, in steps or over seconds, with sound lost or a
// queue held at the change, on either side and every clock. Without timing its arrivals are all
// there is: it lies late by its path, and drops no more of its speech than the path shortened.
TEST_P(LiveAudioMixerPlacementTest, AChangeOfThePathsDelayMovesOnlyASideWithoutTiming)
{
    const DeviceClock clock = GetParam();
    for (const Side side : {systemSide, microphoneSide}) {
        Voice changing = sideOn(side, clock);
        const double base = changing.capture.latency;
        std::vector<double> changes;
        std::tie(changing.capture.paths, changes) = pathsFrom(base);
        Row row = rowOf(side, "its path's delay changing", changing, clock);
        expectHeard(row);
        Row untimedRow = withoutTiming(row);
        untimedRow.expected.changes = changes;
        untimedRow.before = 550;
        untimedRow.speechLost += 0.155 + 0.5; // what its path shortened by
        expectHeard(untimedRow);
        // Moved to a headset 100 ms further away and back, 30 ms of sound lost each time; held for
        // half a second as its path grows.
        Voice headset = sideOn(side, clock);
        headset.capture.paths = {{8, base + 0.1}, {14, base}};
        headset.capture.holes = {{8, 0.03}, {14, 0.03}};
        Voice held = sideOn(side, clock);
        held.capture.paths = {{8.5, base + 0.1}};
        held.capture.stalls = {{8, 8.5}};
        for (auto [name, voice] : {std::pair{"moved to a headset and back, 30 ms lost each time", headset},
                                   std::pair{"held half a second as its path grows by 100 ms", held}}) {
            Row pair = rowOf(side, name, voice, clock);
            expectHeard(pair);
            Row untimedPair = withoutTiming(pair);
            untimedPair.expected.changes = {8, 14};
            untimedPair.before = 150;
            untimedPair.speechLost += 0.1;
            expectHeard(untimedPair);
        }
        // Its path growing by 150 ms over 30 s, faster than a device clock runs but by no step (a
        // buffer filling slowly): its dates stay, and so does it.
        Voice creeping = sideOn(side, clock);
        for (int step = 1; step <= 300; ++step) {
            creeping.capture.paths.emplace_back(5 + 0.1 * step, base + 0.0005 * step);
        }
        expectHeard(rowOf(side, "its path's delay growing 150 ms over 30 s", creeping, clock));
    }
}

// A timing that errs for longer than a passing error and then is right again moves no side: 100 ms
// late for 8 s, 150 ms early for 8 s; over ten minutes also creeping 150 ms late over a minute, held
// 30 s and back over a minute, and the same early. Its arrivals never moved, so every spoken
// millisecond of either side stays within 50 ms of where it was heard, while it errs too, and
// nothing of its speech is dropped.
TEST_P(LiveAudioMixerPlacementTest, ATimingErrorOfAnyLengthMovesNoSide)
{
    const DeviceClock clock = GetParam();
    for (const Side side : {systemSide, microphoneSide}) {
        Voice erring = sideOn(side, clock);
        erring.capture.latency = 0.25;
        erring.capture.misdates = [](double at) {
            const auto creep = [at](double from) {
                const double since = at - from;
                return since < 0 || since >= 150 ? 0.0 : 0.15 * std::min({1.0, since / 60, (150 - since) / 60});
            };
            const double steps = at >= 6 && at < 14 ? -0.1 : at >= 20 && at < 28 ? 0.15 : 0.0;
            return steps - creep(60) + creep(300);
        };
        expectHeard(rowOf(side, "its timing erring for seconds and minutes", erring, clock));
    }
}

// What held before the placement was one estimate and must hold with it: held queues whose dates
// are right or repeated, and two sides that overstate their delays by different amounts for good,
// on every clock; on one that keeps time, device buffers from 256 frames at 44.1 kHz to 12,288 at
// 8 kHz, dates swapped between fragments, and first dates that are believable but false (the
// recording then opens with 2 s of silence at most).
TEST_P(LiveAudioMixerPlacementTest, WhatHeldBeforeStillHolds)
{
    const DeviceClock clock = GetParam();
    const double until = clock.until;
    const Voice room = microphone(until, 0, clock.ppm);
    std::vector<Row> rows;
    // Held 0.3 to 0.9 s every 4 s, its fragments then coming together.
    for (const bool knowsQueue : {true, false}) {
        Voice held = room;
        held.capture.knowsQueue = knowsQueue;
        for (int i = 0; 4.0 * i + 4 < until; ++i) {
            held.capture.stalls.emplace_back(4.0 * i + 3, 4.0 * i + 3.3 + 0.2 * (i % 4));
        }
        rows.push_back({clock.named(knowsQueue ? "held, dates right" : "held, dates repeated"), computer(until), held, 2, -50,
                        50, 50, clock.lost()});
        Voice heldComputer = sideOn(systemSide, clock);
        heldComputer.capture.knowsQueue = knowsQueue;
        heldComputer.capture.stalls = held.capture.stalls;
        rows.push_back(rowOf(systemSide, knowsQueue ? "held, dates right" : "held, dates repeated", heldComputer, clock));
    }
    // A busy start: its first fragment comes 100 ms late, its capture not knowing it.
    for (const Side side : {systemSide, microphoneSide}) {
        Voice busy = sideOn(side, clock);
        busy.capture.firstLate = 0.1;
        rows.push_back(rowOf(side, "its first fragment 100 ms late", busy, clock));
    }
    // Both overstating for good, the computer by 40 ms, the microphone by 120 ms: 80 ms apart.
    Voice overstatingComputer = computer(until);
    overstatingComputer.capture.misdates = [](double) { return 0.04; };
    Voice overstatingRoom = room;
    overstatingRoom.capture.misdates = [](double) { return 0.12; };
    rows.push_back({clock.named("both overstating, by 40 and 120 ms"), overstatingComputer, overstatingRoom, 2, -130, 50, 130,
                    clock.lost()});
    if (!clock.drifts()) {
        // Device buffers: 256 frames at 44.1 kHz, 12,288 at 48 kHz, 4,096 and 12,288 at 8 kHz.
        for (const auto& [name, samples] : {std::pair{"256 frames at 44.1 kHz", qint64(139)}, std::pair{"12,288 frames at 48 kHz", qint64(6144)},
                                            std::pair{"4,096 frames at 8 kHz", qint64(12288)},
                                            std::pair{"12,288 frames at 8 kHz", qint64(36864)}}) {
            Voice buffered = room;
            buffered.capture.fragment = samples;
            rows.push_back({name, computer(until), buffered, 2 + double(samples) / rate, -50, 50, 50});
        }
        // Every 5 s, two fragments' dates swapped.
        Voice swapped = room;
        for (qint64 k = 100; double(k) * 0.02 < until; k += 250) {
            swapped.capture.said.emplace_back(k, 0.06 - 0.02);
            swapped.capture.said.emplace_back(k + 1, 0.06 + 0.02);
        }
        rows.push_back({"dates swapped every 5 s", computer(until), swapped, 2, -50, 50, 50});
        // The first fragment, the first 3 or the first 0.3 s dated 9 s early.
        for (const auto& [name, count] : {std::pair{"the first fragment", 1}, std::pair{"the first 3 fragments", 3},
                                          std::pair{"the first 0.3 s", 15}}) {
            Voice early = room;
            for (qint64 k = 0; k < count; ++k) {
                early.capture.said.emplace_back(k, 9.06);
            }
            rows.push_back({std::string(name) + " dated 9 s early", computer(until), early, 2, -50, 50, 50});
        }
    }
    for (const Row& row : rows) {
        expectHeard(row);
    }
}

// Two hours in which each side's timing errs by up to 10 ms either way at every fragment, in the
// longest buffers a device gives at 48 kHz: neither side moves by more than its first place's
// millisecond, nor loses anything, and the recording never falls further behind.
TEST(LiveAudioMixerPlacementNoiseTest, TwoHoursOfTimingNoiseMoveNothing)
{
    constexpr double hours2 = 7200;
    // Up to 10 ms either way, by when the fragment's capture began.
    const auto noise = [](double at) {
        const auto k = static_cast<quint64>(std::llround(at * 1000)) * 0x9E3779B97F4A7C15ull;
        return (double((k >> 20) % 20001) - 10000) * 1e-6;
    };
    Voice system = computer(hours2);
    system.capture.fragment = 6144;
    system.capture.misdates = noise;
    Voice room = microphone(hours2);
    room.capture.fragment = 6144;
    room.capture.misdates = [noise](double at) { return noise(at + 0.5); };
    const Session session = record(system, room);
    const Heard& computerHeard = session.sides[systemSide];
    const Heard& roomHeard = session.sides[microphoneSide];
    const qint64 frame = frameOf(computerHeard);
    const auto [computerEarly, computerLate] = misplacement(computerHeard, frame, 0, 1e9);
    EXPECT_LE(computerLate - computerEarly, 2);
    const auto [early, late] = misplacement(roomHeard, frame, 0, 1e9);
    EXPECT_LE(late - early, 2);
    EXPECT_LE(std::max(-early, late), 20);
    for (const Heard* heard : {&computerHeard, &roomHeard}) {
        EXPECT_EQ(heard->presentSpeech, heard->deliveredSpeech);
        EXPECT_EQ(heard->dropped, 0);
    }
    EXPECT_LE(session.worstLag, 2.1);
}

// ---- Devices as users have them: fragments in bursts, large jittery buffers, stale and noisy
// timing, paths that shrink with lost sound, creep or switch. Each on either side, on every
// device clock, with its timing and, where it has a path to follow, without. ----

// A timing that errs at every fragment by up to `amplitude` either way, evenly, by when the
// fragment's capture began.
std::function<double(double)> noisy(double amplitude)
{
    return [amplitude](double at) {
        quint64 k = static_cast<quint64>(std::llround(at * 1e5)) + 0x9E3779B97F4A7C15ull;
        k = (k ^ (k >> 30)) * 0xBF58476D1CE4E5B9ull;
        k = (k ^ (k >> 27)) * 0x94D049BB133111EBull;
        k ^= k >> 31;
        return amplitude * (double(k % 20001) - 10000) / 10000;
    };
}

// The clock over a session of `seconds` where it keeps time, and of five minutes where it drifts:
// long enough for a clock that is not followed to leave its side 90 ms off.
DeviceClock over(DeviceClock clock, double seconds = 40)
{
    clock.until = clock.drifts() ? 300 : seconds;
    return clock;
}

// Without timing, as withoutTiming, for a capture whose timing erred: it has none to err.
Row untimedOf(Row row)
{
    (row.tested == systemSide ? row.system : row.microphone).capture.misdates = {};
    return withoutTiming(row);
}

// `seconds` of sound lost at each of `at`, each a change of the side's place.
void loseAt(Row& row, const std::vector<double>& at, double seconds)
{
    Capture& capture = (row.tested == systemSide ? row.system : row.microphone).capture;
    for (const double when : at) {
        capture.holes.emplace_back(when, seconds);
        row.expected.changes.push_back(when);
    }
    row.before = 100;
}

// A Bluetooth headset's microphone as either side: 7.5 ms packets of 16 kHz sound in bursts of 2
// to 8, 150 ms behind, its timing erring up to 15 ms either way at every packet.
Voice bluetooth(Voice voice)
{
    voice.capture.fragment = 180;
    voice.capture.latency = 0.15;
    voice.capture.bursts = {2, 8};
    voice.capture.misdates = noisy(0.015);
    return voice;
}

// Each row with its timing, and without (its path then where it lies, found afresh within 150 ms
// after each change).
void expectTimedAndUntimed(const std::vector<Row>& rows)
{
    for (const Row& row : rows) {
        expectHeard(row);
        Row untimedRow = untimedOf(row);
        untimedRow.before = std::max<qint64>(row.before, 150);
        expectHeard(untimedRow);
    }
}

// Every packet of a Bluetooth microphone is read, though they come in bursts: alone, losing 10 ms
// every 20 to 30 s (in bursts of 3 to 4), or 30 ms every 10 s. It follows its device's clock and
// every loss, and drops nothing of its speech for them.
TEST_P(LiveAudioMixerPlacementTest, ABluetoothMicrophonesPacketsAreReadAsTheyCome)
{
    const DeviceClock clock = over(GetParam());
    std::vector<double> apart;
    std::mt19937 random(5);
    std::uniform_real_distribution<double> every(20, 30);
    for (double at = every(random); at < clock.until - 2; at += every(random)) {
        apart.push_back(at);
    }
    std::vector<double> tens;
    for (double at = 10; at < clock.until - 2; at += 10) {
        tens.push_back(at);
    }
    std::vector<Row> rows;
    for (const Side side : {systemSide, microphoneSide}) {
        const Voice headset = bluetooth(sideOn(side, clock));
        rows.push_back(rowOf(side, "a Bluetooth microphone", headset, clock));
        Voice fewer = headset;
        fewer.capture.bursts = {3, 4};
        Row sometimes = rowOf(side, "a Bluetooth microphone in bursts of 3 to 4, 10 ms lost every 20 to 30 s", fewer, clock);
        loseAt(sometimes, apart, 0.01);
        rows.push_back(sometimes);
        Row often = rowOf(side, "a Bluetooth microphone, 30 ms lost every 10 s", headset, clock);
        loseAt(often, tens, 0.03);
        rows.push_back(often);
    }
    expectTimedAndUntimed(rows);
}

// Every fragment is read, though both sides bring theirs in bursts of 5 to 10 while the drain is
// held 0.1 to 0.5 s every 2 s (timed), or a side moved to a Bluetooth headset brings them in bursts from
// then on (200 ms lost, its path 30 -> 160 ms, its device's clock +50 ppm before and the session's
// after): it follows its clock and the loss, and drops nothing of its speech for them.
TEST_P(LiveAudioMixerPlacementTest, BurstsOnBothSidesOrAfterAMoveAreReadAsTheyCome)
{
    const DeviceClock clock = over(GetParam());
    std::vector<Row> rows;
    for (const Side side : {systemSide, microphoneSide}) {
        Voice burst = sideOn(side, clock);
        burst.capture.bursts = {5, 10};
        Row both = rowOf(side, "both sides in bursts of 5 to 10, the drain held 0.1 to 0.5 s every 2 s", burst, clock);
        (side == systemSide ? both.microphone : both.system).capture.bursts = {5, 10};
        both.drainHeld = [](double at) { return std::fmod(at, 2) < 0.1 * double(1 + qint64(at / 2) % 5); };
        expectHeard(both);

        const double movedAt = clock.drifts() ? 60 : 20;
        Voice moved = sideOn(side, clock);
        moved.capture.latency = 0.03;
        moved.capture.ppm = 50;
        moved.capture.movedAt = movedAt;
        moved.capture.movedPpm = clock.ppm;
        moved.capture.holes = {{movedAt, 0.2}};
        moved.capture.paths = {{movedAt, 0.16}};
        moved.capture.bursts = {2, 8};
        moved.capture.burstsFrom = movedAt;
        Row headsetRow = rowOf(side, "moved to a Bluetooth headset", moved, clock);
        headsetRow.expected.changes = {movedAt};
        headsetRow.before = 100;
        headsetRow.speechLost = gained(50, movedAt) + gained(clock.ppm, clock.until - movedAt);
        rows.push_back(headsetRow);
    }
    expectTimedAndUntimed(rows);
}

// A path's delay that shortens after a minute while its capture's timing is stale (the latency the
// server reports catches up a second later), or with sound lost as the path shrinks (moved to a
// nearer device, with a gap): a stale timing is an error that ends, which moves no side for good
// and costs no speech (its dates and arrivals both earlier move it no faster than a clock); lost
// sound moves it later by what was lost, whatever its path did (within 150 ms while both steps
// are read).
TEST_P(LiveAudioMixerPlacementTest, AChangeOfThePathWithStaleTimingOrLostSoundMovesASideOnlyByTheLoss)
{
    const DeviceClock clock = GetParam();
    struct Change {
        const char* name;
        double from;                                 // its path's delay before
        std::vector<std::pair<double, double>> paths; // and after each change
        double stale;                                // the seconds its timing says the delay before
        double lost;                                 // sound lost at each change
        double keepingTime;                          // the session's length, on a clock that keeps time
    };
    const Change changes[] = {
        {"its path 130 -> 30 ms after a minute, its timing 1 s stale", 0.13, {{65, 0.03}}, 1, 0, 75},
        {"100 ms lost as its path goes 90 -> 30 ms", 0.09, {{10, 0.03}}, 0, 0.1, 40},
    };
    for (const Change& change : changes) {
        const DeviceClock session = over(clock, change.keepingTime);
        for (const Side side : {systemSide, microphoneSide}) {
            Voice voice = sideOn(side, session);
            voice.capture.latency = change.from;
            voice.capture.paths = change.paths;
            // What its timing says the path is, and when.
            std::vector<std::tuple<double, double, double>> stale;
            double before = change.from;
            for (const auto& [at, after] : change.paths) {
                stale.emplace_back(at, at + change.stale, before - after);
                before = after;
                if (change.lost > 0) {
                    voice.capture.holes.emplace_back(at, change.lost);
                }
            }
            voice.capture.misdates = [stale](double at) {
                for (const auto& [from, to, error] : stale) {
                    if (at >= from && at < to) {
                        return error;
                    }
                }
                return 0.0;
            };
            Row row = rowOf(side, change.name, voice, session);
            for (const auto& [at, after] : change.paths) {
                row.expected.changes.push_back(at);
                row.expected.changes.push_back(at + change.stale);
            }
            row.before = 150;
            expectHeard(row);
            if (change.lost > 0) {
                Row untimedRow = untimedOf(row);
                untimedRow.before = 150;
                expectHeard(untimedRow);
            }
        }
    }
}

// The first second of a stream dated 100 ms late or early: the place those dates gave is the
// estimate's guess, and the dates after it win within seconds, without dropping speech.
TEST_P(LiveAudioMixerPlacementTest, TheFirstSecondsDatesDoNotDecideTheSession)
{
    const DeviceClock clock = over(GetParam());
    for (const Side side : {systemSide, microphoneSide}) {
        for (const double sign : {-1.0, 1.0}) {
            Voice voice = sideOn(side, clock);
            voice.capture.latency = 0.25;
            voice.capture.misdates = [sign](double at) { return at < 1 ? sign * 0.1 : 0.0; };
            Row row = rowOf(side, std::string("its first second dated 100 ms ") + (sign < 0 ? "late" : "early"), voice, clock);
            row.rightFrom = 8;
            row.before = 150;
            expectHeard(row);
        }
    }
}

// A timing that errs up to 30 ms either way at every fragment: its side lies by the middle of its
// dates, not their earliest.
TEST_P(LiveAudioMixerPlacementTest, TimingNoiseIsTheSidesOwn)
{
    const DeviceClock clock = over(GetParam());
    for (const Side side : {systemSide, microphoneSide}) {
        Voice voice = sideOn(side, clock);
        voice.capture.latency = 0.06;
        voice.capture.misdates = noisy(0.03);
        Row alone = rowOf(side, "its timing erring up to 30 ms at every fragment", voice, clock);
        alone.earliest = -20;
        alone.latest = 20;
        expectHeard(alone);
    }
}

// ---- end of the devices as users have them ----

INSTANTIATE_TEST_SUITE_P(DeviceClocks, LiveAudioMixerPlacementTest,
                         ::testing::Values(DeviceClock{"", 0, 40}, DeviceClock{", its clock 300 ppm fast", 300, 600},
                                           DeviceClock{", its clock 300 ppm slow", -300, 600}),
                         [](const ::testing::TestParamInfo<DeviceClock>& info) {
                             return info.param.ppm == 0 ? std::string("KeepingTime")
                                                        : info.param.ppm > 0 ? std::string("Fast300ppm")
                                                                             : std::string("Slow300ppm");
                         });

} // namespace
