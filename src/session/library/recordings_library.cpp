/*
 * Moves audio files into the library's folder, counts usage and writes the recordings index
 * without making the main thread wait for the disk. The list belongs to the view model: methods
 * here find an entry by id, change it through editRecordings() and ask for a save, deferred or
 * immediate. Both kinds of save meet in postIndexWrite(), which takes a snapshot, the known ids
 * and a new generation on the main thread and posts the write to one serial worker. The worker
 * answers with reports that deliverWorkerReports() runs on the main thread, where they update the
 * stored log counts, the error texts and the claim that a session is saved.
 */
#include "session/library/recordings_library.h"

#include "audio/files/live_audio_recovery.h"
#include "base/clock.h"
#include "base/disk_flush.h"
#include "base/file_error.h"
#include "base/settled_within.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "platform/file_moves.h"
#include "platform/platform_error.h"
#include "platform/worker_thread_task.h"
#include "records/debug_event.h"
#include "session/core/lane_runner.h"
#include "session/core/settings_persistence.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"
#include "transcript/live_transcript_session.h"
#include "transcript/preview_transcript.h"
#include "transcript/transcript_log_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMetaObject>
#include <QPointer>

#include <future>

namespace aurelin {
namespace {

constexpr double deferredSaveDelay = 2.0; // seconds from the first change that found none pending
// Bounds the log files stored by one index write. With 20 changed logs a write stores 8 and
// carries the other 12 inside the index; once its report is in, the next write stores 8 more and
// the one after it the last 4.
constexpr std::size_t logFilesPerFlush = 8;

// The suffix is what follows the last dot, so "talk.part.wav" gives "wav". The fallback only names
// the file; its content is not converted.
QString extensionOf(const QString& source)
{
    const QString suffix = QFileInfo(source).suffix();
    return suffix.isEmpty() ? QStringLiteral("m4a") : suffix;
}

} // namespace

RecordingsLibrary::RecordingsLibrary(TranslatorViewModel& viewModel) : vm_(viewModel)
{
    reports_->receiver = this;
}

// The receiver is cleared first, so a delivery still queued on the event loop finds no library.
// libraryGone then makes the worker drop later reports before queueing them, while its tasks go on
// with the shared state they hold themselves.
RecordingsLibrary::~RecordingsLibrary()
{
    reports_->receiver = nullptr;
    reports_->libraryGone = true;
    SerialWorker::retire(std::move(indexWorker_));
}

// --- folders and files ----------------------------------------------------------------------

QString RecordingsLibrary::folder(const QString& name) const
{
    return QDir(vm_.supportDirectory()).filePath(name);
}

QString RecordingsLibrary::indexPath() const
{
    return folder(QStringLiteral("recordings.json"));
}

void RecordingsLibrary::ensureLibraryDirectories()
{
    (void)vm_.ensureSupportDirectory();
    makeOwnerOnlyPath(folder(QStringLiteral("Recordings")));
    makeOwnerOnlyPath(TranscriptLogStore::folder(vm_.supportDirectory(), TranscriptFolder::transcripts));
}

// The parameters are taken by value because the coroutine still needs them after its caller's
// arguments may be gone. It tries a rename first and falls back to a copy only when source and
// destination lie on different file systems.
QCoro::Task<QString> RecordingsLibrary::storeAudioFile(QString source, QUuid recordingID)
{
    ensureLibraryDirectories();
    const QString recordings = folder(QStringLiteral("Recordings"));
    const QString name = uuidText(recordingID) + u'.' + extensionOf(source);
    const QString destination = QDir(recordings).filePath(name);
    // The copy is made in the destination's own folder, so that the last step is a rename within
    // one file system. The new UUID keeps two stores of the same recording from writing to one
    // partial file.
    const QString partial = QDir(recordings).filePath(u'.' + name + u'.' + uuidText(QUuid::createUuid()) + QStringLiteral(".part"));
    // All of it on a worker thread: even a rename frees the blocks of an earlier file it
    // replaces, and a copy from another file system moves hundreds of megabytes.
    QCoro::Task<> storing = runOnWorkerThread<void>(
        QStringLiteral("recording store"), [source, destination, partial, recordings](const CancelToken&) {
            // The new file is on the disk before it replaces an earlier one of this recording, and
            // its name is before the source goes.
            const auto flushed = [&source](const QString& path) {
                // The error names source even when another path was flushed, because that is the
                // file the caller asked to store.
                if (const auto failure = flushToDisk(path)) {
                    throw FileError::uncopyable(source, *failure);
                }
            };
            // A rename replaces an earlier file of this recording in one step: a failure leaves it.
            flushed(source);
            try {
                FileMoves::replace(source, destination);
                flushed(recordings);
                return;
            } catch (const FileMoveError& error) {
                // Only a cross-device failure goes on to the copy below. After another failure of
                // the move a copy is not tried.
                if (!error.isCrossDevice()) {
                    throw FileError::uncopyable(source, error.systemDetail());
                }
            }
            // From another file system: copied beside the earlier file, and only then put in
            // its place.
            try {
                FileMoves::copyToNew(source, partial);
                flushed(partial);
                FileMoves::replace(partial, destination);
            } catch (const PlatformError& error) {
                // Until the last replace succeeds the earlier file of this recording is untouched,
                // so removing the partial copy is the only cleanup needed.
                QFile::remove(partial);
                throw FileError::uncopyable(source, error.systemDetail());
            } catch (const FileError&) {
                // This comes from flushed(), which has already put the failure into a FileError,
                // so it passes on unchanged.
                QFile::remove(partial);
                throw;
            }
            flushed(recordings);
            QFile::remove(source); // the library copy is in place; a source left behind is harmless
        });
    co_await std::move(storing);
    co_return destination;
}

QString RecordingsLibrary::storeLiveChunk(const QString& source, const QUuid& recordingID,
                                          std::optional<double> spokenAt)
{
    ensureLibraryDirectories();
    const QString name = LiveAudioRecovery::chunkName(recordingID, extensionOf(source), spokenAt);
    const QString destination = QDir(folder(QStringLiteral("Recordings"))).filePath(name);
    try {
        // The move runs on the calling thread, and a cross-device failure is not treated apart as
        // in storeAudioFile(): it ends in the FileError below.
        FileMoves::moveToNew(source, destination);
    } catch (const FileMoveError& error) {
        throw FileError::uncopyable(source, error.errorDescription());
    }
    return destination;
}

// --- queries --------------------------------------------------------------------------------

TranslationRouter::Config RecordingsLibrary::routingConfig(RecognitionLanguage language,
                                                           std::optional<bool> separatedChannels) const
{
    const TranslatorSettings& settings = vm_.settings();
    TranslationRouter::Config config;
    config.translates = SettingsPersistence::translatesThisConversation(language, settings.targetLanguage);
    config.perspective = settings.perspective;
    config.target = settings.targetLanguage;
    // value_or() evaluates its argument in either case, so a live transcript must exist even when
    // the caller gives separatedChannels.
    config.separatedChannels = separatedChannels.value_or(vm_.liveTranscript()->labelsChannels());
    config.refineFinishedSentences = settings.refineFinishedSentences;
    config.repairsSource = settings.repairSource;
    config.contextSentences = 3;
    config.minimumCharacters = 2;
    config.minimumProvisionalCharacters = 8;
    config.repairGraceSeconds = 0.35;
    return config;
}

double RecordingsLibrary::displayDuration(const RecordingEntry& entry) const
{
    const TranslatorViewModel& vm = vm_;
    if (vm.activeRecordingID() == entry.id && vm.isSessionActive() && !vm.isLivePaused()) {
        return vm.activeSessionDuration();
    }
    return entry.duration;
}

// Looks in memory before the disk, so a stored file never stands in for a log that has grown
// since. The caller receives a copy and may keep it across later changes to the list.
std::optional<TranscriptEventLog> RecordingsLibrary::loadEventLog(const QUuid& recordingID)
{
    const auto& recordings = vm_.recordings();
    const RecordingEntry* entry = findRecording(recordings, recordingID);
    if (!entry) {
        return std::nullopt;
    }
    if (const TranscriptEventLog* log = inMemoryEventLog(*entry)) {
        return *log;
    }
    auto loaded = TranscriptLogStore::load(
        recordingID, TranscriptLogStore::folder(vm_.supportDirectory(), TranscriptFolder::transcripts));
    if (!loaded) {
        return std::nullopt;
    }
    // The pointer is turned into an index before the edit, which works on the list itself.
    const auto position = entry - recordings.data();
    vm_.editRecordings([&](auto& list) { list[position].eventLog = *loaded; });
    // Recording the file's length tells indexSnapshot() that this log is already stored. With 120
    // events loaded and 120 counted the next write leaves the log out of the index; at 121 events
    // it is stored again.
    vm_.editPersistedLogEventCounts([&](auto& counts) { counts[recordingID] = loaded->events.size(); });
    return loaded;
}

// The subtraction relies on findRecording() pointing into this same vector. The index holds only
// until entries are added, removed or reordered, so callers look it up afresh and do not keep it.
std::optional<std::size_t> RecordingsLibrary::indexOf(const QUuid& recordingID) const
{
    const auto& recordings = vm_.recordings();
    const RecordingEntry* found = findRecording(recordings, recordingID);
    return found ? std::optional(std::size_t(found - recordings.data())) : std::nullopt;
}

const TranscriptEventLog* RecordingsLibrary::inMemoryEventLog(const RecordingEntry& entry) const
{
    if (vm_.passes().holdsLiveTranscript(entry.id)) {
        return &vm_.liveTranscript()->log();
    }
    return entry.eventLog ? &*entry.eventLog : nullptr;
}

void RecordingsLibrary::receiveLiveLog(const QUuid& recordingID)
{
    // Call this while the recording still holds the live transcript. Once that is released, the
    // live session's log can no longer be assigned to this entry and the call does nothing.
    if (!vm_.passes().holdsLiveTranscript(recordingID)) {
        return;
    }
    const auto position = indexOf(recordingID);
    if (!position) {
        return;
    }
    LiveTranscriptSession& live = *vm_.liveTranscript();
    // As a projection would have stored it: a log without rows never replaces rows.
    if (vm_.recordings()[*position].segments.empty()
        || !live.snapshot().transcriptSegments(live.labelsChannels()).empty()) {
        vm_.editRecordings([&](auto& list) { list[*position].eventLog = live.log(); });
    }
}

// --- changes to one recording ---------------------------------------------------------------

void RecordingsLibrary::updateRecording(const QUuid& id, bool persist,
                                        const std::function<void(RecordingEntry&)>& mutation)
{
    const auto position = indexOf(id);
    if (!position) {
        return;
    }
    vm_.editRecordings([&](std::vector<RecordingEntry>& list) { mutation(list[*position]); });
    // A record-mode recording's rows may change with their counts staying the same.
    if (vm_.recordings()[*position].mode == SessionLabel::record && vm_.selectedRecordingID() == id) {
        // Cleared before refreshCaptionColumns(), so that the refresh finds no cached columns to
        // reuse.
        vm_.setCaptionCache(std::nullopt);
    }
    vm_.passes().refreshCaptionColumns();
    if (persist) {
        scheduleSaveRecordings();
    }
}

// --- usage ----------------------------------------------------------------------------------

OpenAIClient::UsageCallback RecordingsLibrary::usageRecorder(UsageTally::Kind kind, std::optional<QUuid> recordingID,
                                                             std::optional<SpeechSegment::Language> spokenLanguage)
{
    // Called from any thread: only the pointer's copy is made there; it is read on the main thread.
    return [viewModel = QPointer(&vm_), kind, recordingID, spokenLanguage](qint64 first, qint64 output) {
        // The call is queued on the application object because the view model may be destroyed
        // before it runs, and a worker thread must not look at it. Whether it still exists is
        // tested inside the queued call, on the main thread.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [viewModel, kind, recordingID, spokenLanguage, first, output] {
                if (viewModel) {
                    viewModel->recordingsLibrary().recordUsage(kind, recordingID, spokenLanguage, first, output);
                }
            },
            Qt::QueuedConnection);
    };
}

