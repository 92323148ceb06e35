#pragma once

#include "base/cancel_token.h"
#include "records/recording_replay_performance.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>

namespace aurelin {

class AppError;
class Clock;

// Writes the coach replay records to disk. The shown turn changes at every caption delta, and a
// record is written whole, so such changes are coalesced: a record handed in with saveSoon() is
// written with its latest state once per interval on the clock. save() writes at once and takes
// any pending state of that record with it; flush() writes everything pending. Whatever is still
// pending when the saver goes is written then. Main thread only.
class ReplayRecordSaver {
public:
    // Tells of a failed write (not called from the destructor).
    using FailureCallback = std::function<void(const AppError&)>;

    static constexpr double interval = 0.5; // seconds between coalesced writes

    ReplayRecordSaver(Clock& clock, FailureCallback onFailure);
    ~ReplayRecordSaver();
    ReplayRecordSaver(const ReplayRecordSaver&) = delete;
    ReplayRecordSaver& operator=(const ReplayRecordSaver&) = delete;

    // supportDirectory is made (owner only) before the record goes into folder.
    void save(const QUuid& recordingID, const RecordingReplayPerformance& record, const QString& folder,
              const QString& supportDirectory);
    void saveSoon(const QUuid& recordingID, const RecordingReplayPerformance& record, const QString& folder,
                  const QString& supportDirectory);
    void flush();
    [[nodiscard]] bool hasPending() const { return !pending_.empty(); }

private:
    struct Pending {
        RecordingReplayPerformance record;
        QString folder;
        QString supportDirectory;
    };
    // Throws the store's errors.
    static void write(const QUuid& recordingID, const Pending& pending);

    Clock& clock_;
    FailureCallback onFailure_;
    std::map<QUuid, Pending> pending_;
    TaskHandle timer_;
};

} // namespace aurelin
