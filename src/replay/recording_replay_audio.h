#pragma once

#include "base/cancel_token.h"
#include "platform/audio_composition.h"
#include "records/recording_replay_source.h"

#include <QCoroTask>
#include <QString>

namespace aurelin {

// The replay's sound: the recording's audio and, for a coach recording, the teacher's clips at
// the moments they played, with the recording silenced while a clip sounds. Each call builds its
// tracks from scratch; nothing is kept between calls.
class RecordingReplayAudio {
public:
    RecordingReplayAudio() = delete;

    // Adds to `into` one track of the recording's audio from `offset` seconds on, for the smaller
    // of audioDuration and the file's length, and one track per coach clip at offset + its start,
    // each clip's span muted on the recording's track. Files are read on worker threads; source
    // and into must outlive the call. Throws RecordingReplayExportError::missingTrack for a file
    // without sound, the file's PlatformError when it cannot be opened or read, and
    // CancelledError when the token is cancelled before a clip.
    static QCoro::Task<> insert(const RecordingReplaySource& source, double audioDuration, AudioComposition& into,
                                double offset, CancelToken token = {});

    // Writes the replay's sound from 0 as a new M4A file (AAC, 48 kHz stereo) at path. Throws
    // what insert throws; writerFailed("无法准备回放音轨") when no AAC track can be set up, the
    // PlatformError of any other write failure, CancelledError when cancelled while writing. The
    // caller owns the file, whatever the outcome.
    static QCoro::Task<> makePreview(const RecordingReplaySource& source, double audioDuration, QString path,
                                     CancelToken token = {});
};

} // namespace aurelin
