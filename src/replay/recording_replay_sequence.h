#pragma once

#include "base/enum_raw.h"
#include "records/recording_entry.h"
#include "records/recording_processing_trace.h"

#include <optional>
#include <vector>

namespace aurelin {

// The staged moments of a replay, in order.
enum class RecordingReplayPhase { idle, startPressed, starting, active, stopPressed, finishing, finished };

template <> struct EnumRaw<RecordingReplayPhase> {
    static constexpr std::array raw{"idle", "startPressed", "starting", "active", "stopPressed", "finishing", "finished"};
};

// The clock of a staged replay: the window idles, the start button is pressed, the session
// starts, the audio plays, stop is pressed and the session finishes (for a plain recording, at
// the pace its processing really took). Presentation time counts from the idle window; content
// time = presentation time − audioStartTime. An immutable value.
class RecordingReplaySequence {
public:
    static constexpr double startPress = 0.48;
    static constexpr double audioStart = 0.72;
    static constexpr double defaultStartup = 1.4;
    static constexpr double stopPress = 0.22;
    static constexpr double minimumFinish = 0.75;
    static constexpr double longReadingTail = 6.0;
    static constexpr double shortReadingTail = 0.55;
    static constexpr double frameStep = 1.0;
    static constexpr double timeScale = 600; // frame instants are rounded up to 1/600 s

    // contentDuration: the length of the replayed content; absent (or shorter than the audio)
    // means the audio's length.
    RecordingReplaySequence(const RecordingEntry& recording, double audioDuration,
                            std::optional<double> contentDuration = std::nullopt);

    [[nodiscard]] double audioDuration() const { return audioDuration_; }
    [[nodiscard]] double contentDuration() const { return contentDuration_; }
    [[nodiscard]] double startupDuration() const { return startupDuration_; }
    [[nodiscard]] double stopOffset() const { return stopOffset_; }
    [[nodiscard]] const std::optional<RecordingProcessingTrace>& processingTrace() const { return processingTrace_; }
    [[nodiscard]] bool isRecordingWorkflow() const { return isRecordingWorkflow_; }
    [[nodiscard]] bool preservesArrivalFrames() const { return preservesArrivalFrames_; }
    [[nodiscard]] double startPressTime() const { return startPress; }
    [[nodiscard]] double audioStartTime() const { return audioStart; }

    // The presentation instant at which the replay is finished.
    [[nodiscard]] double finishTime() const;
    // How long the replay and its frames go on after the finish.
    [[nodiscard]] double readingTail() const;
    [[nodiscard]] RecordingReplayPhase phase(double at) const;
    // The sorted presentation instants at which a video frame is drawn, given the content
    // instants at which the picture changes.
    [[nodiscard]] std::vector<double> frameTimes(const std::vector<double>& contentTimes) const;

private:
    double audioDuration_ = 0;
    double contentDuration_ = 0;
    double startupDuration_ = 0;
    double stopOffset_ = 0;
    std::optional<RecordingProcessingTrace> processingTrace_;
    bool isRecordingWorkflow_ = false;
    bool preservesArrivalFrames_ = false;
};

} // namespace aurelin
