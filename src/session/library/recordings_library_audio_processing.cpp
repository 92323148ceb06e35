// Audio-file processing: one file (a live chunk or a saved recording) into one transcript row.
#include "session/library/recordings_library.h"

#include "base/app_error.h"
#include "base/clock.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/service_status_error.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"

#include <QFile>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <exception>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

// A live chunk cut just after the one before it (a stop right after a rotation) can hold less
// sound than the service takes: like a silent chunk, it is a pause, not a failure.
bool isTooShortForTheService(const std::exception& error)
{
    // The pointer form of the cast gives null for other exception types, so an unrelated failure
    // simply answers no.
    const auto* refusal = dynamic_cast<const ServiceStatusError*>(&error);
    return refusal && refusal->code() == QStringLiteral("audio_too_short");
}
using SegmentStatus = TranscriptSegment::SegmentStatus;

// Deletes the file when it goes, on every way out of the processing, when asked to.
class FileRemoval {
public:
    FileRemoval(QString path, bool enabled) : path_(std::move(path)), enabled_(enabled) {}
    // A copy would delete the same file a second time, and possibly while the first owner still
    // needs it.
    FileRemoval(const FileRemoval&) = delete;
    FileRemoval& operator=(const FileRemoval&) = delete;
    ~FileRemoval()
    {
        if (enabled_) {
            QFile::remove(path_); // a file already gone is no failure
        }
    }

private:
    QString path_;
    bool enabled_;
};

// Whole milliseconds from start to now, truncated, never below 0.
qint64 millisecondsSince(Date start, Date now)
{
    const double milliseconds = now.secondsSince(start) * 1000.0;
    // 1.2349 s gives 1234.9 and so 1234. A clock set back gives a negative span, which becomes 0,
    // and a value that is not finite is caught before the integer conversion, which would be
    // undefined for it.
    return std::isfinite(milliseconds) ? std::max<qint64>(0, qint64(std::trunc(milliseconds))) : 0;
}

bool isEmptyTranscript(const std::exception& error)
{
    const auto* translator = dynamic_cast<const TranslatorError*>(&error);
    return translator && translator->errorCase() == TranslatorError::Case::emptyTranscript;
}

} // namespace

