#pragma once

#include "base/cancel_token.h"

#include <QCoroTask>
#include <QString>

#include <set>

namespace aurelin {

class PlanarAudioBuffer;

// Which tenths of a second of an audio file hold sound loud enough to be speech: the blocks of
// a tenth whose peak on any channel reaches 1% of full scale. The quality measure of a saved
// recording compares them with the moments its answers came.
//
// Stateless. The whole file is read on a worker thread of its own; call and await it on the
// main thread. A read that is no longer wanted stops between two blocks.
class AudioSpeechTimeline {
public:
    AudioSpeechTimeline() = delete;

    struct Result {
        std::set<int> tenths; // zero-based numbers of the blocks that count as speech
        double seconds = 0;   // the file's length

        friend bool operator==(const Result&, const Result&) = default;
    };

    // Blocks are the file's sample rate / 10 frames long (at least 1; 11025 Hz gives 1102
    // frames, not corrected for); the last may be shorter. A file without frames gives nothing
    // and 0.0 seconds. Throws PlatformError when the file cannot be opened or read; no partial
    // result is given then. Throws CancelledError once token is cancelled (the reading stops at
    // the next block), and when the awaiting coroutine goes away first.
    [[nodiscard]] static QCoro::Task<Result> speechTenths(QString path, CancelToken token = {});

private:
    static Result readNow(const QString& path, const CancelToken& token);
    // Of every channel and frame, at most 1.0.
    static float peak(const PlanarAudioBuffer& block);
};

} // namespace aurelin