OpenAIClient::UsageCallback RecordingsLibrary::usageRecorder(UsageTally::Kind kind, std::optional<QUuid> recordingID,
                                                             std::shared_ptr<LaneTicket> ticket,
                                                             std::optional<SpeechSegment::Language> spokenLanguage)
{
    // Wraps the plain recorder. The callback shares ownership of the ticket, which therefore lives
    // as long as the callback does; add() runs on the reporting thread, before the main thread has
    // counted the same numbers. A null ticket leaves only the plain report.
    return [ticket = std::move(ticket), report = usageRecorder(kind, recordingID, spokenLanguage)](qint64 first,
                                                                                                  qint64 output) {
        if (ticket) {
            ticket->add(first, output);
        }
        report(first, output);
    };
}

QString RecordingsLibrary::modelKey(UsageTally::Kind kind, std::optional<SpeechSegment::Language> spokenLanguage) const
{
    const TranslatorSettings& settings = vm_.settings();
    if (kind == UsageTally::Kind::speech && settings.effectiveSpeechVendor() == SpeechVendor::google) {
        // Every language but Chinese, an unset one included, is counted under the Japanese voice.
        // Lower-casing makes spellings that differ only in case share one key.
        const QString& voice = spokenLanguage == SpeechSegment::Language::chinese ? settings.googleChineseVoice
                                                                                  : settings.googleJapaneseVoice;
        return QStringLiteral("google:") + voice.toLower();
    }
    return settings.models.resolved(job(kind, settings), settings.activeMode);
}

