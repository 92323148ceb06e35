#pragma once

// What each side's capture of the two-source mixer does in the mixer's timeline tests, and when
// its 20 ms fragments reach the mixer, dated as capture dates them.

#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "audio/pcm/realtime_pcm.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <random>
#include <utility>
#include <vector>

namespace aurelin::mixer_captures {

constexpr int rate = realtime_pcm::sampleRate;
constexpr qint64 fragmentSamples = 480; // 20 ms
constexpr double drainSeconds = MixedAudioChunkRecorder::drainSeconds;

// What one side's capture does, in seconds on the session's timeline.
struct Capture {
    double start = 0;
    double end = 0;    // it delivers nothing captured after this
    double jitter = 0; // each fragment arrives up to this much late, unknown to the capture
    std::vector<std::pair<double, double>> stalls; // fragments captured in [from, to) arrive together at `to`
    std::vector<std::pair<double, double>> losses; // fragments captured in [from, to) never arrive
    qint64 fragment = fragmentSamples;             // the side's capture buffers, in samples
    double firstLate = 0;                          // the first fragment arrives this much late
    double latency = 0; // every fragment arrives this much after its capture, as the capture knows
    // Whether the capture knows what is queued behind a fragment when it hands it on (it does:
    // fragments that arrive together date themselves); otherwise it dates each by its arrival.
    bool knowsQueue = true;
    std::vector<std::pair<qint64, double>> said; // fragment k's capture says this delay instead
    // The capture says each fragment's delay this much longer than it is, by when the fragment's
    // capture began (below 0: shorter): a timing that overstates or understates it.
    std::function<double(double)> misdates;
    // Its device's clock runs this many millionths fast (below 0: slow) against the clock.
    double ppm = 0;
    // Fragments whose capture began at such a time come while the capture knows no timing: it
    // says only what is queued behind them, as if each had been captured as it came.
    std::function<bool(double)> untimed;
    // Sound lost on its way (a hole, an overrun), in the order it was lost: `second` seconds of it
    // before the first fragment captured at `first` or after, so that it and every later one were
    // captured that much later than their count says.
    std::vector<std::pair<double, double>> holes;
    // The path's delay changes: fragments captured from `first` on arrive `second` after their
    // capture, in place of `latency`, as the capture knows.
    std::vector<std::pair<double, double>> paths;

    // From `burstsFrom` on, its fragments come in bursts of `bursts.first` to `bursts.second` of
    // them (at random), each burst when its last fragment would have come alone: a Bluetooth
    // device's packets, or a capture thread that reads every fragment waiting in one go.
    std::pair<int, int> bursts{1, 1};
    double burstsFrom = 0;
    // Moved to another device: from the fragment whose capture would have begun at `movedAt` (by
    // its count) on, its device's clock runs `movedPpm` fast instead of `ppm`.
    double movedAt = std::numeric_limits<double>::infinity();
    double movedPpm = 0;

