// File transcription: the cloud service the settings choose, with the local server as fallback;
// a file past what one request may carry goes as compact pieces. A piece, and a saved
// recording's file sent whole, is tried again when the cloud fails it in passing.
#include "session/library/recordings_library.h"

#include "base/scratch_space.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/local/local_model_transcription_client.h"
#include "clients/passing_failure.h"
#include "clients/transport_error.h"
#include "platform/audio_file_decoder.h"
#include "platform/compact_audio_pieces.h"
#include "platform/main_thread_callback.h"
#include "platform/worker_thread_task.h"
#include "records/recording_processing_trace.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/library/audio_piece_error.h"
#include "transcript/live_transcript_session.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <cmath>
#include <exception>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;

// A piece or file goes to the cloud at most this often. A passing failure is tried again after
// firstRetrySeconds, then twice that; a wait the service asks for is kept when it is longer,
// and one past longestRetrySeconds ends the tries at once (the finished pieces stay kept).
constexpr int cloudTries = 3;
// Doubled after each failed try: 2 s before the second try and 4 s before the third, which is the
// last.
constexpr double firstRetrySeconds = 2;
// Compared with the wait the service asks for, not with the doubled one. A request for exactly 60
// s is still honoured.
constexpr double longestRetrySeconds = 60;

// The callback may be empty, and then the entry is dropped; callers needn't check it first.
void record(const DebugCallback& onDebug, Level level, const QString& title, const QString& details,
            const std::optional<QString>& code = std::nullopt)
{
    if (onDebug) {
        onDebug(OpenAIDebugLog{level, DebugEvent::Category::transcription, title, details, code});
    }
}

// Automatic recognition gives an empty list, so no language is named in the request.
QStringList geminiLanguageCodes(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::auto_: return {};
    case RecognitionLanguage::chinese: return {QStringLiteral("cmn-Hans-CN")};
    case RecognitionLanguage::japanese: return {QStringLiteral("ja-JP")};
    }
    return {};
}

// A cancelled token decides first: whatever error came after it counts as cancellation. Otherwise
// the error is rethrown here just to learn its type, so the pointer must hold an exception.
bool isCancellation(const std::exception_ptr& error, const CancelToken& token)
{
    if (token.isCancelled()) {
        return true;
    }
    try {
        std::rethrow_exception(error);
    } catch (const TransportError& transport) {
        return transport.isCancelled();
    } catch (const CancelledError&) {
        return true;
    } catch (...) {
        return false;
    }
}

bool isEmptyTranscript(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const TranslatorError& translator) {
        return translator.errorCase() == TranslatorError::Case::emptyTranscript;
    } catch (...) {
        return false;
    }
}

// The client decides what counts as hearing nothing. Anything not derived from std::exception
// can't be shown to it and counts as a real failure.
bool heardNothing(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return GeminiTranscriptionClient::heardNothing(failure);
    } catch (...) {
        return false;
    }
}

// Case and outer spaces don't matter. The limits and the choice of client both go through this
// test, so a file is measured against the service it is then sent to.
bool isGeminiModel(const QString& model)
{
    return text::lowercased(text::trimmed(model)).startsWith(QLatin1String("gemini-"));
}

// A file's size and last change, and its sound's length when that can be read.
struct MeasuredFile {
    qint64 bytes = 0;
    // Together with the byte count this becomes the FileStamp by which a later try recognises the
    // same file.
    qint64 modifiedMs = 0;
    std::optional<double> seconds;
};

// Runs on a worker thread. Only a PlatformError is swallowed, leaving the length unset; anything
// else thrown here reaches the awaiting caller.
MeasuredFile measure(const QString& file, const CancelToken& token)
{
    const QFileInfo info(file);
    MeasuredFile measured{info.size(), info.lastModified().toMSecsSinceEpoch(), std::nullopt};
    try {
        measured.seconds = AudioFileDecoder::measureDuration(file, token);
    } catch (const PlatformError&) {
        // Not readable as sound here: the service judges the file itself.
    }
    return measured;
}

