#include "base/file_error.h"

#include <QFile>
#include <QFileInfo>

#include <array>
#include <cerrno>
#include <cstring>
#include <utility>

namespace aurelin {
namespace {

constexpr std::array namedErrors{ENOSPC, EDQUOT, EFBIG,  EACCES, EPERM,  EROFS,        ENOENT, ENOTDIR,
                                 ESTALE, EIO,    ENOMEM, EEXIST, EMFILE, ENFILE, ENAMETOOLONG};

// The words of the C library for errorNumber in the process's locale.
QString libraryWords(int errorNumber)
{
    char buffer[256] = {};
    // The GNU strerror_r returns its text, which need not be in buffer.
    return QString::fromLocal8Bit(strerror_r(errorNumber, buffer, sizeof buffer));
}

// The cause for the error numbers that have words of their own; empty for the rest.
QString namedCause(int errorNumber)
{
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG: return QStringLiteral("磁盘空间已满");
    case EACCES:
    case EPERM: return QStringLiteral("没有权限");
    case EROFS: return QStringLiteral("磁盘是只读的");
    case ENOENT:
    case ENOTDIR:
    case ESTALE: return QStringLiteral("文件夹已不存在");
    case EIO: return QStringLiteral("磁盘读写出错");
    case ENOMEM: return QStringLiteral("内存不足");
    case EEXIST: return QStringLiteral("同名文件已存在");
    case EMFILE:
    case ENFILE: return QStringLiteral("打开的文件太多");
    case ENAMETOOLONG: return QStringLiteral("文件名太长");
    default: return {};
    }
}

// A read or copy that finds nothing: the file itself is gone, not a folder to write into.
QString causeFor(FileError::Case errorCase, int errorNumber)
{
    const bool reading = errorCase == FileError::Case::unreadable || errorCase == FileError::Case::uncopyable;
    if (reading && errorNumber == ENOENT) {
        return QStringLiteral("文件已不存在");
    }
    return namedCause(errorNumber);
}

} // namespace

QString fileFailureCause(int errorNumber)
{
    const QString cause = namedCause(errorNumber);
    return cause.isEmpty() ? QStringLiteral("系统出错") : cause;
}

int systemErrorNumber(const QString& systemMessage)
{
    if (systemMessage.isEmpty()) {
        return 0;
    }
    for (const int errorNumber : namedErrors) {
        // Qt words a few numbers itself, always in English; the rest are the C library's.
        for (const QString& words : {qt_error_string(errorNumber), libraryWords(errorNumber)}) {
            if (!words.isEmpty() && systemMessage.contains(words, Qt::CaseInsensitive)) {
                return errorNumber;
            }
        }
    }
    return 0;
}

FileError::FileError(Case errorCase, QString path, QString systemMessage)
    : case_(errorCase)
    , path_(std::move(path))
    , systemMessage_(std::move(systemMessage))
    , cause_(causeFor(errorCase, systemErrorNumber(systemMessage_)))
{
}

FileError FileError::because(QString cause) const
{
    FileError copy = *this;
    copy.cause_ = std::move(cause);
    return copy;
}

FileError FileError::openFailure(const QString& path, QString systemMessage)
{
    const QFileInfo info(path);
    if (!info.exists()) {
        return noSuchFile(path);
    }
    if (!info.isReadable()) {
        return notPermitted(path);
    }
    return unreadable(path, std::move(systemMessage));
}

QByteArray FileError::readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw openFailure(path, file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw unreadable(path, file.errorString());
    }
    return bytes;
}

QString FileError::errorDescription() const
{
    const QString name = QFileInfo(path_).fileName();
    // "未能…文件“x”。", or with the cause: "未能…文件“x”，因为磁盘空间已满。"
    const auto withCause = [&](const QString& verb) {
        const QString failed = QStringLiteral("未能%1文件“%2”").arg(verb, name);
        return cause_.isEmpty() ? failed + QStringLiteral("。") : failed + QStringLiteral("，因为") + cause_ + QStringLiteral("。");
    };
    switch (case_) {
    case Case::noSuchFile: return QStringLiteral("未能打开文件“%1”，因为它不存在。").arg(name);
    case Case::notPermitted: return QStringLiteral("未能打开文件“%1”，因为你没有查看它的正确权限。").arg(name);
    case Case::unreadable: return withCause(QStringLiteral("读取"));
    case Case::unwritable: return withCause(QStringLiteral("写入"));
    case Case::uncopyable: return withCause(QStringLiteral("复制"));
    case Case::corrupt: return QStringLiteral("未能打开文件，因为它的格式不正确。");
    }
    return {};
}

QString FileError::systemDetail() const
{
    if (systemMessage_.isEmpty()) {
        return path_;
    }
    return path_.isEmpty() ? systemMessage_ : path_ + QStringLiteral(": ") + systemMessage_;
}

} // namespace aurelin
