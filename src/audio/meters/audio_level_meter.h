#pragma once

#include "platform/pcm_buffer_view.h"

namespace aurelin {

// The level the meters show for a buffer of sound: eight times the root mean square of its
// samples (full scale 1), capped at 1. Stateless; safe from any thread.
class AudioLevelMeter {
public:
    AudioLevelMeter() = delete;

    // Every sample of every plane with data counts once, whatever the layout; floats are taken
    // as they are, 16-bit integers divided by 32767, 32-bit integers by 2147483647. A buffer
    // without samples, or whose mean square is not a positive finite number, gives 0.
    [[nodiscard]] static double normalizedLevel(const PcmBufferView& buffer);
};

} // namespace aurelin
