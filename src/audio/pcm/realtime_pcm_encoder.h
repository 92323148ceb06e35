#pragma once

#include "platform/pcm_buffer_view.h"

#include <QByteArray>

#include <cstdint>

namespace aurelin {

// Turns capture or decode buffers into realtime PCM: the channels averaged to mono, linearly
// interpolated to 24000 Hz and quantised to 16 bits. One encoder follows one stream of buffers
// and carries its position from buffer to buffer, so that a stream cut into buffers of any
// lengths (odd ones come at chunk rotations) gives the PCM of one buffer: output k is the sound
// at the stream's time k / 24000 s. Use an encoder from one thread at a time.
class RealtimePCMEncoder {
public:
    // The next buffer of the stream: 16-bit integer or 32-bit float samples in either layout and
    // byte order. Empty when the buffer is unusable (no frames, no channels, a rate below 1 Hz or
    // not finite, or 32-bit integer samples) or, between two input samples, until the next one
    // comes. A buffer without sample data encodes as silence of its length; so does a sample
    // that is not a finite number. A buffer at another rate begins a new stream.
    [[nodiscard]] QByteArray encode(const PcmBufferView& buffer);

    // One buffer as a whole stream of its own.
    [[nodiscard]] static QByteArray pcm16Mono24k(const PcmBufferView& buffer);

private:
    [[nodiscard]] QByteArray encode(const PcmBufferView& buffer, bool endsStream);

    double sampleRate_ = 0;
    std::uint64_t consumed_ = 0; // input frames before the current buffer
    std::uint64_t produced_ = 0; // output samples so far
    float previous_ = 0;         // the last mono sample of the previous buffer
};

} // namespace aurelin
