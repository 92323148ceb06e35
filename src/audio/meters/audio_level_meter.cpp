#include "audio/meters/audio_level_meter.h"

#include "audio/pcm/pcm_sample_reader.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace aurelin {
namespace {

template <class T>
double asDouble(T sample)
{
    if constexpr (std::is_same_v<T, float>) {
        return sample;
    } else if constexpr (std::is_same_v<T, qint16>) {
        return static_cast<double>(sample) / 32767.0;
    } else {
        return static_cast<double>(sample) / 2147483647.0;
    }
}

} // namespace

double AudioLevelMeter::normalizedLevel(const PcmBufferView& buffer)
{
    if (buffer.frames == 0 || buffer.channels <= 0) {
        return 0;
    }
    const std::size_t perPlane = buffer.samplesPerPlane();
    double sum = 0;
    std::size_t count = 0;
    pcm::withSampleReader(buffer, [&](auto read) {
        for (const void* plane : buffer.usedPlanes()) {
            if (plane == nullptr) {
                continue;
            }
            for (std::size_t i = 0; i < perPlane; ++i) {
                const double sample = asDouble(read(plane, i));
                sum += sample * sample;
            }
            count += perPlane;
        }
    });
    if (count == 0) {
        return 0;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    return rms > 0 && std::isfinite(rms) ? std::min(1.0, 8.0 * rms) : 0.0;
}

} // namespace aurelin
