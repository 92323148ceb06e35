#pragma once

#include "platform/pcm_buffer_view.h"

#include <cstddef>
#include <vector>

namespace aurelin {

// Decoded sound in 32-bit float samples, one array per channel: what the file decoder gives and
// the file writers take. A reader keeps one and lets each read refill it, so that going through
// a long file does not allocate per block.
class PlanarAudioBuffer {
public:
    PlanarAudioBuffer() = default;
    PlanarAudioBuffer(int channels, int sampleRate, std::size_t frames = 0) { reset(channels, sampleRate, frames); }

    // Gives the buffer this shape; samples already held in the kept part stay, new ones are 0.
    void reset(int channels, int sampleRate, std::size_t frames)
    {
        sampleRate_ = sampleRate;
        channels_.resize(channels > 0 ? static_cast<std::size_t>(channels) : 0);
        for (auto& channel : channels_) {
            channel.resize(frames);
        }
    }

    [[nodiscard]] int channelCount() const { return static_cast<int>(channels_.size()); }
    [[nodiscard]] int sampleRate() const { return sampleRate_; }
    [[nodiscard]] std::size_t frames() const { return channels_.empty() ? 0 : channels_.front().size(); }

    [[nodiscard]] std::vector<float>& channel(int index) { return channels_[static_cast<std::size_t>(index)]; }
    [[nodiscard]] const std::vector<float>& channel(int index) const { return channels_[static_cast<std::size_t>(index)]; }

    // A planar view of the samples; valid until the buffer changes or goes.
    [[nodiscard]] PcmBufferView view()
    {
        planes_.clear();
        for (const auto& channel : channels_) {
            planes_.push_back(channel.data());
        }
        PcmBufferView view;
        view.format = PcmBufferView::SampleFormat::float32;
        view.byteOrder = PcmBufferView::ByteOrder::littleEndian;
        view.layout = PcmBufferView::Layout::planar;
        view.channels = channelCount();
        view.sampleRate = sampleRate_;
        view.frames = frames();
        view.planes = planes_;
        return view;
    }

private:
    int sampleRate_ = 0;
    std::vector<std::vector<float>> channels_;
    std::vector<const void*> planes_;
};

} // namespace aurelin
