#include "base/scratch_space.h"

#include "base/posix_file.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace aurelin {
namespace {

// Removes the empty folders below folder, deepest first; a folder holding anything stays.
void removeEmptyFolders(const QString& folder)
{
    const QFileInfoList children = QDir(folder).entryInfoList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& child : children) {
        removeEmptyFolders(child.absoluteFilePath());
        QDir().rmdir(child.absoluteFilePath());
    }
}

} // namespace

std::unique_ptr<FileHold> FileHold::take(const QString& path)
{
    const int fd = openRetrying(QFile::encodeName(path), O_RDWR | O_CREAT, 0600);
    if (fd < 0) {
        return nullptr;
    }
    if (!lock(fd)) {
        ::close(fd);
        return nullptr;
    }
    return std::unique_ptr<FileHold>(new FileHold(fd));
}

bool FileHold::lock(int fd)
{
    int result = 0;
    do {
        result = ::flock(fd, LOCK_EX | LOCK_NB);
    } while (result != 0 && errno == EINTR);
    return result == 0;
}

bool FileHold::isHeld(const QString& path)
{
    const int fd = openRetrying(QFile::encodeName(path), O_RDONLY | O_NOFOLLOW);
    if (fd < 0) {
        // A missing hold file means nobody ever held it, or its holder cleaned up; anything else
        // (a file we may not read) is left alone.
        return errno != ENOENT;
    }
    const bool free = lock(fd);
    // Closing the descriptor releases the lock this check took.
    ::close(fd);
    return !free;
}

FileHold::~FileHold()
{
    ::close(fd_);
}

ScratchSpace::ScratchSpace(QString supportFolder) : supportFolder_(std::move(supportFolder)) {}

ScratchSpace::~ScratchSpace()
{
    if (!hold_) {
        return;
    }
    removeEmptyFolders(folder_);
    const QDir folder(folder_);
    const QStringList left = folder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (left == QStringList{QString::fromLatin1(holdFileName)}) {
        // Still held while it goes, so no other instance takes it for a leftover meanwhile.
        QFile::remove(folder.filePath(QString::fromLatin1(holdFileName)));
        QDir().rmdir(folder_);
    }
    hold_.reset();
}

QString ScratchSpace::root(const QString& supportFolder)
{
    return QDir(supportFolder).filePath(QString::fromLatin1(folderName));
}

QString ScratchSpace::folder()
{
    if (hold_) {
        return folder_;
    }
    const QString base = root(supportFolder_);
    if (!ensureOwnerOnlyFolder(supportFolder_) || !ensureOwnerOnlyFolder(base)) {
        return {};
    }
    restrictToOwner(base);
    const QString path = QDir(base).filePath(uuidText(QUuid::createUuid()));
    if (!QDir().mkdir(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return {};
    }
    hold_ = FileHold::take(QDir(path).filePath(QString::fromLatin1(holdFileName)));
    if (!hold_) {
        QDir(path).removeRecursively();
        return {};
    }
    folder_ = path;
    return folder_;
}

QString ScratchSpace::subfolder(const QString& name)
{
    const QString own = folder();
    if (own.isEmpty()) {
        return {};
    }
    const QString path = QDir(own).filePath(name);
    return ensureOwnerOnlyFolder(path) ? path : QString();
}

QStringList ScratchSpace::leftovers(const QString& supportFolder)
{
    const QDir base(root(supportFolder));
    QStringList found;
    const QFileInfoList entries =
        base.entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
    for (const QFileInfo& entry : entries) {
        const QString path = entry.absoluteFilePath();
        // No instance makes links: one there is nobody's leftover, and what it leads to is not ours.
        if (entry.isSymLink()
            || (entry.isDir() && FileHold::isHeld(QDir(path).filePath(QString::fromLatin1(holdFileName))))) {
            continue;
        }
        found.append(path);
    }
    return found;
}

} // namespace aurelin
