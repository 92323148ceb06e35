#include "session/passes/transcript_passes.h"

#include "base/clock.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live/live_engine.h"
#include "transcript/transcript_journal.h"

#include <QPointer>

namespace aurelin {
namespace {

// The grace timer runs out this long after the router's deadline, so that the sentence is due.
constexpr double graceMargin = 0.05;

} // namespace

RecordingStatus TranscriptPasses::liveProjectionStatus() const
{
    if (vm_.isLiveInterpreting()) {
        return RecordingStatus::recording;
    }
    return vm_.processingTasks().isEmpty() ? RecordingStatus::complete : RecordingStatus::translating;
}

void TranscriptPasses::projectTranscript(const QUuid& into, RecordingStatus status)
{
    if (vm_.activeRecordingID() != into) {
        return;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();
    std::vector<TranscriptSegment> rows = live.snapshot().transcriptSegments(live.labelsChannels());

    if (const std::shared_ptr<TranscriptJournal> journal = vm_.journal()) {
        if (const auto failure = journal->record(live.log())) {
            reportJournalFailure(journal, failure->detail);
        }
    }

    // The log itself stays with the session (the entry receives it when the recording stops
    // being active): a copy in the entry would make the session's next append copy it whole.
    const Date now = vm_.clock().now();
    vm_.recordingsLibrary().updateRecording(into, false, [&](RecordingEntry& entry) {
        if (!rows.empty() || entry.segments.empty()) {
            entry.segments = std::move(rows);
            entry.refreshDerivedText();
        }
        entry.status = status;
        entry.errorMessage.reset();
        entry.updatedAt = now;
    });
}

void TranscriptPasses::reportJournalFailure(const std::shared_ptr<TranscriptJournal>& journal, const QString& detail)
{
    if (reportedJournal_.lock() == journal) {
        return;
    }
    reportedJournal_ = journal;
    vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("崩溃恢复日志写入失败"), detail,
                 QStringLiteral("journal_write_failed"));
    vm_.setLiveNotice(QStringLiteral("崩溃恢复日志写入失败：如果程序意外退出，这一场的字幕可能无法恢复。"));
}

void TranscriptPasses::dispatchPendingTranslations(const QUuid& recordingID)
{
    dispatchGlossaryScan(recordingID);
    dispatchSummary(recordingID);
    dispatchContextRepair(recordingID, false);
    const std::vector<Request> repairs = vm_.liveTranscript()->claimPendingRepairs();
    for (const Request& request : repairs) {
        performSourceRepair(request, recordingID);
    }
    const std::vector<Request> requests = vm_.liveTranscript()->claimPendingRequests(vm_.clock().now());
    for (const Request& request : requests) {
        performSentencePass(request, recordingID);
    }
    dispatchPendingFurigana(recordingID);
    armGraceTimer(recordingID);
}

void TranscriptPasses::armGraceTimer(const QUuid& recordingID)
{
    vm_.editGraceTask([](TaskHandle& task) { task.cancel(); });
    if (!vm_.isLiveInterpreting()) {
        return;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();
    const Date now = vm_.clock().now();
    const auto deadline = TranslationRouter::nextDeadline(live.snapshot(), live.routing(), now);
    if (!deadline) {
        return;
    }
    const double wait = deadline->secondsSince(now) + graceMargin;
    vm_.editGraceTask([&](TaskHandle& task) {
        task.start([viewModel = QPointer(&vm_), recordingID, wait](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await viewModel->delay(wait, token);
            if (!elapsed || !viewModel || token.isCancelled()) {
                co_return;
            }
            viewModel->passes().dispatchPendingTranslations(recordingID);
        });
    });
}

void TranscriptPasses::scheduleRealtimeFinalization(const QUuid& recordingID, CaptureChannel channel, double delay,
                                                    BoundaryReason reason)
{
    // Each new delta of a channel pushes that channel's finalisation back; the other channel's
    // timer stays.
    vm_.editFinalizeTasks([&](PerChannel<TaskHandle>& tasks) {
        tasks[channel].start([viewModel = QPointer(&vm_), recordingID, channel, delay, reason](
                                 CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await viewModel->delay(delay, token);
            if (!elapsed || !viewModel || token.isCancelled()) {
                co_return;
            }
            viewModel->live().finalizeRealtimeSegment(recordingID, channel, reason);
        });
    });
}

} // namespace aurelin
