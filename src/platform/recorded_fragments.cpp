#include "platform/recorded_fragments.h"

#include <algorithm>
#include <array>
#include <limits>

namespace aurelin {
namespace {

// Zeros for the silence that fills a hole: 32 KiB, enough for 85 ms of stereo at 48 kHz in one
// piece and at least 256 frames at the most channels a stream may have.
const std::array<float, 8192> silence{};

} // namespace

RecordedFragments::RecordedFragments(int channels, int sampleRate, Handler handler)
    : channels_(std::max(1, channels)),
      sampleRate_(std::max(1, sampleRate)),
      frameBytes_(sizeof(float) * static_cast<std::size_t>(channels_)),
      bytesPerSecond_(static_cast<double>(frameBytes_) * sampleRate_),
      handler_(std::move(handler))
{
}

void RecordedFragments::startDelivery(double oldestUnreadSeconds, std::size_t largestHoleBytes)
{
    oldestUnread_ = oldestUnreadSeconds;
    largestHole_ = largestHoleBytes;
    read_ = 0;
}

void RecordedFragments::take(const void* data, std::size_t bytes)
{
    // A corrupt hole's size may be anything: it ages what follows at most to now.
    read_ = bytes > std::numeric_limits<std::size_t>::max() - read_ ? std::numeric_limits<std::size_t>::max() : read_ + bytes;
    if (data != nullptr) {
        plane_ = data;
        hand(bytes / frameBytes_, read_);
        return;
    }
    if (bytes > largestHole_) {
        return;
    }
    const std::size_t holeBytes = holeRest_ + bytes;
    holeRest_ = holeBytes % frameBytes_;
    const std::size_t holeEnd = read_ - holeRest_; // where its last whole frame ends
    const std::size_t piece = silence.size() / static_cast<std::size_t>(channels_);
    plane_ = silence.data();
    for (std::size_t left = holeBytes / frameBytes_; left > 0 && piece > 0;) {
        const std::size_t frames = std::min(left, piece);
        left -= frames;
        hand(frames, holeEnd - left * frameBytes_);
    }
}

void RecordedFragments::hand(std::size_t frames, std::size_t readAfter)
{
    handler_(PcmBufferView::interleavedFloat32(plane_, channels_, sampleRate_, frames),
             std::max(0.0, oldestUnread_ - static_cast<double>(readAfter) / bytesPerSecond_));
}

} // namespace aurelin
