#include "audio/live/live_audio_mixer.h"

#include "audio/meters/audio_level_meter.h"
#include "audio/pcm/realtime_pcm.h"
#include "base/text.h"

#include <QtDebug>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace aurelin {
namespace {

// A fragment captured longer ago than a side may hold cannot be placed by that date.
constexpr double longestDelaySeconds = double(LiveAudioMixer::maximumQueuedSamples) / realtime_pcm::sampleRate;
// A side lies within 1.5 ms of where its estimate puts it. Moves below one and a half times what
// its estimate takes for noise follow its device's clock (which it takes once it passes that).
constexpr qint64 steadySamples = 36;
constexpr auto nudgeSamples = qint64(1.5 * CaptureDelayEstimate::noiseSeconds * realtime_pcm::sampleRate);
// A quiet moment: 10 ms whose samples all stay below -46 dBFS (a room between words).
constexpr qint64 quietSamples = 240;
constexpr int quietLevel = 160;

qint16 sampleOrSilence(std::span<const qint16> side, std::size_t index)
{
    return index < side.size() ? side[index] : qint16(0);
}

// Clamped to 16 bits by value: std::clamp's references would give each sample a stack slot.
inline qint16 sum(qint16 system, qint16 microphone)
{
    const qint32 total = qint32(system) + qint32(microphone);
    return static_cast<qint16>(total > 32767 ? 32767 : total < -32768 ? -32768 : total);
}

} // namespace

void LiveAudioMixer::appendSystem(QByteArrayView pcm, double delaySeconds)
{
    append(system_, pcm, delaySeconds);
}

void LiveAudioMixer::appendMicrophone(QByteArrayView pcm, double delaySeconds)
{
    append(microphone_, pcm, delaySeconds);
}

void LiveAudioMixer::Track::dropBefore(qint64 position)
{
    head += static_cast<std::size_t>(std::clamp<qint64>(position - first(), 0, queued()));
    // Moved down now and then, not at every drain: a side waited for holds seconds.
    if (head >= static_cast<std::size_t>(drainSamples) * 25 && 2 * head >= samples.size()) {
        compact();
    }
}

void LiveAudioMixer::Track::compact()
{
    samples.erase(samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(head));
    head = 0;
}

void LiveAudioMixer::Track::clear()
{
    samples.clear();
    head = 0;
}

qint64 LiveAudioMixer::positionOf(double seconds) const
{
    return std::llround((seconds - *origin_) * realtime_pcm::sampleRate);
}

double LiveAudioMixer::secondsAt(qint64 position) const
{
    return *origin_ + double(position) / realtime_pcm::sampleRate;
}

void LiveAudioMixer::shiftTimeline(qint64 samples)
{
    *origin_ -= double(samples) / realtime_pcm::sampleRate;
    for (Track* track : {&system_, &microphone_}) {
        if (track->started) {
            track->next += samples;
            track->placed += samples;
            track->nextAtLastDrain += samples;
            if (track->afterLoss()) {
                track->gapFrom += samples;
            }
        }
    }
}

void LiveAudioMixer::startAtEarliest()
{
    if (!nothingTaken()) {
        return;
    }
    std::optional<qint64> earliest;
    for (const Track* track : {&system_, &microphone_}) {
        if (track->started) {
            const qint64 begins = std::min(track->placed, track->first());
            earliest = std::min(earliest.value_or(begins), begins);
        }
    }
    if (earliest && *earliest != 0) {
        shiftTimeline(-*earliest);
    }
}

void LiveAudioMixer::beginStretch(Track& track, double now, qint64 sample)
{
    qint64 position = positionOf(track.estimate.capturedAt(sample));
    position -= skipUnheard(position);
    track.compact();
    if (!track.started) {
        track.started = true;
        track.clear();
        track.firstCame = now - double(track.estimate.samples() - sample) / realtime_pcm::sampleRate;
        track.gapFrom = std::numeric_limits<qint64>::min();
        track.next = position;
    } else {
        // Sound was lost before it: what it held was taken, or the gap reads as silence.
        position = std::max(position, track.next);
        const qint64 kept = std::min(recorded_, sentLive_ - track.liveShift);
        if (track.next <= kept) {
            track.clear();
        } else {
            track.samples.resize(track.samples.size() + static_cast<std::size_t>(position - track.next), qint16(0));
        }
        track.gapFrom = track.next;
        track.next = position;
    }
    track.placed = track.next;
    track.placedSample = sample;
    track.nextAtLastDrain = track.next;
    track.placedAt = now;
    track.moveDue = -1;
}

