#include "clients/file_read_error.h"

#include <QFile>
#include <QFileInfo>

namespace aurelin {

FileReadError::FileReadError(QString fileName, Reason reason, QString systemMessage)
    : fileName_(std::move(fileName)), reason_(reason), systemMessage_(std::move(systemMessage))
{
}

QByteArray FileReadError::readWholeFile(const QString& path)
{
    QFile file(path);
    const QFileInfo info(path);
    if (!file.open(QIODevice::ReadOnly)) {
        const Reason reason = !info.exists() ? Reason::missing
            : !info.isReadable()             ? Reason::notPermitted
                                             : Reason::unreadable;
        throw FileReadError(info.fileName(), reason, file.errorString());
    }
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError) {
        throw FileReadError(info.fileName(), Reason::unreadable, file.errorString());
    }
    return bytes;
}

QString FileReadError::errorDescription() const
{
    const QString quoted = QStringLiteral("“") + fileName_ + QStringLiteral("”");
    switch (reason_) {
    case Reason::missing: return QStringLiteral("未能打开文件") + quoted + QStringLiteral("，因为它不存在。");
    case Reason::notPermitted:
        return QStringLiteral("未能打开文件") + quoted + QStringLiteral("，因为你没有查看它的正确权限。");
    case Reason::unreadable: break;
    }
    return QStringLiteral("未能读取文件") + quoted + QStringLiteral("。");
}

} // namespace aurelin
