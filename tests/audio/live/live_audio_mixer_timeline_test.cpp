#include "audio/live/live_audio_mixer.h"
#include "audio/pcm/realtime_pcm.h"

#include "audio/live/mixer_captures.h"
#include "support/pcm_buffers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>

using namespace aurelin;
using test::samplesOf;

// Two sides delivering 20 ms fragments as capture threads do, late, in bursts or not at all,
// drained every 0.04 s as the mixed recorder drains them, on a clock that moves with the
// fragments' arrivals. Each sample of one side carries the millisecond at which it was captured,
// so that where the recording and the live stream put it can be read back.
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

// A sample's value is 1 + the millisecond of its capture, wrapping every 8 s; 0 is silence put
// in for time a side has nothing for.
constexpr qint64 wrapMs = 8000;

qint16 stamp(qint64 capturedMs)
{
    return static_cast<qint16>(1 + capturedMs % wrapMs);
}

// How many ms after its capture a sample of the stamp `value` lies at `index`.
qint64 lateness(std::size_t index, qint16 value)
{
    const qint64 lies = static_cast<qint64>(index) / samplesPerMs;
    qint64 difference = (lies - (value - 1)) % wrapMs;
    if (difference > wrapMs / 2) {
        difference -= wrapMs;
    } else if (difference < -wrapMs / 2) {
        difference += wrapMs;
    }
    return difference;
}

// What came out: the recording (both channels and the mono mix) and the live stream, and after
// each drain how far each had come.
struct Session {
    std::vector<qint16> recordedSystem;
    std::vector<qint16> recordedMicrophone;
    std::vector<qint16> recordedMono;
    std::vector<qint16> live;
    struct Moment {
        double at;
        std::size_t recorded;
        std::size_t live;
    };
    std::vector<Moment> moments;
    qint64 delivered[2] = {0, 0}; // samples each side handed to the mixer
    double largestDrain = 0;      // seconds: the longest block one drain handed on, of either reader
    LiveAudioMixer::Dropped dropped;
    LiveAudioMixer::Dropped droppedLive;

    [[nodiscard]] const std::vector<qint16>& recorded(Side side) const
    {
        return side == systemSide ? recordedSystem : recordedMicrophone;
    }
};

// Runs both captures through a mixer; only `stamped`'s samples carry their time, the other's
// are silence, so the mono mix and the live stream show where that side's samples went. No
// drain runs in the `held` spans (a worker held up on a busy machine).
Session run(const Capture& system, const Capture& microphone, Side stamped, unsigned seed = 7,
            const std::vector<std::pair<double, double>>& held = {})
{
    const std::vector<Arrival> arrivals = arrivalsOf(system, microphone, seed);
    ManualClock clock;
    const double origin = clock.monotonicNow();
    const auto moveTo = [&](double at) { clock.advance(std::max(0.0, at - (clock.monotonicNow() - origin))); };
    LiveAudioMixer mixer(clock);
    Session session;
    const auto take = [&](const std::optional<LiveAudioMixer::Output>& block) {
        if (!block) {
            return;
        }
        const std::vector<qint16> frames = samplesOf(block->stereo);
        for (std::size_t i = 0; i + 1 < frames.size(); i += 2) {
            session.recordedSystem.push_back(frames[i]);
            session.recordedMicrophone.push_back(frames[i + 1]);
        }
        const std::vector<qint16> mono = samplesOf(block->mono);
        session.recordedMono.insert(session.recordedMono.end(), mono.begin(), mono.end());
        const std::vector<qint16> live = samplesOf(block->live);
        session.live.insert(session.live.end(), live.begin(), live.end());
        session.largestDrain = std::max(session.largestDrain, double(std::max(mono.size(), live.size())) / rate);
    };

    const double lastArrival = arrivals.empty() ? 0 : arrivals.back().at;
    std::size_t next = 0;
    for (int drain = 1;; ++drain) {
        const double drainAt = drain * drainSeconds;
        for (; next < arrivals.size() && arrivals[next].at <= drainAt; ++next) {
            const Arrival& arrival = arrivals[next];
            const Capture& capture = arrival.side == systemSide ? system : microphone;
            std::vector<qint16> samples(static_cast<std::size_t>(capture.fragment), 0);
            if (arrival.side == stamped) {
                for (qint64 i = 0; i < capture.fragment; ++i) {
                    const qint64 index = arrival.fragment * capture.fragment + i;
                    // Sound lost on its way before it puts it that much later than its count.
                    const auto lost = std::llround((capture.capturedAt(index) - capture.start - double(index) / rate) * 1000);
                    samples[static_cast<std::size_t>(i)] =
                        stamp(static_cast<qint64>(capture.start * 1000 + 0.5) + index / samplesPerMs + lost);
                }
            }
            moveTo(arrival.at);
            session.delivered[arrival.side] += capture.fragment;
            const QByteArray pcm = test::realtimePcm(samples);
            arrival.side == systemSide ? mixer.appendSystem(pcm, arrival.delay) : mixer.appendMicrophone(pcm, arrival.delay);
        }
        if (drainAt > lastArrival + drainSeconds) {
            break;
        }
        const auto holding = [drainAt](const std::pair<double, double>& span) {
            return drainAt >= span.first && drainAt < span.second;
        };
        if (std::any_of(held.begin(), held.end(), holding)) {
            continue;
        }
        moveTo(drainAt);
        take(mixer.drain(false));
        session.moments.push_back(Session::Moment{drainAt, session.recordedMono.size(), session.live.size()});
    }
    take(mixer.drain(true)); // the stop
    session.dropped = mixer.droppedSamples();
    session.droppedLive = mixer.droppedLiveSamples();
    return session;
}

// The largest distance in ms between where a stamped sample lies (from `from` seconds on) and when
// it was captured, `lateMs` after that; the number of silent samples in [from, to) seconds.
qint64 worstMisplacement(const std::vector<qint16>& samples, double from = 0, qint64 lateMs = 0)
{
    qint64 worst = 0;
    for (auto i = static_cast<std::size_t>(from * rate); i < samples.size(); ++i) {
        if (samples[i] != 0) {
            worst = std::max(worst, std::abs(lateness(i, samples[i]) - lateMs));
        }
    }
    return worst;
}

std::size_t silentSamples(const std::vector<qint16>& samples, double from, double to)
{
    const auto begin = std::min(samples.size(), static_cast<std::size_t>(from * rate));
    const auto end = std::min(samples.size(), static_cast<std::size_t>(to * rate));
    return static_cast<std::size_t>(std::count(samples.begin() + begin, samples.begin() + end, qint16(0)));
}

