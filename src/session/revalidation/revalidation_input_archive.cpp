#include "session/revalidation/revalidation_input_archive.h"

#include "base/file_error.h"
#include "records/app_build_metadata.h"
#include "records/translator_settings.h"
#include "session/revalidation/revalidation_store.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtEndian>

#include <bit>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aurelin {
namespace {

QString systemMessage(int code)
{
    return QString::fromLocal8Bit(std::strerror(code));
}

// The cause in Chinese words; the system's own stay in the log.
QString saveFailure(int code)
{
    qWarning().noquote() << "revalidation input archive: write failed:" << systemMessage(code);
    return QStringLiteral("复盘输入保存失败：") + fileFailureCause(code);
}

// The header and the bytes of one record, for one write.
QByteArray record(const QByteArray& pcm, CaptureChannel channel, double offset)
{
    QByteArray bytes(RevalidationInputArchive::headerBytes + pcm.size(), Qt::Uninitialized);
    char* out = bytes.data();
    out[0] = channel == CaptureChannel::microphone ? 1 : 0;
    qToLittleEndian(std::bit_cast<quint64>(offset), out + 1);
    qToLittleEndian(quint32(pcm.size()), out + 9);
    std::memcpy(out + RevalidationInputArchive::headerBytes, pcm.constData(), size_t(pcm.size()));
    return bytes;
}

} // namespace

QString RevalidationInputArchiveError::errorDescription() const
{
    const QString name = QFileInfo(path_).fileName();
    switch (case_) {
    case Case::folderFailed: {
        const int errorNumber = systemErrorNumber(detail_);
        return errorNumber == 0 ? QStringLiteral("未能创建文件夹“%1”。").arg(name)
                                : QStringLiteral("未能创建文件夹“%1”，因为%2。").arg(name, fileFailureCause(errorNumber));
    }
    case Case::fileFailed: return QStringLiteral("未能存储文件“%1”。").arg(name);
    }
    return {};
}

QString RevalidationInputArchiveError::systemDetail() const
{
    return detail_.isEmpty() ? path_ : path_ + QStringLiteral(": ") + detail_;
}

RevalidationInputArchive::RevalidationInputArchive(QString directory, RevalidationInputMetadata metadata)
    : directory_(std::move(directory)), metadata_(std::move(metadata))
{
}

std::unique_ptr<RevalidationInputArchive> RevalidationInputArchive::create(const QString& directory, Date startedAt,
                                                                           const TranslatorSettings& settings)
{
    RevalidationInputMetadata metadata;
    metadata.schemaVersion = 1;
    metadata.startedAt = startedAt;
    metadata.version = AppBuildMetadata::version();
    metadata.build = AppBuildMetadata::build();
    metadata.configuration = RevalidationConfiguration(settings);
    std::unique_ptr<RevalidationInputArchive> archive(new RevalidationInputArchive(directory, std::move(metadata)));

    errno = 0;
    if (!QDir().mkpath(directory)) {
        const int code = errno != 0 ? errno : EIO;
        throw RevalidationInputArchiveError::folderFailed(directory, systemMessage(code));
    }

    // Raw audio of a conversation: owner-only from its first byte.
    const QString frames = archive->filePath(framesFileName);
    const QByteArray native = QFile::encodeName(frames);
    int fd = -1;
    do {
        fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        throw RevalidationInputArchiveError::fileFailed(frames, systemMessage(errno));
    }
    archive->file_ = fd;
    // A file left by an earlier archive keeps its mode through O_TRUNC.
    (void)::fchmod(fd, 0600);

    archive->writeMetadata();
    return archive;
}

RevalidationInputArchive::~RevalidationInputArchive()
{
    if (file_ >= 0) {
        ::close(file_);
    }
}

QString RevalidationInputArchive::filePath(const char* name) const
{
    return QDir(directory_).filePath(QString::fromLatin1(name));
}

void RevalidationInputArchive::writeMetadata() const
{
    RevalidationStore::write(metadata_, filePath(metadataFileName));
}

void RevalidationInputArchive::append(const QByteArray& pcm, CaptureChannel channel, Date at)
{
    if (closed_ || error_ || pcm.isEmpty() || file_ < 0) {
        return;
    }
    const double difference = at.secondsSince(metadata_.startedAt);
    // Not a number fails the comparison as well.
    const double offset = difference >= 0 ? difference : 0.0;
    const QByteArray bytes = record(pcm, channel, offset);

    // One write per record; only a short write (interrupted, or stopped by a limit) goes on
    // with the rest, so that its reason is the system's own.
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(file_, data, size_t(left));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            error_ = saveFailure(errno);
            return;
        }
        if (written == 0) {
            error_ = saveFailure(EIO);
            return;
        }
        data += written;
        left -= written;
    }
}

void RevalidationInputArchive::close()
{
    if (closed_) {
        return;
    }
    closed_ = true;
    if (file_ >= 0) {
        if (::fsync(file_) != 0) {
            // The descriptor stays open until the archive goes.
            error_ = saveFailure(errno);
        } else {
            const int result = ::close(file_);
            // Linux releases the descriptor whatever close() reports.
            file_ = -1;
            if (result != 0 && errno != EINTR) {
                error_ = saveFailure(errno);
            }
        }
    }
    metadata_.finalized = !error_.has_value();
    metadata_.error = error_;
    try {
        writeMetadata();
    } catch (const std::exception&) {
        // "input.json" keeps finalized false from its creation.
    }
}

} // namespace aurelin
