/*
 * Evens out bursts of delivered sound for a steady mix. push writes behind the frames held,
 * addInto sums from the oldest, and both discard through drop. The write position is computed from
 * start_ and held_, so those two alone describe the content.
 */
#include "platform/playback_mix_ring.h"

#include <algorithm>
#include <cstring>

namespace aurelin {

// Each limit is raised to at least the previous one, and capacity to at least 1, which the modulo
// needs.
PlaybackMixRing::PlaybackMixRing(std::size_t cushionFrames, std::size_t backlogFrames, std::size_t capacityFrames)
    : cushion_(cushionFrames)
    , backlog_(std::max(backlogFrames, cushionFrames))
    , capacity_(std::max<std::size_t>({capacityFrames, backlog_, 1}))
    , samples_(capacity_ * channels)
{
}

void PlaybackMixRing::push(const PcmBufferView& buffer) noexcept
{
    const auto planes = buffer.usedPlanes();
    if (buffer.format != PcmBufferView::SampleFormat::float32 || buffer.byteOrder != PcmBufferView::ByteOrder::littleEndian
        || buffer.layout != PcmBufferView::Layout::interleaved || buffer.channels != channels || planes.empty()
        || planes[0] == nullptr) {
        return;
    }
    const auto* source = static_cast<const float*>(planes[0]);
    std::size_t frames = buffer.frames;
    // Only the newest capacity_ frames of an oversized buffer can be kept.
    if (frames > capacity_) {
        source += (frames - capacity_) * channels;
        frames = capacity_;
    }
    if (held_ + frames > capacity_) {
        drop(held_ + frames - capacity_);
    }
    std::size_t end = (start_ + held_) % capacity_;
    // Copies in two parts around the end: with capacity 10 and end 8, five frames go to 8-9 and
    // 0-2.
    const std::size_t first = std::min(frames, capacity_ - end);
    std::memcpy(samples_.data() + end * channels, source, first * channels * sizeof(float));
    std::memcpy(samples_.data(), source + first * channels, (frames - first) * channels * sizeof(float));
    held_ += frames;
}

void PlaybackMixRing::addInto(float* mix, std::size_t frames) noexcept
{
    if (!flowing_ && held_ < cushion_) {
        return;
    }
    flowing_ = true;
    const std::size_t take = std::min(frames, held_);
    for (std::size_t i = 0; i < take; ++i) {
        const float* frame = samples_.data() + ((start_ + i) % capacity_) * channels;
        mix[i * channels] += frame[0];
        mix[i * channels + 1] += frame[1];
    }
    drop(take);
    if (take < frames) {
        flowing_ = false;
    } else if (held_ > backlog_) {
        // Cuts back to the cushion, not just to the limit: with cushion 480 and backlog 2400,
        // holding 2500 drops 2020.
        drop(held_ - cushion_);
    }
}

void PlaybackMixRing::drop(std::size_t frames) noexcept
{
    frames = std::min(frames, held_);
    start_ = (start_ + frames) % capacity_;
    held_ -= frames;
}

} // namespace aurelin
