/*
 * Checks a folder on disk against the file list it carries. listedFiles reads and vets the list,
 * then a Walk goes through the folder and names the first entry the list does not account for.
 * strayEntry also requires every listed file to have been met and reports a folder that is not
 * there, while unlistedEntry has nothing to report in that case. For these two nullopt is the good
 * result; for listedFiles it is the failure.
 */
#include "update/app_folder.h"

#include "base/text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sys/stat.h>

namespace aurelin::AppFolder {

namespace {

// A list longer than this is no list of ours.
constexpr qint64 listSizeLimit = 1 << 20;

bool isSafeRelativePath(const QString& path)
{
    if (path.isEmpty() || path.startsWith(u'/')) {
        return false;
    }
    const QStringList parts = path.split(u'/');
    for (const QString& part : parts) {
        // An empty part comes from a doubled or trailing slash, as in a//b or a/. Refusing ".."
        // keeps the written path from climbing out of the folder.
        if (part.isEmpty() || part == u"." || part == u"..") {
            return false;
        }
    }
    return true;
}

// lstat's file type (0 when there is nothing to stat): a link is a link, never what it points at.
mode_t typeOf(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
        return 0;
    }
    return status.st_mode & S_IFMT;
}

QString joined(const QString& folder, const QString& name)
{
    return folder.isEmpty() ? name : folder + u'/' + name;
}

class Walk {
public:
    Walk(QString root, const QStringList& files) : root_(std::move(root)), files_(files.cbegin(), files.cend())
    {
        for (const QString& file : files) {
            // Adds each parent folder of a listed file: a/b/c adds a and a/b. A folder outside
            // this set is stray, even an empty one.
            for (qsizetype slash = file.indexOf(u'/'); slash >= 0; slash = file.indexOf(u'/', slash + 1)) {
                folders_.insert(file.left(slash));
            }
        }
    }

    // The first stray entry under the relative folder, depth first in name order.
    std::optional<QString> strayUnder(const QString& folder)
    {
        const QDir dir(folder.isEmpty() ? root_ : root_ + u'/' + folder);
        const QStringList names =
            dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
        for (const QString& name : names) {
            const QString path = joined(folder, name);
            const mode_t type = typeOf(root_ + u'/' + path);
            // Name and type must both fit. A symbolic link under a listed name is neither a
            // regular file nor a folder here, so it is returned as stray and not followed.
            if (type == S_IFREG && files_.contains(path)) {
                seen_.insert(path);
                continue;
            }
            if (type == S_IFDIR && folders_.contains(path)) {
                if (std::optional<QString> stray = strayUnder(path)) {
                    return stray;
                }
                continue;
            }
            return path;
        }
        return std::nullopt;
    }

    // The first listed file the walk did not meet.
    [[nodiscard]] std::optional<QString> missing(const QStringList& files) const
    {
        // Meaningful only after a walk that found nothing stray, since a walk that stops early
        // leaves later files unseen.
        for (const QString& file : files) {
            if (!seen_.contains(file)) {
                return file;
            }
        }
        return std::nullopt;
    }

private:
    QString root_;
    QSet<QString> files_;
    QSet<QString> folders_;
    QSet<QString> seen_;
};

} // namespace

std::optional<QStringList> listedFiles(const QString& folder)
{
    QFile file(folder + u'/' + fileListPath);
    if (typeOf(file.fileName()) != S_IFREG || !file.open(QIODevice::ReadOnly) || file.size() > listSizeLimit) {
        return std::nullopt;
    }
    // The read is capped as well, so the limit holds even if the file grows after its size was
    // checked.
    const std::optional<QString> text = text::decodeUtf8(file.read(listSizeLimit + 1));
    if (!text || !text->endsWith(u'\n')) {
        return std::nullopt;
    }
    QStringList lines = text->split(u'\n');
    // The required final newline leaves one empty part after the split: "a\nb\n" gives a, b and an
    // empty string.
    lines.removeLast();
    const QSet<QString> unique(lines.cbegin(), lines.cend());
    if (unique.size() != lines.size()) {
        return std::nullopt;
    }
    for (const QString& line : lines) {
        if (!isSafeRelativePath(line)) {
            return std::nullopt;
        }
    }
    // The list must name itself too, or the walk would meet it on disk and call it stray.
    for (const QString& required : {executablePath, appJsonPath, fileListPath}) {
        if (!unique.contains(required)) {
            return std::nullopt;
        }
    }
    lines.sort();
    return lines;
}

std::optional<QString> unlistedEntry(const QString& folder)
{
    const mode_t type = typeOf(folder);
    if (type == 0) {
        return std::nullopt;
    }
    if (type != S_IFDIR) {
        return QFileInfo(folder).fileName();
    }
    const std::optional<QStringList> files = listedFiles(folder);
    if (!files) {
        // Without a usable list no entry can be judged, so the list itself is named.
        return fileListPath;
    }
    return Walk(folder, *files).strayUnder({});
}

std::optional<QString> strayEntry(const QString& folder)
{
    if (typeOf(folder) != S_IFDIR) {
        // An empty name is still a finding: callers must test whether there is a value, not
        // whether the text is empty.
        return QString();
    }
    const std::optional<QStringList> files = listedFiles(folder);
    if (!files) {
        return fileListPath;
    }
    Walk walk(folder, *files);
    if (std::optional<QString> stray = walk.strayUnder({})) {
        return stray;
    }
    return walk.missing(*files);
}

} // namespace aurelin::AppFolder