// Used for log text, so it gives an empty string rather than throw when the error isn't a
// std::exception.
QString describe(const std::exception_ptr& error)
{
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        return ViewModelHelpers::describe(failure);
    } catch (...) {
        return {};
    }
}

} // namespace

// Begins with what the chosen model's client accepts and narrows it step by step. The result
// decides whether a file goes whole or in pieces, and it is also part of what makes two jobs the
// same.
AudioFileLimits RecordingsLibrary::transcriptionLimits(const TranslatorSettings& settings) const
{
    const QString model = settings.models.resolved(ModelJob::fileTranscribe, settings.activeMode);
    AudioFileLimits limits =
        isGeminiModel(model) ? GeminiTranscriptionClient::fileLimits(model) : OpenAIClient::transcriptionLimits(model);
    // With the fallback on, the very same file or piece may be handed to the local server, so it
    // has to fit there as well.
    if (settings.localASRPolicy == LocalASRPolicy::onCloudFailure) {
        limits = limits.within(AudioFileLimits{LocalModelTranscriptionClient::maxAudioBytes, 0});
    }
    // The clients hold a file whole in memory and send it in one body: an hour of the recorder's
    // sound would take a gigabyte where its compact copy takes a few megabytes.
    constexpr qint64 largestWholeFile = 25 * 1024 * 1024;
    // This comes to 26,214,400 bytes, applied whichever model is chosen.
    limits = limits.within(AudioFileLimits{largestWholeFile, 0});
    return limits.within(vm_.environment().fileTranscriptionCap);
}

// Measures the file, then takes one of two ways: whole when it fits the limits, in pieces
// otherwise. retryWhole matters only for the first way, since pieces are retried in any case. The
// parameters are taken by value because the coroutine outlives the call that started it.
QCoro::Task<QString> RecordingsLibrary::transcribeFile(QString file, TranslatorSettings settings,
                                                       RecognitionLanguage language, DebugCallback onDebug,
                                                       double localTimeout, CancelToken token,
                                                       TranscriptionProgress onProgress, bool retryWhole)
{
    // The view model can be destroyed while this coroutine is suspended. The pointer then turns
    // null, so it is checked after an await before members are used again.
    const QPointer<TranslatorViewModel> alive(&vm_);
    const AudioFileLimits limits = transcriptionLimits(settings);
    // A long WAV without a stated length is read to its end: off the main thread.
    auto measuring = runOnWorkerThread<MeasuredFile>(
        QStringLiteral("transcription measure"), [file](const CancelToken& own) { return measure(file, own); }, token);
    const MeasuredFile measured = co_await std::move(measuring);
    if (token.isCancelled() || !alive) {
        throw TransportError::cancelled();
    }
    if (limits.fits(measured.bytes, measured.seconds)) {
        std::optional<PassingRetry> retry;
        // Without a PassingRetry the whole file gets a single cloud try.
        if (retryWhole) {
            retry = PassingRetry{onProgress, QString(), title(RecordingProcessingStage::transcribing)};
        }
        // An unknown length is passed on as 0, which leaves localTimeout alone as the local
        // server's time limit.
        QCoro::Task<QString> whole = transcribeWhole(file, measured.seconds.value_or(0), settings, language, onDebug,
                                                     localTimeout, token, std::move(retry));
        QString text = co_await std::move(whole);
        co_return text;
    }
    // Taken from the measurement made before cutting, so a file whose size or change time differs
    // at the next try doesn't match the kept texts.
    const FileStamp stamp{measured.bytes, measured.modifiedMs};
    QCoro::Task<QString> pieces = transcribePieces(file, measured.seconds, stamp, limits, settings, language,
                                                   onDebug, localTimeout, token, onProgress);
    QString text = co_await std::move(pieces);
    co_return text;
}

