/*
 * Writes PCM samples into a RIFF/WAVE file as they arrive, and mends such a file when its writing
 * was cut off. Creation puts down a header that states zero bytes of samples. Accepted samples
 * then go through one append step that counts them in dataBytes_, and finishing rewrites the
 * header in place from that count. Appending relies on the descriptor's own offset and no lock is
 * taken, so calls on one writer must not overlap. A file that was never finished still states
 * zero, which the repair recognises.
 */
#include "platform/wav_file_writer.h"

#include "base/file_error.h"
#include "base/posix_file.h"
#include "platform/platform_error.h"

#include <QFile>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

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

// Sizes in a RIFF file are 32-bit fields, which bounds the whole file.
constexpr std::uint64_t maximumRiffSize = std::numeric_limits<std::uint32_t>::max();

QString systemWords(int errorNumber)
{
    return QString::fromStdString(std::error_code(errorNumber, std::generic_category()).message());
}

} // namespace

WavFileWriter::WavFileWriter(const QString& path, PcmBufferView::SampleFormat format, int channels)
    : path_(path), format_(format), channels_(channels)
{
}

// Either returns a writer with an open file and a header in it, or throws. The constructor is
// given neither sample rate nor descriptor; both are set here.
std::unique_ptr<WavFileWriter> WavFileWriter::create(const QString& path, PcmBufferView::SampleFormat format,
                                                     int channels, int sampleRate)
{
    if (channels < 1 || channels > 0xFFFF || sampleRate < 1) {
        throw PlatformError::file(FileError::unwritable(path, QStringLiteral("unsupported audio format"))
                                      .because(QStringLiteral("不支持这种音频格式")));
    }
    std::unique_ptr<WavFileWriter> writer(new WavFileWriter(path, format, channels));
    writer->sampleRate_ = sampleRate;
    const QByteArray native = QFile::encodeName(path);
    // O_EXCL makes an existing file an error instead of overwriting it, and 0600 keeps the
    // recording readable by its owner only.
    const int fd = openRetrying(native, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
        // Marked finished before throwing, because the destructor runs finish(), which would
        // otherwise write to and close a descriptor that was never opened.
        writer->finished_ = true;
        throw PlatformError::file(FileError::unwritable(path, systemWords(errno)));
    }
    writer->fd_ = fd;
    const QByteArray header = writer->header();
    std::uint64_t written = 0;
    if (!writeAllRetrying(fd, header.constData(), std::uint64_t(header.size()), &written)) {
        // Saved first: close and unlink may change errno. The unlink can only hit the file made
        // above, as O_EXCL ruled out an older one.
        const int code = errno;
        ::close(fd);
        writer->fd_ = -1;
        ::unlink(native.constData());
        writer->finished_ = true;
        throw PlatformError::file(FileError::unwritable(path, systemWords(code)));
    }
    return writer;
}

WavFileWriter::~WavFileWriter()
{
    // The outcome is lost here, so a caller who needs to know whether the file was completed calls
    // finish() itself first.
    finish();
}

QString WavFileWriter::systemMessage() const
{
    // Empty when the last failure recorded by append was the size limit and not a system error.
    return errorNumber_ != 0 ? systemWords(errorNumber_) : QString();
}

std::uint64_t WavFileWriter::headerSize() const
{
    // Must match the length of what header() builds: 12 bytes of RIFF and WAVE, 8 + 16 of "fmt "
    // and 8 of "data" make 44. Float adds 2 bytes to "fmt " and a 12-byte "fact", giving 58.
    return format_ == PcmBufferView::SampleFormat::float32 ? 58 : 44;
}

std::uint64_t WavFileWriter::blockAlign() const
{
    return std::uint64_t(channels_) * (format_ == PcmBufferView::SampleFormat::int16 ? 2 : 4);
}

