#include "clients/file_read_error.h"

#include <QFile>
#include <QFileInfo>

namespace aurelin {

QByteArray FileReadError::readWholeFile(const QString& path)
{
    if (!QFileInfo(path).isFile()) {
        throw FileReadError(path, QFileInfo::exists(path) ? Reason::unreadable : Reason::missing);
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw FileReadError(path, file.error() == QFileDevice::PermissionsError ? Reason::notPermitted : Reason::unreadable);
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileReadError(path, Reason::unreadable);
    }
    return bytes;
}

QString FileReadError::errorDescription() const
{
    const QString name = QFileInfo(path_).fileName();
    switch (reason_) {
    case Reason::missing: return QStringLiteral("未能打开文件“%1”，因为它不存在。").arg(name);
    case Reason::notPermitted: return QStringLiteral("未能打开文件“%1”，因为你没有查看它的权限。").arg(name);
    case Reason::unreadable: break;
    }
    return QStringLiteral("未能读取文件“%1”。").arg(name);
}

} // namespace aurelin
