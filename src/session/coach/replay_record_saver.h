#pragma once

#include "base/cancel_token.h"
#include "records/recording_replay_performance.h"

#include <QObject>
#include <QString>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>

namespace aurelin {

class Clock;
class FileWrites;

// Writes the coach replay records to disk, through the view model's file writer, so that the
// window's thread never waits for the disk. The shown turn changes at every caption delta, and a
// record is written whole, so such changes are coalesced: a record handed in with saveSoon() is
// handed to the writer with its latest state once per interval on the clock. save() hands it
// over at once and takes any pending state of that record with it; flush() hands over
// everything pending. Whatever is still pending when the saver goes is handed over then. The
// writer writes each record's states in the order they were handed over, a state that a newer
// one overtook while it waited left out. Main thread only.
class ReplayRecordSaver {
public:
    // Tells of a failed write, on the main thread, with the error's description; not for the
    // writes handed over by the destructor.
    using FailureCallback = std::function<void(const QString& description)>;

    static constexpr double interval = 0.5; // seconds between coalesced writes

    ReplayRecordSaver(Clock& clock, FileWrites& writes, FailureCallback onFailure);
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
    // Hands the record to the writer; a failure reaches onFailure_ while the saver lives.
    void write(const QUuid& recordingID, Pending pending, bool reported);

    Clock& clock_;
    FileWrites& writes_;
    // Shared with the reports of the writes, which find it gone once the saver is.
    std::shared_ptr<FailureCallback> onFailure_;
    std::map<QUuid, Pending> pending_;
    TaskHandle timer_;
};

} // namespace aurelin