void RecordingsLibrary::recordUsage(UsageTally::Kind kind, const std::optional<QUuid>& recordingID,
                                    std::optional<SpeechSegment::Language> spokenLanguage, qint64 first, qint64 output)
{
    // The key comes from the settings as they stand when the report reaches the main thread, not
    // from those at the time of the request.
    const QString key = modelKey(kind, spokenLanguage);
    const bool speech = kind == UsageTally::Kind::speech;
    // The meaning of first depends on the kind. A speech report of (120, 0) adds 120 characters
    // and no input tokens; a report of another kind with (900, 200) adds 900 input tokens, 200
    // output tokens and no characters.
    const qint64 inputTokens = speech ? 0 : first;
    const qint64 characters = speech ? first : 0;
    vm_.editLiveUsage([&](UsageTally& tally) { tally.add(kind, inputTokens, output, key, characters); });
    // Use that belongs to no recording still counts in the live tally above, but there is no entry
    // to change or save.
    if (!recordingID) {
        return;
    }
    const bool active = vm_.activeRecordingID() == recordingID;
    const auto position = indexOf(*recordingID);
    if (!position) {
        return;
    }
    vm_.editRecordings([&](std::vector<RecordingEntry>& list) {
        list[*position].usage.add(kind, inputTokens, output, key, characters);
    });
    if (vm_.recordings()[*position].mode == SessionLabel::record && vm_.selectedRecordingID() == recordingID) {
        vm_.setCaptionCache(std::nullopt);
    }
    vm_.passes().refreshCaptionColumns();
    // The running session's recording reaches the index with that session's own writes.
    if (!active) {
        scheduleSaveRecordings();
    }
}

