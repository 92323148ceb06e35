/*
 * Reads and writes revalidation records as JSON files and lists the runs of a recording. Both
 * write functions settle the question of the folder first and then share writeEncoded(); the reads
 * share readRecord(). The one piece of shared state is folderLock, which writeObjectInPlace() and
 * removeFolder() take; writeObject() does not, as it may create the folder itself.
 */
#include "session/revalidation/revalidation_store.h"

#include "base/atomic_file.h"
#include "base/file_error.h"
#include "base/support_paths.h"
#include "session/revalidation/revalidation_json.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <mutex>

namespace aurelin::RevalidationStore {
namespace {

// Held by a write into a folder that must not be made again, and by a folder's removal.
std::mutex folderLock;

template <class Record>
Record readRecord(const QString& path)
{
    const QByteArray bytes = FileError::readWholeFile(path);
    return revalidation_json::decode<Record>(bytes, QFileInfo(path).fileName());
}

// Encodes the whole object before the file is touched. The caller has made or checked the folder.
void writeEncoded(const QJsonObject& object, const QString& path)
{
    const QByteArray bytes = revalidation_json::encode(object);
    if (const auto failure = writeFileAtomically(path, bytes, ownerOnlyFile)) {
        throw RevalidationDataError::writeFailed(path, *failure);
    }
}

} // namespace

void writeObject(const QJsonObject& object, const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!makeOwnerOnlyPath(folder)) {
        throw RevalidationDataError::folderFailed(folder, QStringLiteral("cannot create folder %1").arg(folder));
    }
    writeEncoded(object, path);
}

void writeObjectInPlace(const QJsonObject& object, const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    // Taken before the check and held through the write, so that removeFolder() cannot delete the
    // folder between the two. The mutex is not recursive: code that holds it must not call
    // removeFolder().
    const std::lock_guard held(folderLock);
    if (!QFileInfo(folder).isDir()) {
        throw RevalidationDataError::folderFailed(folder, QStringLiteral("folder %1 is gone").arg(folder));
    }
    writeEncoded(object, path);
}

void removeFolder(const QString& folder)
{
    const std::lock_guard held(folderLock);
    QDir(folder).removeRecursively();
}

std::vector<RevalidationRun> runs(const QString& recordingFolder, QStringList* damaged)
{
    const QDir folder(QDir(recordingFolder).filePath(QStringLiteral("runs")));
    if (!folder.exists()) {
        return {};
    }
    // entryList() returns an empty list for a folder it cannot read, which would pass for a
    // recording without runs.
    if (!QFileInfo(folder.path()).isReadable()) {
        throw FileError::notPermitted(folder.path());
    }
    // The file system's own order, so that runs made at the same instant keep it.
    const QStringList names =
        folder.entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    std::vector<RevalidationRun> found;
    for (const QString& name : names) {
        // The extension exactly "json"; a bare ".json" is a hidden name without one.
        const qsizetype dot = name.lastIndexOf(u'.');
        // "a.json" has its dot at 1 and goes on; ".json" (0), "a" (-1), "a.JSON" and "a.json.bak"
        // are passed over and do not count as damaged.
        if (dot <= 0 || QStringView(name).mid(dot + 1) != u"json") {
            continue;
        }
        try {
            found.push_back(readRecord<RevalidationRun>(folder.filePath(name)));
        } catch (const AppError&) {
            // Names are added to what the list already holds; it is not cleared first.
            if (damaged) {
                damaged->append(name);
            }
        }
    }
    // Only createdAt is compared, so the order of equal runs rests on the sort being stable.
    std::stable_sort(found.begin(), found.end(),
                     [](const RevalidationRun& a, const RevalidationRun& b) { return a.createdAt < b.createdAt; });
    return found;
}

RevalidationRun readRun(const QString& path)
{
    return readRecord<RevalidationRun>(path);
}

RevalidationReference readReference(const QString& path)
{
    return readRecord<RevalidationReference>(path);
}

} // namespace aurelin::RevalidationStore
