// Choosing, renaming, deleting and exporting recordings.

#include "session/library/recordings_library.h"

#include "base/atomic_file.h"
#include "base/file_error.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "records/recording_replay_performance_store.h"
#include "session/assist/answer_assistant.h"
#include "session/coach/coach_mode.h"
#include "session/core/file_writes.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/passes/transcript_passes.h"
#include "session/revalidation/revalidation_store.h"
#include "transcript/transcript_log_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

namespace aurelin {

// Swaps the view model over to another recording: its stored suggestions, readings, summary and
// coach cards replace what the previous selection left on show.
void RecordingsLibrary::selectRecording(const RecordingEntry& entry)
{
    const auto& selected = vm_.selectedRecordingID();
    if (selected && *selected == entry.id) {
        return; // the shown recording again: playback goes on, nothing is restored
    }
    // The entry may live in recordings; keep what is read from it before anything changes.
    const QUuid id = entry.id;
    std::optional<SessionSummary> summary = entry.summary;
    std::vector<CoachReview> coachCards = entry.coachCards;
    std::vector<ResponseSuggestion> suggestions = entry.suggestions;
    std::map<QUuid, QString> furigana = entry.suggestionFurigana;
    // Only suggestions and their readings come from the list; the summary and coach cards stay as
    // the passed entry has them. An id that is not listed falls back to the passed entry
    // altogether.
    if (const auto at = indexOf(id)) {
        // The list's copy may be newer than the row that was clicked.
        const RecordingEntry& stored = vm_.recordings()[*at];
        suggestions = stored.suggestions;
        furigana = stored.suggestionFurigana;
    }

    // The id is in place before the caption columns are refreshed, the same order as in
    // deselectRecording and both delete methods.
    vm_.setSelectedRecordingID(id);
    vm_.passes().refreshCaptionColumns();
    stopPlayback();
    std::optional<ResponseSuggestion> latest;
    // The last suggestion is copied out here because the vector is moved away just below. A
    // recording without suggestions leaves latest empty, which clears the one on show.
    if (!suggestions.empty()) {
        latest = suggestions.back();
    }
    vm_.setSuggestionHistory(std::move(suggestions));
    vm_.setLatestSuggestion(std::move(latest));
    vm_.setSuggestionFurigana(std::move(furigana));
    // The entry supplies no question or error to put in their place, so those of the previous
    // selection are emptied.
    vm_.setLatestSuggestionQuestion(std::nullopt);
    vm_.setSuggestionError(std::nullopt);
    vm_.setLatestSummary(std::move(summary));
    vm_.setCoachCards(std::move(coachCards));
    vm_.setIsSummarizing(false);
}

// Empties each field that selectRecording fills, and the coach turn buffer as well, so nothing of
// the recording stays on show without a selection.
void RecordingsLibrary::deselectRecording()
{
    if (vm_.isSessionActive()) {
        return; // the running session's recording stays in view
    }
    vm_.setSelectedRecordingID(std::nullopt);
    vm_.passes().refreshCaptionColumns();
    stopPlayback();
    vm_.setLatestSuggestion(std::nullopt);
    vm_.setSuggestionHistory(std::vector<ResponseSuggestion>{});
    vm_.setSuggestionFurigana(std::map<QUuid, QString>{});
    vm_.setLatestSuggestionQuestion(std::nullopt);
    vm_.setSuggestionError(std::nullopt);
    vm_.setLatestSummary(std::nullopt);
    vm_.setIsSummarizing(false);
    vm_.setCoachCards(std::vector<CoachReview>{});
    vm_.coach().resetCoachTurnBuffer();
}

bool RecordingsLibrary::canOpenRecordingReplay() const
{
    // One busy state is enough to refuse. A session that is starting but has no active recording
    // id yet, for example, is caught by isStartingSession.
    return !vm_.activeRecordingID() && !vm_.isStartingSession() && !vm_.isSessionActive()
           && !vm_.isTranscribingSelectedRecording();
}

std::optional<QString> RecordingsLibrary::audioFile(const RecordingEntry& entry) const
{
    // A stored path leading out of the support folder gives nothing, as for every other audio use.
    const std::optional<QString> audio = entry.audioPath(vm_.supportDirectory());
    // A path that resolves but names a folder or a missing file counts as no audio, so callers
    // need only test for an empty result.
    if (!audio || !QFileInfo(*audio).isFile()) {
        return std::nullopt;
    }
    return QFileInfo(*audio).absoluteFilePath();
}

void RecordingsLibrary::renameRecording(const RecordingEntry& entry, const QString& title)
{
    // Trimming comes before the comparison: " Lecture " for a recording titled "Lecture" changes
    // nothing, and a title of blanks is ignored rather than stored.
    const QString trimmed = text::trimmed(title);
    if (trimmed.isEmpty() || trimmed == entry.title) {
        return;
    }
    const Date now = vm_.clock().now();
    updateRecording(entry.id, true, [&](RecordingEntry& recording) {
        recording.title = trimmed;
        // From here on the title no longer counts as an automatic one.
        recording.titleIsAuto = false;
        recording.updatedAt = now;
    });
}

// Clears the stored files and the two per-recording maps but leaves the row in recordings alone.
// Both delete methods drop the row afterwards and then persist the index.
void RecordingsLibrary::removeRecordingFiles(const RecordingEntry& entry)
{
    const QString support = vm_.supportDirectory();
    // A stored path that leads out of the support folder resolves to nothing: no file outside it
    // is ever removed.
    if (const auto audio = entry.audioPath(support)) {
        // The key is the absolute path, built as in audioFile. It goes together with the file, so
        // another file stored later under that path does not meet the old entry.
        finishedPieces_.erase(QFileInfo(*audio).absoluteFilePath());
        QFile::remove(*audio);
    }
    // On the index's worker, after what is queued there for this recording (a session's filing
    // of its logs and journal, a write storing its log), and never while a closing raw-input
    // archive writes into its folder: none of them comes back. A crash journal would bring the
    // recording back at the next launch.
    const QString revalidation = QDir(folder(QStringLiteral("revalidations"))).filePath(uuidText(entry.id));
    // The job holds copies of the id and paths and its own handle on filedLogs_, not the entry:
    // the row may be gone from the list before the worker gets here.
    indexWorker_->post([id = entry.id, support, revalidation, filed = filedLogs_] {
        filed->erase(id);
        for (const TranscriptFolder logs :
             {TranscriptFolder::transcripts, TranscriptFolder::replays, TranscriptFolder::journals}) {
            TranscriptLogStore::delete_(id, TranscriptLogStore::folder(support, logs));
        }
        RevalidationStore::removeFolder(revalidation);
    });
    RecordingReplayPerformanceStore::delete_(entry.id, folder(QStringLiteral("replay-performance")));
    // Leftover live chunks would bring it back as well.
    QDir recordingsFolder(folder(QStringLiteral("Recordings")));
    // The id at the front of the pattern keeps other recordings' chunks out of the match, and the
    // extra flags let hidden and system files be found too.
    const QStringList chunks = recordingsFolder.entryList({uuidText(entry.id) + QStringLiteral("-chunk-*")},
                                                          QDir::Files | QDir::Hidden | QDir::System);
    for (const QString& chunk : chunks) {
        recordingsFolder.remove(chunk);
    }
    // Looking first means no edit is opened for a recording that has nothing to erase. The
    // performances below are handled the same way.
    if (vm_.persistedLogEventCounts().contains(entry.id)) {
        vm_.editPersistedLogEventCounts([&](auto& counts) { counts.erase(entry.id); });
    }
    if (vm_.replayPerformances().contains(entry.id)) {
        vm_.editReplayPerformances([&](auto& records) { records.erase(entry.id); });
    }
}

void RecordingsLibrary::deleteRecording(const RecordingEntry& entry)
{
    if (vm_.activeRecordingID() && *vm_.activeRecordingID() == entry.id) {
        return; // the running session's recording cannot go
    }
    const RecordingEntry target = entry; // entry may be an element of recordings
    // Noted before the row goes, because the selection has to move afterwards only if it pointed
    // at this recording.
    const bool wasSelected = vm_.selectedRecordingID() && *vm_.selectedRecordingID() == target.id;
    if (wasSelected) {
        // Playback ends before the files are removed, since some platforms refuse to delete a file
        // that is still open.
        stopPlayback();
    }
    removeRecordingFiles(target);
    vm_.editRecordings([&](std::vector<RecordingEntry>& recordings) {
        std::erase_if(recordings, [&](const RecordingEntry& item) { return item.id == target.id; });
    });
    if (wasSelected) {
        // Read after the erase, so the first remaining row is chosen: deleting B from A, B, C
        // selects A, and deleting the last recording leaves no selection.
        const auto& rest = vm_.recordings();
        vm_.setSelectedRecordingID(rest.empty() ? std::nullopt : std::optional<QUuid>(rest.front().id));
        vm_.assist().clearSuggestion();
    }
    vm_.passes().refreshCaptionColumns();
    (void)persistRecordingsNow();
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("删除录音记录"), target.title);
}

