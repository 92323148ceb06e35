#include "audio/live/live_audio_mixer.h"

#include "audio/meters/audio_level_meter.h"
#include "audio/pcm/realtime_pcm.h"

#include <algorithm>

namespace aurelin {
namespace {

// Moves the first count samples of side into block.
void take(std::vector<qint16>& side, std::size_t count, std::vector<qint16>& block)
{
    block.assign(side.begin(), side.begin() + static_cast<std::ptrdiff_t>(count));
    side.erase(side.begin(), side.begin() + static_cast<std::ptrdiff_t>(count));
}

qint16 sampleOrSilence(std::span<const qint16> side, std::size_t index)
{
    return index < side.size() ? side[index] : qint16(0);
}

} // namespace

void LiveAudioMixer::appendSystem(QByteArrayView pcm)
{
    append(systemSamples_, pcm);
}

void LiveAudioMixer::appendMicrophone(QByteArrayView pcm)
{
    append(micSamples_, pcm);
}

void LiveAudioMixer::append(std::vector<qint16>& side, QByteArrayView pcm)
{
    const qsizetype count = realtime_pcm::sampleCount(pcm);
    if (count == 0) {
        return;
    }
    const std::lock_guard guard(lock_);
    const std::size_t start = side.size();
    side.resize(start + static_cast<std::size_t>(count));
    for (qsizetype i = 0; i < count; ++i) {
        side[start + static_cast<std::size_t>(i)] = realtime_pcm::sampleAt(pcm, i);
    }
    if (side.size() > static_cast<std::size_t>(maximumQueuedSamples)) {
        side.erase(side.begin(), side.end() - maximumQueuedSamples);
    }
}

std::optional<LiveAudioMixer::Output> LiveAudioMixer::drain(bool flush)
{
    std::vector<qint16> system;
    std::vector<qint16> microphone;
    {
        const std::lock_guard guard(lock_);
        const bool bothExpected = expectSystem_ && expectMicrophone_;
        std::size_t systemCount = expectSystem_ ? systemSamples_.size() : 0;
        std::size_t microphoneCount = expectMicrophone_ ? micSamples_.size() : 0;
        if (bothExpected && !flush) {
            const std::size_t common = std::min(systemCount, microphoneCount);
            if (common > 0) {
                systemCount = microphoneCount = common;
            } else if (std::max(systemCount, microphoneCount) < static_cast<std::size_t>(stallSamples)) {
                return std::nullopt;
            }
        }
        take(systemSamples_, systemCount, system);
        take(micSamples_, microphoneCount, microphone);
        if (!bothExpected) {
            // Samples of a side that is not running are discarded.
            systemSamples_.clear();
            micSamples_.clear();
        }
    }
    if (system.empty() && microphone.empty()) {
        return std::nullopt;
    }
    return output(system, microphone);
}

void LiveAudioMixer::setExpected(bool system, bool microphone)
{
    const std::lock_guard guard(lock_);
    expectSystem_ = system;
    expectMicrophone_ = microphone;
}

void LiveAudioMixer::removeAll()
{
    const std::lock_guard guard(lock_);
    systemSamples_.clear();
    micSamples_.clear();
}

std::vector<qint16> LiveAudioMixer::mix(std::span<const qint16> system, std::span<const qint16> microphone)
{
    std::vector<qint16> mixed(std::max(system.size(), microphone.size()));
    for (std::size_t i = 0; i < mixed.size(); ++i) {
        const qint32 sum = qint32(sampleOrSilence(system, i)) + qint32(sampleOrSilence(microphone, i));
        mixed[i] = static_cast<qint16>(std::clamp<qint32>(sum, -32768, 32767));
    }
    return mixed;
}

double LiveAudioMixer::level(QByteArrayView pcm)
{
    const void* plane = pcm.data();
    const PcmBufferView view{PcmBufferView::SampleFormat::int16,
                             PcmBufferView::ByteOrder::littleEndian,
                             PcmBufferView::Layout::interleaved,
                             1,
                             realtime_pcm::sampleRate,
                             static_cast<std::size_t>(realtime_pcm::sampleCount(pcm)),
                             std::span<const void* const>(&plane, 1)};
    return AudioLevelMeter::normalizedLevel(view);
}

LiveAudioMixer::Output LiveAudioMixer::output(std::span<const qint16> system, std::span<const qint16> microphone)
{
    const std::vector<qint16> mixed = mix(system, microphone);
    const auto frames = static_cast<qsizetype>(mixed.size());
    Output block{QByteArray(frames * 2, Qt::Uninitialized), QByteArray(frames * 4, Qt::Uninitialized)};
    char* mono = block.mono.data();
    char* stereo = block.stereo.data();
    for (qsizetype i = 0; i < frames; ++i) {
        const auto index = static_cast<std::size_t>(i);
        realtime_pcm::setSample(mono, i, mixed[index]);
        realtime_pcm::setSample(stereo, 2 * i, sampleOrSilence(system, index));
        realtime_pcm::setSample(stereo, 2 * i + 1, sampleOrSilence(microphone, index));
    }
    return block;
}

} // namespace aurelin
