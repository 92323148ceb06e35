/*
 * Turns lists of samples into the raw bytes that audio code reads. PcmBuffer encodes them in a
 * chosen layout and byte order, keeps the bytes and describes them through view(); two modifiers
 * change which planes that view shows. The free functions convert between 16-bit samples and
 * little-endian bytes in both directions, without a format description.
 */
#pragma once

// Sample storage behind a PcmBufferView for the audio tests, and realtime PCM from sample lists.

#include "platform/pcm_buffer_view.h"

#include <QByteArray>
#include <QtEndian>

#include <algorithm>
#include <cstring>
#include <type_traits>
#include <vector>

namespace aurelin::test {

class PcmBuffer {
public:
    using ByteOrder = PcmBufferView::ByteOrder;

    template <class T>
    static PcmBuffer interleaved(const std::vector<T>& samples, int channels, double sampleRate,
                                 ByteOrder order = ByteOrder::littleEndian)
    {
        PcmBuffer buffer = make<T>(PcmBufferView::Layout::interleaved, channels, sampleRate, order);
        // Rounds down: 5 samples in 2 channels are 2 frames, though the fifth sample's bytes are
        // still stored. A channel count of zero or less is passed on in the view and must not be
        // divided by.
        buffer.view_.frames = channels > 0 ? samples.size() / static_cast<std::size_t>(channels) : samples.size();
        buffer.planes_.push_back(bytes(samples, order));
        return buffer;
    }

    template <class T>
    static PcmBuffer planar(const std::vector<std::vector<T>>& planes, double sampleRate,
                            ByteOrder order = ByteOrder::littleEndian)
    {
        PcmBuffer buffer = make<T>(PcmBufferView::Layout::planar, static_cast<int>(planes.size()), sampleRate, order);
        // The first plane alone sets the frame count; the lengths of the others are not compared
        // with it.
        buffer.view_.frames = planes.empty() ? 0 : planes.front().size();
        for (const auto& plane : planes) {
            buffer.planes_.push_back(bytes(plane, order));
        }
        return buffer;
    }

    // Plane `index` is handed out as a null pointer (a plane without data).
    PcmBuffer& withoutData(std::size_t index)
    {
        // Only noted here and applied in view(), so the plane keeps its place and the indexes of
        // the others do not shift.
        empty_.push_back(index);
        return *this;
    }

    // Only the first `count` planes are handed out.
    PcmBuffer& keepingPlanes(std::size_t count)
    {
        // The channel count in the view stays as it was: a planar buffer of 2 channels cut to 1
        // plane still reports 2 channels.
        planes_.resize(count);
        return *this;
    }

    // The pointers lead into this buffer's own bytes, so the view must not be used after the
    // buffer is gone or its planes are cut. They are rebuilt on each call, which picks up
    // modifiers applied since the last one.
    [[nodiscard]] PcmBufferView view()
    {
        pointers_.clear();
        for (std::size_t i = 0; i < planes_.size(); ++i) {
            const bool dropped = std::find(empty_.begin(), empty_.end(), i) != empty_.end();
            pointers_.push_back(dropped ? nullptr : planes_[i].constData());
        }
        PcmBufferView view = view_;
        view.planes = pointers_;
        return view;
    }

private:
    template <class T>
    static PcmBuffer make(PcmBufferView::Layout layout, int channels, double sampleRate, ByteOrder order)
    {
        PcmBuffer buffer;
        // Anything but float and qint32 is labelled int16, so the only other type to pass is
        // qint16.
        buffer.view_.format = std::is_same_v<T, float>     ? PcmBufferView::SampleFormat::float32
                              : std::is_same_v<T, qint32> ? PcmBufferView::SampleFormat::int32
                                                           : PcmBufferView::SampleFormat::int16;
        buffer.view_.byteOrder = order;
        buffer.view_.layout = layout;
        buffer.view_.channels = channels;
        buffer.view_.sampleRate = sampleRate;
        return buffer;
    }

    template <class T>
    static QByteArray bytes(const std::vector<T>& samples, ByteOrder order)
    {
        QByteArray out(static_cast<qsizetype>(samples.size() * sizeof(T)), Qt::Uninitialized);
        for (std::size_t i = 0; i < samples.size(); ++i) {
            // The bits are copied into an unsigned integer of the same width, so floats are
            // reordered like integers: 1.0f is 0x3F800000 and is stored little-endian as 00 00 80
            // 3F. T must be 2 or 4 bytes wide.
            std::conditional_t<sizeof(T) == 2, quint16, quint32> raw;
            std::memcpy(&raw, &samples[i], sizeof raw);
            if (order == ByteOrder::bigEndian) {
                qToBigEndian(raw, out.data() + i * sizeof(T));
            } else {
                qToLittleEndian(raw, out.data() + i * sizeof(T));
            }
        }
        return out;
    }

    PcmBufferView view_;
    std::vector<QByteArray> planes_;
    std::vector<std::size_t> empty_;
    std::vector<const void*> pointers_;
};

// Realtime PCM bytes of the given samples.
[[nodiscard]] inline QByteArray realtimePcm(const std::vector<qint16>& samples)
{
    QByteArray out(static_cast<qsizetype>(samples.size() * 2), Qt::Uninitialized);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Low byte first whatever the host's order: 258 becomes 02 01.
        qToLittleEndian(samples[i], out.data() + 2 * i);
    }
    return out;
}

// n copies of one sample as realtime PCM.
[[nodiscard]] inline QByteArray realtimePcm(qint16 sample, std::size_t n)
{
    return realtimePcm(std::vector<qint16>(n, sample));
}

// The samples of realtime PCM bytes (a trailing odd byte ignored).
[[nodiscard]] inline std::vector<qint16> samplesOf(const QByteArray& bytes)
{
    std::vector<qint16> samples(static_cast<std::size_t>(bytes.size() / 2));
    for (std::size_t i = 0; i < samples.size(); ++i) {
        // Undoes realtimePcm: 02 01 reads back as 258.
        samples[i] = qFromLittleEndian<qint16>(bytes.constData() + 2 * i);
    }
    return samples;
}

} // namespace aurelin::test