// The texts are left out: they are the job's result, not its identity. Another model, language,
// limit or cutting plan makes a different job, because kept texts are matched to pieces by
// position alone.
bool RecordingsLibrary::FinishedPieces::sameJob(const FinishedPieces& other) const
{
    return stamp == other.stamp && model == other.model && language == other.language && limits == other.limits
        && plan == other.plan;
}

// Cuts the file into a folder of its own, sends the pieces in order, keeps the finished texts if a
// piece fails, removes the folder and joins the texts. Errors in the loop are held in failure
// instead of thrown at once, so that keeping and removing still happen.
QCoro::Task<QString> RecordingsLibrary::transcribePieces(QString file, std::optional<double> audioSeconds, FileStamp stamp,
                                                         AudioFileLimits limits, TranslatorSettings settings,
                                                         RecognitionLanguage language, DebugCallback onDebug,
                                                         double localTimeout, CancelToken token,
                                                         TranscriptionProgress onProgress)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    const QString scratch = vm_.scratch().folder();
    if (scratch.isEmpty()) {
        throw PlatformError::file(FileError::unwritable(ScratchSpace::root(vm_.supportDirectory()),
                                                        QStringLiteral("no scratch folder")));
    }
    // A fresh UUID gives each run its own folder, so removing one can't take another run's pieces
    // with it.
    const QString folder = QDir(scratch).filePath(QStringLiteral("transcription-") + uuidText(QUuid::createUuid()));

    const auto tell = [&onProgress](const QString& status) {
        if (onProgress) {
            onProgress(status);
        }
    };
    const QString cutting = QStringLiteral("正在切分长音频");
    tell(cutting);
    // The cutting reports from the worker thread, and this callback brings the seconds over to the
    // main thread, where onProgress runs.
    const MainThreadCallback<double> cutSoFar([onProgress, cutting, audioSeconds](double seconds) {
        if (onProgress && audioSeconds && *audioSeconds > 0) {
            // 45 s of 60 s shows 75%. The clamp stops at 99, so the status doesn't claim to be
            // done while the cutting is still running, even if the measured length was a little
            // short.
            const int percent = std::clamp(int(std::lround(100 * seconds / *audioSeconds)), 0, 99);
            onProgress(cutting + QStringLiteral("（%1%）").arg(percent));
        }
    });
    auto cut = runOnWorkerThread<std::vector<CompactAudioPieces::Piece>>(
        QStringLiteral("transcription pieces"),
        [file, folder, limits, sender = cutSoFar.sender()](const CancelToken& own) {
            if (!QDir().mkpath(folder)) {
                throw PlatformError::file(FileError::unwritable(folder, QStringLiteral("cannot make the folder")));
            }
            // A failed or cancelled cut clears its folder here, still on the worker, so the
            // awaiting side has only the error to deal with.
            try {
                return CompactAudioPieces::write(file, folder, limits, own, [sender](double seconds) { sender(seconds); });
            } catch (...) {
                QDir(folder).removeRecursively();
                throw;
            }
        },
        token);
    std::vector<CompactAudioPieces::Piece> pieces;
    std::exception_ptr failure;
    try {
        pieces = co_await std::move(cut);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever form the cancellation took, callers see the one TransportError for it.
        if (isCancellation(failure, token) || !alive) {
            throw TransportError::cancelled();
        }
        std::rethrow_exception(failure);
    }

    QString details = QStringLiteral("file: ") + QFileInfo(file).fileName() + QStringLiteral("\nbytes: ")
        + QString::number(stamp.bytes) + QStringLiteral("\nseconds: ")
        + (audioSeconds ? text::formatDouble(*audioSeconds) : QStringLiteral("?"));
    for (std::size_t i = 0; i < pieces.size(); ++i) {
        details += QStringLiteral("\npiece %1: from %2 s, %3 s, %4 bytes")
                       .arg(i + 1)
                       .arg(text::formatDouble(pieces[i].startSeconds), text::formatDouble(pieces[i].seconds))
                       .arg(pieces[i].bytes);
    }
    record(onDebug, Level::info, QStringLiteral("长音频已分段识别"), details, QStringLiteral("file_cut_into_pieces"));

    // The texts of an earlier try at the same job stand; the rest is asked for.
    FinishedPieces job{stamp, settings.models.resolved(ModelJob::fileTranscribe, settings.activeMode), language, limits,
                       {}, {}};
    // Start and length of every piece form the plan; if the cuts fall elsewhere, the kept texts no
    // longer belong to these pieces.
    for (const CompactAudioPieces::Piece& piece : pieces) {
        job.plan.emplace_back(piece.startSeconds, piece.seconds);
    }
    // The absolute path is the key, so a file has at most one set of kept texts, whichever
    // relative path it was opened by.
    const QString where = QFileInfo(file).absoluteFilePath();
    if (const auto kept = alive ? finishedPieces_.find(where) : finishedPieces_.end(); kept != finishedPieces_.end()) {
        // Fewer texts than pieces means at least one piece is still to be sent.
        if (kept->second.sameJob(job) && kept->second.texts.size() < qsizetype(pieces.size())) {
            job.texts = kept->second.texts;
            record(onDebug, Level::info, QStringLiteral("从未完成的分段继续识别"),
                   QStringLiteral("file: ") + QFileInfo(file).fileName()
                       + QStringLiteral("\nfinished: %1/%2").arg(job.texts.size()).arg(pieces.size()),
                   QStringLiteral("file_pieces_resumed"));
        }
        // Taken out whether it matched or not. A new failure stores the job again below, and a run
        // that succeeds leaves nothing behind.
        finishedPieces_.erase(kept);
    }

    // One after another: a service takes them in turn, and the texts join in the recording's order.
    const int count = int(pieces.size());
    // A reference into job, so that storing the job after a failure also stores the texts added in
    // the loop.
    QStringList& texts = job.texts;
    // The number of texts equals the index of the next piece at the start of each round. With 2 of
    // 5 pieces kept, i starts at 2 and the status names piece 3. Every piece that is passed must
    // therefore add exactly one text, even an empty one.
    for (int i = int(texts.size()); i < count && !failure; ++i) {
        if (!alive || token.isCancelled()) {
            failure = std::make_exception_ptr(TransportError::cancelled());
            break;
        }
        // Built anew for every piece, since it is moved into the call. A single piece keeps the
        // plain wording without numbers.
        PassingRetry retry{onProgress, QString(), title(RecordingProcessingStage::transcribing)};
        if (count > 1) {
            retry.which = QStringLiteral("第 %1 段（共 %2 段）").arg(i + 1).arg(count);
            retry.sending = QStringLiteral("正在识别音频（%1/%2）").arg(i + 1).arg(count);
            tell(retry.sending);
        }
        const CompactAudioPieces::Piece& piece = pieces[std::size_t(i)];
        try {
            QCoro::Task<QString> whole = transcribeWhole(piece.path, piece.seconds, settings, language, onDebug,
                                                         localTimeout, token, std::move(retry));
            const QString text = co_await std::move(whole);
            texts.append(text::trimmed(text));
        } catch (...) {
            failure = std::current_exception();
        }
        if (!failure) {
            continue;
        }
        // The order of these cases matters: cancellation is tested first so it is never mistaken
        // for silence or wrapped as a piece's error.
        if (isCancellation(failure, token) || !alive) {
            failure = std::make_exception_ptr(TransportError::cancelled());
        } else if (isEmptyTranscript(failure) || (count > 1 && heardNothing(failure))) {
            failure = nullptr; // a piece of silence between others
            texts.append(QString());
        } else if (count > 1) {
            // Adds which piece failed, counted from 1. A lone piece passes its error on unchanged,
            // as a whole file would.
            failure = std::make_exception_ptr(AudioPieceError(i + 1, count, failure));
        }
    }

    // What was done stays for the next try at the same job.
    if (failure && alive && !texts.isEmpty()) {
        finishedPieces_.insert_or_assign(where, job);
    }
    // The caller's token isn't passed, so the folder is removed after a cancelled run too. This is
    // awaited before the error is rethrown.
    auto removing = runOnWorkerThread<void>(QStringLiteral("transcription pieces"),
                                            [folder](const CancelToken&) { QDir(folder).removeRecursively(); });
    co_await std::move(removing);
    if (failure) {
        std::rethrow_exception(failure);
    }
    // The empty texts held the places of silent pieces and can go only now that the positions no
    // longer count: "A", "", "B" becomes "A" and "B" on two lines.
    texts.removeIf([](const QString& text) { return text.isEmpty(); });
    // Every piece was silent, so the recording as a whole is reported as empty.
    if (texts.isEmpty()) {
        throw TranslatorError::emptyTranscript();
    }
    co_return texts.join(u'\n');
}

