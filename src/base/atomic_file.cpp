#include "base/atomic_file.h"

#include "base/disk_flush.h"
#include "base/support_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace aurelin {

std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                           std::optional<QFileDevice::Permissions> permissions)
{
    const QString folder = QFileInfo(path).absolutePath();
    constexpr auto others = QFileDevice::ReadGroup | QFileDevice::WriteGroup | QFileDevice::ExeGroup
                            | QFileDevice::ReadOther | QFileDevice::WriteOther | QFileDevice::ExeOther;
    const bool ownerOnly = permissions && (*permissions & others) == 0;
    if (!(ownerOnly ? makeOwnerOnlyPath(folder) : QDir().mkpath(folder))) {
        return QStringLiteral("cannot create folder %1").arg(folder);
    }
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return file.errorString();
    }
    if (permissions && !file.setPermissions(*permissions)) {
        file.cancelWriting();
        return file.errorString();
    }
    // The write is buffered and commit() does not look at how its last flush went: a full disk
    // would leave a short or empty file in place of the old one and call it done.
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    if (!file.commit()) {
        return file.errorString();
    }
    return std::nullopt;
}

std::optional<QString> writeFileDurably(const QString& path, const QByteArray& bytes,
                                        std::optional<QFileDevice::Permissions> permissions)
{
    // QSaveFile flushes the data before its rename; the new name is on the disk once its
    // folder is.
    if (auto failure = writeFileAtomically(path, bytes, permissions)) {
        return failure;
    }
    return flushToDisk(QFileInfo(path).absolutePath());
}

std::optional<QByteArray> readWholeFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    return file.readAll();
}

} // namespace aurelin
