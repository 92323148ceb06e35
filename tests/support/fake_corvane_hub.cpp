/*
 * Answers as a local model console from replies a test has queued beforehand. Requests enter
 * through answer(), which picks the endpoint from method and path, sends uploads through
 * checkUpload(), and then takes the oldest queued reply for that endpoint. The enqueue and reply
 * methods fill those same queues, so a test scripts its replies before the client makes the
 * request; an empty queue yields a 500.
 */
#include "fake_corvane_hub.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace aurelin::testing {
namespace {

using Response = FakeHttpServer::Response;
using Request = FakeHttpServer::Request;

std::optional<Response> checkUpload(const Request& request)
{
    // Returns the refusal for the first rule broken, or nothing when the upload is acceptable.
    if (request.header("x-corvane-hub") != "1") {
        return Response::text(400, "missing X-Corvane-Hub header");
    }
    if (!request.header("content-type").startsWith("multipart/form-data; boundary=")) {
        return Response::text(400, "expected multipart/form-data");
    }
    const std::vector<FakeHttpServer::Part> parts = request.multipart();
    // The size is tested first, so the indexing here and in the checks below stays within the four
    // parts.
    if (parts.size() != 4 || parts[0].name != "model" || parts[1].name != "language" || parts[2].name != "response_format"
        || parts[3].name != "file") {
        return Response::text(400, "expected the fields model, language, response_format and file");
    }
    if (parts[0].body != "active") {
        return Response::text(400, "unknown model");
    }
    if (parts[1].body != "auto" && parts[1].body != "Chinese" && parts[1].body != "Japanese") {
        return Response::text(400, "unknown language");
    }
    if (parts[2].body != "json") {
        return Response::text(400, "unknown response_format");
    }
    if (!parts[3].fileName || !parts[3].fileName->startsWith("audio.") || parts[3].contentType.isEmpty()) {
        return Response::text(400, "file part without name or type");
    }
    // Exactly maxAudioBytes (20971520 bytes) still passes; one byte more gets the 413.
    if (parts[3].body.size() > FakeCorvaneHub::maxAudioBytes) {
        return Response::text(413, "audio larger than 20 MB");
    }
    return std::nullopt;
}

} // namespace

FakeCorvaneHub::FakeCorvaneHub()
{
    http_.setHandler([this](const Request& request) { return answer(request); });
}

bool FakeCorvaneHub::listen()
{
    return http_.listen();
}

QUrl FakeCorvaneHub::transcriptionBase() const
{
    return http_.url(QStringLiteral("/v1"));
}

QUrl FakeCorvaneHub::consoleUrl() const
{
    return http_.url(QStringLiteral("/"));
}

void FakeCorvaneHub::enqueue(Endpoint endpoint, FakeHttpServer::Response response)
{
    // The enumerator's value is the queue index: transcriptions is 0 and state is 1, so a new
    // endpoint needs a larger array.
    queues_[std::size_t(endpoint)].push_back(std::move(response));
}

void FakeCorvaneHub::replyTranscription(const QString& text, std::optional<QByteArray> model,
                                        std::optional<QByteArray> revision)
{
    Response response =
        Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("text"), text}}).toJson(QJsonDocument::Compact));
    if (model) {
        response.headers.append({"X-Corvane-Hub-Model", *model});
    }
    if (revision) {
        response.headers.append({"X-Corvane-Hub-Revision", *revision});
    }
    enqueue(Endpoint::transcriptions, response);
}

void FakeCorvaneHub::replyState(const QByteArray& json)
{
    enqueue(Endpoint::state, Response::json(200, json));
}

FakeHttpServer::Response FakeCorvaneHub::answer(const Request& request)
{
    std::optional<Endpoint> endpoint;
    if (request.method == "POST" && request.path() == "/v1/audio/transcriptions") {
        // A refused upload returns before the queue is touched, so its scripted reply is kept for
        // the next valid upload.
        if (auto refused = checkUpload(request)) {
            return *refused;
        }
        endpoint = Endpoint::transcriptions;
    } else if (request.method == "GET" && request.path() == "/api/state") {
        endpoint = Endpoint::state;
    } else {
        return Response::text(404, "not found");
    }
    auto& queue = queues_[std::size_t(*endpoint)];
    if (queue.empty()) {
        return Response::text(500, "fake: no reply scripted");
    }
    // The reply is moved out before pop_front() destroys the queue's element.
    Response response = std::move(queue.front());
    queue.pop_front();
    return response;
}

} // namespace aurelin::testing
