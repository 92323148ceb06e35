/*
 * Walks the output samples and reads each between two neighbouring input samples, so two output
 * samples cover three input ones.
 */
#include "audio/pcm/pcm16_resampler.h"

#include "audio/pcm/realtime_pcm.h"

#include <algorithm>
#include <cmath>

namespace aurelin {

QByteArray PCM16Resampler::to16kFrom24k(QByteArrayView pcm24k)
{
    const qsizetype n = realtime_pcm::sampleCount(pcm24k);
    if (n < 2) {
        return {};
    }
    // Rounded down: 4 input samples give 2, at positions 0 and 1.5; 5 give 3, the last at 3.
    const qsizetype m = (2 * n) / 3;
    QByteArray bytes(m * 2, Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype k = 0; k < m; ++k) {
        const double position = 1.5 * static_cast<double>(k);
        const qsizetype i0 = std::min(n - 1, static_cast<qsizetype>(position));
        const qsizetype i1 = std::min(n - 1, i0 + 1);
        const double s0 = realtime_pcm::sampleAt(pcm24k, i0);
        const double s1 = realtime_pcm::sampleAt(pcm24k, i1);
        // At position 1.5, neighbours of 100 and 201 give 150.5, stored as 151.
        const double value = std::round((position - static_cast<double>(i0)) * (s1 - s0) + s0);
        realtime_pcm::setSample(out, k, static_cast<qint16>(std::clamp(value, -32768.0, 32767.0)));
    }
    return bytes;
}

} // namespace aurelin
