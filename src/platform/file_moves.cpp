#include "platform/file_moves.h"

#include "platform/platform_error.h"

#include <QFile>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace aurelin {
namespace {

PlatformError failure(const QString& path, const QString& reason)
{
    return PlatformError(QStringLiteral("%1: %2").arg(path, reason));
}

} // namespace

void FileMoves::copyToNew(const QString& from, const QString& to)
{
    QFile source(from);
    // QFile::copy refuses an existing target as well, but says so only in English words of its own.
    if (QFile::exists(to)) {
        throw failure(to, QStringLiteral("File exists"));
    }
    if (!source.copy(to)) {
        throw failure(from, source.errorString());
    }
}

void FileMoves::moveToNew(const QString& from, const QString& to)
{
    QFile source(from);
    // Qt renames without replacing (renameat2 with RENAME_NOREPLACE, or a link and an unlink).
    if (!source.rename(to)) {
        throw failure(to, source.errorString());
    }
}

void FileMoves::replace(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        throw failure(to, QString::fromStdString(std::error_code(errno, std::generic_category()).message()));
    }
}

} // namespace aurelin