// The silent samples in [from, to) seconds after a stamped side's first sound: holes in it.
std::size_t holes(const std::vector<qint16>& samples, double from, double to)
{
    const auto sound = std::find_if(samples.begin(), samples.end(), [](qint16 value) { return value != 0; });
    const auto begin = std::max(sound, samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), std::size_t(from * rate))));
    const auto end = std::max(begin, samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), std::size_t(to * rate))));
    return static_cast<std::size_t>(std::count(begin, end, qint16(0)));
}

// Where the sample captured at `ms` lies, in ms, looked for from half a wrap before; -1 when it
// is nowhere.
qint64 whereLies(const std::vector<qint16>& samples, qint64 ms)
{
    const auto from = std::min(samples.size(), static_cast<std::size_t>(std::max<qint64>(0, ms - wrapMs / 2) * samplesPerMs));
    const auto found = std::find(samples.begin() + static_cast<std::ptrdiff_t>(from), samples.end(), stamp(ms));
    return found == samples.end() ? -1 : qint64(found - samples.begin()) / samplesPerMs;
}

// How many samples hold sound: for a stamped side, how many of its samples are there.
std::size_t soundSamples(const std::vector<qint16>& samples)
{
    return samples.size() - static_cast<std::size_t>(std::count(samples.begin(), samples.end(), qint16(0)));
}

// How far the live stream is behind the session after each drain, in seconds.
std::vector<std::pair<double, double>> liveLag(const Session& session)
{
    std::vector<std::pair<double, double>> lags;
    for (const Session::Moment& moment : session.moments) {
        lags.emplace_back(moment.at, moment.at - double(moment.live) / rate);
    }
    return lags;
}

// Until both sides have settled their places (half a second of each, its last fragment up to the
// jitter late, and the drain after it) the live stream sends nothing.
constexpr double settled = 0.5 + 0.03 + 0.04 + 0.001;
// Without a stall: a drain, a fragment and the jitter.
constexpr double liveOnTime = 0.04 + 0.02 + 0.03 + 0.001;
// The live stream may wait for a side that stalls 1 s and a drain beyond what the other
// delivered, plus a drain, a fragment and the jitter.
constexpr double liveStallBound = 1.0 + 0.04 + liveOnTime;
// The bound on the live stream's lag at `at`, `bound` once both sides have settled.
double liveLagBound(double at, double bound)
{
    return at < settled ? std::max(at, bound) : bound;
}
// The recording waits for a late side 2 s at most, plus a drain, a fragment and the jitter.
constexpr double recordingWait = 2.0;
constexpr double recordingBound = recordingWait + 0.04 + 0.02 + 0.03 + 0.001;

// One side stalls and then delivers what it held at once. Up to a second, the live stream waits
// for it and the burst loses nothing there; beyond that, the live stream pads it, is on time
// again, and drops (and counts) what comes for time it has sent. The recording keeps all of it in
// its place either way.
TEST(LiveAudioMixerTimelineTest, ALateBurstKeepsItsTimeInTheRecordingAndInTheLiveStreamUpToASecond)
{
    constexpr double stalled = 5.0;
    for (const double stall : {0.35, 0.6, 1.0, 1.5}) {
        const Capture system{0, 10, 0.03, {}, {}};
        const Capture microphone{0, 10, 0, {{stalled, stalled + stall}}, {}};
        const bool waitedFor = stall <= 1.0;
        for (const Side stamped : {systemSide, microphoneSide}) {
            SCOPED_TRACE(std::to_string(stall) + " s stall, " + (stamped == systemSide ? "system stamped" : "microphone stamped"));
            const Session session = run(system, microphone, stamped);
            // As long as what was captured, each side whole and in its place.
            EXPECT_NEAR(double(session.recordedMono.size()) / rate, 10.0, 0.02);
            EXPECT_EQ(session.recordedSystem.size(), session.recordedMono.size());
            EXPECT_EQ(holes(session.recorded(stamped), 0, 10), 0u);
            EXPECT_LE(worstMisplacement(session.recorded(stamped)), 20);
            EXPECT_LE(worstMisplacement(session.recordedMono), 20);
            EXPECT_EQ(session.dropped, LiveAudioMixer::Dropped{});
            // A click made on the late side while it was held back.
            const qint64 click = std::llround((stalled + stall / 2) * 1000);
            if (stamped == microphoneSide) {
                EXPECT_NEAR(whereLies(session.recordedMicrophone, click), click, 20);
                EXPECT_NEAR(whereLies(session.recordedMono, click), click, 20);
            }
            // The live stream never puts a sample late.
            EXPECT_LE(worstMisplacement(session.live), 20);
            EXPECT_EQ(holes(session.live, 0, stalled), 0u);
            EXPECT_EQ(silentSamples(session.live, stalled + stall + 0.1, 10), 0u);
            EXPECT_EQ(session.delivered[stamped] - qint64(soundSamples(session.live)),
                      stamped == systemSide ? session.droppedLive.system : session.droppedLive.microphone);
            EXPECT_EQ(session.droppedLive.system, 0);
            if (waitedFor) {
                EXPECT_EQ(holes(session.live, 0, 10), 0u);
                EXPECT_EQ(session.droppedLive.microphone, 0);
            } else {
                // It held the click back longer than the live stream waits.
                EXPECT_NEAR(double(session.droppedLive.microphone) / rate, stall, 0.1);
                EXPECT_EQ(whereLies(session.live, click), stamped == systemSide ? click : -1);
            }
            for (const auto& [at, lag] : liveLag(session)) {
                double bound = liveOnTime;
                if (at >= stalled && at < stalled + stall + drainSeconds) {
                    // Padded after its wait, the side is not waited for again.
                    const bool waiting = waitedFor || at < stalled + liveStallBound + 0.001;
                    bound = waiting ? std::min(stall, 1.0 + drainSeconds) + liveOnTime : liveOnTime;
                }
                EXPECT_LE(lag, liveLagBound(at, bound)) << "at " << at;
            }
        }
    }
}

