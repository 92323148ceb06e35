/*
 * Checks each request that reaches its handler and hands out the reply a test has scripted for
 * that endpoint. The reply functions build JSON bodies and append them to one queue per endpoint;
 * the HTTP server calls answer(), which tests the key, then the route, then the synthesis body,
 * and takes the front of the matching queue. A refused request leaves the queues as they were, so
 * a scripted reply waits for the next request that passes.
 */
#include "fake_google_speech_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>

namespace aurelin::testing {
namespace {

using Response = FakeHttpServer::Response;
using Request = FakeHttpServer::Request;

// The 400 appears twice, as the HTTP status and as "code" in the envelope, and the two have to
// agree.
Response invalid(const QString& message)
{
    return Response::json(400, FakeGoogleSpeechService::errorBody(400, message, QStringLiteral("INVALID_ARGUMENT")));
}

bool hasExactly(const QJsonObject& object, const QStringList& keys)
{
    // Both lists are sorted, so the order in which a caller names the keys does not matter. A
    // missing key and an extra one both make the lists differ.
    QStringList present = object.keys();
    QStringList expected = keys;
    present.sort();
    expected.sort();
    return present == expected;
}

// Returns the refusal, or nothing when the body is acceptable. The checks run from the outside in
// and the first failure decides the message.
std::optional<Response> checkSynthesis(const Request& request)
{
    // A prefix test, so "application/json; charset=utf-8" passes as well.
    if (!request.header("content-type").startsWith("application/json")) {
        return invalid(QStringLiteral("Invalid Content-Type."));
    }
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    const QJsonObject body = document.object();
    if (!document.isObject() || !hasExactly(body, {"input", "voice", "audioConfig"})) {
        return invalid(QStringLiteral("Invalid JSON payload received."));
    }
    // toObject() turns a value of another type into an empty object, which the key checks below
    // then refuse.
    const QJsonObject input = body.value(QStringLiteral("input")).toObject();
    const QJsonObject voice = body.value(QStringLiteral("voice")).toObject();
    const QJsonObject audio = body.value(QStringLiteral("audioConfig")).toObject();
    if (!hasExactly(input, {"text"}) || !input.value(QStringLiteral("text")).isString()) {
        return invalid(QStringLiteral("Invalid input."));
    }
    if (!hasExactly(voice, {"languageCode", "name"}) || !voice.value(QStringLiteral("languageCode")).isString()
        || !voice.value(QStringLiteral("name")).isString()) {
        return invalid(QStringLiteral("Invalid voice."));
    }
    // A voice whose name begins with a language code ("cmn-TW-Wavenet-A") speaks that one only.
    static const QRegularExpression code(QStringLiteral("^([a-z]{2,3}-(?:[A-Z]{2}|[0-9]{3}))-"));
    const QString language = voice.value(QStringLiteral("languageCode")).toString();
    const QString name = voice.value(QStringLiteral("name")).toString();
    // "cmn-TW-Wavenet-A" gives "cmn-TW" and "es-419-Standard-A" gives "es-419". A name without
    // such a prefix captures nothing, and the language comparison is skipped for it.
    const QString spoken = code.match(name).captured(1);
    if (!spoken.isEmpty() && spoken != language) {
        return invalid(QStringLiteral("Requested language code '%1' doesn't match the voice '%2''s language code '%3'.")
                           .arg(language, name, spoken));
    }
    // isDouble() holds for any JSON number, so a rate of 1 passes while the string "1.0" is
    // refused.
    if (!hasExactly(audio, {"audioEncoding", "speakingRate"})
        || audio.value(QStringLiteral("audioEncoding")).toString() != QStringLiteral("MP3")
        || !audio.value(QStringLiteral("speakingRate")).isDouble()) {
        return invalid(QStringLiteral("Invalid audioConfig."));
    }
    return std::nullopt;
}

} // namespace

FakeGoogleSpeechService::FakeGoogleSpeechService(QString apiKey) : apiKey_(std::move(apiKey))
{
    // The handler keeps a pointer to this object, so the object has to stay at its address while
    // the server can call it.
    http_.setHandler([this](const Request& request) { return answer(request); });
}

bool FakeGoogleSpeechService::listen()
{
    return http_.listen();
}

QUrl FakeGoogleSpeechService::baseUrl() const
{
    return http_.url(QStringLiteral("/v1"));
}

void FakeGoogleSpeechService::enqueue(Endpoint endpoint, FakeHttpServer::Response response)
{
    // The enumerator is the array index: voices is 0 and synthesize is 1. A further endpoint needs
    // a larger queues_ array.
    queues_[std::size_t(endpoint)].push_back(std::move(response));
}

void FakeGoogleSpeechService::replyVoices(const QJsonArray& voices)
{
    enqueue(Endpoint::voices,
            Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("voices"), voices}}).toJson(QJsonDocument::Compact)));
}

void FakeGoogleSpeechService::replyAudio(const QByteArray& audio)
{
    const QJsonObject body{{QStringLiteral("audioContent"), QString::fromLatin1(audio.toBase64())},
                           {QStringLiteral("timepoints"), QJsonArray()}};
    enqueue(Endpoint::synthesize, Response::json(200, QJsonDocument(body).toJson(QJsonDocument::Compact)));
}

void FakeGoogleSpeechService::replyError(Endpoint endpoint, int status, const QString& message,
                                         const QString& googleStatus)
{
    // A scripted error is still served through answer(), so it reaches the client after the key
    // and body checks have passed.
    enqueue(endpoint, Response::json(status, errorBody(status, message, googleStatus)));
}

QByteArray FakeGoogleSpeechService::errorBody(int status, const QString& message, const QString& googleStatus)
{
    const QJsonObject error{{QStringLiteral("code"), status},
                            {QStringLiteral("message"), message},
                            {QStringLiteral("status"), googleStatus}};
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

FakeHttpServer::Response FakeGoogleSpeechService::answer(const Request& request)
{
    // The key comes first, so a request with a wrong key gets 403 even for an unknown path.
    if (request.header("x-goog-api-key") != apiKey_.toUtf8()) {
        return Response::json(403, errorBody(403, QStringLiteral("API key not valid. Please pass a valid API key."),
                                             QStringLiteral("PERMISSION_DENIED")));
    }
    std::optional<Endpoint> endpoint;
    // The whole target is compared, query included: "/v1/voices?languageCode=en-US" ends in the
    // 404 below.
    if (request.method == "GET" && request.target == "/v1/voices") {
        endpoint = Endpoint::voices;
    } else if (request.method == "POST" && request.target == "/v1/text:synthesize") {
        if (auto refused = checkSynthesis(request)) {
            return *refused;
        }
        endpoint = Endpoint::synthesize;
    } else {
        return Response::json(404, errorBody(404, QStringLiteral("Not found."), QStringLiteral("NOT_FOUND")));
    }
    auto& queue = queues_[std::size_t(*endpoint)];
    if (queue.empty()) {
        return Response::json(500, errorBody(500, QStringLiteral("fake: no reply scripted"), QStringLiteral("INTERNAL")));
    }
    Response response = std::move(queue.front());
    queue.pop_front();
    return response;
}

} // namespace aurelin::testing
