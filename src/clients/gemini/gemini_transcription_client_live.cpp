// The Live side of GeminiTranscriptionClient.

#include "clients/gemini/gemini_transcription_client.h"

#include "base/json.h"
#include "base/text.h"
#include "clients/realtime/realtime_socket.h"
#include "records/translator_error.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>
#include <vector>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using LiveEvent = GeminiTranscriptionClient::LiveEvent;

const QString livePath = QStringLiteral("/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");
const QString unconfirmedSetup = QStringLiteral("Gemini 实时会话没有返回可解析的握手响应。");

// A text frame as it is, a binary one as strict UTF-8.
std::optional<QString> messageText(const RealtimeSocket::Message& message)
{
    return message.isBinary ? HttpExchange::utf8Text(message.binary) : std::optional(message.text);
}

// Malformed JSON and valid JSON whose top level is not an object, such as an array, both come back
// as nullopt, so callers have one failure case to handle.
std::optional<QJsonObject> parseObject(const QString& text)
{
    const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
    return document.isObject() ? std::optional(document.object()) : std::nullopt;
}

// A transcription object's non-empty text.
std::optional<QString> transcriptionText(const QJsonObject& content, QStringView key)
{
    const auto transcription = json::object(content, key);
    if (!transcription) {
        return std::nullopt;
    }
    const auto text = json::string(*transcription, u"text");
    // A missing object, a missing text and an empty text all end as nullopt, which lets liveEvent
    // move on to its next candidate key.
    return text && !text->isEmpty() ? text : std::nullopt;
}

// Appends the dotted path of each leaf below object, without its value:
// {"a":{"b":1,"c":{}},"d":[1]} gives a.b, a.c and d. Arrays are leaves and are not entered.
void collectPaths(const QJsonObject& object, const QString& parent, QStringList& paths)
{
    QStringList keys = object.keys();
    // A fixed order gives frames with the same fields the same shape, whatever order they arrived
    // in.
    std::sort(keys.begin(), keys.end());
    for (const QString& key : keys) {
        const QString path = parent.isEmpty() ? key : parent + u'.' + key;
        const QJsonValue value = object.value(key);
        // An empty object is recorded as a leaf, since recursing into it would leave no trace of
        // its key.
        if (value.isObject() && !value.toObject().isEmpty()) {
            collectPaths(value.toObject(), path, paths);
        } else {
            paths.append(path);
        }
    }
}

// Closes socket (1001) once seconds passed without token being cancelled, and says so in
// timedOut. Detached.
QCoro::Task<> limitConfirmation(Clock& clock, double seconds, std::weak_ptr<RealtimeSocket> socket,
                                std::shared_ptr<bool> timedOut, CancelToken token)
{
    const bool elapsed = co_await clock.sleep(seconds, token);
    if (!elapsed) {
        co_return;
    }
    // Only a weak pointer is held, so a waiting limit does not keep a discarded socket alive. The
    // flag is set before the close because the close wakes startLive, which reads the flag to tell
    // a time-out from a refusal.
    if (const auto alive = socket.lock()) {
        *timedOut = true;
        alive->close(QWebSocketProtocol::CloseCodeGoingAway);
    }
}

} // namespace

