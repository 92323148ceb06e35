#include "audio/pcm/realtime_pcm_encoder.h"

#include "audio/pcm/pcm_sample_reader.h"
#include "audio/pcm/realtime_pcm.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <vector>

namespace aurelin {
namespace {

// Channel average per frame into mono (sized to the frame count, all zeros).
template <class Read>
void downMix(const PcmBufferView& buffer, Read read, std::span<float> mono)
{
    const auto planes = buffer.usedPlanes();
    if (buffer.layout == PcmBufferView::Layout::interleaved) {
        if (planes.empty() || planes[0] == nullptr) {
            return;
        }
        const void* plane = planes[0];
        const auto channels = static_cast<std::size_t>(buffer.channels);
        const float divisor = static_cast<float>(channels);
        for (std::size_t frame = 0, at = 0; frame < mono.size(); ++frame) {
            float sum = 0;
            for (std::size_t channel = 0; channel < channels; ++channel, ++at) {
                sum += pcm::fullScaleFraction<float>(read(plane, at));
            }
            mono[frame] = sum / divisor;
        }
        return;
    }
    // Planar: a plane without data is left out of the average rather than counted as silence.
    std::size_t withData = 0;
    for (const void* plane : planes) {
        if (plane == nullptr) {
            continue;
        }
        ++withData;
        for (std::size_t frame = 0; frame < mono.size(); ++frame) {
            mono[frame] += pcm::fullScaleFraction<float>(read(plane, frame));
        }
    }
    if (withData > 1) {
        const float divisor = static_cast<float>(withData);
        for (float& sample : mono) {
            sample /= divisor;
        }
    }
}

qint16 quantised(float value)
{
    if (value >= 1.0f) {
        return 32767;
    }
    if (std::isnan(value)) {
        return 0; // a corrupt sample is heard as silence, not as an undefined conversion
    }
    return static_cast<qint16>(std::max(value, -1.0f) * 32767.0f);
}

// Linear interpolation to 24000 Hz without a low-pass filter: at 48000 Hz it takes every second sample.
QByteArray encodePCM16(std::span<const float> samples, double sourceSampleRate)
{
    // Below 1 Hz no rate is audio; it would only ask for an output too large to hold.
    if (samples.empty() || !(sourceSampleRate >= 1.0) || !std::isfinite(sourceSampleRate)) {
        return {};
    }
    const double ratio = sourceSampleRate / realtime_pcm::sampleRate;
    const auto outputCount =
        std::max<qsizetype>(1, static_cast<qsizetype>(static_cast<double>(samples.size()) / ratio));
    const std::size_t last = samples.size() - 1;

    QByteArray bytes(outputCount * 2, Qt::Uninitialized);
    char* out = bytes.data();
    for (qsizetype k = 0; k < outputCount; ++k) {
        const double position = ratio * static_cast<double>(k);
        const std::size_t i0 = std::min(last, static_cast<std::size_t>(position));
        const std::size_t i1 = std::min(last, i0 + 1);
        const auto fraction = static_cast<float>(position - static_cast<double>(i0));
        const float value = samples[i0] + (samples[i1] - samples[i0]) * fraction;
        realtime_pcm::setSample(out, k, quantised(value));
    }
    return bytes;
}

} // namespace

QByteArray RealtimePCMEncoder::pcm16Mono24k(const PcmBufferView& buffer)
{
    if (buffer.frames == 0 || buffer.channels <= 0 || buffer.format == PcmBufferView::SampleFormat::int32) {
        return {};
    }
    // One scratch array per capture thread, reused buffer after buffer.
    thread_local std::vector<float> mono;
    mono.assign(buffer.frames, 0.0f);
    pcm::withSampleReader(buffer, [&](auto read) { downMix(buffer, read, std::span<float>(mono)); });
    return encodePCM16(mono, buffer.sampleRate);
}

} // namespace aurelin
