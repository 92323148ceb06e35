/*
 * Closes the books on a session: files its event log, joins its audio chunks into one M4A file and
 * puts its usage into words. The log is chosen on the main thread and written on the index's
 * worker, which sends its results back through report. The audio runs through a task that merges,
 * measures, waits for the transcriptions still reading chunks and then attaches the file to the
 * entry. Chunks and journal serve as the fallback, so they are given up only after what replaces
 * them has been stored. The usage texts are built from the view model's live tally and change
 * nothing.
 */
#include "session/library/recordings_library.h"

#include "audio/files/audio_file_merger.h"
#include "base/app_error.h"
#include "base/task_end.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "platform/audio_file_decoder.h"
#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <exception>

namespace aurelin {
namespace {

// Notes that a successful merge makes stale: the interrupted session's and an earlier failed merge's
// (of a live session's chunks or a push-to-talk practice's clips).
const QString interruptedNote = QStringLiteral("上次会话没有正常结束");
// The failure note written by liveAudioMergeJob starts with these words. Change both together, or
// tellsOfMissingAudio no longer recognises the note and it outlives a successful merge.
const QString unmergedNote = QStringLiteral("同传音频尚未合并");
const QString unmergedPracticeNote = QStringLiteral("陪练录音尚未合并");

// A failed merge as the user reads it (which chunk, and why, in Chinese words), and the system's
// own words and paths for the debug log.
struct MergeFailure {
    QString description;
    QString systemMessage;
};

// An AppError brings both texts itself. For another exception the user gets a general sentence,
// and what() goes to the debug log alone.
MergeFailure describeMergeFailure(const std::exception& error)
{
    if (const auto* appError = dynamic_cast<const AppError*>(&error)) {
        return {appError->errorDescription(), appError->systemDetail()};
    }
    return {QStringLiteral("音频分段无法读取或写入。"), QString::fromUtf8(error.what())};
}

// The merge of a finished live session's chunks; every step after an await first checks that
// the view model is still there.
QCoro::Task<> liveAudioMergeJob(QPointer<TranslatorViewModel> viewModel, QStringList chunks, QUuid id,
                                std::vector<TaskRef> readers, CancelToken token)
{
    // The view model may already be gone when the task first runs, not just after a wait.
    if (!viewModel) {
        co_return;
    }
    std::optional<QString> merged;
    MergeFailure failure;
    try {
        QCoro::Task<QString> merging = viewModel->recordingsLibrary().mergeAudioChunks(chunks, id, token);
        QString result = co_await std::move(merging);
        merged = std::move(result);
    } catch (const std::exception& error) {
        // merged stays empty here, and that is what marks the failure further down; the handler
        // itself touches neither the library nor the view model.
        failure = describeMergeFailure(error);
    }
    if (!viewModel) {
        co_return;
    }
    RecordingsLibrary& library = viewModel->recordingsLibrary();

    // The failure path deletes no chunk: it leaves a note on the entry, saves the index and logs
    // the details, so the audio is still there for another merge.
    if (!merged) {
        library.updateRecording(id, true, [&](RecordingEntry& entry) {
            entry.errorMessage = QStringLiteral("同传音频尚未合并，分段已保留，下次启动会重试：") + failure.description;
        });
        (void)library.persistRecordingsNow();
        QString details = failure.description;
        if (!failure.systemMessage.isEmpty()) {
            details += u'\n' + failure.systemMessage;
        }
        viewModel->addDebug(DebugEvent::Level::error, DebugEvent::Category::audio,
                            QStringLiteral("同传音频合并失败，分段已保留"), details,
                            QStringLiteral("live_audio_merge_failed"));
        co_return;
    }

    const QString path = *merged;
    QCoro::Task<std::optional<double>> measuring = RecordingsLibrary::measureMergedAudio(path, token);
    // No duration is not a failure: attachMergedAudio then keeps the length the entry already has.
    const std::optional<double> duration = co_await std::move(measuring);
    // A chunk still being transcribed keeps its file until its transcription has read it.
    const auto running = std::count_if(readers.begin(), readers.end(), [](const TaskRef& r) { return !r.isFinished(); });
    // The count serves the log entry only; the loop below awaits finished readers too. With three
    // readers of which one is done, the entry says 2 and the loop goes through all three.
    if (running > 0 && viewModel) {
        viewModel->addDebug(DebugEvent::Level::info, DebugEvent::Category::audio, QStringLiteral("同传分段等转写读完"),
                            QStringLiteral("transcriptions: ") + QString::number(running),
                            QStringLiteral("live_chunks_held_for_transcription"));
    }
    // This wait has to come before attachMergedAudio, which has the chunk files removed.
    for (const TaskRef& reader : readers) {
        QCoro::Task<> reading = awaitEnd(reader);
        co_await std::move(reading);
    }
    if (!viewModel) {
        co_return;
    }
    const QString name = QFileInfo(path).fileName();
    // With settleStatus false the entry's status stays as it is; the merge changes only its audio,
    // size, length, note and update time.
    viewModel->recordingsLibrary().attachMergedAudio(id, path, duration, chunks, false);
    viewModel->addDebug(DebugEvent::Level::success, DebugEvent::Category::audio, QStringLiteral("同传音频已合并"),
                        QStringLiteral("file: ") + name);
}

} // namespace

// --- the finished session's log ---------------------------------------------------------------

void RecordingsLibrary::fileSessionLog()
{
    // The local pointer keeps the journal alive after the view model lets go of it. A second call
    // then finds no journal and returns, so one session is not filed twice.
    const std::shared_ptr<TranscriptJournal> journal = vm_.journal();
    if (!journal) {
        return;
    }
    vm_.setJournal(nullptr);
    const QUuid id = journal->recordingID();

    // The entry's log when it holds at least as much as the live session's.
    const TranscriptEventLog* chosen = &vm_.liveTranscript()->log();
    const auto& recordings = vm_.recordings();
    const RecordingEntry* entry = findRecording(recordings, id);
    if (entry) {
        const TranscriptEventLog* held = inMemoryEventLog(*entry);
        // A tie goes to the entry's log: with 120 live events, an entry holding 120 is chosen,
        // while one holding 119 loses to the live log.
        if (held && held->events.size() >= chosen->events.size()) {
            chosen = held;
        }
    }
    // A copy shares its events: nothing below may change the entry's or the session's log.
    const TranscriptEventLog log = *chosen;
    // Nothing was said that could be restored, so the journal goes without any file being written.
    if (log.events.isEmpty()) {
        journal->discard();
        return;
    }

    vm_.ensureSupportDirectory();
    const QString support = vm_.supportDirectory();
    // A long session's log is megabytes: written on the index's worker, in turn with the index
    // writes. The main thread has let go of the journal; the worker alone uses it from here.
    indexWorker_->post([journal, log, id, transcripts = TranscriptLogStore::folder(support, TranscriptFolder::transcripts),
                       replays = TranscriptLogStore::folder(support, TranscriptFolder::replays), reports = reports_,
                       filed = filedLogs_] {
        // The inner function copies title, code and id, so it does not depend on the references
        // held here when the library runs it.
        const auto failed = [&](const QString& title, const QString& code) {
            report(reports, [title, code, id](RecordingsLibrary& library) {
                library.vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, title,
                                     QStringLiteral("id: ") + uuidText(id), code);
            });
        };
        // The transcripts folder gets the compacted log, the replays folder further down the full
        // one. A failure here returns before the replay log is tried and before the journal is
        // discarded.
        if (!TranscriptLogStore::save(log.compacted(), id, transcripts)) {
            // The closed journal stays on disk: the next launch folds it back.
            journal->close();
            failed(QStringLiteral("同传记录未能归档"), QStringLiteral("transcript_log_store_failed"));
            return;
        }
        (*filed)[id] = log.events.size();
        // The length noted is the event count of the full log, not of the compacted one on disk: a
        // log of 900 events is noted as 900 whatever compacted() leaves of it.
        report(reports, [id, length = qint64(log.events.size())](RecordingsLibrary& library) {
            library.noteStoredLogs({{id, length}});
        });
        const auto kept = TranscriptLogStore::load(id, replays);
        // A replay log already stored is replaced only by a longer one. With 500 events kept, a
        // log of 480 or 500 leaves it alone and one of 520 overwrites it.
        if (!kept || kept->events.size() < log.events.size()) {
            if (!TranscriptLogStore::save(log, id, replays)) {
                failed(QStringLiteral("回放事件未能归档"), QStringLiteral("replay_log_store_failed"));
            }
        }
        // Reached even when the replay log could not be written: the transcript is stored by now,
        // so the journal is no longer needed to restore it.
        journal->discard();
    });
}