// Built from dataBytes_ as it stands, so the same code serves the empty file and the finished one.
// Its length depends on the format alone, which is what lets finish() overwrite it without
// touching the samples.
QByteArray WavFileWriter::header() const
{
    const bool isFloat = format_ == PcmBufferView::SampleFormat::float32;
    const auto bytesPerSample = static_cast<std::uint32_t>(format_ == PcmBufferView::SampleFormat::int16 ? 2 : 4);
    const auto blockAlign = static_cast<std::uint32_t>(channels_) * bytesPerSample;
    const auto frames = static_cast<std::uint32_t>(dataBytes_ / blockAlign);
    // Non-integer formats carry cbSize in "fmt " and a "fact" chunk with the frame count.
    const std::uint32_t formatSize = isFloat ? 18 : 16;
    const std::uint32_t factSize = isFloat ? 12 : 0;
    // Fits in 32 bits because append refuses to grow the file beyond the RIFF limit.
    const auto data = static_cast<std::uint32_t>(dataBytes_);

    QByteArray bytes;
    bytes.append("RIFF");
    // Counts everything after this field, so it is the file size less 8: 36 plus the samples for
    // integer formats, 50 plus the samples for float.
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

// Takes the samples as they are, without conversion, so the buffer must match the file's format
// and channel count exactly and be little-endian and interleaved. A mismatch returns false and
// leaves the file and errorNumber_ alone.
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

// Accepts float samples, interleaved or one plane per channel, and converts them to the file's
// format. Unlike write(), it takes a null plane and records silence for it.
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
    // A member, so its memory can be reused from call to call.
    converted_.resize(static_cast<qsizetype>(buffer.frames * channels * bytesPerSample));
    char* out = converted_.data();
    for (std::size_t frame = 0; frame < buffer.frames; ++frame) {
        for (std::size_t channel = 0; channel < channels; ++channel) {
            const void* plane = planes[interleaved ? 0 : channel];
            // For stereo, channel 1 of frame 3 is sample 7 of the single interleaved plane, or
            // sample 3 of the second plane.
            const float raw = plane == nullptr ? 0.0f
                                               : static_cast<const float*>(plane)[interleaved ? frame * channels + channel : frame];
            // NaN would pass through the clamp below unchanged, and rounding it to an integer has
            // no defined result, so it and infinities become silence.
            const float value = std::isfinite(raw) ? raw : 0.0f;
            switch (format_) {
            case PcmBufferView::SampleFormat::float32:
                qToLittleEndian(value, out);
                break;
            case PcmBufferView::SampleFormat::int16:
                // The scale is symmetric: 1.0 gives 32767, -1.0 gives -32767, and 0.5 gives
                // 16383.5, rounded to 16384.
                qToLittleEndian(static_cast<qint16>(std::lround(std::clamp(value, -1.0f, 1.0f) * 32767.0f)), out);
                break;
            case PcmBufferView::SampleFormat::int32:
                // Done in double because a float cannot hold 2147483647: it would round up to
                // 2147483648, and full scale would overflow.
                qToLittleEndian(static_cast<qint32>(std::llround(std::clamp(static_cast<double>(value), -1.0, 1.0) * 2147483647.0)),
                                out);
                break;
            }
            out += bytesPerSample;
        }
    }
    return append(converted_.constData(), static_cast<std::uint64_t>(converted_.size()));
}

bool WavFileWriter::writeBytes(const QByteArray& bytes)
{
    // Only whole frames are written: with 4-byte frames, 10 bytes become 8. The rest is neither
    // stored nor reported, so a caller cutting a stream into pieces has to cut at frame
    // boundaries.
    const std::uint64_t whole = std::uint64_t(bytes.size()) - std::uint64_t(bytes.size()) % blockAlign();
    return !finished_ && append(bytes.constData(), whole);
}

bool WavFileWriter::append(const char* bytes, std::uint64_t count)
{
    if (count == 0) {
        return true;
    }
    // The RIFF size leaves out the first 8 bytes, hence the 8 on the right. A block that does not
    // fit is refused whole, and errorNumber_ is cleared to show that the system did not fail.
    if (headerSize() + dataBytes_ + count > maximumRiffSize + 8) {
        errorNumber_ = 0;
        return false;
    }
    std::uint64_t written = 0;
    if (writeAllRetrying(fd_, bytes, count, &written)) {
        dataBytes_ += written;
        return true;
    }
    // Read before ftruncate and lseek, which may overwrite errno.
    errorNumber_ = errno;
    // The file ends after the last whole frame, so that what is there plays as it was heard.
    const std::uint64_t total = dataBytes_ + written;
    // With 4-byte frames, 800 bytes stored and 10 more written before the failure, 810 is cut back
    // to 808.
    dataBytes_ = total - total % blockAlign();
    // Truncating does not move the file offset. Without the seek, a later append would start
    // beyond the end and leave a gap of zeros.
    if (::ftruncate(fd_, off_t(headerSize() + dataBytes_)) == 0) {
        (void)::lseek(fd_, off_t(headerSize() + dataBytes_), SEEK_SET);
    }
    return false;
}

// Only the first call reports how it went; later ones return true and do nothing.
bool WavFileWriter::finish()
{
    if (finished_) {
        return true;
    }
    finished_ = true;
    const QByteArray head = header();
    // Written at offset 0, over the header from create(), now with the real sizes.
    const bool ok = pwriteAllRetrying(fd_, head.constData(), std::uint64_t(head.size()), 0);
    const int closed = ::close(fd_);
    fd_ = -1;
    // An interrupted close counts as done and is not repeated: on Linux the descriptor is already
    // released by then, and a second close could hit one opened elsewhere in the process.
    return ok && (closed == 0 || errno == EINTR);
}

