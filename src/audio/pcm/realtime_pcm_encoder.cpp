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
    if (!std::isfinite(value)) {
        return 0; // a corrupt sample is heard as silence, not as an undefined conversion
    }
    if (value >= 1.0f) {
        return 32767;
    }
    return static_cast<qint16>(std::max(value, -1.0f) * 32767.0f);
}

bool usableRate(double sampleRate)
{
    // Below 1 Hz no rate is audio; it would only ask for an output too large to hold.
    return sampleRate >= 1.0 && std::isfinite(sampleRate);
}

} // namespace

// Linear interpolation to 24000 Hz without a low-pass filter: at 48000 Hz it takes every second
// sample. Output k lies at input position ratio * k of the stream; one that falls between this
// buffer's last sample and the next buffer's first waits for that buffer, unless the stream ends.
QByteArray RealtimePCMEncoder::encode(const PcmBufferView& buffer, bool endsStream)
{
    if (buffer.frames == 0 || buffer.channels <= 0 || buffer.format == PcmBufferView::SampleFormat::int32
        || !usableRate(buffer.sampleRate)) {
        return {};
    }
    if (buffer.sampleRate != sampleRate_) {
        sampleRate_ = buffer.sampleRate;
        consumed_ = 0;
        produced_ = 0;
    }
    // One scratch array per capture thread, reused buffer after buffer.
    thread_local std::vector<float> mono;
    mono.assign(buffer.frames, 0.0f);
    pcm::withSampleReader(buffer, [&](auto read) { downMix(buffer, read, std::span<float>(mono)); });

    const double ratio = sampleRate_ / realtime_pcm::sampleRate;
    const auto frames = static_cast<double>(mono.size());
    const auto position = [&] { return ratio * static_cast<double>(produced_) - static_cast<double>(consumed_); };
    // Position -1 is the previous buffer's last sample.
    const auto sample = [&](std::int64_t index) { return index < 0 ? previous_ : mono[static_cast<std::size_t>(index)]; };
    const auto last = static_cast<std::int64_t>(mono.size()) - 1;

    QByteArray bytes;
    bytes.reserve(static_cast<qsizetype>(2 * (frames / ratio + 2)));
    for (double at = position(); at < frames; at = position()) {
        const auto i0 = static_cast<std::int64_t>(std::floor(at));
        const auto fraction = static_cast<float>(at - static_cast<double>(i0));
        float value = sample(i0);
        if (fraction > 0) {
            if (i0 >= last && !endsStream) {
                break;
            }
            value += (sample(std::min(last, i0 + 1)) - value) * fraction;
        }
        const qsizetype k = bytes.size() / 2;
        bytes.resize(bytes.size() + 2);
        realtime_pcm::setSample(bytes.data(), k, quantised(value));
        ++produced_;
    }
    consumed_ += mono.size();
    previous_ = mono.back();
    return bytes;
}

QByteArray RealtimePCMEncoder::encode(const PcmBufferView& buffer)
{
    return encode(buffer, false);
}

QByteArray RealtimePCMEncoder::pcm16Mono24k(const PcmBufferView& buffer)
{
    RealtimePCMEncoder encoder;
    return encoder.encode(buffer, true);
}

} // namespace aurelin
