// File transcription: the cloud service the settings choose, with the local server as fallback.
#include "session/library/recordings_library.h"

#include "base/text.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/local/local_model_transcription_client.h"
#include "clients/transport_error.h"
#include "platform/worker_thread_task.h"
#include "records/translator_error.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "transcript/live_transcript_session.h"

#include <QPointer>
#include <QStringList>

#include <exception>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;

void record(const DebugCallback& onDebug, Level level, const QString& title, const QString& details,
            const std::optional<QString>& code = std::nullopt)
{
    if (onDebug) {
        onDebug(OpenAIDebugLog{level, DebugEvent::Category::transcription, title, details, code});
    }
}

QStringList geminiLanguageCodes(RecognitionLanguage language)
{
    switch (language) {
    case RecognitionLanguage::auto_: return {};
    case RecognitionLanguage::chinese: return {QStringLiteral("cmn-Hans-CN")};
    case RecognitionLanguage::japanese: return {QStringLiteral("ja-JP")};
    }
    return {};
}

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

QCoro::Task<QString> RecordingsLibrary::transcribeFile(QString file, TranslatorSettings settings,
                                                       RecognitionLanguage language, DebugCallback onDebug,
                                                       double localTimeout, CancelToken token)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    std::exception_ptr cloudError;
    try {
        QCoro::Task<QString> cloud = transcribeCloudFile(file, settings, language, onDebug, token);
        QString text = co_await std::move(cloud);
        co_return text;
    } catch (...) {
        cloudError = std::current_exception();
    }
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
        QCoro::Task<LocalModelTranscriptionClient::Result> retry =
            vm_.localTranscriber().transcribe(file, language, localTimeout, token);
        local = co_await std::move(retry);
    } catch (...) {
        localError = std::current_exception();
    }
    if (localError) {
        if (isCancellation(localError, token)) {
            throw TransportError::cancelled();
        }
        record(onDebug, Level::warning, QStringLiteral("本地转写兜底不可用"), describe(localError),
               QStringLiteral("local_asr_fallback_failed"));
        std::rethrow_exception(cloudError);
    }
    QString label = local->model;
    if (local->revision) {
        label += QStringLiteral(" @ ") + text::prefix(*local->revision, 12);
    }
    record(onDebug, Level::success, QStringLiteral("已使用本地模型完成转写"),
           QStringLiteral("Corvane Hub · ") + label + QStringLiteral(" · ") + title(language) + QStringLiteral(" · ")
               + QString::number(text::length(local->text)) + QStringLiteral(" 字"),
           QStringLiteral("local_asr_fallback_used"));
    co_return local->text;
}

QCoro::Task<QString> RecordingsLibrary::transcribeCloudFile(QString file, TranslatorSettings settings,
                                                            RecognitionLanguage language, DebugCallback onDebug,
                                                            CancelToken token)
{
    const QString model = settings.models.resolved(ModelJob::fileTranscribe, settings.activeMode);
    if (!text::lowercased(text::trimmed(model)).startsWith(QLatin1String("gemini-"))) {
        const OpenAIClient::UsageCallback noUsage;
        QCoro::Task<QString> openAI =
            vm_.client().transcribe(QUrl::fromLocalFile(file), settings, language, onDebug, noUsage, token);
        QString text = co_await std::move(openAI);
        co_return text;
    }

    const QString key = text::trimmed(settings.geminiAPIKey);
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
        vm_.geminiTranscriber().transcribe(file, model, std::move(recognition), key, onDebug, token);
    GeminiTranscriptionClient::FileResult result = co_await std::move(gemini);
    co_return std::move(result.text);
}

} // namespace aurelin
