#pragma once

// Realtime PCM, the one format every capture path produces: mono, signed 16-bit little-endian
// samples at 24000 Hz. A trailing odd byte belongs to no sample.

#include <QByteArray>
#include <QByteArrayView>
#include <QtEndian>

namespace aurelin::realtime_pcm {

inline constexpr int sampleRate = 24000;
inline constexpr int bytesPerSecond = 48000;
inline constexpr int fullScale = 32767;

[[nodiscard]] inline qsizetype sampleCount(QByteArrayView bytes) { return bytes.size() / 2; }

[[nodiscard]] inline qint16 sampleAt(QByteArrayView bytes, qsizetype index)
{
    return qFromLittleEndian<qint16>(bytes.data() + 2 * index);
}

// Stores sample `index` into the data of a buffer already sized for it.
inline void setSample(char* data, qsizetype index, qint16 sample)
{
    qToLittleEndian<qint16>(sample, data + 2 * index);
}

} // namespace aurelin::realtime_pcm
