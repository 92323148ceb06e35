#include "clients/realtime/openai_realtime_translation_client.h"

#include "base/app_error.h"
#include "base/json.h"
#include "base/text.h"
#include "clients/openai_client.h"
#include "clients/realtime/realtime_server_event.h"
#include "clients/realtime/realtime_socket.h"
#include "clients/realtime/realtime_stream_reader.h"
#include "records/translator_error.h"

#include <QHash>
#include <QNetworkRequest>
#include <QSet>
#include <QStringDecoder>

#include <algorithm>
#include <utility>
#include <vector>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Route = RealtimeEventRoute;

const QString eventStatisticsHeading = QStringLiteral("\n本次会话事件统计：\n");
constexpr qsizetype rawMessagePrefix = 400;

void record(const DebugCallback& onDebug, Level level, const QString& title, const QString& details,
            std::optional<QString> code = std::nullopt)
{
    if (onDebug) {
        onDebug(OpenAIDebugLog{level, DebugEvent::Category::openAI, title, details, std::move(code)});
    }
}

void deliver(const OpenAIRealtimeTranslationClient::EventCallback& onEvent, const RealtimeTranslationEvent& event)
{
    if (onEvent) {
        onEvent(event);
    }
}

// A data frame counts when it is UTF-8 text.
std::optional<QString> messageText(const RealtimeSocket::Message& message)
{
    if (!message.isBinary) {
        return message.text;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(message.binary);
    return decoder.hasError() ? std::nullopt : std::optional(std::move(text));
}

QJsonObject sessionUpdate(const QJsonObject& session)
{
    return {{QStringLiteral("type"), QStringLiteral("session.update")}, {QStringLiteral("session"), session}};
}

} // namespace

struct OpenAIRealtimeTranslationClient::State {
    State(ServiceEndpoint endpoint, Clock& clock) : endpoint(std::move(endpoint)), clock(&clock) {}

    ServiceEndpoint endpoint;
    Clock* clock;
    std::shared_ptr<RealtimeSocket> webSocket;
    bool isClosing = false;
    QString transcriptionModel;
    QString fallbackTranscriptionModel;
    QString targetLanguage = QStringLiteral("zh");
    bool didRetryTranscriptionModel = false;
    RealtimeStreamReader reader;
    QHash<QString, qint64> eventTypeCounts;
    QSet<QString> reportedUnknownTypes;
    // Masked out of every service text that reaches an event or a record.
    QString apiKey;
    // Cancelled when the receive loop of the current connection has ended.
    CancelToken receiveEnded;

    static QCoro::Task<> start(std::shared_ptr<State> self, TranslatorSettings settings, QString targetLanguageCode,
                               bool wantsSourceTranscript, EventCallback onEvent, DebugCallback onDebug);
    static QCoro::Task<> receiveLoop(std::shared_ptr<State> self, std::shared_ptr<RealtimeSocket> socket,
                                     CancelToken ended, EventCallback onEvent, DebugCallback onDebug);
    static QCoro::Task<> close(std::shared_ptr<State> self);

    bool handle(const RealtimeServerEvent& event, const EventCallback& onEvent, const DebugCallback& onDebug);
    void handleError(const RealtimeServerEvent& event, const EventCallback& onEvent, const DebugCallback& onDebug);
    void noteUnknown(const QString& type, const std::optional<QString>& raw, const DebugCallback& onDebug);
    bool retryWithFallbackTranscriptionIfNeeded(const QString& errorMessage, const DebugCallback& onDebug);
    std::optional<QString> rearmTranscription(const DebugCallback& onDebug);
    void append(const QByteArray& pcm);
    void cancel();
    void sendOutputLanguageConfig();
    void sendTranscriptionConfig(const QString& model);
    void sendJSON(const QJsonObject& object);
    [[nodiscard]] QString eventTypeReport() const;
    [[nodiscard]] QString masked(const QString& serviceText) const { return OpenAIClient::withoutKey(serviceText, apiKey); }

    [[nodiscard]] static bool concernsTranscription(const QString& text);
};

// --- connection ------------------------------------------------------------------------------

