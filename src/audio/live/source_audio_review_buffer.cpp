/*
 * Gathers each channel's sound until it is claimed or outgrows the limit; either one closes the
 * channel, since append then ignores it and claim finds nothing.
 */
#include "audio/live/source_audio_review_buffer.h"

namespace aurelin {

void SourceAudioReviewBuffer::append(QByteArrayView pcm, CaptureChannel channel)
{
    if (pcm.isEmpty() || excluded.contains(channel) || claimed.contains(channel)) {
        return;
    }
    QByteArray& stored = bytes[channel];
    // Sound of exactly limitBytes is kept; one byte more drops it whole.
    if (stored.size() + pcm.size() > limitBytes) {
        bytes.erase(channel);
        excluded.insert(channel);
        return;
    }
    stored.append(pcm);
}

std::optional<QByteArray> SourceAudioReviewBuffer::claim(CaptureChannel channel)
{
    const auto entry = bytes.find(channel);
    if (entry == bytes.end() || entry->second.size() < minimumClaimBytes || claimed.contains(channel)) {
        return std::nullopt;
    }
    claimed.insert(channel);
    // Moved out before the erase, which destroys the entry.
    QByteArray audio = std::move(entry->second);
    bytes.erase(entry);
    return audio;
}

} // namespace aurelin