// Tries the cloud, again after passing failures if retry is set, and then the local server if the
// settings allow. When both fail, the caller gets the cloud's error.
QCoro::Task<QString> RecordingsLibrary::transcribeWhole(QString file, double audioSeconds, TranslatorSettings settings,
                                                        RecognitionLanguage language, DebugCallback onDebug,
                                                        double localTimeout, CancelToken token,
                                                        std::optional<PassingRetry> retry)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    std::exception_ptr cloudError;
    // The loop has no end condition: it is left by the returned text, by a break with cloudError
    // set, or by the cancellation thrown after an interrupted wait.
    for (int attempt = 1;; ++attempt) {
        try {
            QCoro::Task<QString> cloud = transcribeCloudFile(file, settings, language, onDebug, token, audioSeconds);
            QString text = co_await std::move(cloud);
            co_return text;
        } catch (...) {
            // The error is carried out of the handler because C++ doesn't allow co_await inside
            // one, and both the wait and the local try need it.
            cloudError = std::current_exception();
        }
        if (!retry || attempt >= cloudTries || !alive || isCancellation(cloudError, token)) {
            break;
        }
        // No value means the failure isn't a passing one, and the same request isn't sent again.
        const std::optional<PassingFailure> passing = PassingFailure::of(cloudError);
        if (!passing || passing->retryAfter.value_or(0) > longestRetrySeconds) {
            break;
        }
        // The first failure waits 2 s and the second 4 s; if the service asks for 10 s, both
        // become 10 s.
        const double wait = std::max(firstRetrySeconds * double(1 << (attempt - 1)), passing->retryAfter.value_or(0));
        record(onDebug, Level::warning, QStringLiteral("识别请求暂时失败，稍后重试"),
               describe(cloudError) + QStringLiteral("\ntry: %1/%2\nwait: ").arg(attempt).arg(cloudTries)
                   + text::formatDouble(wait) + QStringLiteral(" s"),
               QStringLiteral("transcription_retry"));
        if (retry->onProgress) {
            // Rounded up, so a wait of 2.5 s is announced as 3 and doesn't end later than stated.
            retry->onProgress(retry->which
                              + QStringLiteral("识别请求暂时失败，%1 秒后重试").arg(qint64(std::ceil(wait))));
        }
        QCoro::Task<bool> sleeping = vm_.clock().sleep(wait, token);
        const bool waited = co_await std::move(sleeping);
        // A sleep that didn't run its full time is treated as cancellation, and the local server
        // isn't tried.
        if (!waited || !alive) {
            throw TransportError::cancelled();
        }
        // Puts the sending status back in place of the retry notice.
        if (retry->onProgress) {
            retry->onProgress(retry->sending);
        }
    }
    // With the local model disabled the cloud's error leaves as it is, before the cancellation and
    // silence checks below.
    if (settings.localASRPolicy == LocalASRPolicy::disabled) {
        std::rethrow_exception(cloudError);
    }
    if (isCancellation(cloudError, token)) {
        throw TransportError::cancelled();
    }
    // A blank recording stays blank on the local model too.
    if (isEmptyTranscript(cloudError) || !alive) {
        std::rethrow_exception(cloudError);
    }
    record(onDebug, Level::warning, QStringLiteral("云端转写失败，尝试本地模型"), describe(cloudError),
           QStringLiteral("cloud_asr_local_retry"));

    std::optional<LocalModelTranscriptionClient::Result> local;
    std::exception_ptr localError;
    try {
        // The local server answers once it has heard the whole file, like the cloud: the caller's
        // time limit is the floor for long audio.
        const double timeout = std::max(localTimeout, audioSeconds * AudioRequestTime::workPerAudioSecond);
        QCoro::Task<LocalModelTranscriptionClient::Result> retry =
            vm_.localTranscriber().transcribe(file, language, timeout, token);
        local = co_await std::move(retry);
    } catch (...) {
        localError = std::current_exception();
    }
    // The local error is only logged. The cloud's is rethrown, since that is the service the
    // settings chose; a cancellation during the local try still ends as one.
    if (localError) {
        if (isCancellation(localError, token)) {
            throw TransportError::cancelled();
        }
        record(onDebug, Level::warning, QStringLiteral("本地转写兜底不可用"), describe(localError),
               QStringLiteral("local_asr_fallback_failed"));
        std::rethrow_exception(cloudError);
    }
    QString label = local->model;
    // The revision is optional, and its first 12 characters are enough for the log.
    if (local->revision) {
        label += QStringLiteral(" @ ") + text::prefix(*local->revision, 12);
    }
    record(onDebug, Level::success, QStringLiteral("已使用本地模型完成转写"),
           QStringLiteral("Corvane Hub · ") + label + QStringLiteral(" · ") + title(language) + QStringLiteral(" · ")
               + QString::number(text::length(local->text)) + QStringLiteral(" 字"),
           QStringLiteral("local_asr_fallback_used"));
    co_return local->text;
}

