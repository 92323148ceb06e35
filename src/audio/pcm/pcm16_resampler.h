#pragma once

#include <QByteArray>
#include <QByteArrayView>

namespace aurelin {

// Realtime PCM at 24000 Hz to the same layout at 16000 Hz, for the speech services that take
// 16 kHz. Stateless; safe from any thread.
class PCM16Resampler {
public:
    PCM16Resampler() = delete;

    // Linear interpolation at 1.5 input samples per output sample, rounded half away from zero.
    // Fewer than two input samples give an empty result.
    [[nodiscard]] static QByteArray to16kFrom24k(QByteArrayView pcm24k);
};

} // namespace aurelin
