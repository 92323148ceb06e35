#pragma once

// Typed reading of a PcmBufferView. The format and byte order are decided once per buffer, so
// the per-sample loops of the encoder and the level meter stay free of branches on them.

#include "platform/pcm_buffer_view.h"

#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <type_traits>

namespace aurelin::pcm {

// Reads sample `index` of one plane as T; Swapped when the buffer's byte order is not the host's.
template <class T, bool Swapped>
struct SampleReader {
    using Sample = T;

    T operator()(const void* plane, std::size_t index) const
    {
        const auto* at = static_cast<const unsigned char*>(plane) + index * sizeof(T);
        if constexpr (std::is_same_v<T, float>) {
            std::uint32_t raw;
            std::memcpy(&raw, at, sizeof raw);
            if constexpr (Swapped) {
                raw = qbswap(raw);
            }
            float value;
            std::memcpy(&value, &raw, sizeof value);
            return value;
        } else {
            T value;
            std::memcpy(&value, at, sizeof value);
            if constexpr (Swapped) {
                value = qbswap(value);
            }
            return value;
        }
    }
};

// A sample as a fraction of full scale: floats as they are, 16-bit integers over 32767, 32-bit
// integers over 2147483647, the division done in Real.
template <class Real, class T>
Real fullScaleFraction(T sample)
{
    if constexpr (std::is_same_v<T, float>) {
        return static_cast<Real>(sample);
    } else if constexpr (std::is_same_v<T, qint16>) {
        return static_cast<Real>(sample) / Real(32767);
    } else {
        return static_cast<Real>(sample) / Real(2147483647);
    }
}

// Calls visit(reader) with the reader that fits the view's sample format and byte order.
template <class Visit>
decltype(auto) withSampleReader(const PcmBufferView& view, Visit&& visit)
{
    const bool hostIsBig = QSysInfo::ByteOrder == QSysInfo::BigEndian;
    const bool swapped = (view.byteOrder == PcmBufferView::ByteOrder::bigEndian) != hostIsBig;
    switch (view.format) {
    case PcmBufferView::SampleFormat::int16:
        return swapped ? visit(SampleReader<qint16, true>{}) : visit(SampleReader<qint16, false>{});
    case PcmBufferView::SampleFormat::int32:
        return swapped ? visit(SampleReader<qint32, true>{}) : visit(SampleReader<qint32, false>{});
    case PcmBufferView::SampleFormat::float32:
        break;
    }
    return swapped ? visit(SampleReader<float, true>{}) : visit(SampleReader<float, false>{});
}

} // namespace aurelin::pcm
