/*
 * Queues each buffer while asleep, the current one included, and counts loud ones in a row; the
 * second joins all that is queued and latches the gate open.
 */
#include "audio/live/channel_wakeup.h"

#include <algorithm>
#include <cstdlib>

namespace aurelin {

std::optional<QByteArray> ChannelWakeup::consider(const QByteArray& pcm)
{
    if (isAwake) {
        return pcm;
    }
    // One quiet buffer resets the count. A peak sample of 328 (328 / 32767 = 0.01001) is loud, 327
    // is not.
    loudFrames = peak(pcm) >= loudPeak ? loudFrames + 1 : 0;
    buffer.push_back(pcm);
    bufferedBytes += pcm.size();
    // The newest buffer is always kept, even when it alone is over the limit.
    while (bufferedBytes > 2 * bytesPerSecond && buffer.size() >= 2) {
        bufferedBytes -= buffer.front().size();
        buffer.pop_front();
    }
    if (loudFrames < 2) {
        return std::nullopt;
    }
    isAwake = true;
    QByteArray released;
    released.reserve(bufferedBytes);
    for (const QByteArray& held : buffer) {
        released.append(held);
    }
    buffer.clear();
    bufferedBytes = 0;
    return released;
}

float ChannelWakeup::peak(QByteArrayView pcm)
{
    const qsizetype count = realtime_pcm::sampleCount(pcm);
    int largest = 0;
    for (qsizetype i = 0; i < count; ++i) {
        largest = std::max(largest, std::abs(static_cast<int>(realtime_pcm::sampleAt(pcm, i))));
    }
    // The int maximum can reach 32768, which would give slightly more than 1.
    return static_cast<float>(std::min(largest, 32767)) / 32767.0f;
}

} // namespace aurelin
