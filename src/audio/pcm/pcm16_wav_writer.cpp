/*
 * Puts a 44-byte RIFF header before the samples, its numbers little-endian on every machine; sizes
 * its fields cannot hold are refused first.
 */
#include "audio/pcm/pcm16_wav_writer.h"

#include <QtEndian>

#include <cstdint>
#include <cstring>
#include <limits>

namespace aurelin {
namespace {

constexpr qsizetype headerSize = 44;

// T sets how many bytes are written; the cast cuts off higher bits, so the caller checks the
// ranges.
template <class T>
void put(QByteArray& bytes, qsizetype offset, std::uint64_t value)
{
    qToLittleEndian<T>(static_cast<T>(value), bytes.data() + offset);
}

} // namespace

QByteArray PCM16WavWriter::data(QByteArrayView pcm16LE, int sampleRate, int channels)
{
    constexpr auto max16 = std::numeric_limits<std::uint16_t>::max();
    constexpr auto max32 = std::numeric_limits<std::uint32_t>::max();
    const auto count = static_cast<std::uint64_t>(pcm16LE.size());
    const auto rate = static_cast<std::uint64_t>(sampleRate);
    const auto channelCount = static_cast<std::uint64_t>(channels);
    // The sign tests come first, as a negative number has wrapped to a huge one in the casts
    // above.
    if (channels < 1 || sampleRate < 1 || channelCount * 2 > max16 || rate * channelCount * 2 > max32
        || count + 36 > max32) {
        return {};
    }

    // The bytes start uninitialized, so the writes below must cover the header without a gap.
    QByteArray bytes(headerSize + pcm16LE.size(), Qt::Uninitialized);
    std::memcpy(bytes.data(), "RIFF", 4);
    // This size leaves out the first 8 bytes, the tag and itself: 44 - 8 = 36.
    put<quint32>(bytes, 4, count + 36);
    std::memcpy(bytes.data() + 8, "WAVEfmt ", 8);
    put<quint32>(bytes, 16, 16);
    put<quint16>(bytes, 20, 1); // integer PCM
    put<quint16>(bytes, 22, channelCount);
    put<quint32>(bytes, 24, rate);
    put<quint32>(bytes, 28, rate * channelCount * 2);
    put<quint16>(bytes, 32, channelCount * 2);
    put<quint16>(bytes, 34, 16);
    std::memcpy(bytes.data() + 36, "data", 4);
    put<quint32>(bytes, 40, count);
    // An empty view may hold a null pointer, which memcpy must not be given; the result is then
    // the header alone.
    if (!pcm16LE.isEmpty()) {
        std::memcpy(bytes.data() + headerSize, pcm16LE.data(), pcm16LE.size());
    }
    return bytes;
}

} // namespace aurelin