// --- the finished session's audio -------------------------------------------------------------

QCoro::Task<QString> RecordingsLibrary::mergeAudioChunks(const QStringList& chunks, const QUuid& recordingID,
                                                         CancelToken token)
{
    ensureLibraryDirectories();
    const QString output = QDir(folder(QStringLiteral("Recordings"))).filePath(uuidText(recordingID) + QStringLiteral(".m4a"));
    // A recording that is no longer listed is still merged, just without balancing, which is meant
    // for mixed captures alone.
    const auto index = indexOf(recordingID);
    const bool balance = index && vm_.recordings()[*index].captureMode == AudioCaptureMode::mixed;
    // Not a coroutine: nothing of the library is touched once the merger runs.
    return AudioFileMerger::mergeAudioChunks(chunks, output, balance, std::move(token));
}

TaskRef RecordingsLibrary::startLiveAudioMerge(const QStringList& chunks, const QUuid& recordingID,
                                               std::vector<TaskRef> readers)
{
    // The task holds the view model weakly because it may outlive it. liveAudioMergeJob takes its
    // arguments by value, so they live in its own frame after this lambda has returned.
    return startTask([viewModel = QPointer(&vm_), chunks, recordingID, readers = std::move(readers)](CancelToken token) {
        return liveAudioMergeJob(viewModel, chunks, recordingID, readers, std::move(token));
    });
}