// Opens a socket, sends the setup and returns once the service has confirmed it; reading then goes
// on in liveReceiveLoop. Any failure on the way closes this start's socket and is rethrown. The
// arguments are taken by value because the coroutine uses them after it has been suspended.
QCoro::Task<> GeminiTranscriptionClient::startLive(QString model, Recognition recognition, QString apiKey,
                                                   LiveEventCallback onEvent, DebugCallback onDebug)
{
    const QString key = text::trimmed(apiKey);
    // Checked before anything is touched: a start refused for its key leaves a running session as
    // it was.
    if (key.isEmpty() || !HttpExchange::fitsInHeader(key)) {
        throw TranslatorError::apiError(QStringLiteral("没有配置 Gemini API Key。"));
    }
    QNetworkRequest request(live_.url(livePath));
    request.setRawHeader("x-goog-api-key", key.toUtf8());

    // Only the state, the socket and the locals are touched after the first suspension, so
    // that a client destroyed meanwhile only ends the start.
    const std::shared_ptr<LiveState> state = liveState_;
    Clock& clock = *clock_;
    const auto socket = std::make_shared<RealtimeSocket>(QStringLiteral("Gemini"));
    // Ends the previous session, whose receive loop then finds its socket replaced and stops
    // without reporting a failure. closeLive leaves isClosingLive set, so the state is rebuilt
    // right after it; otherwise the new session would drop its audio. The rebuild also empties the
    // shape counts and the list of reported shapes.
    closeLive(*state);
    *state = LiveState{socket, false, false, {}, {}, key};
    const CancelToken confirmed;
    try {
        co_await socket->open(request, clock, timeoutSeconds);
        sendLive(*state, liveSetupPayload(model, recognition));
        // From here appendLivePCM16 lets audio through, even while the confirmation is still
        // awaited; the setup is already ahead of it on the socket.
        state->setupSent = true;

        // The handshake and the confirmation each get the request's time-out.
        const auto timedOut = std::make_shared<bool>(false);
        // Not awaited: the limit runs beside the read below and ends when confirmed is cancelled.
        limitConfirmation(clock, timeoutSeconds, socket, timedOut, confirmed);
        // The receive loop has not started yet, so this is the session's only reader and takes the
        // reply to the setup itself.
        const std::optional<RealtimeSocket::Message> first = co_await socket->next();
        // Stops the limit as soon as the read returns; left running, it would close a working
        // session once its seconds had passed.
        confirmed.cancel();
        if (!first) {
            // Without a message the socket has ended. Only the flag tells whether the limit closed
            // it or the connection ended for a reason kept in the socket.
            if (*timedOut) {
                throw TransportError(QNetworkReply::TimeoutError, QStringLiteral("no setup confirmation"));
            }
            // A bad key, an unknown model or a region it does not serve: the service closes with a reason.
            std::rethrow_exception(socket->failure());
        }
        const std::optional<QString> text = messageText(*first);
        const std::optional<QJsonObject> reply = text ? parseObject(*text) : std::nullopt;
        if (!reply) {
            throw TranslatorError::apiError(unconfirmedSetup);
        }
        // Counted before the check below, so a reply that does not confirm the setup is counted
        // too.
        note(*state, shapeKey(*reply));
        // The key's presence is enough; its value is not looked at.
        if (!reply->contains(u"setupComplete")) {
            // The key is masked before the text is cut to 300 characters, because a cut through
            // the middle of the key would leave a part that no longer matches.
            throw TranslatorError::apiError(QStringLiteral("Gemini 实时会话未确认配置：")
                                            + text::prefix(HttpExchange::withoutSecret(*text, key), 300));
        }
    } catch (...) {
        // Needed for exceptions that arrive while the limit is still waiting.
        confirmed.cancel();
        // Another start may have put its own socket into the shared state during a suspension. In
        // that case only this start's socket is closed and the newer session is left alone.
        if (state->liveSocket == socket) {
            closeLive(*state);
        } else {
            socket->close(QWebSocketProtocol::CloseCodeGoingAway);
        }
        throw;
    }
    record(onDebug, Level::success, QStringLiteral("Gemini 原文流已连接"),
           QStringLiteral("model: ") + model + recognitionLines(recognition), QStringLiteral("gemini_live_connected"));
    // Not awaited, so the start finishes here while the loop reads on, holding its own shares of
    // the state and the socket.
    liveReceiveLoop(state, socket, std::move(onEvent), std::move(onDebug));
}

// Sends one buffer of audio. Audio that comes before the setup is sent, or after a close, is
// dropped and not queued.
void GeminiTranscriptionClient::appendLivePCM16(const QByteArray& pcm)
{
    LiveState& state = *liveState_;
    if (pcm.isEmpty() || !state.liveSocket || state.isClosingLive || !state.setupSent) {
        return;
    }
    // JSON cannot carry raw bytes, so the audio travels as Base64, a third larger: 3200 bytes
    // become 4268 characters.
    const QJsonObject audio{{QStringLiteral("data"), QString::fromLatin1(pcm.toBase64())},
                            {QStringLiteral("mimeType"), QStringLiteral("audio/pcm;rate=") + QString::number(liveSampleRate)}};
    try {
        sendLive(state, QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("audio"), audio}}}});
    } catch (const std::exception&) {
        // A lost buffer is not worth ending the stream for; the next one is tried as usual.
    }
}

// Announces the end of the audio but leaves the socket open, so the receive loop can still deliver
// transcriptions that are on their way. Ending the session still takes closeLive.
void GeminiTranscriptionClient::endLiveAudioStream()
{
    LiveState& state = *liveState_;
    if (!state.liveSocket || state.isClosingLive || !state.setupSent) {
        return;
    }
    try {
        sendLive(state, QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("audioStreamEnd"), true}}}});
    } catch (const std::exception&) {
        // The service ends the turn on its own once the audio stops.
    }
}

void GeminiTranscriptionClient::closeLive()
{
    closeLive(*liveState_);
}

// Works on the state alone, so that startLive can call it after the client is gone. A second call
// finds no socket and does nothing.
void GeminiTranscriptionClient::closeLive(LiveState& state)
{
    if (!state.liveSocket || state.isClosingLive) {
        return;
    }
    // Stays set until the next startLive rebuilds the state. Both this flag and the emptied socket
    // pointer tell the receive loop that the end was intended.
    state.isClosingLive = true;
    // Cleared first: the close wakes a waiting reader, which must find the socket gone.
    const std::shared_ptr<RealtimeSocket> socket = std::move(state.liveSocket);
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
}

