#pragma once

#include <QString>
#include <QUuid>

namespace aurelin {

// The timed record of a coach session, one folder per recording (named by its UUID) inside the
// store folder "replay-performance" of the support folder.
class RecordingReplayPerformanceStore {
public:
    RecordingReplayPerformanceStore() = delete;

    // <folder>/<UUID in upper case>
    [[nodiscard]] static QString recordingFolder(const QUuid& recordingID, const QString& folder);
    // Removes the recording's folder with everything in it; every failure is ignored.
    static void delete_(const QUuid& recordingID, const QString& folder);
};

} // namespace aurelin
