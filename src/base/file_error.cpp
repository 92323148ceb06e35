#include "base/file_error.h"

#include <QFile>
#include <QFileInfo>

#include <cerrno>

namespace aurelin {

QString fileFailureCause(int errorNumber)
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
    default: return QStringLiteral("系统出错");
    }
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
    switch (case_) {
    case Case::noSuchFile: return QStringLiteral("未能打开文件“%1”，因为它不存在。").arg(name);
    case Case::notPermitted: return QStringLiteral("未能打开文件“%1”，因为你没有查看它的正确权限。").arg(name);
    case Case::unreadable:
        return systemMessage_.isEmpty() ? QStringLiteral("未能读取文件“%1”。").arg(name)
                                        : QStringLiteral("未能读取文件“%1”：%2").arg(name, systemMessage_);
    case Case::unwritable: return QStringLiteral("未能写入文件“%1”。").arg(name);
    case Case::uncopyable: return QStringLiteral("未能复制文件“%1”。").arg(name);
    case Case::corrupt: return QStringLiteral("未能打开文件，因为它的格式不正确。");
    }
    return {};
}

} // namespace aurelin
