/*
 * Maps a recording's UUID to a file in a given folder and writes, reads or removes the event log
 * there. Saving, loading and deleting build the path with fileURL, so the same id and folder lead
 * to the same file. Reading goes through loadFile, which also takes paths not built from an id.
 */
#include "transcript/transcript_log_store.h"

#include "base/atomic_file.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"

#include <QDir>
#include <QFile>

namespace aurelin {

QString TranscriptLogStore::folder(const QString& supportFolder, TranscriptFolder folder)
{
    return QDir(supportFolder).filePath(toRaw(folder));
}

QString TranscriptLogStore::fileURL(const QUuid& recordingID, const QString& directory)
{
    return QDir(directory).filePath(uuidText(recordingID) + QStringLiteral(".jsonl"));
}

bool TranscriptLogStore::save(const TranscriptEventLog& log, const QUuid& recordingID, const QString& directory)
{
    if (log.events.isEmpty() || !makeOwnerOnlyPath(directory)) {
        return false;
    }
    const QByteArray lines = log.jsonLines();
    // A log whose events all cannot be encoded gives no lines; stopping here keeps an older file
    // from being replaced by an empty one.
    if (lines.isEmpty()) {
        return false;
    }
    // On the disk before a journal it stands for, or the log in the index, is let go.
    return !writeFileDurably(fileURL(recordingID, directory), lines, ownerOnlyFile).has_value();
}

std::optional<TranscriptEventLog> TranscriptLogStore::load(const QUuid& recordingID, const QString& directory)
{
    return loadFile(fileURL(recordingID, directory));
}

void TranscriptLogStore::delete_(const QUuid& recordingID, const QString& directory)
{
    QFile::remove(fileURL(recordingID, directory));
}

std::optional<TranscriptEventLog> TranscriptLogStore::loadFile(const QString& path)
{
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        return std::nullopt;
    }
    TranscriptEventLog log = TranscriptEventLog::fromJsonLines(*bytes);
    // A file without one decodable event counts as unreadable, so a returned log holds at least
    // one event.
    if (log.events.isEmpty()) {
        return std::nullopt;
    }
    return log;
}

} // namespace aurelin