// --- the recordings index -------------------------------------------------------------------

SerialIndexWriter::Known RecordingsLibrary::takeKnown()
{
    // Ids are added here and none is taken out, so a recording deleted since it was listed stays
    // known. Without that, the writer could carry its element over from the file on disk and bring
    // it back.
    QSet<QUuid> ids = vm_.knownRecordingIDs();
    for (const RecordingEntry& entry : vm_.recordings()) {
        ids.insert(entry.id);
    }
    vm_.setKnownRecordingIDs(ids);
    return {std::move(ids), knownUnidentifiedElements_};
}

bool RecordingsLibrary::mayWriteIndex()
{
    // Preview mode is tested first, so its refusals are silent and do not use up the one log entry
    // for blocked writes.
    if (PreviewTranscript::isEnabled()) {
        return false;
    }
    if (!indexWritesBlocked_) {
        return true;
    }
    if (!blockedWriteLogged_) {
        blockedWriteLogged_ = true;
        vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app,
                     QStringLiteral("历史记录文件读不出来，本次运行不再写入历史记录"), indexPath(),
                     QStringLiteral("recording_index_write_blocked"));
    }
    return false;
}

// When this gives false, onceWritten is dropped without running, so the files it was to remove
// stay, and a pending deferred save is left as it is.
bool RecordingsLibrary::persistRecordingsNow(std::function<void()> onceWritten)
{
    if (!mayWriteIndex()) {
        return false;
    }
    if (vm_.pendingSaveTask().isActive()) {
        // The snapshot taken below already holds the changes the deferred save was waiting to
        // write.
        vm_.editPendingSaveTask([](TaskHandle& task) { task.cancel(); });
    }
    postIndexWrite(std::move(onceWritten));
    return true;
}

