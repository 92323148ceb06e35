#pragma once

#include "platform/pcm_buffer_view.h"

#include <cstddef>
#include <functional>

namespace aurelin {

// Hands a record stream's fragments, as the sound server's peek gives them, to a handler: samples
// as they are, and a hole the server names (no data, only a size) as that much silence, so that
// a named hole costs the handler no sound. Each buffer handed is dated by the age of its last
// frame. It runs on the sound server's thread, so it allocates nothing: silence comes in pieces
// from one fixed buffer of zeros.
class RecordedFragments {
public:
    using Handler = std::function<void(const PcmBufferView&, double capturedBeforeSeconds)>;

    // Interleaved 32-bit floats of `channels` channels at `sampleRate`.
    RecordedFragments(int channels, int sampleRate, Handler handler);

    // Starts one delivery, whose oldest unread frame was captured `oldestUnreadSeconds` ago.
    // A hole of more than `largestHoleBytes` is more than the stream can hold: not sound the
    // server recorded and lost in it, but a corrupt size, and it is passed over.
    void startDelivery(double oldestUnreadSeconds, std::size_t largestHoleBytes);
    // One fragment of the delivery: `bytes` of samples at data, or a hole of `bytes` when data is
    // null. A hole's bytes short of a whole frame are kept for the next hole, so that the
    // silence handed stays as long as the holes were.
    void take(const void* data, std::size_t bytes);

private:
    void hand(std::size_t frames, std::size_t readAfter);

    int channels_;
    int sampleRate_;
    std::size_t frameBytes_;
    double bytesPerSecond_;
    Handler handler_;
    const void* plane_ = nullptr; // the one plane of the view being handed over
    double oldestUnread_ = 0;
    std::size_t largestHole_ = 0;
    std::size_t read_ = 0; // bytes of this delivery taken so far, holes with them
    std::size_t holeRest_ = 0; // a hole's bytes short of a frame
};

} // namespace aurelin
