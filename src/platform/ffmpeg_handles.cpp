#include "platform/ffmpeg_handles.h"

#include "base/file_error.h"
#include "platform/platform_error.h"

#include <cerrno>
#include <cstdio>

namespace aurelin::ffmpeg {
namespace {

constexpr int ioBufferSize = 64 * 1024;

} // namespace

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    ffmpeg::av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

QString failureCause(int code)
{
    switch (code) {
    case AVERROR_INVALIDDATA:
    case AVERROR_EOF: return QStringLiteral("文件已损坏");
    case AVERROR_DEMUXER_NOT_FOUND:
    case AVERROR_DECODER_NOT_FOUND:
    case AVERROR_STREAM_NOT_FOUND:
    case AVERROR_PATCHWELCOME: return QStringLiteral("不支持这种格式");
    case AVERROR_ENCODER_NOT_FOUND:
    case AVERROR_MUXER_NOT_FOUND: return QStringLiteral("缺少所需的编码器");
    default: break;
    }
    // FFmpeg words a system error number as the C library does.
    const int errorNumber = systemErrorNumber(errorText(code));
    return errorNumber != 0 ? fileFailureCause(errorNumber) : QString();
}

PlatformError readFailure(const QString& path, int code)
{
    return PlatformError::file(FileError::unreadable(path, errorText(code)).because(failureCause(code)));
}

PlatformError writeFailure(const QString& path, int code)
{
    return PlatformError::file(FileError::unwritable(path, errorText(code)).because(failureCause(code)));
}

FileIo::FileIo(const QString& path, Mode mode) : path_(path), file_(path)
{
    const bool writing = mode == Mode::createNew;
    // Unbuffered: what FFmpeg flushes is in the file (a crash keeps it), and each failure shows
    // at the write that meets it, with its words.
    const bool opened = writing ? file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                : file_.open(QIODevice::ReadOnly);
    if (!opened) {
        throw PlatformError::file(writing ? FileError::unwritable(path, file_.errorString())
                                          : FileError::openFailure(path, file_.errorString()));
    }
    auto* buffer = static_cast<unsigned char*>(ffmpeg::av_malloc(ioBufferSize));
    if (buffer != nullptr) {
        io_ = ffmpeg::avio_alloc_context(buffer, ioBufferSize, writing ? 1 : 0, this, writing ? nullptr : &FileIo::readPacket,
                                 writing ? &FileIo::writePacket : nullptr, &FileIo::seek);
    }
    if (io_ == nullptr) {
        ffmpeg::av_free(buffer);
        file_.close();
        if (writing) {
            file_.remove();
        }
        throw writing ? writeFailure(path, AVERROR(ENOMEM)) : readFailure(path, AVERROR(ENOMEM));
    }
}

FileIo::~FileIo()
{
    close();
    if (io_ != nullptr) {
        ffmpeg::av_freep(&io_->buffer);
        ffmpeg::avio_context_free(&io_);
    }
}

bool FileIo::close()
{
    if (!file_.isOpen()) {
        return !failed_;
    }
    if (io_ != nullptr && io_->write_flag) {
        ffmpeg::avio_flush(io_);
        failed_ = failed_ || io_->error < 0;
    }
    if (!file_.flush() && !failed_) {
        failed();
    }
    closedSize_ = file_.size();
    file_.close();
    if (file_.error() != QFileDevice::NoError && !failed_) {
        failed();
    }
    return !failed_;
}

int FileIo::failed(int code)
{
    if (code == 0) {
        code = systemErrorNumber(file_.errorString());
    }
    if (code == 0) {
        code = EIO;
    }
    if (!failed_) {
        systemMessage_ = file_.errorString();
        errorNumber_ = code;
    }
    failed_ = true;
    return AVERROR(code);
}

int FileIo::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FileIo*>(opaque);
    const qint64 read = self->file_.read(reinterpret_cast<char*>(buffer), size);
    if (read < 0) {
        return self->failed();
    }
    return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

int FileIo::writePacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FileIo*>(opaque);
    // A short write (a full disk, a size limit) comes without a reason; writing the rest brings
    // the file system's error and its words.
    const char* data = reinterpret_cast<const char*>(buffer);
    qint64 left = size;
    while (left > 0) {
        errno = 0;
        const qint64 written = self->file_.write(data, left);
        if (written <= 0) {
            // Read at once: the unbuffered write that failed set it.
            return self->failed(errno);
        }
        data += written;
        left -= written;
    }
    return size;
}

int64_t FileIo::seek(void* opaque, int64_t offset, int whence)
{
    auto* self = static_cast<FileIo*>(opaque);
    QFile& file = self->file_;
    if (whence & AVSEEK_SIZE) {
        return file.size();
    }
    qint64 target = offset;
    switch (whence & ~AVSEEK_FORCE) {
    case SEEK_SET:
        break;
    case SEEK_CUR:
        target += file.pos();
        break;
    case SEEK_END:
        target += file.size();
        break;
    default:
        return AVERROR(EINVAL);
    }
    if (target < 0 || !file.seek(target)) {
        return AVERROR(EIO);
    }
    return target;
}

} // namespace aurelin::ffmpeg