qint64 LiveAudioMixer::moveStretch(Track& track, qint64 position)
{
    // After lost sound it may move back into the gap, as far as the sound before it; placed anew,
    // as far as the recording has not gone (before anything was taken: 2 s before it came).
    qint64 floor = recorded_;
    if (track.afterLoss()) {
        floor = track.gapFrom;
    } else if (nothingTaken()) {
        floor = positionOf(track.firstCame) - recordingWaitSamples;
    }
    const qint64 to = std::max(position, floor);
    const qint64 move = to - track.placed;
    if (move == 0) {
        return to;
    }
    track.compact();
    // The silence between the sound before it and the stretch, as queued, grows or shrinks; what
    // lies before the gap stays.
    const auto size = static_cast<qint64>(track.samples.size());
    const qint64 index = std::clamp<qint64>(track.placed - track.first(), 0, size);
    if (index > 0 && move > 0) {
        track.samples.insert(track.samples.begin() + static_cast<std::ptrdiff_t>(index), static_cast<std::size_t>(move),
                             qint16(0));
    } else if (index > 0) {
        const qint64 from = std::clamp<qint64>(index + move, 0, size);
        track.samples.erase(track.samples.begin() + static_cast<std::ptrdiff_t>(from),
                            track.samples.begin() + static_cast<std::ptrdiff_t>(index));
    }
    if (move > 0 && sentLive_ > 0 && sentLive_ - track.liveShift > track.placed) {
        track.liveShift -= move; // the live stream sent some of it already
    }
    if (move < 0 && !nothingTaken()) {
        // Its sound that moves into time a reader has passed (beyond the margin the readers
        // keep) is not taken there.
        const auto passed = [&](qint64 reader) {
            return std::max<qint64>(0, std::min(track.next, reader - move) - std::max(track.placed, reader));
        };
        track.dropped += passed(recorded_);
        track.liveDropped += passed(sentLive_ - track.liveShift);
    }
    track.next += move;
    track.placed = to;
    track.nextAtLastDrain += move;
    return to;
}

void LiveAudioMixer::settled(Track& track)
{
    const qint64 wanted = positionOf(track.estimate.capturedAt(track.placedSample));
    const qint64 at = moveStretch(track, wanted);
    // Gone on from before a held queue, what is left of its place is kept as its device's clock
    // gains on it (keepPace); placed afresh, it lies where it could go.
    if (at != wanted && !track.estimate.wentOn()) {
        track.estimate.holdAt(track.placedSample, secondsAt(at));
    }
    startAtEarliest();
}

void LiveAudioMixer::resolve(Track& track, const CaptureDelayEstimate::Lateness& lateness)
{
    const Track& other = otherThan(track);
    const bool otherTimed = other.started && !other.estimate.placedByArrival();
    if (!lateness.timingCame || (otherTimed && expectSystem_ && expectMicrophone_)) {
        track.estimate.moveEarlier(lateness.seconds, lateness.timingCame);
        return;
    }
    // Nothing on the timeline was placed by a timing: its clock was read from dates made by
    // arrival, late alike. It is read that much earlier, and every side stays where it lies.
    *origin_ -= lateness.seconds;
    track.estimate.moveEarlier(lateness.seconds, true);
    if (other.started) {
        otherThan(track).estimate.presume(lateness.seconds);
    }
}

