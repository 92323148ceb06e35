#pragma once

#include "platform/pcm_buffer_view.h"

#include <QByteArray>

namespace aurelin {

// Turns one capture or decode buffer into realtime PCM: the channels averaged to mono, linearly
// interpolated to 24000 Hz and quantised to 16 bits. Stateless; safe from any thread.
class RealtimePCMEncoder {
public:
    RealtimePCMEncoder() = delete;

    // 16-bit integer or 32-bit float samples in either layout and byte order. Empty when the
    // buffer is unusable: no frames, no channels, a rate below 1 Hz or not finite, or 32-bit
    // integer samples. A buffer without sample data encodes as silence of its length; so does a
    // sample that is not a finite number.
    [[nodiscard]] static QByteArray pcm16Mono24k(const PcmBufferView& buffer);
};

} // namespace aurelin