QCoro::Task<std::optional<double>> RecordingsLibrary::measureMergedAudio(QString path, CancelToken token)
{
    // The length is read on a worker thread, as the file must be opened for it. An exception turns
    // into no duration, so that an unreadable length does not cost the user the merged audio.
    try {
        QCoro::Task<std::optional<double>> measuring = runOnWorkerThread<std::optional<double>>(
            QStringLiteral("merged audio length"),
            [path](const CancelToken&) { return AudioFileDecoder::duration(path); }, std::move(token));
        std::optional<double> measured = co_await std::move(measuring);
        co_return measured;
    } catch (const std::exception&) {
        co_return std::nullopt;
    }
}

// Matches by prefix because the failure's description follows the fixed words. An absent note
// gives false.
bool RecordingsLibrary::tellsOfMissingAudio(const std::optional<QString>& note)
{
    return note
           && (note->startsWith(interruptedNote) || note->startsWith(unmergedNote) || note->startsWith(unmergedPracticeNote));
}

// Points the entry at the merged file and saves the index, with the removal of the chunks handed
// along as the step that follows. Only the file name of merged is used for the stored path, so the
// file must lie directly in "Recordings".
void RecordingsLibrary::attachMergedAudio(const QUuid& id, const QString& merged, std::optional<double> duration,
                                          const QStringList& chunks, bool settleStatus)
{
    const QString name = QFileInfo(merged).fileName();
    const qint64 size = ViewModelHelpers::fileSize(merged);
    const Date now = vm_.clock().now();
    updateRecording(id, false, [&](RecordingEntry& entry) {
        entry.relativeAudioPath = QStringLiteral("Recordings/") + name;
        entry.byteSize = size;
        // A length that could not be measured must not wipe out the one the entry has from the
        // session clock.
        if (duration) {
            entry.duration = *duration;
        }
        if (settleStatus) {
            entry.status = ViewModelHelpers::settledStatus(entry);
        }
        // Only notes about missing audio are settled by a merge; one that tells of another problem
        // stays.
        if (tellsOfMissingAudio(entry.errorMessage)) {
            entry.errorMessage.reset();
        }
        entry.updatedAt = now;
    });
    // The chunks go only once the index points at the merged file.
    (void)persistRecordingsNow([chunks, mergedPath = QFileInfo(merged).absoluteFilePath()] {
        for (const QString& chunk : chunks) {
            // The merged file may itself be in the list of chunks; deleting it would leave the
            // entry without audio. Absolute paths are compared so that a relative spelling still
            // matches.
            if (QFileInfo(chunk).absoluteFilePath() != mergedPath) {
                QFile::remove(chunk);
            }
        }
    });
}