QString GeminiTranscriptionClient::liveShapeReport() const
{
    return liveShapeReport(*liveState_);
}

// One line per shape with its count in front, the most frequent first.
QString GeminiTranscriptionClient::liveShapeReport(const LiveState& state)
{
    std::vector<std::pair<QString, int>> entries(state.liveShapeCounts.begin(), state.liveShapeCounts.end());
    // Shapes with equal counts keep their order from liveShapeCounts: a 1, b 5, c 5 comes out as
    // b, c, a.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
    QStringList lines;
    for (const auto& [shape, count] : entries) {
        lines.append(QString::number(count) + QStringLiteral("× ") + shape);
    }
    return lines.join(u'\n');
}

// Throws when there is no socket, the text cannot be encoded or the socket refuses it. startLive
// lets that fail the start, while the two audio methods swallow it.
void GeminiTranscriptionClient::sendLive(LiveState& state, const QJsonObject& message)
{
    if (!state.liveSocket) {
        throw TranslatorError::apiError(QStringLiteral("Gemini 实时会话未连接。"));
    }
    // The JSON writer gives bytes but a text frame takes a QString, hence the strict conversion
    // back.
    const std::optional<QString> text = HttpExchange::utf8Text(json::write(message));
    if (!text) {
        throw TranslatorError::apiError(QStringLiteral("Gemini 实时消息编码失败。"));
    }
    if (!state.liveSocket->sendText(*text)) {
        std::rethrow_exception(state.liveSocket->failure());
    }
}

// Reads frames until the socket ends, is replaced or closed, or the service reports an error, and
// turns each recognised frame into one onEvent call. It uses only the shared state and its own
// arguments, so it does not depend on the client staying alive.
QCoro::Task<> GeminiTranscriptionClient::liveReceiveLoop(std::shared_ptr<LiveState> state,
                                                         std::shared_ptr<RealtimeSocket> socket,
                                                         LiveEventCallback onEvent, DebugCallback onDebug)
{
    try {
        while (state->liveSocket == socket) {
            const std::optional<RealtimeSocket::Message> message = co_await socket->next();
            if (state->liveSocket != socket || state->isClosingLive) {
                co_return; // closed while waiting: the end is ours, not a failure
            }
            // The connection ended without closeLive. The listener hears of it first, then the log
            // gets the details with the shape counts of this session.
            if (!message) {
                const std::exception_ptr failure = socket->failure();
                if (onEvent) {
                    onEvent(LiveEvent{LiveEvent::Kind::failed, {}, {}, std::nullopt, userText(failure)});
                }
                record(onDebug, Level::error, QStringLiteral("Gemini 原文流接收失败"),
                       debugText(failure) + QStringLiteral("\n本次帧统计：\n") + liveShapeReport(*state),
                       QStringLiteral("gemini_live_receive_failed"));
                // onEvent may have closed the session or started another one, so the pointer is
                // cleared only if it still holds this loop's socket.
                if (state->liveSocket == socket) {
                    state->liveSocket.reset();
                }
                co_return;
            }
            const std::optional<QString> text = messageText(*message);
            // A binary frame that is not valid UTF-8 is skipped without being counted or reported.
            if (!text) {
                continue;
            }
            const std::optional<QJsonObject> frame = parseObject(*text);
            if (!frame) {
                // All such frames share one shape name, so a session reports at most the first of
                // them. They do not enter the shape counts.
                noteUnknownShape(*state, QStringLiteral("<undecodable>"), *text, onDebug);
                continue;
            }
            const QString shape = shapeKey(*frame);
            note(*state, shape);
            // An unrecognised frame has already been counted above; it is logged at most once per
            // shape and reading goes on.
            const std::optional<LiveEvent> event = liveEvent(*frame);
            if (!event) {
                noteUnknownShape(*state, shape, *text, onDebug);
                continue;
            }
            if (onEvent) {
                onEvent(*event);
            }
            if (event->kind == LiveEvent::Kind::failed) {
                co_return; // the service's error ends reading; the connection stays until closed
            }
        }
    } catch (const std::exception& error) {
        // Nobody awaits this coroutine, so an exception, for instance one thrown by a callback,
        // would have no one to reach.
        internal::reportDetachedFailure(error.what());
    }
}

void GeminiTranscriptionClient::note(LiveState& state, const QString& shape)
{
    ++state.liveShapeCounts[shape];
}

