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

qint16 sampleOrSilence(std::span<const qint16> side, std::size_t index)
{
    return index < side.size() ? side[index] : qint16(0);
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

qint16 LiveAudioMixer::Track::at(qint64 position) const
{
    return position >= first() && position < next ? samples[static_cast<std::size_t>(position - first())] : qint16(0);
}

void LiveAudioMixer::Track::dropBefore(qint64 position)
{
    const auto count = static_cast<std::ptrdiff_t>(std::clamp<qint64>(position - first(), 0, qint64(samples.size())));
    samples.erase(samples.begin(), samples.begin() + count);
}

qint64 LiveAudioMixer::positionOf(double seconds) const
{
    return std::llround((seconds - *origin_) * realtime_pcm::sampleRate);
}

void LiveAudioMixer::shiftTimeline(qint64 samples)
{
    *origin_ -= double(samples) / realtime_pcm::sampleRate;
    for (Track* track : {&system_, &microphone_}) {
        if (track->started) {
            track->next += samples;
            track->placed += samples;
            track->begins += samples;
            track->nextAtLastDrain += samples;
        }
    }
}

void LiveAudioMixer::place(Track& track, qint64 position, double now)
{
    if (position < 0 && recorded_ == 0 && sentLive_ == 0) {
        // Nothing was taken yet: the timeline begins earlier instead, as far as the recording
        // waits for a side at most, so that one false delay opens it with no more silence.
        const qint64 earlier = std::min(-position, recordingWaitSamples);
        shiftTimeline(earlier);
        position += earlier;
    }
    track.samples.clear();
    track.next = std::max<qint64>(0, position);
    track.placed = track.next;
    track.begins = track.next;
    track.mayLieLate = true;
    track.gapFrom = std::numeric_limits<qint64>::min();
    track.nextAtLastDrain = track.next;
    track.placedAt = now;
    track.settling = expectSystem_ && expectMicrophone_;
    track.earlySince = -1;
    track.early = 0;
    track.owed = 0;
}

qint64 LiveAudioMixer::settle(Track& track, qint64 position)
{
    // Dated earlier than where its count puts it: the fragments before came later than they
    // were captured. The side moves back: after lost sound, as far as the gap before it reaches
    // (into time the recording padded); placed anew, as far as the recording has not gone.
    const qint64 earlier = track.next - position;
    if (earlier <= 0) {
        return 0;
    }
    if (track.placed - earlier < 0 && recorded_ == 0 && sentLive_ == 0) {
        shiftTimeline(std::min(earlier - track.placed, recordingWaitSamples));
    }
    const qint64 floor = track.afterLoss() ? track.gapFrom : std::max<qint64>(recorded_, 0);
    const qint64 move = std::clamp<qint64>(track.placed - floor, 0, earlier);
    if (move == 0) {
        return 0;
    }
    // Its sound that moves into time a reader has passed (beyond the margin the readers keep) is
    // not taken there.
    const auto passed = [&](qint64 reader) {
        return std::max<qint64>(0, std::min(track.next, reader + move) - std::max(track.placed, reader));
    };
    track.dropped += passed(recorded_);
    track.liveDropped += passed(sentLive_ - track.liveShift);
    // The silence of the gap before it that is queued goes; what lies before the gap stays.
    const auto size = static_cast<qint64>(track.samples.size());
    const qint64 to = std::clamp<qint64>(track.placed - track.first(), 0, size);
    const qint64 from = std::clamp<qint64>(track.placed - move - track.first(), 0, size);
    track.samples.erase(track.samples.begin() + static_cast<std::ptrdiff_t>(from),
                        track.samples.begin() + static_cast<std::ptrdiff_t>(to));
    track.next -= move;
    track.placed -= move;
    track.nextAtLastDrain -= move;
    if (!track.afterLoss()) {
        track.begins -= move;
    }
    return move;
}

qint64 LiveAudioMixer::keepPace(Track& track, qint64 position, double now, qint64 count)
{
    // Where it lies once it has dropped what it owes, beyond how early the other side's fragments
    // come: both early alike is the clock's doing (or that of their one device), and they lie
    // together.
    track.early = track.next - track.owed - position;
    const Track& other = &track == &system_ ? microphone_ : system_;
    const qint64 early = track.early - std::max<qint64>(0, other.early);
    // Placed by its first fragments' dates, which are late where they came late and its capture
    // was not yet timed (it dates them by their arrival), it may lie late by as much as its sound
    // begins after the other side's, as the two captures are started together. How early the
    // other side's fragments come says nothing of that while that side is not yet timed, settling
    // or silent.
    const qint64 late = track.mayLieLate && other.started ? track.begins - other.begins : 0;
    const bool placedLate = late > toleranceSamples;
    // Otherwise only a device clock faster than the clock puts it late, a little at a time: a
    // capture whose timing overstates its delay by more costs no sound.
    if (early <= toleranceSamples || (!placedLate && early > 2 * toleranceSamples)) {
        track.earlySince = -1;
        return 0;
    }
    if (track.earlySince < 0) {
        track.earlySince = now;
        track.earlySound = 0;
        track.leastEarly = early;
    }
    track.leastEarly = std::min(track.leastEarly, early);
    track.earlySound += count;
    if (track.earlySound < driftSamples || now - track.earlySince < driftSeconds) {
        return 0;
    }
    // A fragment that came late is dated late: the least it came early by is what the side is
    // off (a fragment at most, for a fast clock). What it brings for that time lies under what it
    // already holds, which may have been taken. It moves back only where the recording still
    // waits for it: a side further behind the other than that was placed after what the
    // recording wrote, and stays there.
    track.earlySince = -1;
    const qint64 back = std::min(track.leastEarly, placedLate ? late : count);
    const qint64 lead = std::max(system_.next, microphone_.next);
    if (track.next - track.owed - back < lead - recordingWaitSamples) {
        return 0;
    }
    if (placedLate) {
        // Back at its fragments: from now on its place is theirs.
        track.mayLieLate = false;
        track.begins -= back;
    }
    return back;
}

void LiveAudioMixer::resume(Track& track, qint64 position, double now)
{
    const qint64 kept = std::min(recorded_, sentLive_ - track.liveShift);
    if (track.next <= kept) {
        track.samples.clear(); // what it held was taken; the gap reads as silence
    } else {
        track.samples.resize(track.samples.size() + static_cast<std::size_t>(position - track.next), qint16(0));
    }
    track.gapFrom = track.next;
    track.next = position;
    track.placed = position;
    track.nextAtLastDrain = position;
    track.placedAt = now;
    track.settling = expectSystem_ && expectMicrophone_;
    track.earlySince = -1;
    track.early = 0;
    track.owed = 0;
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
    const double capturedEnd = arrival - (believable ? delaySeconds : 0.0);
    const double capturedStart = capturedEnd - double(count) / realtime_pcm::sampleRate;
    const std::lock_guard guard(lock_);
    if (!(&track == &system_ ? expectSystem_ : expectMicrophone_)) {
        return; // a side that is not running has no place on the timeline
    }
    if (!origin_) {
        origin_ = capturedStart;
    }
    const qint64 captured = positionOf(capturedStart);
    qint64 movedBack = 0;
    if (!track.started) {
        // Time in which neither side was heard goes before a side's first fragment as before any.
        place(track, captured - skipUnheard(captured), arrival);
        track.started = true;
    } else if (captured - track.next > toleranceSamples) {
        resume(track, captured - skipUnheard(captured), arrival);
    } else if (track.settling) {
        movedBack = settle(track, captured);
    } else if (expectSystem_ && expectMicrophone_) {
        track.owed += keepPace(track, captured, arrival, count);
    }
    track.livePadded = false; // it delivers: the live stream waits for it again
    track.lastCaptured = capturedEnd;
    track.longest = std::max<qint64>(track.longest, count);
    // The samples at its start that it owes go, its side moving back by as many.
    const qint64 overlap = std::min<qint64>(track.owed, count);
    track.owed -= overlap;
    const qint64 position = track.next - overlap;
    track.next = position + count;
    track.dropped += std::max(overlap, std::clamp<qint64>(recorded_ - position, 0, count));
    track.liveDropped += std::max(overlap, std::clamp<qint64>(sentLive_ - track.liveShift - position, 0, count));
    // Samples for time that both the recording and the live stream have passed are of no use.
    const qint64 skip =
        std::max(overlap, std::clamp<qint64>(std::min(recorded_, sentLive_ - track.liveShift) - position, 0, count));
    const std::size_t start = track.samples.size();
    track.samples.resize(start + static_cast<std::size_t>(count - skip));
    for (qsizetype i = skip; i < count; ++i) {
        track.samples[start + static_cast<std::size_t>(i - skip)] = realtime_pcm::sampleAt(pcm, i);
    }
    if (track.samples.size() > static_cast<std::size_t>(maximumQueuedSamples)) {
        const qint64 excess = static_cast<qint64>(track.samples.size()) - maximumQueuedSamples;
        track.dropped += std::clamp<qint64>(track.first() + excess - std::max(track.first(), recorded_), 0, excess);
        track.liveDropped += std::clamp<qint64>(
            track.first() + excess - std::max(track.first(), sentLive_ - track.liveShift), 0, excess);
        track.samples.erase(track.samples.begin(), track.samples.begin() + static_cast<std::ptrdiff_t>(excess));
    }
    // Back after lost sound, not settled while it still moves back by much of a fragment: the
    // fragments of the burst that follows a stall come at one moment, dated alike, each a
    // fragment earlier than its count.
    if (track.next - track.placed >= settleSamples && (!track.afterLoss() || 2 * movedBack < count)) {
        track.settling = false;
    }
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
        // Its latest fragment ends where it arrived; what it still holds lies before the
        // recording and was sent live or left out already.
        place(track, std::max(positionOf(track.lastCaptured), recorded_), clock_.monotonicNow());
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
    std::vector<qint16> recordedSystem;
    std::vector<qint16> recordedMicrophone;
    std::vector<qint16> liveSystem;
    std::vector<qint16> liveMicrophone;
    {
        const std::lock_guard guard(lock_);
        // Samples of a side that is not running are discarded.
        if (!expectSystem_) {
            system_.samples.clear();
        }
        if (!expectMicrophone_) {
            microphone_.samples.clear();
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
            // A side still settling its place may yet move back: neither reader goes near it.
            const double now = clock_.monotonicNow();
            for (Track* track : expected) {
                if (track->settling && now - track->placedAt >= settleSeconds) {
                    track->settling = false;
                }
                if (track->settling) {
                    recordTo = std::min(recordTo, track->placed - settleMarginSamples);
                    // The live stream waits only at the start; later it keeps its bound, and what
                    // moves back into time it has sent is not sent.
                    if (sentLive_ == 0) {
                        liveTo = std::min(liveTo, track->placed - settleMarginSamples);
                    }
                }
            }
        }
        recordTo = std::max(recordTo, recorded_);
        liveTo = std::max(liveTo, sentLive_);

        const auto copy = [](const Track& track, bool wanted, qint64 from, qint64 to, std::vector<qint16>& block) {
            block.assign(static_cast<std::size_t>(to - from), qint16(0));
            for (qint64 p = from; wanted && p < to; ++p) {
                block[static_cast<std::size_t>(p - from)] = track.at(p);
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
    const std::vector<qint16> live = mix(liveSystem, liveMicrophone);
    block.live = QByteArray(static_cast<qsizetype>(live.size()) * 2, Qt::Uninitialized);
    for (std::size_t i = 0; i < live.size(); ++i) {
        realtime_pcm::setSample(block.live.data(), static_cast<qsizetype>(i), live[i]);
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
        const qint32 sum = qint32(sampleOrSilence(system, i)) + qint32(sampleOrSilence(microphone, i));
        mixed[i] = static_cast<qint16>(std::clamp<qint32>(sum, -32768, 32767));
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
    const std::vector<qint16> mixed = mix(system, microphone);
    const auto frames = static_cast<qsizetype>(mixed.size());
    Output block{QByteArray(frames * 2, Qt::Uninitialized), QByteArray(frames * 4, Qt::Uninitialized), QByteArray()};
    char* mono = block.mono.data();
    char* stereo = block.stereo.data();
    for (qsizetype i = 0; i < frames; ++i) {
        const auto index = static_cast<std::size_t>(i);
        realtime_pcm::setSample(mono, i, mixed[index]);
        realtime_pcm::setSample(stereo, 2 * i, sampleOrSilence(system, index));
        realtime_pcm::setSample(stereo, 2 * i + 1, sampleOrSilence(microphone, index));
    }
    return block;
}

} // namespace aurelin