bool RecordingsLibrary::isDeletionHeldBack(const QUuid& id) const
{
    // An empty optional never equals an id, so with no session and no file processing nothing is
    // held back.
    return vm_.activeRecordingID() == id || vm_.fileProcessingRecordingID() == id;
}

QSet<QUuid> RecordingsLibrary::deletableAmong(const QSet<QUuid>& ids) const
{
    QSet<QUuid> deletable;
    // Walking the list rather than the ids drops unknown ones: asked for A, B and X, with B active
    // and X not listed, the result is A alone.
    for (const RecordingEntry& entry : vm_.recordings()) {
        if (ids.contains(entry.id) && !isDeletionHeldBack(entry.id)) {
            deletable.insert(entry.id);
        }
    }
    return deletable;
}

// Held-back and unlisted ids are skipped without failing the batch, so the returned count can be
// smaller than the number of ids passed in.
int RecordingsLibrary::deleteRecordings(const QSet<QUuid>& ids)
{
    std::vector<RecordingEntry> targets;
    for (const RecordingEntry& entry : vm_.recordings()) {
        if (ids.contains(entry.id) && !isDeletionHeldBack(entry.id)) {
            // Full copies, because the rows themselves are erased from the list further down.
            targets.push_back(entry);
        }
    }
    if (targets.empty()) {
        return 0;
    }
    const std::optional<QUuid> selected = vm_.selectedRecordingID();
    if (selected && ids.contains(*selected)) {
        stopPlayback();
    }
    QSet<QUuid> removed;
    for (const RecordingEntry& target : targets) {
        removeRecordingFiles(target);
        removed.insert(target.id);
    }
    // The whole batch takes one edit of the list and one write of the index, however many
    // recordings go.
    vm_.editRecordings([&](std::vector<RecordingEntry>& recordings) {
        std::erase_if(recordings, [&](const RecordingEntry& item) { return removed.contains(item.id); });
    });
    // A selected recording that was held back is not in removed, so it stays selected.
    if (selected && removed.contains(*selected)) {
        const auto& rest = vm_.recordings();
        vm_.setSelectedRecordingID(rest.empty() ? std::nullopt : std::optional<QUuid>(rest.front().id));
        vm_.assist().clearSuggestion();
    }
    vm_.passes().refreshCaptionColumns();
    (void)persistRecordingsNow();
    const int count = int(targets.size());
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("批量删除录音"),
                 QStringLiteral("count: ") + QString::number(count));
    return count;
}

void RecordingsLibrary::exportTranscript(const RecordingEntry& entry, const QString& path)
{
    FileWrites& writes = vm_.fileWrites();
    // The text is turned into bytes now, while entry is still valid; changes to the recording
    // after this call do not reach the exported file.
    writes.post([&writes, viewModel = &vm_, path, bytes = ViewModelHelpers::transcriptText(entry).toUtf8()] {
        if (const auto failure = writeFileDurably(path, bytes)) {
            // The reason is carried over as finished text, and the view model is touched only
            // inside the reported callback. A successful export reports nothing.
            writes.report([viewModel, reason = FileError::unwritable(path, *failure).errorDescription()] {
                viewModel->setLastError(QStringLiteral("导出失败：") + reason);
            });
        }
    });
}

} // namespace aurelin