// A side loses sound on its way and, before it has moved later by that, is held longer than the
// live stream waits: it moves later where the live stream has passed it, and the silence put in
// there is no sound dropped; the recording keeps every sample in place.
TEST(LiveAudioMixerTimelineTest, SilencePutInWhereTheLiveStreamPassedIsNoSoundDropped)
{
    const Capture system{0, 12, 0.03, {}, {}};
    Capture microphone{0, 12, 0, {{6.0, 7.5}}, {}};
    microphone.latency = 0.05;
    microphone.holes = {{5.0, 0.03}};
    for (const Side stamped : {systemSide, microphoneSide}) {
        SCOPED_TRACE(stamped == systemSide ? "system stamped" : "microphone stamped");
        const Session session = run(system, microphone, stamped);
        EXPECT_LE(worstMisplacement(session.recorded(stamped), 0, 0), stamped == systemSide ? 20 : 35);
        EXPECT_LE(worstMisplacement(session.recorded(stamped), 9, 0), 20);
        EXPECT_EQ(session.dropped, LiveAudioMixer::Dropped{});
        EXPECT_EQ(session.delivered[stamped] - qint64(soundSamples(session.live)),
                  stamped == systemSide ? session.droppedLive.system : session.droppedLive.microphone);
    }
}

TEST(LiveAudioMixerTimelineTest, StallsOnBothSidesLeaveEverySampleInItsPlace)
{
    const Capture system{0, 60, 0.03, {{9.1, 9.55}, {19.7, 20.3}, {31.2, 31.55}, {42.5, 43.0}, {53.3, 53.7}}, {}};
    const Capture microphone{0, 60, 0.03, {{4.4, 4.9}, {14.9, 15.25}, {25.3, 25.9}, {36.8, 37.25}, {47.6, 48.15}}, {}};
    for (const Side stamped : {systemSide, microphoneSide}) {
        SCOPED_TRACE(stamped == systemSide ? "system stamped" : "microphone stamped");
        const Session session = run(system, microphone, stamped, 11);
        EXPECT_NEAR(double(session.recordedMono.size()) / rate, 60.0, 0.04);
        EXPECT_EQ(holes(session.recorded(stamped), 0, 60), 0u);
        EXPECT_LE(worstMisplacement(session.recorded(stamped)), 20);
        EXPECT_LE(worstMisplacement(session.recordedMono), 20);
        // The live stream waited through every stall: nothing of either side is lost there.
        EXPECT_LE(worstMisplacement(session.live), 20);
        EXPECT_EQ(holes(session.live, 0, 59.9), 0u);
        EXPECT_EQ(qint64(soundSamples(session.live)), session.delivered[stamped]);
        EXPECT_EQ(session.droppedLive, LiveAudioMixer::Dropped{});
        for (const auto& [at, lag] : liveLag(session)) {
            EXPECT_LE(lag, liveLagBound(at, 0.6 + liveOnTime)) << "at " << at;
        }
    }
}

TEST(LiveAudioMixerTimelineTest, ASideThatStopsForGoodIsWaitedForThenPadded)
{
    constexpr double stopped = 4.0;
    constexpr double wait = recordingWait;
    const Capture system{0, 20, 0.03, {}, {}};
    const Capture microphone{0, stopped, 0, {}, {}};
    for (const Side stamped : {systemSide, microphoneSide}) {
        SCOPED_TRACE(stamped == systemSide ? "system stamped" : "microphone stamped");
        const Session session = run(system, microphone, stamped);
        EXPECT_NEAR(double(session.recordedMono.size()) / rate, 20.0, 0.02);
        EXPECT_LE(worstMisplacement(session.recorded(stamped)), 20);
        EXPECT_LE(worstMisplacement(session.live), 20);
        if (stamped == systemSide) {
            // The other side goes on, whole, in the recording and in the live stream.
            EXPECT_EQ(holes(session.recordedSystem, 0, 20), 0u);
            EXPECT_EQ(holes(session.live, 0, 20), 0u);
        } else {
            EXPECT_EQ(holes(session.recordedMicrophone, 0, stopped), 0u);
            EXPECT_EQ(silentSamples(session.recordedMicrophone, stopped, 20), std::size_t((20 - stopped) * rate));
        }
        for (const Session::Moment& moment : session.moments) {
            const double recorded = double(moment.recorded) / rate;
            // The recording waits for the stopped side, then goes on that far behind.
            if (moment.at > stopped + 0.1 && moment.at < stopped + wait - 0.1) {
                EXPECT_LE(recorded, stopped + 0.001) << "at " << moment.at;
            } else if (moment.at > stopped + wait + 0.1) {
                EXPECT_GE(recorded, moment.at - wait - 0.1) << "at " << moment.at;
            }
            EXPECT_LE(moment.at - recorded, recordingBound) << "at " << moment.at;
            // The live stream pads it after its wait, once: then it keeps on time.
            EXPECT_LE(moment.at - double(moment.live) / rate,
                      liveLagBound(moment.at, moment.at > stopped + liveStallBound ? liveOnTime : liveStallBound))
                << "at " << moment.at;
        }
    }
}

// The recording waits for a late side 2 s at most, then fills it with silence there; of what
// that side brings later, what is for time already written is left out of the recording and
// counted, and the rest lies where it was heard.
TEST(LiveAudioMixerTimelineTest, TheRecordingWaitsTwoSecondsAtMostAndCountsWhatCameTooLate)
{
    struct Case {
        const char* name;
        std::pair<double, double> stall; // the microphone's
        double leftOut;                  // seconds of the microphone the recording cannot have
    };
    const Case cases[] = {
        {"a 1.5 s stall", {5.0, 6.5}, 0.0},
        {"a 2.5 s stall", {5.0, 7.5}, 0.5},
        {"a 4 s stall", {5.0, 9.0}, 2.0},
    };
    for (const Case& c : cases) {
        for (const Side stamped : {systemSide, microphoneSide}) {
            SCOPED_TRACE(std::string(c.name) + (stamped == systemSide ? ", system stamped" : ", microphone stamped"));
            const Capture system{0, 12, 0.03, {}, {}};
            const Capture microphone{0, 12, 0, {c.stall}, {}};
            const Session session = run(system, microphone, stamped);
            EXPECT_NEAR(double(session.recordedMono.size()) / rate, 12.0, 0.02);
            EXPECT_LE(worstMisplacement(session.recorded(stamped)), 20);
            EXPECT_LE(worstMisplacement(session.recordedMono), 20);
            EXPECT_LE(worstMisplacement(session.live), 20);
            for (const Session::Moment& moment : session.moments) {
                EXPECT_LE(moment.at - double(moment.recorded) / rate, recordingBound) << "at " << moment.at;
            }
            EXPECT_EQ(session.dropped.system, 0);
            if (stamped == systemSide) {
                EXPECT_EQ(holes(session.recordedSystem, 0, 12), 0u);
                continue;
            }
            // What never reached the recording is what was counted.
            EXPECT_EQ(session.delivered[microphoneSide] - qint64(soundSamples(session.recordedMicrophone)),
                      session.dropped.microphone);
            EXPECT_NEAR(double(session.dropped.microphone) / rate, c.leftOut, 0.1);
            EXPECT_EQ(holes(session.recordedMicrophone, 0, c.stall.first), 0u);
            EXPECT_EQ(silentSamples(session.recordedMicrophone, c.stall.first + c.leftOut + 0.1, 12), 0u);
        }
    }
}

