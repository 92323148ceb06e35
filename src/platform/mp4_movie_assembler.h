#pragma once

#include "base/cancel_token.h"
#include "platform/audio_composition.h"
#include "platform/platform_error.h"

#include <QCoroTask>
#include <QString>

#include <cstdint>

namespace aurelin {

// The movie to take the picture from holds no video stream.
class NoVideoStreamError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The output cannot take the streams: no AAC encoder, or the MP4 muxer refuses them.
class MovieExportError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// Puts a movie's picture and a composition's sound into one new MP4 file. The video packets are
// copied unchanged (nothing is encoded again); the sound is mixed and encoded as one AAC stream
// at 48 kHz stereo. Both are produced in step and written interleaved in time order, so neither
// stream is ever held whole.
class Mp4MovieAssembler {
public:
    Mp4MovieAssembler() = delete;

    // Runs assembleNow on a worker thread; resumes on the main thread with its outcome.
    static QCoro::Task<> assemble(QString videoPath, AudioComposition composition, std::int64_t endTicks,
                                  QString outputPath, CancelToken token = {});

    // Creates outputPath as a new file (never replacing one) holding the first video stream of
    // videoPath from 0 up to endTicks (ticks of 1/600 s) and the composition's sound from 0 to
    // its end. Throws NoVideoStreamError, MovieExportError, CancelledError (checked between
    // packets) and PlatformError (FileError's texts) for anything else;
    // after a failure nothing is left at outputPath. Blocks: call it off the main thread.
    static void assembleNow(const QString& videoPath, const AudioComposition& composition, std::int64_t endTicks,
                            const QString& outputPath, const CancelToken& token);
};

} // namespace aurelin