// Makes one request to the service the model's name points to. Retries and the local fallback
// belong to transcribeWhole.
QCoro::Task<QString> RecordingsLibrary::transcribeCloudFile(QString file, TranslatorSettings settings,
                                                            RecognitionLanguage language, DebugCallback onDebug,
                                                            CancelToken token, double audioSeconds)
{
    const QString model = settings.models.resolved(ModelJob::fileTranscribe, settings.activeMode);
    // Both clients receive the audio's length and the view model's clock with the request; the
    // length is 0 when unknown.
    const AudioRequestTime time{&vm_.clock(), audioSeconds};
    if (!isGeminiModel(model)) {
        const OpenAIClient::UsageCallback noUsage;
        QCoro::Task<QString> openAI =
            vm_.client().transcribe(QUrl::fromLocalFile(file), settings, language, onDebug, noUsage, token, time);
        QString text = co_await std::move(openAI);
        co_return text;
    }

    const QString key = text::trimmed(settings.geminiAPIKey);
    // A blank key fails before any request is made. transcribeWhole receives this like other cloud
    // errors, so the local model may still take over.
    if (key.isEmpty()) {
        throw TranslatorError::apiError(QStringLiteral("选了 ") + model
                                        + QStringLiteral("，但没有填 Gemini Key。在设置页「可选服务」里填。"));
    }
    // The glossary of the current or last live session, read now: later terms are not waited for.
    QStringList vocabulary;
    for (const GlossaryTerm& term : vm_.liveTranscript()->snapshot().glossary) {
        vocabulary.append(term.promptLine());
    }
    GeminiTranscriptionClient::Recognition recognition{geminiLanguageCodes(language), vocabulary, false};
    QCoro::Task<GeminiTranscriptionClient::FileResult> gemini =
        vm_.geminiTranscriber().transcribe(file, model, std::move(recognition), key, onDebug, token, time);
    GeminiTranscriptionClient::FileResult result = co_await std::move(gemini);
    // The text is a member of result, which co_return wouldn't move by itself; the explicit move
    // spares a copy of a long transcript.
    co_return std::move(result.text);
}

} // namespace aurelin
