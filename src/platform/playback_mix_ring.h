#pragma once

#include "platform/pcm_buffer_view.h"

#include <cstddef>
#include <vector>

namespace aurelin {

// The sound one followed playback stream has delivered and the mix has not taken yet:
// interleaved stereo float frames in a ring allocated up front.
// - The mix takes from it only once it holds a small cushion, so a fragment that arrives a moment
//   after the pacing one is not heard as a gap; a ring that runs dry waits for its cushion again.
// - A backlog beyond the limit is dropped from the oldest end, so a stream that runs on another
//   sink's clock never falls ever further behind; a push into a full ring drops the oldest too.
//
// Threads: used by one thread at a time (the sound server's loop thread); it never allocates,
// locks or waits after construction.
class PlaybackMixRing {
public:
    static constexpr int channels = 2;

    PlaybackMixRing(std::size_t cushionFrames, std::size_t backlogFrames, std::size_t capacityFrames);

    // Interleaved 32-bit float stereo; any other buffer is ignored.
    void push(const PcmBufferView& buffer) noexcept;
    // Adds up to `frames` frames into mix (interleaved stereo) and drops them from the ring.
    void addInto(float* mix, std::size_t frames) noexcept;

    [[nodiscard]] std::size_t framesHeld() const { return held_; }

private:
    void drop(std::size_t frames) noexcept;

    const std::size_t cushion_;
    const std::size_t backlog_;
    const std::size_t capacity_;
    std::vector<float> samples_;
    std::size_t start_ = 0; // frame index of the oldest frame held
    std::size_t held_ = 0;
    bool flowing_ = false; // the cushion was reached and the ring has not run dry since
};

} // namespace aurelin