// Returns the number of sample bytes the file holds, mended or not, or nothing when it cannot be
// opened, is not a WAVE file this can follow, or cannot be rewritten. It must not run on a file
// still being written, since it cuts the end.
std::optional<std::uint64_t> WavFileWriter::repairCutOff(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    const int fd = openRetrying(native, O_RDWR | O_NOFOLLOW);
    if (fd < 0) {
        return std::nullopt;
    }
    struct stat info {};
    QByteArray head(4096, '\0');
    // Stays -1 when fstat fails, so the length check below covers that case too.
    ssize_t got = -1;
    if (::fstat(fd, &info) == 0) {
        do {
            got = ::pread(fd, head.data(), size_t(head.size()), 0);
        } while (got < 0 && errno == EINTR);
    }
    const auto fail = [fd]() -> std::optional<std::uint64_t> {
        ::close(fd);
        return std::nullopt;
    };
    if (got < 12 || std::memcmp(head.constData(), "RIFF", 4) != 0 || std::memcmp(head.constData() + 8, "WAVE", 4) != 0) {
        return fail();
    }
    // Keeps the walk below within bytes really read; a "data" chunk starting beyond the first 4096
    // bytes is not found.
    head.truncate(got);
    const auto fileSize = std::uint64_t(info.st_size);
    // The chunks before the samples: "fmt " for the frame size, "fact" for the frame count.
    std::uint64_t position = 12;
    std::uint64_t frameBytes = 0;
    std::int64_t factAt = -1;
    std::int64_t dataAt = -1;
    while (position + 8 <= std::uint64_t(head.size())) {
        const char* chunk = head.constData() + position;
        const std::uint32_t size = qFromLittleEndian<std::uint32_t>(chunk + 4);
        if (std::memcmp(chunk, "data", 4) == 0) {
            dataAt = std::int64_t(position);
            break;
        }
        if (std::memcmp(chunk, "fmt ", 4) == 0 && size >= 16 && position + 8 + 16 <= std::uint64_t(head.size())) {
            // The block align field, 12 bytes into the chunk's content: bytes per frame over all
            // channels.
            frameBytes = qFromLittleEndian<std::uint16_t>(chunk + 8 + 12);
        } else if (std::memcmp(chunk, "fact", 4) == 0 && size >= 4) {
            factAt = std::int64_t(position);
        }
        position += 8 + size + (size % 2);
    }
    if (dataAt < 0 || frameBytes == 0) {
        return fail();
    }
    const std::uint64_t samplesAt = std::uint64_t(dataAt) + 8;
    const std::uint32_t stated = qFromLittleEndian<std::uint32_t>(head.constData() + dataAt + 4);
    const std::uint64_t available = fileSize > samplesAt ? fileSize - samplesAt : 0;
    // A stated size of zero is what create() leaves, and one larger than the file means the end is
    // gone; both go on to be mended. Anything else is returned with the file untouched.
    if (stated != 0 && stated <= available) {
        ::close(fd);
        return stated; // finished, or followed by chunks of its own
    }
    // Whole frames only, and no more than the RIFF size can express. With 4-byte frames, samples
    // from byte 44 and a 1050-byte file, 1006 bytes are available and 1004 stay: the file is cut
    // to 1048, "data" states 1004 and RIFF 1040.
    const std::uint64_t whole = std::min<std::uint64_t>(available - available % frameBytes,
                                                        maximumRiffSize - samplesAt - (maximumRiffSize - samplesAt) % frameBytes);
    char field[4];
    bool ok = ::ftruncate(fd, off_t(samplesAt + whole)) == 0;
    qToLittleEndian(std::uint32_t(whole), field);
    ok = ok && pwriteAllRetrying(fd, field, 4, off_t(dataAt + 4));
    qToLittleEndian(std::uint32_t(samplesAt + whole - 8), field);
    ok = ok && pwriteAllRetrying(fd, field, 4, 4);
    if (factAt >= 0) {
        // Counts frames, not bytes: 1600 bytes of stereo float at 8 bytes a frame make 200.
        qToLittleEndian(std::uint32_t(whole / frameBytes), field);
        ok = ok && pwriteAllRetrying(fd, field, 4, off_t(factAt + 8));
    }
    ::close(fd);
    return ok ? std::optional<std::uint64_t>(whole) : std::nullopt;
}

} // namespace aurelin