void RecordingsLibrary::scheduleSaveRecordings()
{
    // Later requests do not push the write back. Changes at 0, 0.5 and 1.9 seconds lead to one
    // write at about 2 seconds that holds all three; restarting the wait each time could put it
    // off without end.
    if (vm_.pendingSaveTask().isActive()) {
        return;
    }
    vm_.editPendingSaveTask([this](TaskHandle& task) {
        task.start([viewModel = QPointer(&vm_), clock = &vm_.clock()](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await clock->sleep(deferredSaveDelay, token);
            // The view model may have gone during the sleep, so the pointer is tested before its
            // first use.
            if (!elapsed || !viewModel || token.isCancelled()) {
                co_return;
            }
            // The task marks itself finished before it saves. Otherwise it would still count as
            // pending, and a change made from here on would find it active and get no write of its
            // own.
            viewModel->editPendingSaveTask([&](TaskHandle& pending) { pending.finish(token); });
            viewModel->recordingsLibrary().saveRecordings();
        });
    });
}

void RecordingsLibrary::saveRecordings()
{
    // Tested again when the write falls due, because scheduleSaveRecordings() accepts requests
    // without asking whether writes are allowed.
    if (!mayWriteIndex()) {
        return;
    }
    postIndexWrite({});
}

// The caller has already passed mayWriteIndex(). Snapshot, known ids and generation are taken in
// one go on the main thread, so that they describe the same state of the list.
void RecordingsLibrary::postIndexWrite(std::function<void()> onceWritten)
{
    ensureLibraryDirectories();
    IndexSnapshot snapshot = indexSnapshot();
    SerialIndexWriter::Known known = takeKnown();
    const qint64 generation = vm_.indexSaveGeneration() + 1;
    vm_.setIndexSaveGeneration(generation);
    {
        const std::lock_guard held(queuedWrites_->lock);
        // Raised before the task is posted, so that an older write which has not begun yet can see
        // that it is superseded.
        queuedWrites_->newest = generation;
    }
    // Storing the logs and encoding belong to the write: the main thread hands over values and
    // goes on. Everything the task needs is in it, so it can outlive the library at quit.
    indexWorker_->post([writer = vm_.indexWriter(), snapshot = std::move(snapshot), known = std::move(known), generation,
                       path = indexPath(),
                       transcripts = TranscriptLogStore::folder(vm_.supportDirectory(), TranscriptFolder::transcripts),
                       now = vm_.clock().now(), reports = reports_, queued = queuedWrites_, filed = filedLogs_,
                       onceWritten = std::move(onceWritten)]() mutable {
        std::vector<std::function<void()>> due;
        {
            const std::lock_guard held(queued->lock);
            // A newer write waits behind this one with all of its state: writing this one too
            // would only hold up the next and the quit (a long library takes seconds).
            if (generation < queued->newest) {
                // Suppose writes 5, 6 and 7 are queued while 4 runs. Writes 5 and 6 leave their
                // callbacks here and return; 7 takes both over, adds its own and writes once.
                if (onceWritten) {
                    queued->onceWritten.push_back(std::move(onceWritten));
                }
                return;
            }
            due.swap(queued->onceWritten);
        }
        if (onceWritten) {
            due.push_back(std::move(onceWritten));
        }
        std::vector<std::pair<QUuid, qint64>> storedLogs;
        // Logs are stored before the index is written, because each stored log is dropped from its
        // entry. A log that cannot be saved stays in the entry, and so the index still carries it.
        for (const IndexSnapshot::LogToStore& log : snapshot.logsToStore) {
            RecordingEntry& entry = snapshot.entries[log.position];
            const auto onDisk = filed->find(entry.id);
            // A log this worker has already filed at the same length is not saved again, but it is
            // still reported and dropped from the entry. The length compared is the one from
            // before compaction, as in the main thread's counts.
            if ((onDisk != filed->end() && onDisk->second == log.length)
                || TranscriptLogStore::save(*entry.eventLog, entry.id, transcripts)) {
                (*filed)[entry.id] = log.length;
                storedLogs.emplace_back(entry.id, log.length);
                entry.eventLog.reset();
            }
        }
        if (!storedLogs.empty()) {
            // Sent before the index is written and whatever becomes of that write, since the log
            // files are already in place.
            report(reports, [storedLogs](RecordingsLibrary& library) { library.noteStoredLogs(storedLogs); });
        }
        if (const auto failure = writer->write(snapshot.entries, known, generation, path, now)) {
            report(reports, [reason = failure->errorDescription(), words = failure->systemMessage(),
                             generation](RecordingsLibrary& library) {
                library.reportIndexWriteFailure(reason, words, generation);
            });
            // Leaving here drops due as well: neither this write's callback nor those taken over
            // from superseded writes run, so no file is removed on the strength of an index that
            // was not written.
            return;
        }
        report(reports, [generation](RecordingsLibrary& library) { library.noteIndexWritten(generation); });
        for (const std::function<void()>& run : due) {
            run();
        }
    });
}

