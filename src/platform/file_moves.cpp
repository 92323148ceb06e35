#include "platform/file_moves.h"

#include "base/file_error.h"
#include "platform/platform_error.h"

#include <QFile>

#include <cerrno>
#include <cstdio>

namespace aurelin {
namespace {

// A copy that failed, said of the file to be copied; a move, of the place it was to go.
PlatformError copyFailure(const QString& path, const QString& reason)
{
    return PlatformError::file(FileError::uncopyable(path, reason));
}

PlatformError moveFailure(const QString& path, const QString& reason)
{
    return PlatformError::file(FileError::unwritable(path, reason));
}

} // namespace

void FileMoves::copyToNew(const QString& from, const QString& to)
{
    QFile source(from);
    // QFile::copy refuses an existing target as well, but says so only in English words of its own.
    if (QFile::exists(to)) {
        throw copyFailure(from, to + QStringLiteral(": ") + qt_error_string(EEXIST));
    }
    if (!source.copy(to)) {
        throw copyFailure(from, source.errorString());
    }
}

void FileMoves::moveToNew(const QString& from, const QString& to)
{
    QFile source(from);
    // Qt renames without replacing (renameat2 with RENAME_NOREPLACE, or a link and an unlink).
    if (!source.rename(to)) {
        throw moveFailure(to, source.errorString());
    }
}

void FileMoves::replace(const QString& from, const QString& to)
{
    if (std::rename(QFile::encodeName(from).constData(), QFile::encodeName(to).constData()) != 0) {
        const int errorNumber = errno;
        throw moveFailure(to, qt_error_string(errorNumber));
    }
}

} // namespace aurelin
