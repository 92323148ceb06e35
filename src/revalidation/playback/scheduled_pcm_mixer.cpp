/*
 * Mixes scheduled mono buffers into output supplied by the caller. The constructor fixes the
 * channel gains and reserves room for capacity buffers, schedule() takes ownership of buffers
 * until that room is used up, and render() adds the part of each that overlaps the requested
 * stretch. Range ends are clamped to the largest int64 value instead of overflowing.
 */
#include "revalidation/playback/scheduled_pcm_mixer.h"

#include <algorithm>
#include <limits>

namespace aurelin {
namespace {

std::size_t indexOf(CaptureChannel channel)
{
    return channel == CaptureChannel::system ? 0 : 1;
}

} // namespace

ScheduledPcmMixer::ScheduledPcmMixer(const std::set<CaptureChannel>& channels, std::size_t capacity) : capacity_(capacity)
{
    const float each = channels.size() > 1 ? 0.5f : 1.0f;
    for (const CaptureChannel channel : channels) {
        gains_[indexOf(channel)] = each;
    }
    buffers_.reserve(capacity_);
}

float ScheduledPcmMixer::gain(CaptureChannel channel) const
{
    return gains_[indexOf(channel)];
}

bool ScheduledPcmMixer::schedule(BufferPtr& buffer) noexcept
{
    if (!buffer || isFull()) {
        return false;
    }
    buffers_.push_back(std::move(buffer));
    return true;
}

std::int64_t ScheduledPcmMixer::endOf(const Buffer& buffer) noexcept
{
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    const auto length = static_cast<std::uint64_t>(buffer.samples.size());
    // The room left is compared before adding, since signed overflow is undefined: a start 10
    // below last with 20 samples gives last.
    if (buffer.startSample > 0 && length > static_cast<std::uint64_t>(last - buffer.startSample)) {
        return last;
    }
    return buffer.startSample + static_cast<std::int64_t>(length);
}

void ScheduledPcmMixer::render(std::int64_t firstSample, std::size_t count, float* out) const noexcept
{
    constexpr std::int64_t last = std::numeric_limits<std::int64_t>::max();
    const std::int64_t rangeEnd = firstSample > 0 && count > static_cast<std::uint64_t>(last - firstSample)
                                      ? last
                                      : firstSample + static_cast<std::int64_t>(count);
    for (const BufferPtr& buffer : buffers_) {
        const float gain = gains_[indexOf(buffer->channel)];
        const std::int64_t from = std::max(firstSample, buffer->startSample);
        const std::int64_t to = std::min(rangeEnd, endOf(*buffer));
        if (gain == 0 || from >= to) {
            continue;
        }
        // Rendering 50 samples from 100 with a buffer of 100 samples at 120 gives from 120 and to
        // 150: 30 samples, read from source index 0 and added at out index 20.
        const float* source = buffer->samples.data() + (from - buffer->startSample);
        float* target = out + (from - firstSample);
        for (std::int64_t i = 0; i < to - from; ++i) {
            target[i] += source[i] * gain;
        }
    }
}

} // namespace aurelin
