#include "platform/wav_file_writer.h"

#include "base/file_error.h"
#include "platform/platform_error.h"

#include <QtEndian>

#include <algorithm>
#include <cmath>
#include <limits>

namespace aurelin {
namespace {

void append16(QByteArray& bytes, std::uint16_t value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

void append32(QByteArray& bytes, std::uint32_t value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

constexpr std::uint64_t maximumRiffSize = std::numeric_limits<std::uint32_t>::max();

} // namespace

WavFileWriter::WavFileWriter(const QString& path, PcmBufferView::SampleFormat format, int channels)
    : file_(path), path_(path), format_(format), channels_(channels)
{
}

std::unique_ptr<WavFileWriter> WavFileWriter::create(const QString& path, PcmBufferView::SampleFormat format,
                                                     int channels, int sampleRate)
{
    if (channels < 1 || channels > 0xFFFF || sampleRate < 1) {
        throw PlatformError::file(FileError::unwritable(path, QStringLiteral("unsupported audio format"))
                                      .because(QStringLiteral("不支持这种音频格式")));
    }
    std::unique_ptr<WavFileWriter> writer(new WavFileWriter(path, format, channels));
    writer->sampleRate_ = sampleRate;
    if (!writer->file_.open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        writer->finished_ = true;
        throw PlatformError::file(FileError::unwritable(path, writer->file_.errorString()));
    }
    const QByteArray header = writer->header();
    if (writer->file_.write(header) != header.size()) {
        const QString reason = writer->file_.errorString();
        writer->file_.close();
        writer->file_.remove();
        writer->finished_ = true;
        throw PlatformError::file(FileError::unwritable(path, reason));
    }
    return writer;
}

WavFileWriter::~WavFileWriter()
{
    finish();
}

QByteArray WavFileWriter::header() const
{
    const bool isFloat = format_ == PcmBufferView::SampleFormat::float32;
    const auto bytesPerSample = static_cast<std::uint32_t>(format_ == PcmBufferView::SampleFormat::int16 ? 2 : 4);
    const auto blockAlign = static_cast<std::uint32_t>(channels_) * bytesPerSample;
    const auto frames = static_cast<std::uint32_t>(dataBytes_ / blockAlign);
    // Non-integer formats carry cbSize in "fmt " and a "fact" chunk with the frame count.
    const std::uint32_t formatSize = isFloat ? 18 : 16;
    const std::uint32_t factSize = isFloat ? 12 : 0;
    const auto data = static_cast<std::uint32_t>(dataBytes_);

    QByteArray bytes;
    bytes.append("RIFF");
    append32(bytes, 4 + (8 + formatSize) + factSize + 8 + data);
    bytes.append("WAVEfmt ");
    append32(bytes, formatSize);
    append16(bytes, isFloat ? 3 : 1);
    append16(bytes, static_cast<std::uint16_t>(channels_));
    append32(bytes, static_cast<std::uint32_t>(sampleRate_));
    append32(bytes, static_cast<std::uint32_t>(sampleRate_) * blockAlign);
    append16(bytes, static_cast<std::uint16_t>(blockAlign));
    append16(bytes, static_cast<std::uint16_t>(8 * bytesPerSample));
    if (isFloat) {
        append16(bytes, 0);
        bytes.append("fact");
        append32(bytes, 4);
        append32(bytes, frames);
    }
    bytes.append("data");
    append32(bytes, data);
    return bytes;
}

bool WavFileWriter::write(const PcmBufferView& buffer)
{
    const auto planes = buffer.usedPlanes();
    if (finished_ || buffer.format != format_ || buffer.byteOrder != PcmBufferView::ByteOrder::littleEndian
        || buffer.layout != PcmBufferView::Layout::interleaved || buffer.channels != channels_ || planes.empty()
        || planes[0] == nullptr) {
        return false;
    }
    const auto bytes = static_cast<std::uint64_t>(buffer.samplesPerPlane() * buffer.bytesPerSample());
    return append(static_cast<const char*>(planes[0]), bytes);
}

bool WavFileWriter::writeFloat(const PcmBufferView& buffer)
{
    const auto planes = buffer.usedPlanes();
    const std::size_t wantedPlanes = buffer.layout == PcmBufferView::Layout::interleaved ? 1 : static_cast<std::size_t>(channels_);
    if (finished_ || buffer.format != PcmBufferView::SampleFormat::float32
        || buffer.byteOrder != PcmBufferView::ByteOrder::littleEndian || buffer.channels != channels_
        || planes.size() != wantedPlanes) {
        return false;
    }
    const auto channels = static_cast<std::size_t>(channels_);
    const bool interleaved = buffer.layout == PcmBufferView::Layout::interleaved;
    const std::size_t bytesPerSample = format_ == PcmBufferView::SampleFormat::int16 ? 2 : 4;
    converted_.resize(static_cast<qsizetype>(buffer.frames * channels * bytesPerSample));
    char* out = converted_.data();
    for (std::size_t frame = 0; frame < buffer.frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const void* plane = planes[interleaved ? 0 : channel];
            const float raw = plane == nullptr ? 0.0f
                                               : static_cast<const float*>(plane)[interleaved ? frame * channels + channel : frame];
            const float value = std::isfinite(raw) ? raw : 0.0f;
            switch (format_) {
            case PcmBufferView::SampleFormat::float32:
                qToLittleEndian(value, out);
                break;
            case PcmBufferView::SampleFormat::int16:
                qToLittleEndian(static_cast<qint16>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f)), out);
                break;
            case PcmBufferView::SampleFormat::int32:
                qToLittleEndian(static_cast<qint32>(std::llround(std::clamp(static_cast<double>(value), -1.0, 1.0) * 2147483647.0)),
                                out);
                break;
            }
            out += bytesPerSample;
        }
    }
    return append(converted_.constData(), static_cast<std::uint64_t>(converted_.size()));
}

bool WavFileWriter::append(const char* bytes, std::uint64_t count)
{
    if (count == 0) {
        return true;
    }
    const std::uint64_t headerSize = format_ == PcmBufferView::SampleFormat::float32 ? 58 : 44;
    if (headerSize + dataBytes_ + count > maximumRiffSize + 8) {
        return false;
    }
    const qint64 written = file_.write(bytes, static_cast<qint64>(count));
    if (written > 0) {
        dataBytes_ += static_cast<std::uint64_t>(written);
    }
    return written == static_cast<qint64>(count);
}

bool WavFileWriter::finish()
{
    if (finished_) {
        return true;
    }
    finished_ = true;
    const QByteArray header = this->header();
    const bool ok = file_.flush() && file_.seek(0) && file_.write(header) == header.size() && file_.flush();
    file_.close();
    return ok && file_.error() == QFileDevice::NoError;
}

} // namespace aurelin
