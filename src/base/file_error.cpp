#include "base/file_error.h"

#include <QFile>
#include <QFileInfo>

namespace aurelin {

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
