#pragma once

#include "base/date.h"
#include "records/recording_entry.h"

namespace aurelin {

// The built-in demo recording: a short table booking in Japanese (and one English sentence)
// with the user answering in Chinese, made by driving a real live transcript session with a
// fixed script, so that its log, sentences and rows come out of the same segmenter, fold and
// projections as a live session's. Shown instead of the stored recordings in preview mode.
class PreviewTranscript {
public:
    PreviewTranscript() = delete;

    // "VLM_PREVIEW_TRANSCRIPT" is exactly "1"; read anew at every call.
    [[nodiscard]] static bool isEnabled();
    // A new recording that starts 180 s before `now`. Main thread only, like every session.
    [[nodiscard]] static RecordingEntry makeRecording(Date now);

private:
    struct Line;
};

} // namespace aurelin
