#pragma once

#include "base/cancel_token.h"
#include "records/recording_replay_source.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace aurelin {

// Turns the staged replay of one recording into an MP4 file: the replay canvas drawn at
// 1920 × 1080 at every instant the picture changes, encoded as H.264, with the recording's sound,
// the teacher's clips and the two button tones under it.
class RecordingReplayVideoExporter {
public:
    RecordingReplayVideoExporter() = delete;

    // Runs on the main thread from start to end; the window repaints between frames. duration:
    // the recording audio's length in seconds as the window measured it. progress gets values
    // from 0 to 1 in order, the last 1.0 on success. The file is written hidden beside
    // destinationPath and put in its place in one step at the end; until then the destination
    // is untouched. Throws RecordingReplayExportError, CancelledError when token is cancelled,
    // and PlatformError in FileError's texts (a file it could not write is named as the
    // destination); every temporary file is removed on every way out.
    static QCoro::Task<> export_(RecordingReplaySource source, double duration, QString destinationPath,
                                 std::function<void(double)> progress, CancelToken token);
};

} // namespace aurelin