// Turns one file into one row in up to three steps: transcription, a provisional source row, and
// the final row after any translation. True means the final row was handed on for storing;
// silence, a failure and a vanished view model all give false. The parameters are taken by value
// because the coroutine outlives the caller's arguments once it waits.
QCoro::Task<bool> RecordingsLibrary::processAudioFile(QString file, QUuid recordingID, bool removeAfterProcessing,
                                                      bool liveChunk, qint64 segmentSequence, Date segmentStartedAt,
                                                      std::optional<QUuid> segmentID,
                                                      std::optional<TranslatorSettings> processingSettings)
{
    // Being a local of the coroutine, it keeps the file in place through the waits and removes it
    // at whichever co_return is reached.
    const FileRemoval cleanUp(file, removeAfterProcessing);
    // This object goes with the view model: after every wait, nothing is touched once it is gone.
    const QPointer<TranslatorViewModel> alive(&vm_);

    // Settled once for the whole run: settings changed during a wait do not reach the translation
    // of this file.
    const TranslatorSettings settings = processingSettings.value_or(vm_.settings());
    RecognitionLanguage language = settings.recognitionLanguage;
    // The recording's own language wins over the one in the settings, which serves only when the
    // recording is not listed.
    if (const auto index = indexOf(recordingID)) {
        language = vm_.recordings()[*index].language;
    }
    const DebugCallback onDebug = vm_.debugForwarder();
    const double localTimeout = liveChunk ? 15 : 90;
    // A saved recording shows how far it has got while it is the one processed: its pieces, and
    // a wait before the service is asked again.
    const TranscriptionProgress onProgress = [this, alive, recordingID, liveChunk](const QString& status) {
        // alive has to be tested first, since the other checks already read vm_.
        if (alive && !liveChunk && vm_.fileProcessingRecordingID() == recordingID) {
            vm_.setStatusText(status);
        }
    };

    // The row as every step writes it; text, status and latencies follow.
    const auto row = [&](const QString& source, const QString& translated, SegmentStatus status,
                         std::optional<qint64> firstVisible, std::optional<qint64> final) {
        TranscriptSegment segment;
        // The lambda captures by reference, so it sees the id made further down. It is first
        // called after that point, so the null fallback does not end up in a row.
        segment.id = segmentID.value_or(QUuid());
        segment.sequence = segmentSequence;
        segment.startedAt = segmentStartedAt;
        segment.sourceText = source;
        segment.translatedText = translated;
        segment.status = status;
        segment.firstVisibleLatencyMilliseconds = firstVisible;
        segment.finalLatencyMilliseconds = final;
        return segment;
    };

    // --- transcription ----------------------------------------------------------------------
    QString text;
    // The failure is carried out of the handler so that the check on alive comes before either
    // outcome touches the view model.
    std::exception_ptr transcriptionFailure;
    try {
        QCoro::Task<QString> transcribing =
            transcribeFile(file, settings, language, onDebug, localTimeout, CancelToken(), onProgress, !liveChunk);
        text = co_await std::move(transcribing);
        // A result of nothing but blanks is thrown as an empty transcript, which puts it on the
        // same path as a service that reports silence.
        if (text::trimmed(text).isEmpty()) {
            throw TranslatorError::emptyTranscript();
        }
    } catch (const std::exception&) {
        transcriptionFailure = std::current_exception();
    }
    if (!alive) {
        co_return false;
    }
    if (transcriptionFailure) {
        try {
            // Thrown again only to get the exception back as a typed reference that the checks
            // below can inspect.
            std::rethrow_exception(transcriptionFailure);
        } catch (const std::exception& error) {
            // A silent live chunk is a pause in the conversation, whichever service heard it; so
            // is one too short for the service, which its own entry tells from silence (a capture
            // fault makes such chunks).
            const bool tooShort = liveChunk && isTooShortForTheService(error);
            // A saved file takes this branch only for an empty transcript. The other two
            // conditions need a live chunk, so the same answers about a saved file are reported as
            // errors.
            if (isEmptyTranscript(error) || tooShort
                || (liveChunk && GeminiTranscriptionClient::heardNothing(error))) {
                vm_.setSkippedChunkCount(vm_.skippedChunkCount() + 1);
                if (tooShort) {
                    vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("切片太短，服务没有受理"),
                                 QStringLiteral("recordingID: ") + uuidText(recordingID) + QStringLiteral("\nsequence: ")
                                     + QString::number(segmentSequence) + u'\n' + debugText(error),
                                 QStringLiteral("live_chunk_too_short"));
                } else {
                    vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("未返回文本"),
                                 QStringLiteral("recordingID: ") + uuidText(recordingID),
                                 QStringLiteral("empty_transcript"));
                }
                // Read after the wait: the session may have stopped while the chunk was being
                // transcribed, and the entry must not go back to recording then.
                const bool stillLive = liveChunk && vm_.isLiveInterpreting();
                updateRecording(recordingID, true, [&](RecordingEntry& entry) {
                    if (segmentID) {
                        // A row the caller already set up under this id would stay without text,
                        // so it is taken out.
                        entry.removeSegment(*segmentID);
                    }
                    entry.status = stillLive ? RecordingStatus::recording : RecordingStatus::ready;
                    // A pause in a live session needs no message, but someone who asked for a
                    // saved file to be transcribed is told why no text came.
                    if (!liveChunk) {
                        entry.errorMessage = QStringLiteral("没有识别到文字。音频已保留，请检查声音或重试。");
                    }
                });
            } else {
                // This wording goes to the user, in the last error and on the entry; the debug log
                // gets the fuller debugText.
                const QString description = ViewModelHelpers::describe(error);
                vm_.setLastError(description);
                const Date now = vm_.clock().now();
                updateRecording(recordingID, true, [&](RecordingEntry& entry) {
                    entry.status = RecordingStatus::failed;
                    entry.errorMessage = description;
                    entry.updatedAt = now;
                });
                vm_.addDebug(Level::error, Category::app, QStringLiteral("音频处理失败"), debugText(error),
                             QStringLiteral("audio_process_failed"));
            }
        }
        // Silence and failure return the same value; only the entry's status and message tell them
        // apart.
        co_return false;
    }

    // --- the source row ---------------------------------------------------------------------
    const bool needsTranslation = shouldTranslateJapaneseToChinese(language, text);
    const Date transcribedAt = vm_.clock().now();
    // Counted from the start of the segment, so the time spent speaking is included: a segment
    // begun at 10.0 s with its text at 12.5 s gives 2500.
    const qint64 firstVisible = millisecondsSince(segmentStartedAt, transcribedAt);
    // Fixed before the first row is built, so the translating, failed and final rows share one id
    // and a later row takes the place of an earlier one.
    if (!segmentID) {
        segmentID = QUuid::createUuid();
    }
    const auto isRecordMode = [&] {
        // Looked up at each call rather than kept, because positions in the list can change while
        // the coroutine waits.
        const auto index = indexOf(recordingID);
        return index && vm_.recordings()[*index].mode == SessionLabel::record;
    };
    // A saved recording is processed whole: its earlier rows and summary give way to the new row.
    const auto clearWholeRecording = [&](RecordingEntry& entry) {
        // Reached only once there is text, so a failed transcription leaves the earlier rows and
        // summary as they were. It runs before both the source row and the final row; the second
        // time it also removes the source row, which the final one replaces.
        if (!liveChunk && entry.mode == SessionLabel::record) {
            entry.segments.clear();
            entry.summary.reset();
        }
    };

    // Done apart from the source row below, because a saved file that needs no translation gets no
    // such row but still has its trace filled in.
    if (!liveChunk && isRecordMode()) {
        updateRecording(recordingID, true, [&](RecordingEntry& entry) {
            if (entry.processingTrace) {
                entry.processingTrace->sourceReadyAt = transcribedAt;
                entry.processingTrace->sourceText = text;
            }
        });
    }
    // A saved file that needs no translation skips this step, as its final row follows without a
    // wait.
    if (liveChunk || needsTranslation) {
        // Text that needs no translation is its own translation: both columns hold it, and the
        // final latency equals the first one.
        const TranscriptSegment source = needsTranslation
            ? row(text, QString(), SegmentStatus::translating, firstVisible, std::nullopt)
            : row(text, text, SegmentStatus::complete, firstVisible, firstVisible);
        // A saved file is never live, even while a session runs beside its processing.
        const RecordingStatus status =
            liveChunk && vm_.isLiveInterpreting() ? RecordingStatus::recording : RecordingStatus::transcribing;
        updateRecording(recordingID, true, [&](RecordingEntry& entry) {
            clearWholeRecording(entry);
            entry.upsertSegmentInTimelineOrder(source);
            entry.status = status;
            entry.updatedAt = transcribedAt;
        });
        vm_.addDebug(Level::success, Category::transcription,
                     liveChunk ? QStringLiteral("切片首个结果") : QStringLiteral("原文已识别，等待译文"),
                     QStringLiteral("engine: ") + (liveChunk ? QStringLiteral("chunked") : QStringLiteral("file"))
                         + QStringLiteral("\nsequence: ") + QString::number(segmentSequence)
                         + QStringLiteral("\nfirstVisibleLatencyMs: ") + QString::number(firstVisible)
                         + QStringLiteral("\nsourceChars: ") + QString::number(text::length(text)),
                     liveChunk ? QStringLiteral("live_chunk_first_visible_latency")
                               : QStringLiteral("file_source_before_translation"));
    }

    // --- the translation ----------------------------------------------------------------------
    // A live chunk's row shows both latencies; a saved file's row none.
    const auto finalRow = [&](const QString& translated, SegmentStatus status) {
        if (!liveChunk) {
            return row(text, translated, status, std::nullopt, std::nullopt);
        }
        // The final latency is taken when the row is built: with the text visible at 2500 and a
        // translation that takes 0.8 s more, it is about 3300.
        return row(text, translated, status, firstVisible, millisecondsSince(segmentStartedAt, vm_.clock().now()));
    };
    // Starting from the source text lets the path without translation reach the final row with
    // both columns alike.
    QString translation = text;
    if (needsTranslation) {
        // The shared stage and status text change only while this recording is the one on show as
        // being processed.
        if (!liveChunk && vm_.fileProcessingRecordingID() == recordingID) {
            vm_.setFileProcessingStage(RecordingProcessingStage::translating);
            vm_.setStatusText(QStringLiteral("正在翻译原文"));
        }
        // An optional rather than an empty string marks the failure, so an error whose description
        // is empty still counts as one.
        std::optional<QString> failure;
        QString failureDetail;
        try {
            QCoro::Task<QString> translating = vm_.client().translateJapaneseToChinese(text, settings, onDebug);
            translation = co_await std::move(translating);
            // A blank translation is thrown as an error, so it is handled like a refused request
            // and not stored as a complete row.
            if (text::trimmed(translation).isEmpty()) {
                throw TranslatorError::apiError(QStringLiteral("翻译没有返回文字。"));
            }
        } catch (const std::exception& error) {
            failure = ViewModelHelpers::describe(error);
            failureDetail = debugText(error);
        }
        if (!alive) {
            co_return false;
        }
        if (failure) {
            const QString message = QStringLiteral("原文已保留，译文失败：") + *failure;
            // Replaces the row marked as translating, which would otherwise stay in that state.
            // The source text is kept and the translation is left empty.
            const TranscriptSegment kept = finalRow(QString(), SegmentStatus::failed);
            const bool stillLive = liveChunk && vm_.isLiveInterpreting();
            const Date now = vm_.clock().now();
            updateRecording(recordingID, true, [&](RecordingEntry& entry) {
                entry.upsertSegmentInTimelineOrder(kept);
                // One lost translation does not end a running session, so a live entry stays in
                // recording; otherwise the entry is marked failed.
                entry.status = stillLive ? RecordingStatus::recording : RecordingStatus::failed;
                entry.errorMessage = message;
                entry.updatedAt = now;
            });
            vm_.setLastError(message);
            vm_.addDebug(Level::warning, Category::translation, QStringLiteral("原文已保留，译文失败"), failureDetail,
                         QStringLiteral("translation_failed_source_preserved"));
            co_return false;
        }
    } else {
        vm_.addDebug(Level::success, Category::translation, QStringLiteral("中文音频无需翻译"), text);
    }

    // --- the final row --------------------------------------------------------------------------
    const TranscriptSegment done = finalRow(translation, SegmentStatus::complete);
    // Only finished rows are counted here: silent chunks go to the skipped count, and a failed
    // translation to neither.
    vm_.setProcessedChunkCount(vm_.processedChunkCount() + 1);
    // Asked again after the translation: a session that ended meanwhile makes the entry complete
    // instead of recording.
    const bool stillLive = liveChunk && vm_.isLiveInterpreting();
    const Date now = vm_.clock().now();
    updateRecording(recordingID, true, [&](RecordingEntry& entry) {
        clearWholeRecording(entry);
        entry.upsertSegmentInTimelineOrder(done);
        if (!liveChunk && entry.mode == SessionLabel::record && entry.processingTrace) {
            entry.processingTrace->translationReadyAt = now;
            entry.processingTrace->translatedText = done.translatedText;
        }
        entry.status = stillLive ? RecordingStatus::recording : RecordingStatus::complete;
        // A message left by an earlier failed attempt no longer applies once a row is complete.
        entry.errorMessage.reset();
        entry.updatedAt = now;
    });
    if (liveChunk) {
        vm_.setStatusText(vm_.isLiveInterpreting() ? QStringLiteral("切片同传中") : QStringLiteral("转写完成"));
    } else {
        // Only saved files are renamed here, after the final row has been handed to the entry.
        renameFromTranscript(recordingID);
        vm_.setStatusText(QStringLiteral("转写完成"));
    }
    co_return true;
}

} // namespace aurelin