void LiveAudioMixer::keepPace(Track& track, std::vector<qint16>& samples, double now, std::pair<qint64, qint64>& silence)
{
    const auto count = static_cast<qint64>(samples.size());
    const qint64 sample = track.estimate.samples() - count;
    const qint64 wanted = positionOf(track.estimate.capturedAt(sample));
    qint64 move = wanted - track.next;
    if (std::abs(move) < steadySamples) {
        track.moveDue = -1;
        return;
    }
    if (move < 0 && std::max(system_.next, microphone_.next) - (track.next + move) > recordingWaitSamples) {
        // Back there it would lie further behind than the recording waits for it: it stays where
        // it could be placed.
        track.estimate.holdAt(sample, secondsAt(track.next), true);
        track.moveDue = -1;
        return;
    }
    if (track.moveDue < 0) {
        // A move of a few samples (its device's clock) waits 3 s for a quiet moment; a move of
        // its place, as long as it may and still lie right a second after it was found, its next
        // fragment and the move's own length included.
        const double seconds = double(std::abs(move) + count) / realtime_pcm::sampleRate;
        track.moveDue = now + (std::abs(move) < nudgeSamples ? 3.0 : std::max(0.0, 0.8 - seconds));
    }
    // The first quiet stretch of what it brings, if any.
    qint64 quietFrom = -1;
    qint64 quietTo = -1;
    const qint64 shortest = std::min<qint64>(quietSamples, count);
    for (qint64 i = 0, run = 0; i < count; ++i) {
        run = std::abs(int(samples[static_cast<std::size_t>(i)])) <= quietLevel ? run + 1 : 0;
        if (run >= shortest) {
            quietFrom = i + 1 - run;
            quietTo = i + 1;
            for (; quietTo < count && std::abs(int(samples[static_cast<std::size_t>(quietTo)])) <= quietLevel; ++quietTo) {
            }
            break;
        }
    }
    // A place guessed on a stream's first dates is taken back through quiet only: it costs no speech.
    const bool due = now >= track.moveDue && !(move < 0 && track.estimate.guessUndone());
    if (quietFrom < 0 && !due) {
        return;
    }
    const qint64 at = quietFrom < 0 ? 0 : quietFrom;
    if (move > 0) {
        // Silence goes into the middle of the quiet, as a pause between words grows.
        const qint64 into = quietFrom < 0 ? 0 : (quietFrom + quietTo) / 2;
        samples.insert(samples.begin() + static_cast<std::ptrdiff_t>(into), static_cast<std::size_t>(move), qint16(0));
        silence = {into, into + move};
    } else {
        const qint64 drop = std::min(-move, (quietFrom < 0 ? count : quietTo) - at);
        samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(at), samples.begin() + static_cast<std::ptrdiff_t>(at + drop));
        track.dropped += drop;
        track.liveDropped += drop;
    }
}

void LiveAudioMixer::store(Track& track, const std::vector<qint16>& samples, std::pair<qint64, qint64> silence)
{
    const auto count = static_cast<qint64>(samples.size());
    const qint64 position = track.next;
    track.next = position + count;
    // What a reader has passed of its sound, not of the silence put in.
    const auto passed = [&](qint64 reader) {
        const qint64 before = std::clamp<qint64>(reader - position, 0, count);
        return before - std::clamp<qint64>(before, silence.first, silence.second) + silence.first;
    };
    track.dropped += passed(recorded_);
    track.liveDropped += passed(sentLive_ - track.liveShift);
    // Samples for time that both the recording and the live stream have passed are of no use.
    const qint64 skip = std::clamp<qint64>(std::min(recorded_, sentLive_ - track.liveShift) - position, 0, count);
    track.samples.insert(track.samples.end(), samples.begin() + static_cast<std::ptrdiff_t>(skip), samples.end());
    if (track.queued() > maximumQueuedSamples) {
        const qint64 excess = track.queued() - maximumQueuedSamples;
        track.dropped += std::clamp<qint64>(track.first() + excess - std::max(track.first(), recorded_), 0, excess);
        track.liveDropped += std::clamp<qint64>(
            track.first() + excess - std::max(track.first(), sentLive_ - track.liveShift), 0, excess);
        track.dropBefore(track.first() + excess);
    }
}

qint64 LiveAudioMixer::skipUnheard(qint64 position)
{
    std::optional<qint64> lead;
    for (const Track* track : {&system_, &microphone_}) {
        if (track->started) {
            lead = std::max(lead.value_or(track->next), track->next);
        }
    }
    const qint64 skipped = lead ? position - *lead - recordingWaitSamples : 0;
    if (skipped <= 0) {
        return 0;
    }
    *origin_ += double(skipped) / realtime_pcm::sampleRate;
    return skipped;
}