TEST(LiveAudioMixerTimelineTest, SidesThatStartApartMeetOnOneTimeline)
{
    const Capture system{0, 6, 0.03, {}, {}};
    const Capture microphone{0.25, 6, 0.03, {}, {}};
    const Session systemStamped = run(system, microphone, systemSide);
    const Session microphoneStamped = run(system, microphone, microphoneSide);
    // A click made on both at 3 s lies at one instant, in both channels, the mix and the live stream.
    for (const auto& [system, microphone] : {std::pair{systemStamped.recordedSystem, microphoneStamped.recordedMicrophone},
                                             std::pair{systemStamped.recordedMono, microphoneStamped.recordedMono},
                                             std::pair{systemStamped.live, microphoneStamped.live}}) {
        EXPECT_NEAR(whereLies(system, 3000), 3000, 20);
        EXPECT_NEAR(whereLies(microphone, 3000), whereLies(system, 3000), 1);
        EXPECT_LE(worstMisplacement(system), 20);
        EXPECT_LE(worstMisplacement(microphone), 20);
    }
    // Before the microphone ran, its channel is silence (its last whole fragment ends at 5.99 s).
    EXPECT_NEAR(double(silentSamples(microphoneStamped.recordedMicrophone, 0, 5.99)) / rate, 0.25, 0.02);
    EXPECT_EQ(holes(microphoneStamped.recordedMicrophone, 0, 5.98), 0u);
    EXPECT_NEAR(double(systemStamped.recordedMono.size()) / rate, 6.0, 0.02);
}

// A side's first fragments come late, as the others do (a busy start): the side is placed where it
// was captured, not where its first fragment arrived, and nothing of it is lost for that, in
// the recording or the live stream.
TEST(LiveAudioMixerTimelineTest, ALateFirstFragmentDoesNotShiftItsSide)
{
    struct Case {
        const char* name;
        Capture microphone;
    };
    Capture jittery{0, 6, 0.03, {}, {}};
    Capture busy{0, 6, 0.01, {{0.0, 0.25}}, {}};
    Capture busyUnknown = busy;
    busyUnknown.knowsQueue = false;
    Capture firstAlone{0, 6, 0.01, {}, {}};
    firstAlone.firstLate = 0.2;
    firstAlone.knowsQueue = false;
    const Case cases[] = {
        {"fragments up to 30 ms late, the first too", jittery},
        {"the first 0.25 s arrive together", busy},
        {"the first 0.25 s arrive together, nothing known of it", busyUnknown},
        {"the first fragment 0.2 s late, nothing known of it", firstAlone},
    };
    const Capture system{0, 6, 0.03, {}, {}};
    for (const Case& c : cases) {
        for (const unsigned seed : {3u, 7u, 11u}) {
            const Session systemStamped = run(system, c.microphone, systemSide, seed);
            const Session microphoneStamped = run(system, c.microphone, microphoneSide, seed);
            for (const auto& [side, session] : {std::pair{systemSide, &systemStamped}, std::pair{microphoneSide, &microphoneStamped}}) {
                SCOPED_TRACE(std::string(c.name) + ", seed " + std::to_string(seed)
                             + (side == systemSide ? ", system stamped" : ", microphone stamped"));
                // Where its samples lie, in its channel, the mix and the live stream.
                EXPECT_LE(worstMisplacement(session->recorded(side)), 5);
                EXPECT_LE(worstMisplacement(session->recordedMono), 5);
                EXPECT_LE(worstMisplacement(session->live), 5);
                EXPECT_NEAR(whereLies(session->recorded(side), 3000), 3000, 5);
                // All of it reached the recording and the live stream.
                EXPECT_EQ(qint64(soundSamples(session->recorded(side))), session->delivered[side]);
                EXPECT_EQ(qint64(soundSamples(session->live)), session->delivered[side]);
                EXPECT_EQ(session->dropped, LiveAudioMixer::Dropped{});
            }
        }
    }
}

// A side that comes when the live stream has gone on without it, with more latency than the
// other (a headset that wakes late): the live stream waits for it from its first fragment on, so
// it loses no more than what lies before where the stream had got, its latency's worth.
TEST(LiveAudioMixerTimelineTest, ASideThatStartsLateWithMoreLatencyIsWaitedForFromItsFirstFragment)
{
    constexpr double start = 2.0;
    constexpr double latency = 0.1;
    const Capture system{0, 10, 0.01, {}, {}};
    Capture microphone{start, 10, 0.01, {}, {}};
    microphone.latency = latency;
    const Session session = run(system, microphone, microphoneSide);
    EXPECT_LE(worstMisplacement(session.recordedMicrophone), 20);
    EXPECT_EQ(qint64(soundSamples(session.recordedMicrophone)), session.delivered[microphoneSide]);
    EXPECT_LE(worstMisplacement(session.live), 20);
    const qint64 lost = session.delivered[microphoneSide] - qint64(soundSamples(session.live));
    EXPECT_EQ(lost, session.droppedLive.microphone);
    EXPECT_LE(lost, std::llround((latency + 0.01) * rate) + fragmentSamples);
    EXPECT_EQ(holes(session.live, start + latency + 0.05, 9.9), 0u);
    for (const auto& [at, lag] : liveLag(session)) {
        EXPECT_LE(lag, liveLagBound(at, at < start + latency + 0.1 ? 0.3 + liveOnTime : latency + liveOnTime)) << "at " << at;
    }
}

// The microphone stops for good, and later the mixing worker is held for 0.7 s: the recording
// has gone on 2 s behind the computer's sound, far from the 10 s a side may queue, so nothing of
// the side that works is lost.
TEST(LiveAudioMixerTimelineTest, AHeldWorkerLosesNothingFromAWorkingSide)
{
    const Capture system{0, 20, 0.03, {}, {}};
    const Capture microphone{0, 4, 0.03, {}, {}};
    const Session session = run(system, microphone, systemSide, 7, {{15.0, 15.7}});
    EXPECT_NEAR(double(session.recordedMono.size()) / rate, 20.0, 0.02);
    EXPECT_LE(worstMisplacement(session.recordedSystem), 20);
    EXPECT_EQ(holes(session.recordedSystem, 0, 20), 0u);
    EXPECT_EQ(qint64(soundSamples(session.recordedSystem)), session.delivered[systemSide]);
    EXPECT_EQ(qint64(soundSamples(session.live)), session.delivered[systemSide]);
    EXPECT_EQ(session.dropped, LiveAudioMixer::Dropped{});
}