// --- usage of the session ---------------------------------------------------------------------

QStringList RecordingsLibrary::realtimeModelList() const
{
    const TranslatorSettings& settings = vm_.settings();
    QString transcribe = settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode);
    if (transcribe == QStringLiteral("gpt-realtime-whisper")) {
        transcribe = QStringLiteral("gpt-transcribe"); // priced as the model it stands for
    }
    // The live summary and the breakdown both price with this list, so their models agree.
    return {settings.models.resolved(ModelJob::realtimeTranslate, settings.activeMode), transcribe};
}

// Gives nothing outside a session, and nothing until audio time or a request has been counted, so
// no line of zeros appears at the start.
std::optional<QString> RecordingsLibrary::liveUsageSummary() const
{
    if (!vm_.isSessionActive()) {
        return std::nullopt;
    }
    const UsageTally& usage = vm_.liveUsage();
    if (usage.realtimeSeconds == 0 && usage.totalRequests() == 0) {
        return std::nullopt;
    }
    return usageSummary(usage.realtimeSeconds, usage.totalRequests(),
                        usage.estimate(vm_.settings().usageRates, realtimeModelList()));
}

// Builds the line from the parts that have something to say. For 750 seconds, 12 requests and an
// estimate of 0.5 it reads "音频 12.5 分钟 · 12 次请求 · 约 $0.50"; without requests or a price that part
// is left out.
std::optional<QString> RecordingsLibrary::usageSummary(double realtimeSeconds, qint64 requests,
                                                       const UsageTally::Estimate& estimate)
{
    if (realtimeSeconds == 0 && requests == 0) {
        return std::nullopt;
    }
    QStringList pieces{QStringLiteral("音频 ") + text::formatFixed(realtimeSeconds / 60, 1) + QStringLiteral(" 分钟")};
    if (requests >= 1) {
        pieces << QString::number(requests) + QStringLiteral(" 次请求");
    }
    if (estimate.usd) {
        // Models without a price are missing from the sum, so it is then worded as a lower bound.
        pieces << (estimate.unpricedModels.isEmpty() ? QStringLiteral("约 $") : QStringLiteral("至少 $"))
                + text::formatFixed(*estimate.usd, 2);
    }
    return pieces.join(QStringLiteral(" · "));
}

// Writes one debug entry with a line per usage item, or none when nothing was used or the
// breakdown is empty.
void RecordingsLibrary::reportUsageBreakdown()
{
    const UsageTally& usage = vm_.liveUsage();
    if (usage.realtimeSeconds == 0 && usage.totalRequests() == 0) {
        return;
    }
    const std::vector<UsageTally::Line> lines = usage.breakdown(vm_.settings().usageRates, realtimeModelList());
    if (lines.empty()) {
        return;
    }
    QStringList texts;
    for (const UsageTally::Line& line : lines) {
        // Four decimals here against two in the summary: an item of $0.0042 would otherwise show
        // as $0.00.
        QStringList pieces{line.label,
                           line.usd ? QStringLiteral("$") + text::formatFixed(*line.usd, 4) : QStringLiteral("无价格")};
        if (line.requests >= 1) {
            pieces << QString::number(line.requests) + QStringLiteral(" 次");
        }
        // Input and output stay apart, since 1200 and 300 tokens read "1200+300 tok"; an item
        // without tokens omits the part.
        if (line.inputTokens + line.outputTokens >= 1) {
            pieces << QString::number(line.inputTokens) + QStringLiteral("+") + QString::number(line.outputTokens)
                          + QStringLiteral(" tok");
        }
        if (!line.unpricedModels.isEmpty()) {
            pieces << QStringLiteral("未计价: ") + line.unpricedModels.join(QStringLiteral(", "));
        }
        texts << pieces.join(QStringLiteral(" · "));
    }
    vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("这一场的钱花在哪"),
                 texts.join(QStringLiteral("\n")), QStringLiteral("usage_breakdown"));
}

} // namespace aurelin
