/*
 * Keeps the performance record and voice clips of each recording in a folder of its own. Saving,
 * loading, finding clips and deleting all derive their paths from recordingFolder, so a change of
 * layout belongs there. A failed save throws, while a failed load or delete stays silent, so
 * callers of load cannot tell a missing record from a damaged one. The clip search works on a
 * record the caller already holds and does not read the JSON file.
 */
#include "records/recording_replay_performance_store.h"

#include "base/app_error.h"
#include "base/atomic_file.h"
#include "base/file_error.h"
#include "base/json.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace aurelin {

QString RecordingReplayPerformanceStore::recordingFolder(const QUuid& recordingID, const QString& folder)
{
    return QDir(folder).filePath(uuidText(recordingID));
}

QString RecordingReplayPerformanceStore::recordFile(const QUuid& recordingID, const QString& folder)
{
    return QDir(recordingFolder(recordingID, folder)).filePath(QStringLiteral("performance.json"));
}

void RecordingReplayPerformanceStore::save(const RecordingReplayPerformance& record, const QUuid& recordingID,
                                           const QString& folder)
{
    const QString directory = recordingFolder(recordingID, folder);
    // The folder comes first because a recording may have none before its first save.
    if (!makeOwnerOnlyPath(directory)) {
        throw FileError::unwritable(directory, QStringLiteral("cannot create folder"));
    }
    const QString path = recordFile(recordingID, folder);
    if (const std::optional<QString> failure = writeFileDurably(path, json::write(record.toJson()), ownerOnlyFile)) {
        throw FileError::unwritable(path, *failure);
    }
}

std::optional<RecordingReplayPerformance> RecordingReplayPerformanceStore::load(const QUuid& recordingID,
                                                                               const QString& folder)
{
    const std::optional<QByteArray> bytes = readWholeFile(recordFile(recordingID, folder));
    if (!bytes) {
        return std::nullopt;
    }
    // Only JsonError means a damaged record; other exceptions pass on to the caller.
    try {
        return RecordingReplayPerformance::decode(*bytes);
    } catch (const JsonError&) {
        return std::nullopt;
    }
}

std::vector<RecordingReplaySpeechAudio> RecordingReplayPerformanceStore::audio(
    const std::optional<RecordingReplayPerformance>& record, const QUuid& recordingID, const QString& folder)
{
    std::vector<RecordingReplaySpeechAudio> clips;
    if (!record) {
        return clips;
    }
    const QDir directory(recordingFolder(recordingID, folder));
    for (const RecordingReplayPerformance::Speech& entry : record->speech) {
        // The order matters: presence is checked before the value is read, and isfinite is needed
        // because neither NaN nor positive infinity satisfies <= 0, so both would pass as played
        // time.
        if (!entry.playedDuration || !std::isfinite(*entry.playedDuration) || *entry.playedDuration <= 0) {
            continue;
        }
        if (!entry.endedAt) {
            continue;
        }
        QString path = directory.absoluteFilePath(uuidText(entry.id) + QStringLiteral(".mp3"));
        if (QFileInfo(path).isFile()) {
            // The entry is copied, so the result does not depend on the record staying alive; the
            // path is moved and must not be used afterwards.
            clips.push_back({entry, std::move(path)});
        }
    }
    return clips;
}

void RecordingReplayPerformanceStore::delete_(const QUuid& recordingID, const QString& folder)
{
    // A recording without a folder needs no check beforehand, since there is then nothing to
    // remove.
    QDir(recordingFolder(recordingID, folder)).removeRecursively();
}

} // namespace aurelin
