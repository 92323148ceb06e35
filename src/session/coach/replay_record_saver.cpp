#include "session/coach/replay_record_saver.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/support_paths.h"
#include "records/recording_replay_performance_store.h"
#include "session/core/file_writes.h"

#include <utility>

namespace aurelin {

ReplayRecordSaver::ReplayRecordSaver(Clock& clock, FileWrites& writes, FailureCallback onFailure)
    : clock_(clock), writes_(writes), onFailure_(std::make_shared<FailureCallback>(std::move(onFailure)))
{
}

ReplayRecordSaver::~ReplayRecordSaver()
{
    timer_.cancel();
    // The last states of a practice are worth keeping even when nobody hears of a failure now.
    for (auto& [recordingID, pending] : pending_) {
        write(recordingID, std::move(pending), false);
    }
}

void ReplayRecordSaver::write(const QUuid& recordingID, Pending pending, bool reported)
{
    std::weak_ptr<FailureCallback> onFailure;
    if (reported) {
        onFailure = onFailure_;
    }
    const QString path = RecordingReplayPerformanceStore::recordFile(recordingID, pending.folder);
    FileWrites& writes = writes_;
    writes.post(
        [&writes, recordingID, pending = std::move(pending), onFailure] {
            try {
                ensureOwnerOnlyFolder(pending.supportDirectory);
                RecordingReplayPerformanceStore::save(pending.record, recordingID, pending.folder);
            } catch (const AppError& error) {
                writes.report([onFailure, description = error.errorDescription()] {
                    if (const auto callback = onFailure.lock(); callback && *callback) {
                        (*callback)(description);
                    }
                });
            }
        },
        path);
}

void ReplayRecordSaver::save(const QUuid& recordingID, const RecordingReplayPerformance& record, const QString& folder,
                             const QString& supportDirectory)
{
    pending_.erase(recordingID);
    if (pending_.empty()) {
        timer_.cancel();
    }
    write(recordingID, Pending{record, folder, supportDirectory}, true);
}

void ReplayRecordSaver::saveSoon(const QUuid& recordingID, const RecordingReplayPerformance& record,
                                 const QString& folder, const QString& supportDirectory)
{
    pending_.insert_or_assign(recordingID, Pending{record, folder, supportDirectory});
    if (timer_.isActive()) {
        return;
    }
    timer_.start([this](CancelToken token) -> QCoro::Task<> {
        const bool elapsed = co_await clock_.sleep(interval, token);
        // Cancelled: the saver wrote everything itself, or is going.
        if (!elapsed || token.isCancelled()) {
            co_return;
        }
        timer_.finish(token);
        flush();
    });
}

void ReplayRecordSaver::flush()
{
    timer_.cancel();
    std::map<QUuid, Pending> due;
    due.swap(pending_);
    for (auto& [recordingID, pending] : due) {
        write(recordingID, std::move(pending), true);
    }
}

} // namespace aurelin