void RecordingsLibrary::waitForPendingWrites()
{
    std::promise<void> reached;
    // The worker runs its jobs one at a time in order, so this marker is reached only after the
    // jobs queued before it. Called from the worker itself, this would wait for its own end.
    indexWorker_->post([&reached] { reached.set_value(); });
    reached.get_future().wait();
}

void RecordingsLibrary::finishPendingWrites()
{
    waitForPendingWrites();
    deliverWorkerReports();
}

QCoro::Task<bool> RecordingsLibrary::finishPendingWritesWithin(double limitSeconds)
{
    // The view model, and this library with it, may go while the coroutine is suspended. After the
    // wait neither this nor vm_ may be touched unless alive is still set.
    const QPointer<TranslatorViewModel> alive(&vm_);
    QCoro::Task<std::optional<bool>> waiting = settledWithin(vm_.clock(), limitSeconds, [this](Settle settle) {
        indexWorker_->post([settle = std::move(settle)] { settle(true); });
    });
    const std::optional<bool> settled = co_await std::move(waiting);
    // The marker job settles with true, so an empty result can only mean that the time ran out.
    const bool written = settled.has_value();
    if (alive && written) {
        // The loop may end before it turns again: what the writes reported is filed now.
        deliverWorkerReports();
    }
    co_return written;
}

void RecordingsLibrary::report(const std::shared_ptr<WorkerReports>& reports, WorkerReports::Report what)
{
    if (reports->libraryGone) {
        return;
    }
    {
        const std::lock_guard held(reports->lock);
        // Queued before the call below is posted, so that the call finds it waiting.
        reports->waiting.push_back(std::move(what));
    }
    // The call holds the reports weakly, so one left in the event loop keeps nothing alive. It
    // runs on the main thread, the only one that may read receiver.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [reports = std::weak_ptr(reports)] {
            const std::shared_ptr<WorkerReports> held = reports.lock();
            if (held && held->receiver) {
                held->receiver->deliverWorkerReports();
            }
        },
        Qt::QueuedConnection);
}

void RecordingsLibrary::deliverWorkerReports()
{
    std::deque<WorkerReports::Report> due;
    {
        const std::lock_guard held(reports_->lock);
        // The whole queue is taken under the lock and run outside it, so the worker can add
        // reports meanwhile. If three reports are waiting, the first call delivers all three and
        // the calls queued for the other two find nothing left.
        due.swap(reports_->waiting);
    }
    for (const WorkerReports::Report& what : due) {
        what(*this);
    }
}

// Closes the circle with indexSnapshot(): once a length is counted here, the next snapshot leaves
// that log out. The counts are changed in a copy and set at most once, however many logs were
// stored.
void RecordingsLibrary::noteStoredLogs(const std::vector<std::pair<QUuid, qint64>>& stored)
{
    auto counts = vm_.persistedLogEventCounts();
    bool changed = false;
    for (const auto& [id, length] : stored) {
        // A recording deleted meanwhile is not counted again.
        if (indexOf(id)) {
            counts[id] = length;
            changed = true;
        }
    }
    if (changed) {
        vm_.setPersistedLogEventCounts(std::move(counts));
    }
}