// A side whose capture buffers last longer than 0.3 s (a microphone at 8 kHz: 4,096 frames last
// 512 ms; at 16 kHz, 256 ms) is waited for by the live stream as long as one of its buffers
// lasts: none of it is lost there, and the live stream falls behind by no more than a buffer.
TEST(LiveAudioMixerTimelineTest, TheLiveStreamWaitsForASideAsLongAsItsBuffersLast)
{
    struct Case {
        const char* name;
        qint64 fragment; // the microphone's buffers, in samples at the realtime rate
    };
    const Case cases[] = {
        {"8 kHz", 4096 * rate / 8000},
        {"16 kHz", 4096 * rate / 16000},
    };
    constexpr double end = 60;
    for (const Case& c : cases) {
        for (const Side stamped : {systemSide, microphoneSide}) {
            SCOPED_TRACE(std::string(c.name) + (stamped == systemSide ? ", system stamped" : ", microphone stamped"));
            const Capture system{0, end, 0.03, {}, {}};
            const Capture microphone{0, end, 0.01, {}, {}, c.fragment};
            const Session session = run(system, microphone, stamped);
            const double buffer = microphone.fragmentLength();
            const double delivered = std::floor(end / buffer) * buffer; // whole buffers only
            EXPECT_LE(worstMisplacement(session.recorded(stamped)), 20);
            EXPECT_LE(worstMisplacement(session.live), 20);
            EXPECT_EQ(holes(session.recorded(stamped), 0, delivered), 0u);
            EXPECT_EQ(holes(session.live, 0, stamped == systemSide ? end - 0.1 : delivered), 0u);
            EXPECT_EQ(session.dropped, LiveAudioMixer::Dropped{});
            for (const auto& [at, lag] : liveLag(session)) {
                EXPECT_LE(lag, liveLagBound(at, buffer + 0.01 + liveOnTime)) << "at " << at;
            }
        }
    }
}

// Sound lost on its way (a device gone and back): what the side brings after it lies where it
// was heard, with silence in the gap, in the recording and the live stream, and all of it reaches
// the recording.
void expectPlacedAfterLoss(std::pair<double, double> loss, double end)
{
    for (const double jitter : {0.0, 0.03}) {
        SCOPED_TRACE("lost " + std::to_string(loss.second - loss.first) + " s, fragments up to "
                     + std::to_string(jitter) + " s late");
        const Capture system{0, end, 0.03, {}, {}};
        const Capture microphone{0, end, jitter, {}, {loss}};
        const Session session = run(system, microphone, microphoneSide);
        EXPECT_NEAR(double(session.recordedMono.size()) / rate, end, 0.02);
        EXPECT_LE(worstMisplacement(session.recordedMicrophone), 20);
        EXPECT_LE(worstMisplacement(session.recordedMono), 20);
        // The live stream may have sent the first fragment after the loss as late as it came.
        EXPECT_LE(worstMisplacement(session.live), 20 + std::llround(jitter * 1000));
        const qint64 click = std::llround(loss.second * 1000) + 300;
        EXPECT_NEAR(whereLies(session.recordedMicrophone, click), click, 20);
        EXPECT_NEAR(whereLies(session.live, click), click, 20 + std::llround(jitter * 1000));
        // Silence in the gap, and only there (but for the few ms a side's place may be off).
        const auto gapFrom = static_cast<std::size_t>((loss.first + 0.005) * rate);
        const auto gapTo = static_cast<std::size_t>((loss.second - 0.02) * rate);
        EXPECT_EQ(silentSamples(session.recordedMicrophone, loss.first + 0.005, loss.second - 0.02), gapTo - gapFrom);
        EXPECT_EQ(holes(session.recordedMicrophone, 0, loss.first - 0.005), 0u);
        EXPECT_EQ(silentSamples(session.recordedMicrophone, loss.second + 0.02, end - 0.02), 0u);
        EXPECT_EQ(silentSamples(session.live, loss.second + 0.05, end - 0.1), 0u);
        EXPECT_EQ(qint64(soundSamples(session.recordedMicrophone)), session.delivered[microphoneSide]);
        EXPECT_EQ(session.dropped, LiveAudioMixer::Dropped{});
        // What the live stream left out is counted: at most the start of the side's return.
        EXPECT_EQ(session.delivered[microphoneSide] - qint64(soundSamples(session.live)), session.droppedLive.microphone);
        EXPECT_LE(session.droppedLive.microphone, 0.05 * rate);
        for (const Session::Moment& moment : session.moments) {
            EXPECT_LE(moment.at - double(moment.recorded) / rate, recordingBound) << "at " << moment.at;
            EXPECT_LE(moment.at - double(moment.live) / rate, liveLagBound(moment.at, liveStallBound)) << "at " << moment.at;
        }
    }
}

// Lost for longer than the recording waits: the recording has padded the side and gone on.
TEST(LiveAudioMixerTimelineTest, ASideThatLostSoundRejoinsTheLiveStream)
{
    expectPlacedAfterLoss({5.0, 8.0}, 20);
    expectPlacedAfterLoss({5.0, 14.5}, 30);
    expectPlacedAfterLoss({5.0, 25.0}, 40);
}

