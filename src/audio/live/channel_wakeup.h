#pragma once

#include "audio/pcm/realtime_pcm.h"

#include <QByteArray>
#include <QByteArrayView>

#include <deque>
#include <optional>

namespace aurelin {

// The wake-up gate of one capture channel: its realtime PCM is held back (about 2 s at most)
// until two buffers in a row are loud, then released in one piece, and from then on passes
// straight through. A plain value used on the main thread only.
struct ChannelWakeup {
    static constexpr float loudPeak = 0.01f; // of full scale

    std::deque<QByteArray> buffer; // held back while asleep, oldest first
    qint64 bufferedBytes = 0;
    int loudFrames = 0; // consecutive loud buffers while asleep
    bool isAwake = false;
    qint64 bytesPerSecond = realtime_pcm::bytesPerSecond;

    // The bytes to pass on now: the buffer itself once awake, everything held at the moment the
    // gate opens, nothing while it stays asleep. Only a new gate closes again.
    [[nodiscard]] std::optional<QByteArray> consider(const QByteArray& pcm);

    // The largest sample of realtime PCM as a fraction of full scale (-32768 counts as 32767);
    // 0 for fewer than two bytes.
    [[nodiscard]] static float peak(QByteArrayView pcm);
};

} // namespace aurelin
