// Saved audio after the fact: importing an audio file as a recording, and the pipeline that
// transcribes, translates and summarises a recording whose audio is on disk.
#include "session/library/recordings_library.h"

#include "base/file_error.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "platform/audio_file_decoder.h"
#include "platform/file_moves.h"
#include "platform/worker_thread_task.h"
#include "records/session_summary.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/live/live_engine.h"
#include "session/passes/transcript_passes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QScopeGuard>

#include <cmath>
#include <exception>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

// Lower-case and without the dot, because importAudioFile compares them with a lower-cased suffix:
// "Talk.MP3" gives "mp3" and passes. The same lower-cased suffix becomes the extension of the
// library copy.
const QStringList acceptedExtensions{QStringLiteral("wav"), QStringLiteral("mp3"), QStringLiteral("m4a")};

// Copies the chosen file into the library under a name no other step looks at, and gives it
// its real name only once it is whole: a copy broken off half-way never appears as audio that
// launch repair would adopt. Throws FileError.
void copyIntoLibrary(const QString& source, const QString& destination)
{
    // The partial file sits in the destination's own folder, so the last step is a move within one
    // directory and not a second copy. For "X.wav" it is named ".X.wav.", then a fresh UUID, then
    // ".part", so two copies under way cannot share a partial name.
    const QFileInfo target(destination);
    const QString partial = target.dir().filePath(u'.' + target.fileName() + u'.' + uuidText(QUuid::createUuid())
                                                  + QStringLiteral(".part"));
    try {
        FileMoves::copyToNew(source, partial);
        FileMoves::moveToNew(partial, destination);
    } catch (const PlatformError& error) {
        // Reached when either step fails. If the copy never got as far as creating the partial
        // file, the removal simply does nothing. The error names the source, which is the file the
        // user chose, and not the internal partial name.
        QFile::remove(partial);
        throw FileError::uncopyable(source, error.systemDetail());
    }
}

} // namespace

// --- import ------------------------------------------------------------------------------------

void RecordingsLibrary::importAudioFile(const QString& path, bool processAfterImport)
{
    // These refusals are silent: neither the last error nor the status text changes.
    // importInProgress_ is set further down and cleared by the scope guard in importAudioFileTask,
    // so it covers the whole span of measuring, copying and listing.
    if (vm_.passes().isBusy() || vm_.isStartingSession() || importInProgress_) {
        return;
    }
    const QString extension = QFileInfo(path).suffix().toLower();
    // Only the name is judged here. Whether the content can be decoded shows later, when the
    // duration is measured.
    if (!acceptedExtensions.contains(extension)) {
        failImport(ViewModelHelpers::describe(TranslatorError::apiError(QStringLiteral("请选择 WAV、MP3 或 M4A 音频。"))));
        return;
    }
    // Set before the first wait, so that a second import asked for meanwhile is ignored.
    importInProgress_ = true;
    (void)startTask([this, path, extension, processAfterImport](const CancelToken&) {
        // The strings are captured by value because the task outlives this call and the caller's
        // reference to the path.
        return importAudioFileTask(path, extension, processAfterImport);
    });
}

// The prefix is added to the user's message here, so callers pass the bare description. A debug
// event is written only when a detail is given: a refused extension leaves none, while a failed
// measurement or copy does.
void RecordingsLibrary::failImport(const QString& description, const std::optional<QString>& detail)
{
    vm_.setLastError(QStringLiteral("音频导入失败：") + description);
    vm_.setStatusText(QStringLiteral("音频导入失败"));
    if (detail) {
        vm_.addDebug(Level::error, Category::audio, QStringLiteral("音频导入失败"), *detail,
                     QStringLiteral("audio_import_failed"));
    }
}