void LiveAudioMixer::append(Track& track, QByteArrayView pcm, double delaySeconds)
{
    const qsizetype count = realtime_pcm::sampleCount(pcm);
    if (count == 0) {
        return;
    }
    const double arrival = clock_.monotonicNow();
    // Its last sample was captured delaySeconds ago, its first the fragment's length before. A
    // delay that cannot be true (negative, not a number, longer than a side holds) is left out,
    // and the fragment dated by its arrival, as one whose capture gives no timing: never early.
    const bool believable = delaySeconds >= 0 && delaySeconds <= longestDelaySeconds;
    if (!believable && !delayDoubted_.exchange(true)) {
        qWarning().noquote() << "mixed_capture_delay_not_believed" << QStringLiteral("采集时间不可信")
                             << QStringLiteral("the %1 capture said a fragment was captured %2 s before it came, which "
                                               "cannot be (a side holds %3 s at most); it and any later such fragment "
                                               "are dated by their arrival")
                                    .arg(&track == &system_ ? QStringLiteral("system") : QStringLiteral("microphone"),
                                         text::formatDouble(delaySeconds), text::formatDouble(longestDelaySeconds));
    }
    const double delay = believable ? delaySeconds : 0.0;
    const std::lock_guard guard(lock_);
    if (!(&track == &system_ ? expectSystem_ : expectMicrophone_)) {
        return; // a side that is not running has no place on the timeline
    }
    if (!origin_) {
        origin_ = arrival - delay - double(count) / realtime_pcm::sampleRate;
    }
    const bool both = expectSystem_ && expectMicrophone_;
    const bool wasSettling = track.estimate.settling();
    const bool begins = track.estimate.add({arrival, delay, count});
    if (begins) {
        beginStretch(track, arrival, track.estimate.samples() - count);
    } else if (const auto lateness = track.estimate.takeLateness()) {
        resolve(track, *lateness);
    }
    fragment_.resize(static_cast<std::size_t>(count));
    qFromLittleEndian<qint16>(pcm.data(), count, fragment_.data());
    if (track.estimate.settling()) {
        if (both) {
            moveStretch(track, positionOf(track.estimate.capturedAt(track.placedSample)));
            startAtEarliest();
        }
    } else if (wasSettling || begins) {
        if (both) {
            settled(track);
        } else {
            track.estimate.holdAt(track.placedSample, secondsAt(track.placed));
        }
    }
    std::pair<qint64, qint64> silence{0, 0}; // where silence was put in it
    if (both && !track.estimate.settling() && !wasSettling && !begins) {
        keepPace(track, fragment_, arrival, silence);
    }
    store(track, fragment_, silence);
    track.livePadded = false; // it delivers: the live stream waits for it again
    track.lastCaptured = arrival - delay;
    track.longest = std::max<qint64>(track.longest, count);
}

void LiveAudioMixer::follow(Track& track, qint64 lead)
{
    const bool delivered = track.next > track.nextAtLastDrain;
    track.nextAtLastDrain = track.next;
    if (!delivered) {
        return; // a late side is waited for; the recording pads it meanwhile
    }
    if (track.next >= recorded_) {
        track.drainsBehindRecording = 0;
    } else if (++track.drainsBehindRecording >= replaceDrains) {
        // It goes on from where the recording is, or where its latest fragment ends by its date;
        // what it still holds lies before the recording and was sent live or left out already.
        track.clear();
        track.next = std::max(positionOf(track.lastCaptured), recorded_);
        track.placed = track.next;
        track.nextAtLastDrain = track.next;
        track.estimate.holdAt(track.estimate.samples(), secondsAt(track.next), true);
        track.liveShift = 0;
        track.drainsBehindLive = 0;
        track.drainsBehindRecording = 0;
        return;
    }
    if (track.next + track.liveShift >= sentLive_) {
        track.drainsBehindLive = 0;
    } else if (++track.drainsBehindLive >= liveRejoinDrains) {
        // It goes on level with the side ahead.
        track.liveShift = lead - track.next;
        track.drainsBehindLive = 0;
    }
}