QCoro::Task<> OpenAIRealtimeTranslationClient::State::start(std::shared_ptr<State> self, TranslatorSettings settings,
                                                            QString targetLanguageCode, bool wantsSourceTranscript,
                                                            EventCallback onEvent, DebugCallback onDebug)
{
    if (text::isBlank(settings.apiKey)) {
        throw TranslatorError::missingAPIKey();
    }
    const QByteArray authorization = OpenAIClient::bearerAuthorization(settings.apiKey);
    const QString model = settings.models.resolved(ModelJob::realtimeTranslate, settings.activeMode);
    const QUrl url = self->endpoint.url(u"realtime/translations",
                                        QString(QStringLiteral("model=") + QString::fromLatin1(QUrl::toPercentEncoding(model))));
    if (!url.isValid() || url.host().isEmpty()) {
        throw TranslatorError::apiError(QStringLiteral("Realtime URL 无效。"));
    }
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", authorization);
    request.setRawHeader("OpenAI-Safety-Identifier", "velmora-app");

    const auto socket = std::make_shared<RealtimeSocket>(QStringLiteral("OpenAI"));
    self->webSocket = socket;
    self->isClosing = false;
    self->reader = {};
    self->eventTypeCounts.clear();
    self->reportedUnknownTypes.clear();
    self->apiKey = settings.apiKey;
    self->receiveEnded = CancelToken();

    const QString realtimeTranscribe =
        text::trimmed(settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode));
    const QString fileTranscribe = settings.models.resolved(ModelJob::fileTranscribe, settings.activeMode);
    self->transcriptionModel = realtimeTranscribe.isEmpty() ? fileTranscribe : realtimeTranscribe;
    self->fallbackTranscriptionModel = fileTranscribe;
    self->targetLanguage = targetLanguageCode;
    self->didRetryTranscriptionModel = false;

    record(onDebug, Level::info, QStringLiteral("连接 Realtime 同传"),
           QStringLiteral("endpoint: /v1/realtime/translations\nmodel: ") + model + QStringLiteral("\ntranscription: ")
               + self->transcriptionModel + QStringLiteral("\ntargetLanguage: ") + targetLanguageCode);

    co_await socket->open(request, *self->clock, connectTimeoutSeconds);
    self->sendOutputLanguageConfig();
    if (wantsSourceTranscript) {
        self->sendTranscriptionConfig(self->transcriptionModel);
    }
    deliver(onEvent, RealtimeTranslationEvent::connected());
    record(onDebug, Level::success, QStringLiteral("Realtime 同传已连接"),
           QStringLiteral("targetLanguage: ") + targetLanguageCode);
    // Detached: the loop keeps the state alive until the connection ends.
    receiveLoop(self, socket, self->receiveEnded, std::move(onEvent), std::move(onDebug));
}

QCoro::Task<> OpenAIRealtimeTranslationClient::State::receiveLoop(std::shared_ptr<State> self,
                                                                  std::shared_ptr<RealtimeSocket> socket,
                                                                  CancelToken ended, EventCallback onEvent,
                                                                  DebugCallback onDebug)
{
    std::optional<QString> failure;
    QString failureDetail; // what the debug log keeps of the failure
    while (self->webSocket == socket) {
        const std::optional<RealtimeSocket::Message> message = co_await socket->next();
        if (self->webSocket != socket) {
            break; // cancelled or replaced: nothing to report
        }
        if (!message) {
            failure = userText(socket->failure());
            failureDetail = debugText(socket->failure());
            break;
        }
        const std::optional<QString> text = messageText(*message);
        if (!text) {
            continue;
        }
        const std::optional<RealtimeServerEvent> event = RealtimeServerEvent::decode(*text);
        if (!event) {
            self->noteUnknown(QStringLiteral("<undecodable>"), *text, onDebug);
            continue;
        }
        try {
            if (self->handle(*event, onEvent, onDebug)) {
                break;
            }
        } catch (const AppError& error) {
            failure = error.errorDescription();
            failureDetail = *failure;
            break;
        } catch (const std::exception& error) {
            // A fault of ours: its words are for the log alone.
            failure = userText(error);
            failureDetail = debugText(error);
            break;
        }
    }
    if (failure && self->webSocket == socket) {
        if (!self->isClosing) {
            deliver(onEvent, RealtimeTranslationEvent::failed(*failure, QStringLiteral("realtime_receive_failed")));
            record(onDebug, Level::error, QStringLiteral("Realtime 接收失败"),
                   failureDetail + eventStatisticsHeading + self->eventTypeReport(), QStringLiteral("realtime_receive_failed"));
        }
        self->webSocket.reset();
    }
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    ended.cancel();
}

