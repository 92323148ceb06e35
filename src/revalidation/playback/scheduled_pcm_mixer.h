#pragma once

#include "records/enumerations.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

namespace aurelin {

// The replayed input's sound on one timeline of 24 kHz mono samples, sample 0 being the moment
// offset 0 of the input is due: per capture channel a gain and the buffers scheduled at their own
// start samples. Rendering a stretch of the timeline adds every buffer sample that falls into it,
// so a buffer sounds at its place whenever it was scheduled, and overlapping buffers mix.
//
// Threads: one thread at a time. Only construction allocates; scheduling, rendering and
// releasing never do, so the sound server's thread can own it while playing.
class ScheduledPcmMixer {
public:
    struct Buffer {
        CaptureChannel channel = CaptureChannel::system;
        std::int64_t startSample = 0;
        std::vector<float> samples;
    };
    using BufferPtr = std::unique_ptr<Buffer>;

    // Each channel of the set plays at 0.5 when the set holds more than one, else at 1.0; a
    // channel outside the set is silent. capacity: how many buffers it holds at once.
    ScheduledPcmMixer(const std::set<CaptureChannel>& channels, std::size_t capacity);

    [[nodiscard]] float gain(CaptureChannel channel) const;
    [[nodiscard]] bool isFull() const { return buffers_.size() == capacity_; }
    [[nodiscard]] std::size_t scheduledCount() const { return buffers_.size(); }

    // Takes buffer unless the mixer is full (then buffer stays with the caller); gives whether it
    // was taken.
    bool schedule(BufferPtr& buffer) noexcept;

    // Adds into out[0, count) the samples of every buffer that fall into timeline samples
    // [firstSample, firstSample + count), times their channel's gain. firstSample may be negative:
    // nothing is scheduled before sample 0.
    void render(std::int64_t firstSample, std::size_t count, float* out) const noexcept;

    // Offers every buffer that ends at or before sample to take(BufferPtr&) and drops those it
    // takes (take moves the buffer out and gives true; false keeps it for a later call).
    template <class Take>
    void releaseEndedBy(std::int64_t sample, Take&& take) noexcept
    {
        for (std::size_t i = 0; i < buffers_.size();) {
            if (endOf(*buffers_[i]) <= sample && take(buffers_[i])) {
                buffers_[i] = std::move(buffers_.back());
                buffers_.pop_back();
            } else {
                ++i;
            }
        }
    }

private:
    // The first sample after the buffer, saturating at the largest timeline sample.
    [[nodiscard]] static std::int64_t endOf(const Buffer& buffer) noexcept;

    std::array<float, 2> gains_{}; // by channel
    std::size_t capacity_;
    std::vector<BufferPtr> buffers_; // reserved up front; in no particular order
};

} // namespace aurelin
