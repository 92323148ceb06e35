/*
 * Carries changes of the live transcript into the recording entry and into follow-up work.
 * projectTranscript writes the journal and then the entry's rows and joined texts, using
 * projection_ to keep the leading rows that have not changed. dispatchPendingTranslations claims
 * the repairs and requests that are due, passes them on and arms one grace timer, which calls it
 * again after the router's next deadline. Finalisation of realtime segments waits on a separate
 * timer for each channel. The view model may be gone when a timer ends, so its guarded pointer is
 * tested after the wait.
 */
#include "session/passes/transcript_passes.h"

#include "base/clock.h"
#include "base/text.h"
#include "records/debug_event.h"
#include "session/coach/coach_mode.h"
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
    // Interpretation takes precedence over open tasks: the entry reads as translating only once
    // interpretation has ended and processing tasks remain.
    if (vm_.isLiveInterpreting()) {
        return RecordingStatus::recording;
    }
    return vm_.processingTasks().isEmpty() ? RecordingStatus::complete : RecordingStatus::translating;
}

void TranscriptPasses::projectTranscript(const QUuid& into, RecordingStatus status)
{
    // The snapshot and log used below belong to the live session, so projecting them into a
    // recording that is no longer active would overwrite it with another session's text.
    if (vm_.activeRecordingID() != into) {
        return;
    }
    CoachMode& coach = vm_.coach();
    // The in-progress text is refreshed first because it is read right after. A pending question
    // takes its place in the replay state, and the last argument tells which of the two was
    // passed.
    if (coach.isCoaching()) {
        coach.refreshCoachInProgressText();
        const std::optional<QString>& asking = vm_.coachAsking();
        coach.noteCoachReplayState(into, asking ? asking : vm_.coachInProgressText(), asking.has_value());
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();
    const TranscriptSnapshot& snapshot = live.snapshot();
    const bool labels = live.labelsChannels();

    // A failed journal write is reported but does not stop the projection, so the entry still gets
    // its rows.
    if (const std::shared_ptr<TranscriptJournal> journal = vm_.journal()) {
        if (const auto failure = journal->record(live.log())) {
            reportJournalFailure(journal, failure->detail);
        }
    }

    // The log itself stays with the session (the entry receives it when the recording stops
    // being active): a copy in the entry would make the session's next append copy it whole.
    const Date now = vm_.clock().now();
    vm_.recordingsLibrary().updateRecording(into, false, [&](RecordingEntry& entry) {
        // An empty snapshot must not wipe rows that the entry already has. In that case just the
        // status, error and time are updated.
        if (!snapshot.sentences.empty() || entry.segments.empty()) {
            projectRows(entry, snapshot, labels);
        }
        entry.status = status;
        entry.errorMessage.reset();
        entry.updatedAt = now;
    });
}

void TranscriptPasses::projectRows(RecordingEntry& entry, const TranscriptSnapshot& snapshot, bool labelsChannels)
{
    // Rows the last projection wrote stay while the entry still holds them as written.
    qsizetype from = 0;
    // Rows are reused only if recording, labelling, row count and both text lengths match the last
    // projection, because the saved offsets index into exactly those texts. One mismatch leaves
    // from at 0 and rebuilds everything.
    if (projection_ && projection_->recordingID == entry.id && projection_->labelsChannels == labelsChannels
        && qsizetype(entry.segments.size()) == projection_->sentences.size()
        && entry.sourceText.size() == projection_->sourceLength
        && entry.translatedText.size() == projection_->translationLength) {
        from = snapshot.sentences.sharedPrefix(projection_->sentences);
    }
    if (from == 0) {
        projection_.emplace();
        entry.sourceText.clear();
        entry.translatedText.clear();
    } else if (from < projection_->sentences.size()) {
        // Cuts the texts back to where row from began. Rows "A", "B" and "C" join with blank lines
        // to 7 characters and have the offsets 0, 1 and 4; if the third changes, the text is cut
        // to 4, which leaves "A" and "B". If sentences were only appended, from equals the old
        // count, no offset exists for it and nothing is cut.
        entry.sourceText.truncate(projection_->sourceBefore[size_t(from)]);
        entry.translatedText.truncate(projection_->translationBefore[size_t(from)]);
    }
    projection_->recordingID = entry.id;
    projection_->labelsChannels = labelsChannels;
    projection_->sentences = snapshot.sentences;
    // Offsets of dropped rows go too, so that the values pushed below land at the index of their
    // row.
    projection_->sourceBefore.resize(size_t(from));
    projection_->translationBefore.resize(size_t(from));

    // The joined texts: the trimmed non-empty texts of the rows, a blank line between two.
    const auto join = [](QString& joined, const QString& text) {
        // A blank text adds no separator either, so the next row can begin at the same offset.
        const QString trimmed = text::trimmed(text);
        if (trimmed.isEmpty()) {
            return;
        }
        if (!joined.isEmpty()) {
            joined += QStringLiteral("\n\n");
        }
        joined += trimmed;
    };
    entry.segments.resize(size_t(from));
    std::vector<TranscriptSegment> rows = snapshot.transcriptSegments(labelsChannels, from);
    for (TranscriptSegment& row : rows) {
        projection_->sourceBefore.push_back(entry.sourceText.size());
        projection_->translationBefore.push_back(entry.translatedText.size());
        join(entry.sourceText, row.sourceText);
        join(entry.translatedText, row.translatedText);
        entry.segments.push_back(std::move(row));
    }
    // Saved for the comparison at the start of the next projection.
    projection_->sourceLength = entry.sourceText.size();
    projection_->translationLength = entry.translatedText.size();
    entry.segmentCount = qint64(entry.segments.size());
}

void TranscriptPasses::reportJournalFailure(const std::shared_ptr<TranscriptJournal>& journal, const QString& detail)
{
    // Gives one warning per journal, however often its writes fail. A new journal can be reported
    // again.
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
    // Armed after the claims, so the deadline is worked out from the snapshot they leave.
    armGraceTimer(recordingID);
}

void TranscriptPasses::armGraceTimer(const QUuid& recordingID)
{
    // Cancelled before the early returns, so no old timer survives when interpretation has ended
    // or no deadline is left.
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
    // A deadline 1.2 seconds away gives a wait of 1.25 seconds.
    const double wait = deadline->secondsSince(now) + graceMargin;
    vm_.editGraceTask([&](TaskHandle& task) {
        task.start([viewModel = QPointer(&vm_), recordingID, wait](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await viewModel->delay(wait, token);
            if (!elapsed || !viewModel || token.isCancelled()) {
                co_return;
            }
            // This call arms the next timer itself, so the chain goes on until there is no
            // deadline or interpretation ends.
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
        // The delay and reason of the latest call apply. With a delay of 0.8 seconds, calls at 0
        // and 0.5 seconds lead to one finalisation at about 1.3.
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