    // How long its first `samples` last on the clock.
    [[nodiscard]] double secondsOf(qint64 samples) const
    {
        const double before = rate * (1 + ppm * 1e-6);
        if (!std::isfinite(movedAt)) {
            return double(samples) / before;
        }
        const qint64 moved = qint64(std::ceil((movedAt - start) * before / double(fragment) - 1e-9)) * fragment;
        return samples <= moved ? double(samples) / before
                                : double(moved) / before + double(samples - moved) / (rate * (1 + movedPpm * 1e-6));
    }
    // How long its buffer `k` lasts on the clock.
    [[nodiscard]] double fragmentLength(qint64 k = 0) const { return secondsOf((k + 1) * fragment) - secondsOf(k * fragment); }
    // When its sample `index` was captured, on the clock.
    [[nodiscard]] double capturedAt(qint64 index) const
    {
        const double counted = start + secondsOf(index / fragment * fragment);
        double lost = 0;
        for (const auto& [at, seconds] : holes) {
            if (counted + lost >= at - 1e-9) {
                lost += seconds;
            }
        }
        return start + secondsOf(index) + lost;
    }
    // How long after its capture a fragment captured at `at` arrives, as the capture knows.
    [[nodiscard]] double latencyAt(double at) const
    {
        double latest = latency;
        for (const auto& [from, seconds] : paths) {
            if (at >= from - 1e-9) {
                latest = seconds;
            }
        }
        return latest;
    }
};

enum Side { systemSide, microphoneSide };

// One fragment reaching the mixer.
struct Arrival {
    double at;
    Side side;
    qint64 fragment;
    double delay = 0; // what the capture says: its last sample was captured this long before `at`
};

// Every fragment of both captures in the order they reach the mixer.
inline std::vector<Arrival> arrivalsOf(const Capture& system, const Capture& microphone, unsigned seed)
{
    std::mt19937 random(seed);
    std::vector<Arrival> arrivals;
    for (const Side side : {systemSide, microphoneSide}) {
        const Capture& capture = side == systemSide ? system : microphone;
        std::uniform_real_distribution<double> jitter(0, capture.jitter);
        double last = 0;
        const std::size_t first = arrivals.size();
        for (qint64 k = 0;; ++k) {
            const double from = capture.capturedAt(k * capture.fragment);
            const double to = from + capture.fragmentLength(k);
            if (to > capture.end + 1e-9) {
                break;
            }
            const double late = jitter(random) + (k == 0 ? capture.firstLate : 0.0);
            const auto within = [from](const std::pair<double, double>& span) {
                return from >= span.first - 1e-9 && from < span.second - 1e-9;
            };
            if (std::any_of(capture.losses.begin(), capture.losses.end(), within)) {
                continue;
            }
            double at = to + capture.latencyAt(from) + late;
            for (const auto& stall : capture.stalls) {
                if (within(stall)) {
                    at = std::max(at, stall.second);
                }
            }
            last = std::max(last, at); // in order, as a capture thread delivers
            arrivals.push_back(Arrival{last, side, k, capture.latencyAt(from)});
        }
        if (capture.bursts.second > 1) {
            std::mt19937 burstRandom(seed + 1 + unsigned(side));
            std::uniform_int_distribution<int> burst(capture.bursts.first, capture.bursts.second);
            for (std::size_t i = first; i < arrivals.size();) {
                if (capture.capturedAt(arrivals[i].fragment * capture.fragment) < capture.burstsFrom - 1e-9) {
                    ++i;
                    continue;
                }
                const std::size_t end = std::min(arrivals.size(), i + std::size_t(burst(burstRandom)));
                for (; i < end; ++i) {
                    arrivals[i].at = arrivals[end - 1].at;
                }
            }
        }
        // Fragments that arrive together: those after one are queued behind it.
        for (std::size_t i = arrivals.size(); capture.knowsQueue && i-- > first + 1;) {
            if (arrivals[i - 1].at == arrivals[i].at) {
                arrivals[i - 1].delay = arrivals[i].delay + capture.fragmentLength(arrivals[i - 1].fragment);
            }
        }
        for (std::size_t i = first; i < arrivals.size(); ++i) {
            const double from = capture.capturedAt(arrivals[i].fragment * capture.fragment);
            for (const auto& [fragment, delay] : capture.said) {
                if (arrivals[i].fragment == fragment) {
                    arrivals[i].delay = delay;
                }
            }
            if (capture.misdates) {
                arrivals[i].delay += capture.misdates(from);
            }
            if (capture.untimed && capture.untimed(from)) {
                arrivals[i].delay = std::max(0.0, arrivals[i].delay - capture.latencyAt(from));
            }
        }
    }
    std::stable_sort(arrivals.begin(), arrivals.end(), [](const Arrival& a, const Arrival& b) { return a.at < b.at; });
    return arrivals;
}

} // namespace aurelin::mixer_captures
