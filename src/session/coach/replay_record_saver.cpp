#include "session/coach/replay_record_saver.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/support_paths.h"
#include "records/recording_replay_performance_store.h"

#include <utility>

namespace aurelin {

ReplayRecordSaver::ReplayRecordSaver(Clock& clock, FailureCallback onFailure)
    : clock_(clock), onFailure_(std::move(onFailure))
{
}

ReplayRecordSaver::~ReplayRecordSaver()
{
    timer_.cancel();
    // The last states of a practice are worth keeping even when nobody hears of a failure now.
    for (const auto& [recordingID, pending] : pending_) {
        try {
            write(recordingID, pending);
        } catch (const AppError&) {
        }
    }
}

void ReplayRecordSaver::write(const QUuid& recordingID, const Pending& pending)
{
    ensureOwnerOnlyFolder(pending.supportDirectory);
    RecordingReplayPerformanceStore::save(pending.record, recordingID, pending.folder);
}

void ReplayRecordSaver::save(const QUuid& recordingID, const RecordingReplayPerformance& record, const QString& folder,
                             const QString& supportDirectory)
{
    pending_.erase(recordingID);
    if (pending_.empty()) {
        timer_.cancel();
    }
    try {
        write(recordingID, Pending{record, folder, supportDirectory});
    } catch (const AppError& error) {
        if (onFailure_) {
            onFailure_(error);
        }
    }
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
    for (const auto& [recordingID, pending] : due) {
        try {
            write(recordingID, pending);
        } catch (const AppError& error) {
            if (onFailure_) {
                onFailure_(error);
            }
        }
    }
}

} // namespace aurelin
