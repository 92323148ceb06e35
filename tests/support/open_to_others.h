#pragma once

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QString>
#include <QStringList>

#include <sys/stat.h>

namespace aurelin::testing {

// Everything below root, root included, that others may reach: a folder whose mode is not 0700,
// a file with any bit for the group or others; each as its octal mode and its path inside root.
// Links are not followed.
[[nodiscard]] inline QStringList openToOthers(const QString& root)
{
    QStringList found;
    const auto check = [&](const QString& path) {
        struct stat info {};
        if (::lstat(QFile::encodeName(path).constData(), &info) != 0) {
            return;
        }
        const mode_t mode = info.st_mode & 07777;
        if (S_ISDIR(info.st_mode) ? mode != 0700 : (mode & 077) != 0) {
            found << QString::number(mode, 8) + u' ' + QDir(root).relativeFilePath(path);
        }
    };
    check(root);
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        check(it.next());
    }
    return found;
}

// The file mode creation mask of a desktop session (022) while it lives: whatever is not made
// owner-only on purpose comes out open to all.
class DesktopUmask {
public:
    DesktopUmask() : saved_(::umask(022)) {}
    ~DesktopUmask() { ::umask(saved_); }
    DesktopUmask(const DesktopUmask&) = delete;
    DesktopUmask& operator=(const DesktopUmask&) = delete;

private:
    mode_t saved_;
};

} // namespace aurelin::testing
