#include "platform/ffmpeg_handles.h"

#include "platform/platform_error.h"

extern "C" {
#include <libavutil/error.h>
#include <libavutil/mem.h>
}

#include <cerrno>
#include <cstdio>

namespace aurelin::ffmpeg {
namespace {

constexpr int ioBufferSize = 64 * 1024;

} // namespace

QString errorText(int code)
{
    char text[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, text, sizeof text);
    return QString::fromUtf8(text);
}

FileIo::FileIo(const QString& path, Mode mode) : path_(path), file_(path)
{
    const bool writing = mode == Mode::createNew;
    // Unbuffered: what FFmpeg flushes is in the file (a crash keeps it), and a full disk shows
    // at the write that meets it.
    const bool opened = writing ? file_.open(QIODevice::WriteOnly | QIODevice::NewOnly | QIODevice::Unbuffered,
                                             QFileDevice::ReadOwner | QFileDevice::WriteOwner)
                                : file_.open(QIODevice::ReadOnly);
    if (!opened) {
        throw PlatformError(QStringLiteral("%1: %2").arg(path, file_.errorString()));
    }
    auto* buffer = static_cast<unsigned char*>(av_malloc(ioBufferSize));
    if (buffer != nullptr) {
        io_ = avio_alloc_context(buffer, ioBufferSize, writing ? 1 : 0, this, writing ? nullptr : &FileIo::readPacket,
                                 writing ? &FileIo::writePacket : nullptr, &FileIo::seek);
    }
    if (io_ == nullptr) {
        av_free(buffer);
        file_.close();
        if (writing) {
            file_.remove();
        }
        throw PlatformError(QStringLiteral("%1: %2").arg(path, errorText(AVERROR(ENOMEM))));
    }
}

FileIo::~FileIo()
{
    close();
    if (io_ != nullptr) {
        av_freep(&io_->buffer);
        avio_context_free(&io_);
    }
}

bool FileIo::close()
{
    if (!file_.isOpen()) {
        return !failed_;
    }
    if (io_ != nullptr && io_->write_flag) {
        avio_flush(io_);
        failed_ = failed_ || io_->error < 0;
    }
    failed_ = failed_ || !file_.flush();
    closedSize_ = file_.size();
    file_.close();
    return !failed_ && file_.error() == QFileDevice::NoError;
}

int FileIo::readPacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FileIo*>(opaque);
    const qint64 read = self->file_.read(reinterpret_cast<char*>(buffer), size);
    if (read < 0) {
        return AVERROR(EIO);
    }
    return read == 0 ? AVERROR_EOF : static_cast<int>(read);
}

int FileIo::writePacket(void* opaque, uint8_t* buffer, int size)
{
    auto* self = static_cast<FileIo*>(opaque);
    errno = 0;
    if (self->file_.write(reinterpret_cast<const char*>(buffer), size) != size) {
        // Read at once: the unbuffered write that failed set it.
        const int code = errno != 0 ? errno : EIO;
        if (!self->failed_) {
            self->errorNumber_ = code;
        }
        self->failed_ = true;
        return AVERROR(code);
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
