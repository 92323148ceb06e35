#pragma once

#include "records/enumerations.h"

#include <QByteArray>
#include <QByteArrayView>

#include <map>
#include <optional>
#include <set>

namespace aurelin {

// Up to two minutes of each channel's realtime PCM, kept for the source-audio review after a
// session, which takes each channel's audio once. A plain value used on the main thread only.
struct SourceAudioReviewBuffer {
    static constexpr qsizetype limitBytes = 5'760'000;   // 120 s of realtime PCM
    static constexpr qsizetype minimumClaimBytes = 24'000; // 0.5 s

    std::map<CaptureChannel, QByteArray> bytes;
    std::set<CaptureChannel> excluded; // grew past the limit; later audio is ignored
    std::set<CaptureChannel> claimed;  // already handed out

    // A channel whose audio would grow past the limit loses all of it for the session.
    void append(QByteArrayView pcm, CaptureChannel channel);
    // The channel's audio, once, when it holds at least half a second; otherwise nothing and
    // the audio stays.
    [[nodiscard]] std::optional<QByteArray> claim(CaptureChannel channel);
};

} // namespace aurelin
