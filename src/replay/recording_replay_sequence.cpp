/*
 * Settles the staged clock of a replay in the constructor, then answers from it which phase an
 * instant belongs to and when frames are due. The phase limits and the frame instants are built
 * from the same offsets and the same finishTime, so a change to one must be made in the other, or
 * a phase would begin without a frame of its own.
 */
#include "replay/recording_replay_sequence.h"

#include <algorithm>
#include <cmath>

namespace aurelin {

RecordingReplaySequence::RecordingReplaySequence(const RecordingEntry& recording, double audioDuration,
                                                 std::optional<double> contentDuration)
{
    const double a = audioDuration >= 0 ? audioDuration : 0; // NaN too
    audioDuration_ = a;
    // A missing, shorter or NaN content length fails the comparison and gives the audio's length.
    contentDuration_ = contentDuration && *contentDuration >= a ? *contentDuration : a;
    isRecordingWorkflow_ = recording.mode == SessionLabel::record;
    preservesArrivalFrames_ = recording.mode == SessionLabel::assist || recording.mode == SessionLabel::coach;
    if (isRecordingWorkflow_) {
        processingTrace_ = recording.processingTrace;
    }
    double startup = recording.replayStartupDuration.value_or(defaultStartup);
    // A missing or non-finite startup becomes 1.4 s, while a negative one becomes 0.
    if (!std::isfinite(startup)) {
        startup = defaultStartup;
    }
    startupDuration_ = startup > 0 ? startup : 0;
    // When stop was pressed, in seconds after the recording's creation; the audio's end without a date.
    double stop = recording.replayStopRequestedAt ? recording.replayStopRequestedAt->secondsSince(recording.createdAt)
                                                  : audioDuration;
    if (!std::isfinite(stop)) {
        stop = audioDuration;
    }
    if (stop < 0) {
        stop = 0;
    }
    // The order of arguments matters: std::min returns the first when the second is NaN, so a NaN
    // audio length ends as 0 here.
    stopOffset_ = std::min(a, stop);
}

double RecordingReplaySequence::finishTime() const
{
    // With 10 s of audio and content and stop at 10, the sound side ends at 10.94 and the content
    // side at 11.47, so the replay finishes at 11.47. A trace of 4 s moves that to 14.94.
    const double t0 = audioStart;
    const double endOfSound = std::max(t0 + audioDuration_, t0 + stopOffset_ + stopPress);
    const double processed = processingTrace_ ? endOfSound + processingTrace_->duration() : endOfSound;
    const double contentEnd = std::max(t0 + contentDuration_, t0 + stopOffset_ + minimumFinish);
    return std::max(processed, contentEnd);
}

double RecordingReplaySequence::readingTail() const
{
    return isRecordingWorkflow_ || preservesArrivalFrames_ ? longReadingTail : shortReadingTail;
}

RecordingReplayPhase RecordingReplaySequence::phase(double at) const
{
    const double t0 = audioStart;
    if (at < startPress) {
        return RecordingReplayPhase::idle;
    }
    if (at < t0) {
        return RecordingReplayPhase::startPressed;
    }
    // Each limit belongs to the phase it opens. Startup is capped at the stop, so a session
    // stopped while starting skips active.
    if (at < t0 + std::min(startupDuration_, stopOffset_)) {
        return RecordingReplayPhase::starting;
    }
    if (at < t0 + stopOffset_) {
        return RecordingReplayPhase::active;
    }
    if (at < t0 + stopOffset_ + stopPress) {
        return RecordingReplayPhase::stopPressed;
    }
    if (at < finishTime()) {
        return RecordingReplayPhase::finishing;
    }
    return RecordingReplayPhase::finished;
}

std::vector<double> RecordingReplaySequence::frameTimes(const std::vector<double>& contentTimes) const
{
    const double t0 = audioStart;
    const double finish = finishTime();
    const double end = finish + readingTail();
    const bool wholeSeconds = isRecordingWorkflow_ || preservesArrivalFrames_;
    std::vector<double> instants{0,
                                 startPress,
                                 t0,
                                 t0 + std::min(startupDuration_, stopOffset_),
                                 t0 + stopOffset_,
                                 t0 + stopOffset_ + stopPress,
                                 finish,
                                 end};
    if (processingTrace_) {
        // Must match the processing start in the timeline's presentationFrame, or the milestones
        // would be drawn at the wrong instants.
        const double processingStart = std::max(t0 + stopOffset_ + stopPress, t0 + audioDuration_);
        for (const double offset : processingTrace_->milestoneOffsets()) {
            instants.push_back(processingStart + offset);
        }
    }
    if (wholeSeconds) {
        const double last = finish + longReadingTail;
        for (double second = 0; second <= last; second += frameStep) {
            instants.push_back(second);
        }
    }
    for (const double content : contentTimes) {
        instants.push_back(content + t0);
    }
    // The negated test also drops NaN, which has to be gone before the sort because it has no
    // order.
    std::erase_if(instants, [&](double p) { return !(p >= 0 && p <= end); });
    std::sort(instants.begin(), instants.end());
    instants.erase(std::unique(instants.begin(), instants.end()), instants.end());
    if (!wholeSeconds) {
        return instants;
    }
    // Up to the video's 1/600 s grid; an instant within a rounding error of a tick is that tick,
    // so one already on the grid stays where it is.
    std::vector<double> ticks;
    ticks.reserve(instants.size());
    for (const double p : instants) {
        const double scaled = p * timeScale;
        const double nearest = std::round(scaled);
        // For example, 1.001 s is tick 600.6 and moves up to 601, so the frame does not come
        // before the change it shows.
        ticks.push_back(std::abs(scaled - nearest) <= 1e-6 ? nearest : std::ceil(scaled));
    }
    ticks.erase(std::unique(ticks.begin(), ticks.end()), ticks.end()); // sorted already: ceil keeps order
    std::vector<double> rounded;
    rounded.reserve(ticks.size());
    for (const double tick : ticks) {
        rounded.push_back(tick / timeScale);
    }
    return rounded;
}

} // namespace aurelin
