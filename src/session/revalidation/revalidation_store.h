#pragma once

#include "session/revalidation/revalidation_data_error.h"
#include "session/revalidation/revalidation_reference.h"
#include "session/revalidation/revalidation_run.h"

#include <QJsonObject>
#include <QString>
#include <QStringList>

#include <vector>

// The files of revalidation records in a recording's folder. Everything here blocks on the
// file system and keeps no state; records are written whole and atomically.
namespace aurelin::RevalidationStore {

// Creates the file's folder (with missing parents, owner-only), encodes the object in the pretty
// form and replaces the file atomically with an owner-only one. Throws RevalidationDataError; a
// failed encoding or write leaves an existing file as it was.
void writeObject(const QJsonObject& object, const QString& path);

// Any record with toJson().
template <class Record>
void write(const Record& record, const QString& path)
{
    writeObject(record.toJson(), path);
}

// The same into a folder that is still there, which it never makes again, and never while
// removeFolder() is at work: a deleted recording's folder does not come back. A folder that is
// gone throws RevalidationDataError (folderFailed) and writes nothing.
void writeObjectInPlace(const QJsonObject& object, const QString& path);

template <class Record>
void writeInPlace(const Record& record, const QString& path)
{
    writeObjectInPlace(record.toJson(), path);
}

// Removes a recording's folder with everything in it, never while writeObjectInPlace() writes;
// a missing folder is no failure.
void removeFolder(const QString& folder);

// Every run in the folder's "runs" (none when it does not exist), earliest createdAt first;
// runs created at the same instant keep the order in which the folder lists them. A file that
// cannot be read or decoded is left out, its name added to damaged: one damaged run hides none
// of the others. Throws FileError only when the folder cannot be listed.
[[nodiscard]] std::vector<RevalidationRun> runs(const QString& recordingFolder, QStringList* damaged = nullptr);

// Strict reads of "baseline.json" and "reference.json"; throw FileError or RevalidationDataError.
[[nodiscard]] RevalidationRun readRun(const QString& path);
[[nodiscard]] RevalidationReference readReference(const QString& path);

} // namespace aurelin::RevalidationStore