// Neither side is heard for a minute (the computer slept): the recording and the live stream keep
// 2 s of that silence, never more at once, and both sides go on together after it, whole.
TEST(LiveAudioMixerTimelineTest, TimeInWhichNeitherSideWasHeardIsKeptUpToTwoSeconds)
{
    constexpr std::pair<double, double> asleep{5.0, 65.0};
    constexpr double kept = recordingWait;
    constexpr double end = 75.0;
    const Capture system{0, end, 0.03, {}, {asleep}};
    const Capture microphone{0, end, 0.03, {}, {asleep}};
    // Where the sample captured at `ms` lies, looked for after the gap.
    const auto after = [](const std::vector<qint16>& samples, qint64 ms) {
        const auto skip = std::min(samples.size(), std::size_t((asleep.first + 1) * rate));
        const auto from = samples.begin() + static_cast<std::ptrdiff_t>(skip);
        const auto found = std::find(from, samples.end(), stamp(ms));
        return found == samples.end() ? qint64(-1) : qint64(found - samples.begin()) / samplesPerMs;
    };
    const qint64 click = 70'000;
    const qint64 lies = click - std::llround((asleep.second - asleep.first - kept) * 1000);
    for (const Side stamped : {systemSide, microphoneSide}) {
        SCOPED_TRACE(stamped == systemSide ? "system stamped" : "microphone stamped");
        const Session session = run(system, microphone, stamped);
        const double length = end - (asleep.second - asleep.first) + kept;
        EXPECT_NEAR(double(session.recordedMono.size()) / rate, length, 0.05);
        EXPECT_EQ(holes(session.recorded(stamped), 0, asleep.first), 0u);
        EXPECT_EQ(silentSamples(session.recorded(stamped), asleep.first + 0.03, asleep.first + kept - 0.03),
                  std::size_t((kept - 0.06) * rate));
        EXPECT_EQ(silentSamples(session.recorded(stamped), asleep.first + kept + 0.03, length - 0.03), 0u);
        EXPECT_NEAR(after(session.recorded(stamped), click), lies, 20);
        EXPECT_NEAR(after(session.recordedMono, click), lies, 20);
        EXPECT_NEAR(after(session.live, click), lies, 20);
        EXPECT_EQ(qint64(soundSamples(session.recorded(stamped))), session.delivered[stamped]);
        EXPECT_EQ(session.dropped, LiveAudioMixer::Dropped{});
        std::size_t recorded = 0;
        std::size_t live = 0;
        for (const Session::Moment& moment : session.moments) {
            EXPECT_LE(double(moment.recorded - recorded) / rate, kept + 0.1) << "at " << moment.at;
            EXPECT_LE(double(moment.live - live) / rate, kept + 0.1) << "at " << moment.at;
            recorded = moment.recorded;
            live = moment.live;
        }
    }
}

// Lost for less than the recording waits: the recording is still waiting for it.
TEST(LiveAudioMixerTimelineTest, ASideThatLostLessThanTheWaitRejoinsTheLiveStream)
{
    expectPlacedAfterLoss({5.0, 5.5}, 12);
}

// Fragments whose dates mislead, and how a session with them is judged: every stamped sample lies
// where it was heard, in the recording and the live stream (a side placed late: from when its
// fragments have come early for a second on, and no later than it was placed before; a side whose
// timing errs: no further from where it was heard than the error); the recording is as long as
// the time heard (of a sleep, 2 s are kept; dates that put one side before the other's start open
// it that much earlier, 2 s at most), no drain hands on more than the recording waits, and what is
// missing is what was counted dropped.
struct Misleading {
    const char* name;
    Capture system;
    Capture microphone;
    double length;     // of the recording, in seconds
    double placedFrom; // seconds: from here every stamped sample lies within 20 ms of its time
    qint64 worstMs;    // how far a microphone sample may lie from it anywhere
    double lost;       // seconds of the microphone the recording may lose, at most
    double opens = 0;  // seconds the recording's start moved back: every time lies this much later
};

void expectPlaced(const Misleading& c)
{
    for (const Side stamped : {systemSide, microphoneSide}) {
        SCOPED_TRACE(std::string(c.name) + (stamped == systemSide ? ", system stamped" : ", microphone stamped"));
        const Session session = run(c.system, c.microphone, stamped);
        const qint64 opensMs = std::llround(c.opens * 1000);
        EXPECT_NEAR(double(session.recordedMono.size()) / rate, c.length, 0.05);
        for (const std::vector<qint16>* samples : {&session.recorded(stamped), &session.recordedMono, &session.live}) {
            EXPECT_LE(worstMisplacement(*samples, 0, opensMs), stamped == microphoneSide ? c.worstMs : 20);
            EXPECT_LE(worstMisplacement(*samples, c.placedFrom, opensMs), 20);
        }
        EXPECT_LE(session.largestDrain, recordingBound + drainSeconds);
        EXPECT_EQ(session.delivered[stamped] - qint64(soundSamples(session.recorded(stamped))),
                  stamped == systemSide ? session.dropped.system : session.dropped.microphone);
        EXPECT_EQ(session.delivered[stamped] - qint64(soundSamples(session.live)),
                  stamped == systemSide ? session.droppedLive.system : session.droppedLive.microphone);
        EXPECT_EQ(session.dropped.system, 0);
        EXPECT_LE(session.dropped.microphone, std::llround(c.lost * rate));
    }
}