void GeminiTranscriptionClient::noteUnknownShape(LiveState& state, const QString& shape, const QString& raw,
                                                 const DebugCallback& onDebug)
{
    // The limit is tested before the insertion, so the set stops growing once it is reached.
    // insert().second is false for a shape already reported, which keeps repeated frames from
    // flooding the log.
    if (int(state.reportedUnknownShapes.size()) >= maxReportedUnknownShapes
        || !state.reportedUnknownShapes.insert(shape).second) {
        return;
    }
    record(onDebug, Level::warning, QStringLiteral("收到未识别的 Gemini 实时帧"),
           QStringLiteral("shape: ") + shape + u'\n' + text::prefix(HttpExchange::withoutSecret(raw, state.apiKey), 300),
           QStringLiteral("gemini_live_unknown_frame"));
}

QJsonObject GeminiTranscriptionClient::liveSetupPayload(const QString& model, const Recognition& recognition)
{
    // "models/x" stays as it is and "x" becomes "models/x".
    const QString modelName = model.startsWith(u"models/") ? model : QStringLiteral("models/") + model;
    return QJsonObject{{QStringLiteral("setup"),
                        QJsonObject{{QStringLiteral("model"), modelName},
                                    {QStringLiteral("generationConfig"),
                                     QJsonObject{{QStringLiteral("responseModalities"), QJsonArray{QStringLiteral("TEXT")}}}},
                                    {QStringLiteral("inputAudioTranscription"), recognitionLists(recognition)}}}};
}

// Gives at most one event per frame, so the order of the tests decides: an error wins over
// everything else, interim text over final text, and text over the end of a turn. A frame with
// both inputTranscription text and turnComplete comes out as final.
std::optional<GeminiTranscriptionClient::LiveEvent> GeminiTranscriptionClient::liveEvent(const QJsonObject& frame)
{
    using Kind = LiveEvent::Kind;
    if (const auto error = json::object(frame, u"error")) {
        return LiveEvent{Kind::failed, {}, {}, std::nullopt,
                         json::string(*error, u"message").value_or(QStringLiteral("未知错误"))};
    }
    if (const auto goAway = json::object(frame, u"goAway")) {
        return LiveEvent{Kind::goingAway, {}, {}, duration(goAway->value(u"timeLeft")), {}};
    }
    if (const auto activity = json::object(frame, u"voiceActivity")) {
        // A type with neither ending falls through to the serverContent tests. Matching the ending
        // accepts the name with or without a prefix.
        if (const auto type = json::string(*activity, u"type")) {
            const QString offset = json::string(*activity, u"audioOffset").value_or(QString());
            if (type->endsWith(u"ACTIVITY_START")) {
                return LiveEvent{Kind::speechStarted, {}, offset, std::nullopt, {}};
            }
            if (type->endsWith(u"ACTIVITY_END")) {
                return LiveEvent{Kind::speechEnded, {}, offset, std::nullopt, {}};
            }
        }
    }
    const auto content = json::object(frame, u"serverContent");
    if (!content) {
        return std::nullopt;
    }
    // Both spellings of the key are accepted, camel case first.
    for (const QStringView key : {u"interimInputTranscription", u"interim_input_transcription"}) {
        if (auto text = transcriptionText(*content, key)) {
            return LiveEvent{Kind::interim, std::move(*text), {}, std::nullopt, {}};
        }
    }
    for (const QStringView key : {u"inputTranscription", u"input_transcription"}) {
        if (auto text = transcriptionText(*content, key)) {
            return LiveEvent{Kind::final, std::move(*text), {}, std::nullopt, {}};
        }
    }
    // Reached only when the frame has no transcription text. The presence of either key counts,
    // whatever its value.
    if (content->contains(u"generationComplete") || content->contains(u"turnComplete")) {
        return LiveEvent{Kind::turnComplete, {}, {}, std::nullopt, {}};
    }
    return std::nullopt;
}

// Seconds from a number or a string: 10, "10" and "10s" all give 10. Other JSON types give
// nullopt.
std::optional<double> GeminiTranscriptionClient::duration(const QJsonValue& value)
{
    if (value.isDouble()) {
        return value.toDouble();
    }
    if (!value.isString()) {
        return std::nullopt;
    }
    // The view below only points into this string, so it has to stay alive until the parsing is
    // done.
    const QString owned = value.toString();
    QStringView text = owned;
    if (text.endsWith(u's')) {
        text.chop(1);
    }
    return parseDecimal(text);
}

// Names a frame by its fields, not its contents, so that frames can be counted and logged by kind:
// {"serverContent":{"turnComplete":true}} becomes serverContent.turnComplete. Several paths are
// joined with a plus sign.
QString GeminiTranscriptionClient::shapeKey(const QJsonObject& frame)
{
    QStringList paths;
    collectPaths(frame, QString(), paths);
    return paths.isEmpty() ? QStringLiteral("<empty>") : paths.join(u'+');
}

} // namespace aurelin
