/*
 * Sums the squares of the samples over the planes that have data, then turns their mean into a
 * capped level.
 */
#include "audio/meters/audio_level_meter.h"

#include "audio/pcm/pcm_sample_reader.h"

#include <algorithm>
#include <cmath>

namespace aurelin {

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
            // A skipped plane adds nothing to count either, so it does not pull the mean down as
            // silence would.
            if (plane == nullptr) {
                continue;
            }
            for (std::size_t i = 0; i < perPlane; ++i) {
                const double sample = pcm::fullScaleFraction<double>(read(plane, i));
                sum += sample * sample;
            }
            count += perPlane;
        }
    });
    if (count == 0) {
        return 0;
    }
    const double rms = std::sqrt(sum / static_cast<double>(count));
    // An rms of 0.05 gives 0.4, and from 0.125 up the level is 1.
    return rms > 0 && std::isfinite(rms) ? std::min(1.0, 8.0 * rms) : 0.0;
}

} // namespace aurelin
