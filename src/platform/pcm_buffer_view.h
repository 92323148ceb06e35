#pragma once

#include "base/enum_raw.h"

#include <cstddef>
#include <span>

namespace aurelin {

// One buffer of PCM audio as a capture stream or a decoder hands it over. It owns nothing: it is
// valid only while the producer's memory is (a PulseAudio fragment until the stream is dropped,
// a decoded frame until it is unreferenced), so consumers read it at once and never keep it.
struct PcmBufferView {
    enum class SampleFormat { int16, int32, float32 };
    enum class ByteOrder { littleEndian, bigEndian };
    enum class Layout { interleaved, planar };

    SampleFormat format = SampleFormat::float32;
    ByteOrder byteOrder = ByteOrder::littleEndian;
    Layout layout = Layout::interleaved;
    int channels = 0;
    double sampleRate = 0; // Hz
    std::size_t frames = 0;
    // Interleaved: the first plane holds frames x channels samples, frame by frame.
    // Planar: one plane per channel of frames samples each. A null plane holds no data.
    std::span<const void* const> planes;

    // Interleaved 32-bit little-endian floats in one plane, as the sound server and the capture
    // queue hand them over. plane is referred to, not copied: it must outlive the view.
    [[nodiscard]] static PcmBufferView interleavedFloat32(const void* const& plane, int channels, double sampleRate,
                                                          std::size_t frames)
    {
        PcmBufferView view;
        view.channels = channels;
        view.sampleRate = sampleRate;
        view.frames = frames;
        view.planes = std::span<const void* const>(&plane, 1);
        return view;
    }

    [[nodiscard]] std::size_t bytesPerSample() const { return format == SampleFormat::int16 ? 2 : 4; }
    [[nodiscard]] std::size_t samplesPerPlane() const
    {
        return layout == Layout::interleaved && channels > 0 ? frames * static_cast<std::size_t>(channels) : frames;
    }
    // The planes that carry samples: the first one when interleaved, at most one per channel when planar.
    [[nodiscard]] std::span<const void* const> usedPlanes() const
    {
        const std::size_t wanted = layout == Layout::interleaved ? 1 : static_cast<std::size_t>(channels > 0 ? channels : 0);
        return planes.first(wanted < planes.size() ? wanted : planes.size());
    }
};

template <> struct EnumRaw<PcmBufferView::SampleFormat> { static constexpr std::array raw{"int16", "int32", "float32"}; };
template <> struct EnumRaw<PcmBufferView::ByteOrder> { static constexpr std::array raw{"littleEndian", "bigEndian"}; };
template <> struct EnumRaw<PcmBufferView::Layout> { static constexpr std::array raw{"interleaved", "planar"}; };

} // namespace aurelin