// The parameters are taken by value so that the coroutine frame owns them across each wait. The
// order is measure, copy, then list: an entry is inserted only once its duration is known and its
// audio file is in place.
QCoro::Task<> RecordingsLibrary::importAudioFileTask(QString path, QString extension, bool processAfterImport)
{
    // Turns null when the view model is destroyed. It has to be tested after each co_await before
    // a member is touched, since both the view model and this library may have gone during the
    // wait.
    const QPointer<TranslatorViewModel> alive(&vm_);
    // Cleared on every way out while the view model (and with it this library) is still there.
    const auto done = qScopeGuard([this, alive] {
        if (alive) {
            importInProgress_ = false;
        }
    });

    double duration = 0;
    // The exception is kept and handled after the try block, because the check that the view model
    // still exists must come before failImport uses it. An unusable duration can then join the
    // same failure path.
    std::exception_ptr failure;
    try {
        // A long WAV is read to its end when its header states no length: off the main thread.
        auto measuring = runOnWorkerThread<double>(QStringLiteral("import duration"), [path](const CancelToken&) {
            return AudioFileDecoder::measureDuration(path);
        });
        duration = co_await std::move(measuring);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    // An infinite duration would pass the comparison with zero, so finiteness is tested as well;
    // 0, negative values and NaN are refused too. An exception already caught is kept and not
    // replaced by this message.
    if (!failure && !(std::isfinite(duration) && duration > 0)) {
        failure = std::make_exception_ptr(TranslatorError::apiError(QStringLiteral("这个音频没有可读取的时长。")));
    }
    if (failure) {
        failImport(ViewModelHelpers::describe(failure), ViewModelHelpers::debugDescription(failure));
        co_return;
    }

    RecordingEntry entry = vm_.live().makeRecording(RecordingKind::manual, RecordingStatus::ready);
    ensureLibraryDirectories();
    // The file is named after the entry's id and not after the chosen file, so importing the same
    // "Talk.MP3" twice gives two separate files, each with its own id and the ending ".mp3".
    const QString name = uuidText(entry.id) + u'.' + extension;
    const QString destination = QDir(folder(QStringLiteral("Recordings"))).filePath(name);
    // The copy is awaited before the list is edited, so a failure here leaves no entry pointing at
    // a file that does not exist.
    try {
        auto copying = runOnWorkerThread<void>(QStringLiteral("import copy"), [path, destination](const CancelToken&) {
            copyIntoLibrary(path, destination);
        });
        co_await std::move(copying);
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    if (!alive) {
        // The copy belongs to no entry: nothing would ever list or remove it.
        if (!failure) {
            QFile::remove(destination);
        }
        co_return;
    }
    if (failure) {
        failImport(ViewModelHelpers::describe(failure), ViewModelHelpers::debugDescription(failure));
        co_return;
    }

    const QFileInfo chosen(path);
    entry.duration = duration;
    // Measured on the library's copy and not on the chosen file, which may change or disappear
    // afterwards.
    entry.byteSize = ViewModelHelpers::fileSize(destination);
    // Stored relative to the support directory; processSavedRecording turns it back into a full
    // path by passing that directory to audioPath.
    entry.relativeAudioPath = QStringLiteral("Recordings/") + name;
    entry.importedAudioFilename = chosen.fileName();
    // completeBaseName drops only the last extension, so "talk.v2.mp3" contributes "talk.v2" to
    // the title.
    entry.title = RecordingEntry::composedTitle(SessionLabel::record, chosen.completeBaseName());
    // Goes to the front because the list is kept newest first. The entry is copied in, since its
    // id and duration are still needed below.
    vm_.editRecordings([&](std::vector<RecordingEntry>& list) { list.insert(list.begin(), entry); });
    // A session started while the file was read keeps the detail pane on its own recording.
    if (!vm_.isSessionActive() && !vm_.isStartingSession()) {
        selectRecording(entry);
    }
    (void)persistRecordingsNow();
    // Clears whatever error an earlier attempt left, so that it does not stand beside the success
    // message.
    vm_.setLastError(std::nullopt);
    vm_.setStatusText(QStringLiteral("音频已导入"));
    vm_.addDebug(Level::success, Category::audio, QStringLiteral("本地音频已导入"),
                 QStringLiteral("id: ") + uuidText(entry.id) + QStringLiteral(", duration: ")
                     + text::formatDouble(duration));
    if (processAfterImport) {
        // importInProgress_ is still set at this point, which does no harm because
        // processSavedRecording does not test it. That method does repeat the busy checks: if
        // another pass or a session start began during the import, the audio stays listed but is
        // not processed.
        processSavedRecording(entry.id, true);
    }
}

// --- the saved-recording pipeline ------------------------------------------------------------

void RecordingsLibrary::processSavedRecording(const QUuid& id, bool transcribe)
{
    // Checked again here because this method has several callers, and an import reaches it only
    // after waits in which the state may have changed.
    if (vm_.passes().isBusy() || vm_.isStartingSession()) {
        return;
    }
    const auto index = indexOf(id);
    if (!index) {
        return;
    }
    // This reference points into the view model's list, so the mode and the audio path are copied
    // out of it before updateRecording changes the entry below.
    const RecordingEntry& entry = vm_.recordings()[*index];
    const SessionLabel mode = entry.mode;
    const std::optional<QString> audio = entry.audioPath(vm_.supportDirectory());
    if (!audio) {
        vm_.setLastError(QStringLiteral("这条记录没有可回放音频。"));
        return;
    }
    // Tested before any state is touched, so a missing key leaves the recording's status, trace
    // and earlier error message as they were.
    if (!vm_.passes().hasAPIKey()) {
        vm_.setLastError(QStringLiteral("音频已保存。请先在设置中填写 OpenAI Key，再点击转写并整理。"));
        return;
    }

    stopPlayback();
    vm_.saveSettings();
    vm_.setLastError(std::nullopt);
    // The processing state is set before the task is started, and the scope guard in
    // processSavedRecordingTask takes it back. An early return added between here and startTask
    // would leave the recording marked as being processed.
    vm_.setIsTranscribingSelectedRecording(true);
    vm_.setFileProcessingRecordingID(id);
    const RecordingProcessingStage stage =
        transcribe ? RecordingProcessingStage::transcribing : RecordingProcessingStage::summarizing;
    vm_.setFileProcessingStage(stage);
    vm_.setStatusText(title(stage));

    // One snapshot of the settings serves the whole run, so a change made while it waits on the
    // network does not give the transcription and the summary different settings.
    const TranslatorSettings settings = vm_.settings();
    const Date now = vm_.clock().now();
    updateRecording(id, true, [&](RecordingEntry& changed) {
        if (transcribe) {
            // Only a transcription run changes the status and the language. A summary-only run
            // leaves both alone, since the transcript it reads is not being replaced.
            changed.status = RecordingStatus::transcribing;
            changed.language = settings.recognitionLanguage;
            if (changed.mode == SessionLabel::record) {
                RecordingProcessingTrace trace;
                trace.startedAt = now;
                changed.processingTrace = trace;
            }
        } else if (changed.mode == SessionLabel::record) {
            // In a summary-only run the source text and translation already exist, so both count
            // as ready at the moment of starting. With a start at 10:00:00, startedAt,
            // sourceReadyAt and translationReadyAt are all 10:00:00, and only the summary and
            // finish times come later.
            RecordingProcessingTrace trace;
            trace.startedAt = now;
            trace.sourceReadyAt = now;
            trace.translationReadyAt = now;
            trace.sourceText = changed.sourceText;
            trace.translatedText = changed.translatedText;
            changed.processingTrace = trace;
        }
        // Has to be cleared before the run: the finish guard copies the entry's error message into
        // the trace, and an old one would be recorded as the result of this run.
        changed.errorMessage.reset();
    });
    vm_.addDebug(Level::info, Category::audio,
                 transcribe ? QStringLiteral("开始转写录音") : QStringLiteral("开始整理概要"),
                 QStringLiteral("id: ") + uuidText(id));

    (void)startTask([this, file = *audio, id, transcribe, mode, settings](const CancelToken&) {
        return processSavedRecordingTask(file, id, transcribe, mode, settings);
    });
}

QCoro::Task<> RecordingsLibrary::processSavedRecordingTask(QString file, QUuid id, bool transcribe, SessionLabel mode,
                                                           TranslatorSettings settings)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    // Every way out, a failure included, ends the processing state and closes the trace.
    const auto finish = qScopeGuard([this, alive, id, mode] {
        if (!alive) {
            return;
        }
        if (mode == SessionLabel::record) {
            const Date now = vm_.clock().now();
            updateRecording(id, true, [&](RecordingEntry& entry) {
                // Only recordings in the record mode are given a trace at the start, and even then
                // it is closed only if the entry still has one.
                if (entry.processingTrace) {
                    entry.processingTrace->finishedAt = now;
                    entry.processingTrace->errorMessage = entry.errorMessage;
                }
            });
        }
        vm_.setIsTranscribingSelectedRecording(false);
        vm_.setFileProcessingRecordingID(std::nullopt);
        vm_.setFileProcessingStage(std::nullopt);
    });

    if (transcribe) {
        auto processing = processAudioFile(file, id, false, false, 0, vm_.clock().now(), std::nullopt, settings);
        const bool ok = co_await std::move(processing);
        if (!alive) {
            co_return;
        }
        // A failed transcription ends the run before the summary, which would otherwise be made
        // from missing or outdated text.
        if (!ok) {
            vm_.setStatusText(QStringLiteral("整理未完成，请查看错误并重试"));
            co_return;
        }
    }
    // Recordings in other modes stop after the transcription; the summary stage is for the record
    // mode alone.
    if (mode == SessionLabel::record) {
        auto summarizing = summarizeSavedRecording(id, settings);
        co_await std::move(summarizing);
    }
}

// Although a summary needs only the text, this goes through processSavedRecording and so shares
// its conditions: no other pass running, audio present and a key set.
void RecordingsLibrary::summarizeSelectedRecording()
{
    const RecordingEntry* selected = vm_.selectedRecording();
    if (!selected || selected->sourceText.isEmpty()) {
        return;
    }
    processSavedRecording(selected->id, false);
}

QCoro::Task<> RecordingsLibrary::summarizeSavedRecording(QUuid id, TranslatorSettings settings)
{
    const auto index = indexOf(id);
    // Text of nothing but spaces or line breaks passes the isEmpty test in
    // summarizeSelectedRecording but stops here, before a request is made.
    if (!index || text::isBlank(vm_.recordings()[*index].sourceText)) {
        co_return;
    }
    const QPointer<TranslatorViewModel> alive(&vm_);
    vm_.setFileProcessingStage(RecordingProcessingStage::summarizing);
    vm_.setStatusText(title(RecordingProcessingStage::summarizing));
    // Untrimmed on purpose: the model reads the lines as they were transcribed.
    const QStringList lines = vm_.recordings()[*index].sourceText.split(u'\n', Qt::SkipEmptyParts);
    const OpenAIClient::UsageCallback onUsage = usageRecorder(UsageTally::Kind::summary, id, std::nullopt);

    std::optional<SessionSummary> summary;
    Date now;
    std::exception_ptr failure;
    try {
        auto asking = vm_.client().summarize(std::nullopt, lines, settings, {}, onUsage);
        const QString reply = co_await std::move(asking);
        if (!alive) {
            co_return;
        }
        now = vm_.clock().now();
        // A reply that cannot be parsed and one that parses to an empty summary are both turned
        // into an exception, so they take the same path as a failed request and never overwrite a
        // stored summary.
        summary = SessionSummary::parse(reply, now, lines.size());
        if (!summary || summary->isEmpty()) {
            throw TranslatorError::apiError(QStringLiteral("概要没有返回可用内容。"));
        }
    } catch (const std::exception&) {
        failure = std::current_exception();
    }
    // Needed in addition to the check inside the try block: when the request throws, that one is
    // skipped, and the view model may have gone all the same.
    if (!alive) {
        co_return;
    }
    if (failure) {
        const QString description = ViewModelHelpers::describe(failure);
        const QString message = QStringLiteral("概要生成失败，原文和音频已保留：") + description;
        // Only the error message changes. The text and any earlier summary stay in the entry,
        // which is what allows the summary to be retried alone.
        updateRecording(id, true, [&](RecordingEntry& entry) { entry.errorMessage = message; });
        vm_.setLastError(message);
        vm_.setStatusText(QStringLiteral("概要生成失败，可单独重试"));
        vm_.addDebug(Level::error, Category::assistant, QStringLiteral("录音概要失败"),
                     ViewModelHelpers::debugDescription(failure));
        co_return;
    }

    updateRecording(id, true, [&](RecordingEntry& entry) {
        entry.summary = summary;
        entry.errorMessage.reset();
        if (entry.processingTrace) {
            entry.processingTrace->summaryReadyAt = now;
            entry.processingTrace->summary = summary;
        }
    });
    // The user may have selected another recording during the wait. The summary is stored in its
    // own entry either way, but is shown only if that entry is still selected.
    if (vm_.selectedRecordingID() == id) {
        vm_.setLatestSummary(summary);
    }
    vm_.setStatusText(QStringLiteral("录音整理完成"));
    vm_.addDebug(Level::success, Category::assistant, QStringLiteral("录音概要已保存"),
                 QStringLiteral("id: ") + uuidText(id));
}

} // namespace aurelin