RecordingsLibrary::IndexSnapshot RecordingsLibrary::indexSnapshot()
{
    const auto active = vm_.activeRecordingID();
    const auto& counts = vm_.persistedLogEventCounts();
    const Date now = vm_.clock().now();
    IndexSnapshot snapshot;
    // Compaction and the removal of logs act on these copies. The list keeps its full logs; only
    // mended numbers are written back to it.
    snapshot.entries.assign(vm_.recordings().begin(), vm_.recordings().end());
    std::vector<std::size_t> mended;
    for (std::size_t i = 0; i < snapshot.entries.size(); ++i) {
        RecordingEntry& entry = snapshot.entries[i];
        // The running session's log still grows: it stays in the index until the session ends.
        if (entry.eventLog && entry.id != active) {
            const qint64 length = entry.eventLog->events.size();
            // Equal event counts are taken to mean that the stored file is up to date; the events
            // themselves are not compared.
            if (const auto stored = counts.find(entry.id); stored != counts.end() && stored->second == length) {
                entry.eventLog.reset();
            } else if (snapshot.logsToStore.size() < logFilesPerFlush) {
                // The length is taken before compaction below, because later comparisons use the
                // full log in the list.
                snapshot.logsToStore.push_back({i, length});
            }
            // The rest wait for the next write, so that one write never stalls on many files.
        }
        // Covers the logs still to go into the index: the live session's, those past the limit,
        // and those the worker may yet fail to store. An entry whose log was just left out has
        // none here, unless it holds the live transcript.
        if (const TranscriptEventLog* log = inMemoryEventLog(entry)) {
            entry.eventLog = log->compacted();
        }
        const QStringList fields = entry.mendNonFiniteReals(now);
        if (!fields.isEmpty()) {
            mended.push_back(i);
            vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app,
                         QStringLiteral("历史记录中的无效数值已按默认值保存"),
                         QStringLiteral("recordingID: ") + uuidText(entry.id) + QStringLiteral("\nfields: ")
                             + fields.join(QStringLiteral(", ")),
                         QStringLiteral("recording_nonfinite_value_mended"));
        }
    }
    // Mended in the list as well, so that each bad value is reported once.
    if (!mended.empty()) {
        // Uses the same now as the copies did, so that the list and the written index are mended
        // alike. The positions still fit, as the list has kept its order since it was copied.
        vm_.editRecordings([&](auto& list) {
            for (const std::size_t i : mended) {
                (void)list[i].mendNonFiniteReals(now);
            }
        });
    }
    return snapshot;
}

// A failure touches the saved claim only when its write was to hold the claimed state. With a
// claim on generation 8, a failure of 7 leaves it standing, while a failure of 8 or 9 ends it; a
// failure of unknown generation leaves it too.
void RecordingsLibrary::reportIndexWriteFailure(const QString& reason, const QString& systemMessage,
                                                std::optional<qint64> generation)
{
    vm_.setLastError(QStringLiteral("历史记录保存失败，请尽快复制重要内容：") + reason);
    vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("保存历史记录失败"),
                 systemMessage.isEmpty() ? reason : reason + u'\n' + systemMessage,
                 QStringLiteral("recording_index_write_failed"));
    // The write that was to hold the finished session did not land: the status must not say it did.
    if (savedClaim_ && generation && *generation >= savedClaim_->generation) {
        // A status set since then is about something else and must not be overwritten.
        if (vm_.statusText() == savedClaim_->saved) {
            vm_.setStatusText(savedClaim_->unsaved);
        }
        savedClaim_.reset();
    }
}

void RecordingsLibrary::noteIndexWritten(qint64 generation)
{
    // A later generation holds the claimed state as well, and the claimed write may have been
    // skipped in its favour, so equality alone would not do.
    if (savedClaim_ && generation >= savedClaim_->generation) {
        savedClaim_.reset();
    }
}

void RecordingsLibrary::announceSaved(const QString& saved, const QString& unsaved)
{
    // Preview mode writes nothing either, but there the saved text is shown all the same.
    if (indexWritesBlocked_ && !PreviewTranscript::isEnabled()) {
        savedClaim_.reset();
        vm_.setStatusText(unsaved);
        return;
    }
    // Every change reaches the index through the write just asked for or the deferred save to
    // come, which takes the next generation.
    const qint64 holding = vm_.indexSaveGeneration() + (vm_.pendingSaveTask().isActive() ? 1 : 0);
    // Call this after asking for the write, since the generation is read from the counter. At
    // generation 12 with no save pending the claim waits for 12; with a deferred save pending it
    // waits for 13.
    savedClaim_ = SavedClaim{holding, saved, unsaved};
    vm_.setStatusText(saved);
}

} // namespace aurelin