std::optional<LiveAudioMixer::Output> LiveAudioMixer::drain(bool flush)
{
    // Kept from drain to drain, so that a drain allocates only the blocks it hands on.
    std::vector<qint16>& recordedSystem = drained_[0];
    std::vector<qint16>& recordedMicrophone = drained_[1];
    std::vector<qint16>& liveSystem = drained_[2];
    std::vector<qint16>& liveMicrophone = drained_[3];
    {
        const std::lock_guard guard(lock_);
        // Samples of a side that is not running are discarded.
        if (!expectSystem_) {
            system_.clear();
        }
        if (!expectMicrophone_) {
            microphone_.clear();
        }
        std::vector<Track*> expected;
        for (auto [track, wanted] : {std::pair{&system_, expectSystem_}, std::pair{&microphone_, expectMicrophone_}}) {
            if (wanted) {
                expected.push_back(track);
            }
        }
        if (expected.empty()) {
            return std::nullopt;
        }
        const double now = clock_.monotonicNow();
        if (expected.size() == 2 && !flush) {
            // A side whose place is still being found after a second on the clock lies where it
            // was found by then.
            for (Track* track : expected) {
                if (track->started && track->estimate.settling() && now - track->placedAt >= settleSeconds) {
                    track->estimate.settle();
                    settled(*track);
                }
            }
        }
        const auto liveNext = [](const Track* track) { return track->next + track->liveShift; };
        qint64 recordTo = 0;
        qint64 liveTo = 0;
        if (expected.size() == 1 || flush) {
            for (const Track* track : expected) {
                recordTo = std::max(recordTo, track->next);
                liveTo = std::max(liveTo, liveNext(track));
            }
        } else {
            const auto [low, high] = std::minmax(system_.next, microphone_.next);
            recordTo = std::max(low, high - recordingWaitSamples);
            // std::minmax returns references: hold the two values first, never temporaries.
            const qint64 systemLive = liveNext(&system_);
            const qint64 microphoneLive = liveNext(&microphone_);
            const auto [liveLow, liveHigh] = std::minmax(systemLive, microphoneLive);
            Track& late = systemLive <= microphoneLive ? system_ : microphone_;
            if (liveLow > sentLive_) {
                liveTo = liveLow;
            } else if (late.livePadded || liveHigh - sentLive_ >= liveWait(late)) {
                liveTo = liveHigh;
                late.livePadded = liveHigh > liveLow;
            }
        }
        if (expected.size() == 2 && !flush) {
            // A side whose place is still being found may yet move: neither reader goes near it.
            for (Track* track : expected) {
                if (track->started && track->estimate.settling()) {
                    // Dated by its arrival so far, it may yet move back by its whole delay.
                    const qint64 margin = track->estimate.placedByArrival() ? untimedMarginSamples : settleMarginSamples;
                    recordTo = std::min(recordTo, track->placed - margin);
                    // The live stream waits only at the start: over a side's first half second,
                    // and while the side that begins the timeline has not found its place (the
                    // start is not fixed before). Later it keeps its bound: what moves back into
                    // time it has sent is not sent, and a side that moves later goes on from
                    // where it was.
                    const bool young = track->estimate.samples() - track->placedSample < settleSamples;
                    if (sentLive_ == 0 && (young || track->placed <= otherThan(*track).placed)) {
                        liveTo = std::min(liveTo, track->placed - settleMarginSamples);
                    }
                }
            }
        }
        recordTo = std::max(recordTo, recorded_);
        liveTo = std::max(liveTo, sentLive_);

        const auto copy = [](const Track& track, bool wanted, qint64 from, qint64 to, std::vector<qint16>& block) {
            block.assign(static_cast<std::size_t>(to - from), qint16(0));
            const qint64 low = std::max(from, track.first());
            const qint64 high = std::min(to, track.next);
            if (wanted && low < high) {
                const auto start =
                    track.samples.begin() + static_cast<std::ptrdiff_t>(track.head) + static_cast<std::ptrdiff_t>(low - track.first());
                std::copy(start, start + static_cast<std::ptrdiff_t>(high - low), block.begin() + static_cast<std::ptrdiff_t>(low - from));
            }
        };
        copy(system_, expectSystem_, recorded_, recordTo, recordedSystem);
        copy(microphone_, expectMicrophone_, recorded_, recordTo, recordedMicrophone);
        copy(system_, expectSystem_, sentLive_ - system_.liveShift, liveTo - system_.liveShift, liveSystem);
        copy(microphone_, expectMicrophone_, sentLive_ - microphone_.liveShift, liveTo - microphone_.liveShift,
             liveMicrophone);
        recorded_ = recordTo;
        sentLive_ = liveTo;
        const qint64 lead = std::max(liveNext(&system_), liveNext(&microphone_));
        for (Track* track : expected) {
            if (expected.size() == 2 && !flush) {
                follow(*track, lead);
            }
            track->dropBefore(std::min(recorded_, sentLive_ - track->liveShift));
        }
    }
    if (recordedSystem.empty() && liveSystem.empty()) {
        return std::nullopt;
    }
    Output block = recording(recordedSystem, recordedMicrophone);
    block.live = QByteArray(static_cast<qsizetype>(liveSystem.size()) * 2, Qt::Uninitialized);
    for (std::size_t i = 0; i < liveSystem.size(); ++i) {
        realtime_pcm::setSample(block.live.data(), static_cast<qsizetype>(i), sum(liveSystem[i], liveMicrophone[i]));
    }
    return block;
}

