#include "base/support_paths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>

#include <unistd.h>

namespace aurelin {
namespace {

bool ensurePrivateFolder(const QString& path)
{
    if (!QDir().mkpath(path)) {
        return false;
    }
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    const QFileInfo info(path);
    constexpr auto othersMayEnter = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    // Someone else's folder, or one we cannot close, must not receive the user's audio.
    return info.isDir() && !info.isSymLink() && info.ownerId() == ::getuid() && (info.permissions() & othersMayEnter) == 0;
}

} // namespace

QString defaultSupportFolder()
{
    const QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (!data.isEmpty()) {
        return QDir(data).filePath(QStringLiteral("Velmora"));
    }
    return QDir(QDir::tempPath()).filePath(QStringLiteral("Velmora"));
}

QString privateTempFolder()
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QFileInfo(runtime).isDir()) {
        const QString path = QDir(runtime).filePath(QStringLiteral("Velmora"));
        if (ensurePrivateFolder(path)) {
            return path;
        }
    }
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    const QString base = cache.isEmpty() ? QDir::home().filePath(QStringLiteral(".cache")) : cache;
    const QString path = QDir(base).filePath(QStringLiteral("Velmora/tmp"));
    ensurePrivateFolder(path);
    return path;
}

bool ensureOwnerOnlyFolder(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QFileInfo info(QDir::cleanPath(QFileInfo(path).absoluteFilePath()));
    if (info.isDir()) {
        return true;
    }
    QDir().mkpath(info.absolutePath());
    // The mode goes with the creation itself; a folder someone made meanwhile is taken as it is.
    QDir().mkdir(info.absoluteFilePath(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return QFileInfo(info.absoluteFilePath()).isDir();
}

bool makeOwnerOnlyPath(const QString& path)
{
    if (path.isEmpty()) {
        return false;
    }
    const QString target = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    QStringList missing;
    for (QString at = target; !QFileInfo::exists(at);) {
        missing.prepend(at);
        const QString parent = QFileInfo(at).absolutePath();
        if (parent == at) {
            break;
        }
        at = parent;
    }
    for (const QString& folder : missing) {
        // The mode goes with the creation itself; a folder someone made meanwhile is taken as it is.
        QDir().mkdir(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return QFileInfo(target).isDir();
}

bool restrictToOwner(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.isDir() || info.isSymLink() || info.ownerId() != ::getuid()) {
        return false;
    }
    constexpr auto others = QFile::ReadGroup | QFile::WriteGroup | QFile::ExeGroup | QFile::ReadOther
        | QFile::WriteOther | QFile::ExeOther;
    if ((info.permissions() & others) != 0) {
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    return (QFileInfo(path).permissions() & others) == 0;
}

std::optional<QString> resolveInside(const QString& root, const QString& storedPath)
{
    if (storedPath.isEmpty() || root.isEmpty()) {
        return std::nullopt;
    }
    const QString cleanRoot = QDir::cleanPath(QDir(root).absolutePath());
    const QString candidate = QDir::cleanPath(QDir::isAbsolutePath(storedPath) ? storedPath : QDir(cleanRoot).filePath(storedPath));
    const auto inside = [](const QString& base, const QString& path) {
        return path.startsWith(base + QLatin1Char('/'));
    };
    if (!inside(cleanRoot, candidate)) {
        return std::nullopt;
    }
    // A link inside the folder must not lead out of it either.
    const QString canonicalRoot = QFileInfo(cleanRoot).canonicalFilePath();
    const QString canonical = QFileInfo(candidate).canonicalFilePath();
    if (!canonical.isEmpty() && !canonicalRoot.isEmpty() && !inside(canonicalRoot, canonical)) {
        return std::nullopt;
    }
    return candidate;
}

} // namespace aurelin