QCoro::Task<> OpenAIRealtimeTranslationClient::State::close(std::shared_ptr<State> self)
{
    if (!self->webSocket || self->isClosing) {
        co_return;
    }
    self->isClosing = true;
    const auto socket = self->webSocket;
    const CancelToken ended = self->receiveEnded;
    try {
        self->sendJSON({{QStringLiteral("type"), QStringLiteral("session.close")}});
    } catch (const AppError&) {
        self->cancel();
        co_return;
    }
    // The service answers with "session.closed" or ends the connection; the loop's end says so.
    const bool waitedOut = co_await self->clock->sleep(closeWaitSeconds, ended);
    if (waitedOut && self->webSocket == socket) {
        self->cancel();
    }
}

void OpenAIRealtimeTranslationClient::State::cancel()
{
    isClosing = true;
    if (const auto socket = std::exchange(webSocket, nullptr)) {
        socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

// --- events ----------------------------------------------------------------------------------

bool OpenAIRealtimeTranslationClient::State::handle(const RealtimeServerEvent& event, const EventCallback& onEvent,
                                                    const DebugCallback& onDebug)
{
    eventTypeCounts[event.type] += 1;
    const Route route = Route::route(event.type);
    if (const auto text = reader.read(event.type, event.delta, event.wholeText(), route)) {
        const bool translation = text->stream == Route::Stream::translation;
        if (text->fromWholeText) {
            record(onDebug, Level::warning, QStringLiteral("整轮文本补回"),
                   QStringLiteral("stream: ") + (translation ? QStringLiteral("译文") : QStringLiteral("原文"))
                       + QStringLiteral("\ntype: ") + event.type
                       + QStringLiteral("\n本轮没有收到任何 delta，改用整轮文本。"),
                   QStringLiteral("realtime_completed_without_deltas"));
        }
        deliver(onEvent, translation ? RealtimeTranslationEvent::outputTranscriptDelta(text->text)
                                     : RealtimeTranslationEvent::inputTranscriptDelta(text->text));
    }

    switch (route) {
    case Route::sourceFailed: {
        const QString message = masked(event.error ? event.error->message
                                                   : event.wholeText().value_or(QStringLiteral("转写未能完成。")));
        deliver(onEvent, RealtimeTranslationEvent::sourceStreamFailed(message));
        record(onDebug, Level::warning, QStringLiteral("原文转写失败（译文不受影响）"),
               QStringLiteral("type: ") + event.type + u'\n' + message, QStringLiteral("realtime_transcription_failed"));
        return false;
    }
    case Route::error:
        handleError(event, onEvent, onDebug);
        return false;
    case Route::closed:
        if (!isClosing) {
            deliver(onEvent, RealtimeTranslationEvent::closed());
        }
        record(onDebug, Level::success, QStringLiteral("Realtime 同传已关闭"),
               QStringLiteral("本次会话事件统计：\n") + eventTypeReport());
        webSocket.reset();
        return true;
    case Route::unknown:
        noteUnknown(event.type, std::nullopt, onDebug);
        return false;
    default:
        return false;
    }
}

void OpenAIRealtimeTranslationClient::State::handleError(const RealtimeServerEvent& event, const EventCallback& onEvent,
                                                         const DebugCallback& onDebug)
{
    QString message = QStringLiteral("Realtime 返回未知错误。");
    QString code = QStringLiteral("realtime_error");
    if (event.error) {
        message = masked(event.error->message);
        code = masked(event.error->code.value_or(event.error->type.value_or(code)));
    }
    if (retryWithFallbackTranscriptionIfNeeded(message, onDebug)) {
        return;
    }
    if (concernsTranscription(message) || concernsTranscription(code)) {
        deliver(onEvent, RealtimeTranslationEvent::sourceStreamFailed(message));
        record(onDebug, Level::warning, QStringLiteral("原文转写报错（会话继续）"), message, code);
        return;
    }
    const bool reported = !isClosing;
    if (reported) {
        deliver(onEvent, RealtimeTranslationEvent::failed(message, code));
    }
    record(onDebug, Level::error, QStringLiteral("Realtime 同传错误"), message + eventStatisticsHeading + eventTypeReport(),
           code);
    if (reported) {
        // The owner answers `failed` with a new connection: this one must not stay open (and
        // billed) beside it, nor keep delivering text into the same channel.
        cancel();
    }
}

void OpenAIRealtimeTranslationClient::State::noteUnknown(const QString& type, const std::optional<QString>& raw,
                                                         const DebugCallback& onDebug)
{
    if (reportedUnknownTypes.contains(type) || reportedUnknownTypes.size() >= maxReportedUnknownTypes) {
        return;
    }
    reportedUnknownTypes.insert(type);
    QString details = QStringLiteral("type: ") + type;
    if (raw) {
        details += u'\n' + text::prefix(*raw, rawMessagePrefix);
    }
    record(onDebug, Level::warning, QStringLiteral("收到未识别的 Realtime 事件"), masked(details),
           QStringLiteral("realtime_unknown_event"));
}

bool OpenAIRealtimeTranslationClient::State::concernsTranscription(const QString& text)
{
    for (const QString& word : {QStringLiteral("transcription"), QStringLiteral("transcribe"),
                                QStringLiteral("input_transcript"), QStringLiteral("whisper")}) {
        if (text.contains(word, Qt::CaseInsensitive)) {
            return true;
        }
    }
    return false;
}

// --- transcription model ---------------------------------------------------------------------

bool OpenAIRealtimeTranslationClient::State::retryWithFallbackTranscriptionIfNeeded(const QString& errorMessage,
                                                                                   const DebugCallback& onDebug)
{
    if (didRetryTranscriptionModel || transcriptionModel.isEmpty() || fallbackTranscriptionModel.isEmpty()
        || fallbackTranscriptionModel == transcriptionModel
        || !errorMessage.contains(transcriptionModel, Qt::CaseInsensitive)) {
        return false;
    }
    didRetryTranscriptionModel = true;
    const QString previous = std::exchange(transcriptionModel, fallbackTranscriptionModel);
    try {
        sendTranscriptionConfig(transcriptionModel);
    } catch (const AppError&) {
        return false;
    }
    record(onDebug, Level::warning, QStringLiteral("原文转写模型回退"),
           previous + QStringLiteral(" 不可用，已改用 ") + transcriptionModel + QStringLiteral("。译文不受影响。"),
           QStringLiteral("realtime_transcription_model_fallback"));
    return true;
}

std::optional<QString> OpenAIRealtimeTranslationClient::State::rearmTranscription(const DebugCallback& onDebug)
{
    if (!webSocket || isClosing || transcriptionModel.isEmpty()) {
        return std::nullopt;
    }
    const QString previous = transcriptionModel;
    const bool switches = !didRetryTranscriptionModel && !fallbackTranscriptionModel.isEmpty()
        && fallbackTranscriptionModel != transcriptionModel;
    if (switches) {
        didRetryTranscriptionModel = true;
        transcriptionModel = fallbackTranscriptionModel;
    }
    try {
        sendTranscriptionConfig(transcriptionModel);
    } catch (const AppError&) {
        return std::nullopt;
    }
    if (switches) {
        record(onDebug, Level::warning, QStringLiteral("原文流静默，换用更稳的转写模型"),
               previous + QStringLiteral(" → ") + transcriptionModel
                   + QStringLiteral("\n译文仍在返回，说明音频送达正常，只有转写这一路停了。"),
               QStringLiteral("realtime_transcription_rearmed"));
        return transcriptionModel;
    }
    record(onDebug, Level::warning, QStringLiteral("原文流静默，重下转写配置"),
           QStringLiteral("model: ") + transcriptionModel + QStringLiteral("\n已经是备用模型，只能重下一次配置。"),
           QStringLiteral("realtime_transcription_rearmed"));
    return std::nullopt;
}

// --- sending ---------------------------------------------------------------------------------

void OpenAIRealtimeTranslationClient::State::append(const QByteArray& pcm)
{
    if (pcm.isEmpty() || !webSocket || isClosing) {
        return;
    }
    try {
        sendJSON({{QStringLiteral("type"), QStringLiteral("session.input_audio_buffer.append")},
                  {QStringLiteral("audio"), QString::fromLatin1(pcm.toBase64())}});
    } catch (const AppError&) {
        // Audio that cannot be sent is dropped; the next buffer tries again.
    }
}

void OpenAIRealtimeTranslationClient::State::sendOutputLanguageConfig()
{
    sendJSON(sessionUpdate({{QStringLiteral("audio"),
                             QJsonObject{{QStringLiteral("output"),
                                          QJsonObject{{QStringLiteral("language"), targetLanguage}}}}}}));
}

void OpenAIRealtimeTranslationClient::State::sendTranscriptionConfig(const QString& model)
{
    sendJSON(sessionUpdate(transcriptionSessionPayload(model)));
}

void OpenAIRealtimeTranslationClient::State::sendJSON(const QJsonObject& object)
{
    if (!webSocket) {
        throw TranslatorError::apiError(QStringLiteral("Realtime WebSocket 未连接。"));
    }
    if (!webSocket->sendText(QString::fromUtf8(json::write(object)))) {
        std::rethrow_exception(webSocket->failure());
    }
}

QString OpenAIRealtimeTranslationClient::State::eventTypeReport() const
{
    if (eventTypeCounts.isEmpty()) {
        return QStringLiteral("（未收到任何事件）");
    }
    std::vector<std::pair<QString, qint64>> counts(eventTypeCounts.keyValueBegin(), eventTypeCounts.keyValueEnd());
    std::sort(counts.begin(), counts.end(), [](const auto& a, const auto& b) {
        return a.second != b.second ? a.second > b.second : a.first > b.first;
    });
    QStringList lines;
    for (const auto& [type, count] : counts) {
        lines.append(type + QStringLiteral(" ×") + QString::number(count));
    }
    return lines.join(u'\n');
}

// --- the client ------------------------------------------------------------------------------

OpenAIRealtimeTranslationClient::OpenAIRealtimeTranslationClient(ServiceEndpoint endpoint, Clock& clock)
    : state_(std::make_shared<State>(std::move(endpoint), clock))
{
}

OpenAIRealtimeTranslationClient::~OpenAIRealtimeTranslationClient()
{
    state_->cancel();
}

QCoro::Task<> OpenAIRealtimeTranslationClient::start(TranslatorSettings settings, QString targetLanguageCode,
                                                     bool wantsSourceTranscript, EventCallback onEvent,
                                                     DebugCallback onDebug)
{
    return State::start(state_, std::move(settings), std::move(targetLanguageCode), wantsSourceTranscript,
                        std::move(onEvent), std::move(onDebug));
}

void OpenAIRealtimeTranslationClient::append(const QByteArray& pcm)
{
    state_->append(pcm);
}

std::optional<QString> OpenAIRealtimeTranslationClient::rearmTranscription(const DebugCallback& onDebug)
{
    return state_->rearmTranscription(onDebug);
}

QCoro::Task<> OpenAIRealtimeTranslationClient::close()
{
    return State::close(state_);
}

void OpenAIRealtimeTranslationClient::cancel()
{
    state_->cancel();
}

QString OpenAIRealtimeTranslationClient::eventTypeReport() const
{
    return state_->eventTypeReport();
}

QJsonObject OpenAIRealtimeTranslationClient::transcriptionSessionPayload(const QString& model)
{
    return {{QStringLiteral("audio"),
             QJsonObject{{QStringLiteral("input"),
                          QJsonObject{{QStringLiteral("transcription"),
                                       QJsonObject{{QStringLiteral("model"), model}}}}}}}};
}

} // namespace aurelin