qint64 LiveAudioMixer::liveWait(const Track& track)
{
    if (!track.started) {
        return stallSamples;
    }
    return std::max<qint64>(liveStallSamples, track.longest) + drainSamples;
}

void LiveAudioMixer::setExpected(bool system, bool microphone)
{
    const std::lock_guard guard(lock_);
    expectSystem_ = system;
    expectMicrophone_ = microphone;
}

void LiveAudioMixer::removeAll()
{
    const std::lock_guard guard(lock_);
    system_ = Track{};
    microphone_ = Track{};
    origin_.reset();
    recorded_ = 0;
    sentLive_ = 0;
    delayDoubted_ = false;
}

LiveAudioMixer::Dropped LiveAudioMixer::droppedSamples() const
{
    const std::lock_guard guard(lock_);
    return Dropped{system_.dropped, microphone_.dropped};
}

LiveAudioMixer::Dropped LiveAudioMixer::droppedLiveSamples() const
{
    const std::lock_guard guard(lock_);
    return Dropped{system_.liveDropped, microphone_.liveDropped};
}

std::vector<qint16> LiveAudioMixer::mix(std::span<const qint16> system, std::span<const qint16> microphone)
{
    std::vector<qint16> mixed(std::max(system.size(), microphone.size()));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        mixed[i] = sum(sampleOrSilence(system, i), sampleOrSilence(microphone, i));
    }
    return mixed;
}

double LiveAudioMixer::level(QByteArrayView pcm)
{
    const void* plane = pcm.data();
    const PcmBufferView view{PcmBufferView::SampleFormat::int16,
                             PcmBufferView::ByteOrder::littleEndian,
                             PcmBufferView::Layout::interleaved,
                             1,
                             realtime_pcm::sampleRate,
                             static_cast<std::size_t>(realtime_pcm::sampleCount(pcm)),
                             std::span<const void* const>(&plane, 1)};
    return AudioLevelMeter::normalizedLevel(view);
}

LiveAudioMixer::Output LiveAudioMixer::recording(std::span<const qint16> system, std::span<const qint16> microphone)
{
    const auto frames = static_cast<qsizetype>(system.size());
    Output block{QByteArray(frames * 2, Qt::Uninitialized), QByteArray(frames * 4, Qt::Uninitialized), QByteArray()};
    char* mono = block.mono.data();
    char* stereo = block.stereo.data();
    for (qsizetype i = 0; i < frames; ++i) {
        const auto index = static_cast<std::size_t>(i);
        realtime_pcm::setSample(mono, i, sum(system[index], microphone[index]));
        realtime_pcm::setSample(stereo, 2 * i, system[index]);
        realtime_pcm::setSample(stereo, 2 * i + 1, microphone[index]);
    }
    return block;
}

} // namespace aurelin
