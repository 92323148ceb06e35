#pragma once

#include "records/recording_replay_performance.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// The timed record of a coach session, one folder per recording (named by its UUID) inside the
// store folder "replay-performance" of the support folder.
class RecordingReplayPerformanceStore {
public:
    RecordingReplayPerformanceStore() = delete;

    // <folder>/<UUID in upper case>
    [[nodiscard]] static QString recordingFolder(const QUuid& recordingID, const QString& folder);
    // <folder>/<UUID in upper case>/performance.json
    [[nodiscard]] static QString recordFile(const QUuid& recordingID, const QString& folder);
    // Writes the whole record atomically and owner-only, creating the recording's folder with
    // its missing parents owner-only; on the disk when it returns (it waits for the disk: never
    // on the main thread). Throws FileError when the folder or the file cannot be written.
    static void save(const RecordingReplayPerformance& record, const QUuid& recordingID, const QString& folder);
    // The stored record; nothing when the file is missing, unreadable or does not decode.
    [[nodiscard]] static std::optional<RecordingReplayPerformance> load(const QUuid& recordingID, const QString& folder);
    // The record's complete clips (played for a finite positive time, with an end) whose
    // "<id>.mp3" lies in the recording's folder, in the record's order; none without a record.
    [[nodiscard]] static std::vector<RecordingReplaySpeechAudio> audio(
        const std::optional<RecordingReplayPerformance>& record, const QUuid& recordingID, const QString& folder);
    // Removes the recording's folder with everything in it; every failure is ignored.
    static void delete_(const QUuid& recordingID, const QString& folder);
};

} // namespace aurelin
