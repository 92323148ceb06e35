#include "records/recording_replay_performance_store.h"

#include "base/uuid_text.h"

#include <QDir>

namespace aurelin {

QString RecordingReplayPerformanceStore::recordingFolder(const QUuid& recordingID, const QString& folder)
{
    return QDir(folder).filePath(uuidText(recordingID));
}

void RecordingReplayPerformanceStore::delete_(const QUuid& recordingID, const QString& folder)
{
    QDir(recordingFolder(recordingID, folder)).removeRecursively();
}

} // namespace aurelin