// A side first heard after time in which neither side was heard (the computer slept), a side
// placed late by a capture that reports no timing, sides placed late alike whose timing starts
// apart, a delay that cannot be true or is believable but false.
TEST(LiveAudioMixerTimelineTest, ASideWhoseDatesMisleadFindsItsPlace)
{
    // An hour in which neither side was heard, then the microphone's first fragment and, 0.1 s
    // later, the computer's sound again. What is left out of it is a whole number of the stamps'
    // wraps, so that every sample after it reads as lying at its time.
    constexpr double asleep = 5.0;
    constexpr double awake = asleep + 3600 + recordingWait;
    const Capture slept{0, awake + 5, 0.03, {}, {{asleep, awake + 0.1}}};
    const Capture firstAfterSleep{awake, awake + 5, 0.03, {}, {}};
    // A headset at 8 kHz (buffers of 512 ms) whose first buffer comes late, dated by its arrival.
    const auto headset = [](double firstLate) {
        Capture capture{0, 20, 0.01, {}, {}, 4096 * rate / 8000};
        capture.firstLate = firstLate;
        capture.knowsQueue = false;
        return capture;
    };
    // A side 200 ms behind its sound whose capture knows that only from `timed` seconds on (the
    // sound server had not yet reported its timing): until then it is dated 200 ms late.
    const auto untimedUntil = [](double timed, double jitter) {
        Capture capture{0, 20, jitter, {}, {}};
        capture.latency = 0.2;
        for (qint64 k = 0; double(k) * capture.fragmentLength() < timed - 1e-9; ++k) {
            capture.said.emplace_back(k, 0.0);
        }
        return capture;
    };
    // A 3 s stall whose fragments then come at once, all dated by their arrival: 1 s of it lies
    // before what the recording has written by then.
    Capture stalledUntimed{0, 12, 0, {{5.0, 8.0}}, {}};
    stalledUntimed.knowsQueue = false;
    // The microphone's fourth fragment says it was captured `delay` before it came.
    const auto saying = [](double delay) {
        Capture capture{0, 2.2, 0.03, {}, {}};
        capture.said = {{3, delay}};
        return capture;
    };
    // Its first fragment says so, and comes after the computer's first.
    Capture firstSaying = saying(0);
    firstSaying.said = {{0, 9.5}};
    firstSaying.firstLate = 0.05;
    // Its whole first second says so: the place found on it lies 2 s before its first fragment
    // came at most, until its later dates have moved it.
    Capture firstSecondSaying{0, 12, 0.03, {}, {}};
    for (qint64 k = 0; k < 50; ++k) {
        firstSecondSaying.said.emplace_back(k, 9.0);
    }
    const auto computer = [](double end) { return Capture{0, end, 0.03, {}, {}}; };
    // Its capture knows its timing: it says each fragment was captured 20 ms before it came.
    const auto timedComputer = [](double end) {
        Capture capture{0, end, 0.03, {}, {}};
        capture.latency = 0.02;
        return capture;
    };
    const double infinity = std::numeric_limits<double>::infinity();
    const Misleading cases[] = {
        {"an hour unheard before the microphone's first fragment", slept, firstAfterSleep, 12.0, 0, 20, 0},
        {"an 8 kHz microphone, its first buffer 150 ms late", computer(20), headset(0.15), 20.0, 2.0, 160, 0.15},
        {"an 8 kHz microphone, its first buffer 250 ms late", computer(20), headset(0.25), 20.0, 2.0, 260, 0.25},
        {"a microphone's first second dated 200 ms late", timedComputer(20), untimedUntil(1.0, 0.01), 20.0, 2.5, 210, 0.2},
        {"both sides' first second dated 200 ms late", untimedUntil(1.0, 0.03), untimedUntil(1.0, 0.01), 20.0, 0, 20, 0},
        {"both dated 200 ms late, the microphone timed from 2.5 s", untimedUntil(1.0, 0.03), untimedUntil(2.5, 0.01), 20.0, 0, 20, 0},
        {"both dated 200 ms late, the microphone timed from 3 s", untimedUntil(1.0, 0.03), untimedUntil(3.0, 0.01), 20.0, 0, 20, 0},
        {"both dated 200 ms late, the microphone timed from 5 s", untimedUntil(1.0, 0.03), untimedUntil(5.0, 0.01), 20.0, 0, 20, 0},
        {"both dated 200 ms late, the computer timed from 5 s", untimedUntil(5.0, 0.03), untimedUntil(1.0, 0.01), 20.0, 0, 20, 0},
        {"a 3 s stall of the microphone", computer(12), stalledUntimed, 12.0, 0, 20, 1.0},
        {"a delay of 60 s", computer(2.2), saying(60), 2.2, 0, 20, 0},
        {"a delay of 1e9 s", computer(2.2), saying(1e9), 2.2, 0, 20, 0},
        {"a delay of +inf", computer(2.2), saying(infinity), 2.2, 0, 20, 0},
        {"a false delay of 9 s", computer(2.2), saying(9), 2.2, 0, 20, 0},
        {"a false delay of 10 s", computer(2.2), saying(10), 2.2, 0, 20, 0},
        {"a false delay of 9.5 s on the first fragment", computer(2.2), firstSaying, 2.2, 0, 20, 0},
        {"a false delay of 9 s for the first second", computer(12), firstSecondSaying, 13.98, 8.0, 2000, 0, 1.98},
    };
    for (const Misleading& c : cases) {
        expectPlaced(c);
    }
}

// A microphone whose timing overstates its delay for a while, or over- and understates it by
// turns: it loses none of its sound for that. Its arrivals never moved, so dates that swing, every
// second or every 5 s, leave it where its first dates put it, and the recording is as long as the
// time heard and that much.
TEST(LiveAudioMixerTimelineTest, ACaptureWhoseTimingErrsLosesLittleOfItsSound)
{
    const auto computer = [](double end) { return Capture{0, end, 0.03, {}, {}}; };
    // Overstated by `extra` from 5 s to 6.5 s.
    const auto overstating = [](double extra) {
        Capture capture{0, 12, 0, {}, {}};
        capture.misdates = [extra](double at) { return at >= 5.0 && at < 6.5 ? extra : 0.0; };
        return capture;
    };
    // 0.1 s behind its sound, overstated by `error` and understated by as much by turns, each for
    // half a `period`, overstating first: it is placed that much early, and the recording opens
    // that much before the computer's sound. For 20 s.
    constexpr double turnsFor = 20;
    const auto byTurns = [](double error, double period, qint64 fragment) {
        Capture capture{0, turnsFor, 0, {}, {}, fragment};
        capture.latency = 0.1;
        capture.misdates = [error, period](double at) { return std::fmod(at, period) < period / 2 ? error : -error; };
        return capture;
    };
    constexpr qint64 kHz8 = 4096 * rate / 8000;
    // Started a second after the computer's sound, its timing swinging from its first fragment on.
    Capture lateByTurns = byTurns(0.08, 4, fragmentSamples);
    lateByTurns.start = 1.0;
    constexpr double nowhere = turnsFor + 1; // from its first turn on it lies as far off as its timing
    const Misleading cases[] = {
        {"overstated by 60 ms for 1.5 s", computer(12), overstating(0.06), 12.0, 0, 20, 0.02},
        {"overstated by 80 ms for 1.5 s", computer(12), overstating(0.08), 12.0, 0, 20, 0.02},
        {"overstated by 150 ms for 1.5 s", computer(12), overstating(0.15), 12.0, 0, 20, 0},
        {"80 ms off by turns every 5 s", computer(turnsFor), byTurns(0.08, 10, fragmentSamples), turnsFor + 0.08, nowhere, 85, 0, 0.08},
        {"60 ms off by turns every 5 s", computer(turnsFor), byTurns(0.06, 10, fragmentSamples), turnsFor + 0.06, nowhere, 65, 0, 0.06},
        {"40 ms off by turns every 5 s", computer(turnsFor), byTurns(0.04, 10, fragmentSamples), turnsFor + 0.04, nowhere, 45, 0.04, 0.04},
        {"30 ms off by turns every 5 s", computer(turnsFor), byTurns(0.03, 10, fragmentSamples), turnsFor + 0.04, nowhere, 35, 0.02, 0.03},
        {"80 ms off by turns every 2 s", computer(turnsFor), byTurns(0.08, 4, fragmentSamples), turnsFor + 0.08, nowhere, 85, 0, 0.08},
        {"80 ms off by turns every 5 s, 8 kHz buffers", computer(turnsFor), byTurns(0.08, 10, kHz8), turnsFor, nowhere, 85, 0.09},
        {"80 ms off by turns every 2 s, starting 1 s late", computer(turnsFor), lateByTurns, turnsFor, nowhere, 85, 0.16},
    };
    for (const Misleading& c : cases) {
        expectPlaced(c);
    }
}

// A microphone 2.5 s behind its sound, longer than the recording waits for it: it lies after what
// the recording has written, 0.5 s late, and stays there whole (its fragments, which keep coming
// early, do not move it back into time already written). The computer's sound keeps its place.
TEST(LiveAudioMixerTimelineTest, ASideFurtherBehindThanTheRecordingWaitsIsKeptWhole)
{
    const Capture system{0, 20, 0.03, {}, {}};
    Capture microphone{0, 17.5, 0.01, {}, {}}; // its last sound comes with the computer's last
    microphone.latency = 2.5;
    for (const Side stamped : {systemSide, microphoneSide}) {
        SCOPED_TRACE(stamped == systemSide ? "system stamped" : "microphone stamped");
        const Session session = run(system, microphone, stamped);
        EXPECT_NEAR(double(session.recordedMono.size()) / rate, 20.0, 0.05);
        EXPECT_LE(worstMisplacement(session.recorded(stamped)), stamped == systemSide ? 20 : 510);
        EXPECT_LE(session.largestDrain, recordingBound + drainSeconds);
        EXPECT_EQ(session.delivered[stamped] - qint64(soundSamples(session.recorded(stamped))),
                  stamped == systemSide ? session.dropped.system : session.dropped.microphone);
        EXPECT_EQ(session.dropped.system, 0);
        // It loses only what it brought before it was placed after what the recording wrote.
        EXPECT_LE(double(session.dropped.microphone) / rate, 0.15);
    }
}

} // namespace

// One side's device clock runs fast or slow against the clock for a long session; the other keeps
// time. Fragments of 0.2 s arrive up to 10 ms late, and only every half second of the recording
// is looked at, so that a long session passes quickly.
struct Drifting {
    qint64 worstRecordedMs = 0;  // the farthest a looked-at sample of the drifting side lies from its capture
    std::size_t lookedAt = 0;    // looked-at samples of the drifting side that held its sound
    std::size_t looks = 0;
    double worstLiveLag = 0;     // once both sides settled, in seconds
    qint64 dropped = 0;          // of the drifting side
};

Drifting runDrifting(Side drifting, double ppm, double seconds)
{
    constexpr qint64 fragment = 4'800;
    constexpr double jitter = 0.01;
    const double rates[2] = {drifting == systemSide ? rate * (1 + ppm * 1e-6) : rate,
                             drifting == microphoneSide ? rate * (1 + ppm * 1e-6) : rate};
    std::mt19937 random(5);
    std::uniform_real_distribution<double> late(0, jitter);
    qint64 fragments[2] = {0, 0};
    double arrivals[2] = {0, 0};
    const auto nextArrival = [&](int side) {
        const double end = double((fragments[side] + 1) * fragment) / rates[side];
        arrivals[side] = std::max(arrivals[side], end + late(random));
    };
    nextArrival(systemSide);
    nextArrival(microphoneSide);

    ManualClock clock;
    const double origin = clock.monotonicNow();
    const auto moveTo = [&](double at) { clock.advance(std::max(0.0, at - (clock.monotonicNow() - origin))); };
    LiveAudioMixer mixer(clock);
    Drifting result;
    std::vector<qint16> samples(fragment, 0);
    const std::vector<qint16> silence(fragment, 0);
    qint64 recorded = 0;
    qint64 live = 0;
    constexpr qint64 lookEvery = rate / 2;
    for (int drain = 1; drain * drainSeconds <= seconds; ++drain) {
        const double drainAt = drain * drainSeconds;
        for (;;) {
            const int side = arrivals[systemSide] <= arrivals[microphoneSide] ? systemSide : microphoneSide;
            if (arrivals[side] > drainAt) {
                break;
            }
            const double end = double((fragments[side] + 1) * fragment) / rates[side];
            moveTo(arrivals[side]);
            QByteArray pcm;
            if (side == drifting) {
                for (qint64 i = 0; i < fragment; ++i) {
                    const qint64 index = fragments[side] * fragment + i;
                    samples[static_cast<std::size_t>(i)] = stamp(qint64(double(index) * 1000 / rates[side]));
                }
                pcm = test::realtimePcm(samples);
            } else {
                pcm = test::realtimePcm(silence);
            }
            // The capture knows its fragment's last sample was captured at `end`.
            const double delay = arrivals[side] - end;
            side == systemSide ? mixer.appendSystem(pcm, delay) : mixer.appendMicrophone(pcm, delay);
            ++fragments[side];
            nextArrival(side);
        }
        moveTo(drainAt);
        const std::optional<LiveAudioMixer::Output> block = mixer.drain(false);
        if (block) {
            const qint64 frames = block->stereo.size() / 4;
            for (qint64 p = (recorded + lookEvery - 1) / lookEvery * lookEvery; p < recorded + frames; p += lookEvery) {
                const qint16 value =
                    realtime_pcm::sampleAt(block->stereo, 2 * (p - recorded) + (drifting == systemSide ? 0 : 1));
                ++result.looks;
                if (value != 0) {
                    ++result.lookedAt;
                    result.worstRecordedMs = std::max(result.worstRecordedMs, std::abs(lateness(std::size_t(p), value)));
                }
            }
            recorded += frames;
            live += realtime_pcm::sampleCount(block->live);
        }
        if (drainAt > 1.0) {
            result.worstLiveLag = std::max(result.worstLiveLag, drainAt - double(live) / rate);
        }
    }
    const LiveAudioMixer::Dropped dropped = mixer.droppedSamples();
    result.dropped = drifting == systemSide ? dropped.system : dropped.microphone;
    return result;
}

// A device clock 1,000 ppm fast or slow for 5 minutes drifts 0.3 s, as one of 100 ppm does in
// under an hour: the side stays where it was heard in the recording, and the live stream falls
// no further behind.
TEST(LiveAudioMixerTimelineTest, ADriftingDeviceClockKeepsItsSideInPlace)
{
    constexpr double seconds = 300;
    for (const Side side : {systemSide, microphoneSide}) {
        for (const double ppm : {1000.0, -1000.0}) {
            SCOPED_TRACE(std::string(side == systemSide ? "system " : "microphone ") + std::to_string(ppm) + " ppm");
            const Drifting drift = runDrifting(side, ppm, seconds);
            EXPECT_LE(drift.worstRecordedMs, 65);
            EXPECT_GE(drift.lookedAt, drift.looks * 99 / 100);
            EXPECT_LE(drift.worstLiveLag, 0.3);
            // What it loses is what its clock gained, no more.
            EXPECT_LE(double(drift.dropped) / rate, std::max(0.0, ppm) * 1e-6 * seconds + 0.1);
        }
    }
}
