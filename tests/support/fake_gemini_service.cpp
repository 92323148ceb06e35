/*
 * Plays the REST and Live sides of the Gemini API from state held in memory. HTTP requests enter
 * through answer(), which checks the key and routes them to the upload, poll or interaction
 * handling. These share the stored files, so an interaction must name a file that an earlier
 * upload stored or that a scripted upload reply announced. Scripted replies wait in one queue per
 * endpoint, and uploads and interactions are validated before they take one. The Live side is a
 * list of steps that starts by waiting for a valid setup.
 */
#include "fake_gemini_service.h"

#include "audio_length.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <set>

namespace aurelin::testing {
namespace {

using Request = FakeHttpServer::Request;
using Response = FakeHttpServer::Response;

const QByteArray uploadPath = "/upload/v1beta/files";
const QByteArray filesPrefix = "/v1beta/files/";
const QByteArray interactionsPath = "/v1beta/interactions";

Response refusal(int code, const QString& message, const QString& status)
{
    return Response::json(code, FakeGeminiService::errorBody(code, message, status));
}

Response invalid(const QString& message)
{
    return refusal(400, message, QStringLiteral("INVALID_ARGUMENT"));
}

// Compares as sets, so the order of keys does not matter, while a missing key fails just as an
// extra one does.
bool hasExactKeys(const QJsonObject& object, std::set<QString> keys)
{
    const QStringList present = object.keys();
    return std::set<QString>(present.begin(), present.end()) == keys;
}

// Unlike hasExactKeys(), this lets keys be absent; an empty object passes.
bool hasOnlyKeys(const QJsonObject& object, const std::set<QString>& allowed)
{
    for (const QString& key : object.keys()) {
        if (!allowed.contains(key)) {
            return false;
        }
    }
    return true;
}

bool isNonEmptyStringArray(const QJsonValue& value)
{
    if (!value.isArray() || value.toArray().isEmpty()) {
        return false;
    }
    for (const QJsonValue& element : value.toArray()) {
        if (!element.isString() || element.toString().isEmpty()) {
            return false;
        }
    }
    return true;
}

// The optional lists both protocols take for recognition.
bool isValidRecognition(const QJsonObject& object, std::set<QString> allowed)
{
    // The set is this call's own copy. The Live setup passes an empty set and ends with two
    // allowed keys; an interaction passes "mode" and ends with three.
    allowed.insert(QStringLiteral("language_codes"));
    allowed.insert(QStringLiteral("custom_vocabulary"));
    if (!hasOnlyKeys(object, allowed)) {
        return false;
    }
    for (const QString& key : {QStringLiteral("language_codes"), QStringLiteral("custom_vocabulary")}) {
        // Either list may be left out, but one that is present must hold at least one string: an
        // empty array is refused, not read as "no preference".
        if (object.contains(key) && !isNonEmptyStringArray(object.value(key))) {
            return false;
        }
    }
    return true;
}

// The longest audio one request of a file transcription model takes: an hour for
// gemini-3.5-transcribe (without speaker labels or word times), eight for gemini-transcribe-1,
// nine and a half for the other models.
double maxAudioSeconds(const QString& model)
{
    // Surrounding spaces and letter case do not affect which limit applies.
    const QString id = model.trimmed().toLower();
    if (id.startsWith(QStringLiteral("gemini-3.5-transcribe"))) {
        return 3600;
    }
    // Prefixes are matched, so suffixed names share a limit: "gemini-transcribe-1" gives 28800
    // seconds, and a name with neither prefix gives 34200.
    return id.startsWith(QStringLiteral("gemini-transcribe")) ? 8 * 3600 : 9.5 * 3600;
}

QString extensionOf(const QString& mimeType)
{
    if (mimeType == QStringLiteral("audio/wav")) {
        return QStringLiteral("wav");
    }
    if (mimeType == QStringLiteral("audio/mpeg")) {
        return QStringLiteral("mp3");
    }
    // Every other type, "audio/mp4" included, is treated as m4a.
    return QStringLiteral("m4a");
}

// A description's or a reply's "uri", wherever a reply puts it.
std::optional<QString> uriOf(const QByteArray& body)
{
    const QJsonObject reply = QJsonDocument::fromJson(body).object();
    // Upload replies wrap the description in "file", while poll replies are the bare description.
    // A body that is not a JSON object ends up empty here and so yields no uri.
    const QJsonObject file = reply.value(QStringLiteral("file")).isObject() ? reply.value(QStringLiteral("file")).toObject() : reply;
    const QJsonValue uri = file.value(QStringLiteral("uri"));
    return uri.isString() ? std::optional(uri.toString()) : std::nullopt;
}

} // namespace

FakeGeminiService::FakeGeminiService(QString apiKey) : apiKey_(std::move(apiKey))
{
    http_.setHandler([this](const Request& request) { return answer(request); });
    // Even without further steps a valid setup gets confirmed, so a client can connect before the
    // test scripts anything.
    setLiveScript({});
    // Live takes any key for the upgrade and turns a wrong one down by closing the connection,
    // with a code and a reason rather than an error frame.
    live_.setScriptChooser([this](const QNetworkRequest& handshake) -> std::optional<std::vector<Step>> {
        if (handshake.rawHeader("x-goog-api-key") == apiKey_.toUtf8()) {
            return std::nullopt;
        }
        // The close comes only after the setup step, so the client gets through the handshake and
        // meets the refusal where it expects the confirmation.
        return std::vector<Step>{Step::waitFor(QStringLiteral("setup")),
                                 Step::closeWith(QWebSocketProtocol::CloseCodeWrongDatatype,
                                                 QStringLiteral("API key not valid. Please pass a valid API key."))};
    });
}

bool FakeGeminiService::listen()
{
    // The Live server is not started when the HTTP server fails to listen.
    return http_.listen() && live_.listen();
}

QUrl FakeGeminiService::restUrl() const
{
    QUrl url = http_.url();
    // With the path cleared, a path starting with a slash can be appended without doubling it, as
    // fileObject() does to build a file's uri.
    url.setPath(QString());
    return url;
}

QUrl FakeGeminiService::liveUrl() const
{
    QUrl url = live_.url();
    url.setPath(QString());
    return url;
}

std::vector<FakeHttpServer::Request> FakeGeminiService::requests(Endpoint endpoint) const
{
    std::vector<Request> matching;
    for (const Request& request : http_.requests()) {
        const QByteArray path = request.path();
        // Only the path decides here, so requests with a wrong method or key are not filtered out.
        // Polls match by prefix because the file's name follows it; the other two paths must match
        // whole.
        const bool matches = endpoint == Endpoint::upload ? path == uploadPath
            : endpoint == Endpoint::poll                  ? path.startsWith(filesPrefix)
                                                          : path == interactionsPath;
        if (matches) {
            matching.push_back(request);
        }
    }
    return matching;
}

void FakeGeminiService::enqueue(Endpoint endpoint, Response response)
{
    // The enumerator's value is the queue index: upload 0, poll 1, interactions 2. The array has
    // exactly these three places.
    queues_[std::size_t(endpoint)].push_back(std::move(response));
}

void FakeGeminiService::replyInteraction(const QStringList& texts, const QString& status)
{
    enqueue(Endpoint::interactions, Response::json(200, interactionBody(texts, status)));
}

void FakeGeminiService::setLiveScript(std::vector<Step> afterSetup)
{
    // These two steps go before the caller's, so a test lists only what follows the confirmation.
    // The script is built anew on each call; steps from an earlier call are not kept.
    std::vector<Step> script{Step::waitFor([](const QString& message) { return isValidSetup(message); }),
                             Step::send(QStringLiteral(R"({"setupComplete":{}})"))};
    script.insert(script.end(), afterSetup.begin(), afterSetup.end());
    live_.setScript(std::move(script));
}

bool FakeGeminiService::isValidSetup(const QString& message)
{
    // Text that is not a JSON object parses to an empty object, which the key check below then
    // refuses.
    const QJsonObject object = QJsonDocument::fromJson(message.toUtf8()).object();
    if (!hasExactKeys(object, {QStringLiteral("setup")})) {
        return false;
    }
    const QJsonObject setup = object.value(QStringLiteral("setup")).toObject();
    if (!hasExactKeys(setup, {QStringLiteral("model"), QStringLiteral("generationConfig"),
                              QStringLiteral("inputAudioTranscription")})) {
        return false;
    }
    const QString model = setup.value(QStringLiteral("model")).toString();
    // Compared as a whole object below, so another modality or any additional generation setting
    // makes the setup invalid.
    const QJsonObject textOnly{{QStringLiteral("responseModalities"), QJsonArray{QStringLiteral("TEXT")}}};
    // "models/" is 7 characters long, so the size test demands a name after it: "models/" fails
    // and "models/x" passes. The isObject() test is needed because toObject() turns any other
    // value into an empty object, which isValidRecognition() would accept.
    return model.startsWith(QStringLiteral("models/")) && model.size() > 7
        && setup.value(QStringLiteral("generationConfig")).toObject() == textOnly
        && setup.value(QStringLiteral("inputAudioTranscription")).isObject()
        && isValidRecognition(setup.value(QStringLiteral("inputAudioTranscription")).toObject(), {});
}

QByteArray FakeGeminiService::errorBody(int code, const QString& message, const QString& status)
{
    const QJsonObject error{{QStringLiteral("code"), code}, {QStringLiteral("message"), message},
                            {QStringLiteral("status"), status}};
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

QByteArray FakeGeminiService::interactionBody(const QStringList& texts, const QString& status)
{
    // Each text becomes its own content entry, in order; an empty list gives a step with an empty
    // content array.
    QJsonArray content;
    for (const QString& text : texts) {
        content.append(QJsonObject{{QStringLiteral("type"), QStringLiteral("text")}, {QStringLiteral("text"), text}});
    }
    const QJsonObject reply{
        {QStringLiteral("id"), QStringLiteral("v1_fake_interaction")},
        {QStringLiteral("status"), status},
        {QStringLiteral("steps"),
         QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("model_output")}, {QStringLiteral("content"), content}}}},
    };
    return QJsonDocument(reply).toJson(QJsonDocument::Compact);
}

QByteArray FakeGeminiService::quotaBody(const QString& metric, const std::optional<QString>& retryHint,
                                        const std::optional<QString>& quotaId)
{
    QString message = QStringLiteral("You exceeded your current quota, please check your plan and billing details.\n"
                                     "* Quota exceeded for metric: %1, limit: 20\n")
                          .arg(metric);
    // The hint is placed in the message with or without a quotaId. With "30s" and no quotaId, the
    // text "Please retry in 30s." is the only place that carries it.
    if (retryHint) {
        message += QStringLiteral("Please retry in %1.").arg(*retryHint);
    }
    if (!quotaId) {
        return errorBody(429, message, QStringLiteral("RESOURCE_EXHAUSTED"));
    }
    // The service names the quota that ran out in the details, as a QuotaFailure violation.
    QJsonObject error = QJsonDocument::fromJson(errorBody(429, message, QStringLiteral("RESOURCE_EXHAUSTED")))
                            .object()
                            .value(QStringLiteral("error"))
                            .toObject();
    // The violation repeats the metric from the message, and its "quotaValue" matches the limit of
    // 20 written there.
    QJsonArray details{QJsonObject{
        {QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.QuotaFailure")},
        {QStringLiteral("violations"),
         QJsonArray{QJsonObject{{QStringLiteral("quotaMetric"), metric},
                                {QStringLiteral("quotaId"), *quotaId},
                                {QStringLiteral("quotaDimensions"), QJsonObject{{QStringLiteral("location"), QStringLiteral("global")}}},
                                {QStringLiteral("quotaValue"), QStringLiteral("20")}}}}}};
    // The same hint is repeated in a form a client can read without parsing the message.
    if (retryHint) {
        details.append(QJsonObject{{QStringLiteral("@type"), QStringLiteral("type.googleapis.com/google.rpc.RetryInfo")},
                                   {QStringLiteral("retryDelay"), *retryHint}});
    }
    // The error object is a copy taken out of the parsed body, so the details go into the copy and
    // it is wrapped in "error" again.
    error.insert(QStringLiteral("details"), details);
    return QJsonDocument(QJsonObject{{QStringLiteral("error"), error}}).toJson(QJsonDocument::Compact);
}

QString FakeGeminiService::transcriptionFrame(const QString& text)
{
    const QJsonObject frame{{QStringLiteral("serverContent"),
                             QJsonObject{{QStringLiteral("inputTranscription"), QJsonObject{{QStringLiteral("text"), text}}}}}};
    return QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact));
}

Response FakeGeminiService::answer(const Request& request)
{
    // The key is checked before the path, so a wrong key gets this 400 even on a path that would
    // otherwise be a 404.
    if (request.header("x-goog-api-key") != apiKey_.toUtf8()) {
        return invalid(QStringLiteral("API key not valid. Please pass a valid API key."));
    }
    const QByteArray path = request.path();
    if (request.method == "POST" && path == uploadPath) {
        return uploaded(request);
    }
    if (request.method == "GET" && path.startsWith(filesPrefix)) {
        // A scripted poll reply bypasses the stored files: the name need not exist, and the file's
        // remaining polls are not counted down.
        if (auto reply = scripted(Endpoint::poll)) {
            return *reply;
        }
        // Rebuilds the name under which uploaded() stored the file: "/v1beta/files/fake1" loses
        // its prefix and becomes "files/fake1".
        return polled(QStringLiteral("files/") + QString::fromUtf8(path.mid(filesPrefix.size())));
    }
    if (request.method == "POST" && path == interactionsPath) {
        return interaction(request);
    }
    return refusal(404, QStringLiteral("Method not found."), QStringLiteral("NOT_FOUND"));
}

Response FakeGeminiService::uploaded(const Request& request)
{
    if (request.header("x-goog-upload-protocol") != "raw") {
        return invalid(QStringLiteral("Upload protocol must be raw."));
    }
    const QByteArray mimeType = request.header("content-type");
    if (request.header("x-goog-upload-file-name").isEmpty() || !mimeType.startsWith("audio/") || request.body.isEmpty()) {
        return invalid(QStringLiteral("Upload needs a file name, an audio media type and the file's bytes."));
    }
    // Taken after the checks, so a refused upload leaves the script alone, and before storing, so
    // a scripted reply creates no file and uses up no number.
    if (auto reply = scripted(Endpoint::upload)) {
        return *reply;
    }
    // Numbers start at 1 and rise with each stored file: "files/fake1", then "files/fake2".
    const QString name = QStringLiteral("files/fake%1").arg(nextFile_++);
    // The poll count is copied into the file, so changing the setting later affects only later
    // uploads. The entry must exist before the reply is built, because fileObject() looks the name
    // up.
    files_[name] = StoredFile{QString::fromUtf8(mimeType), request.body, pollsUntilActive_};
    return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("file"), fileObject(name)}}).toJson(QJsonDocument::Compact));
}

Response FakeGeminiService::polled(const QString& name)
{
    const auto file = files_.find(name);
    if (file == files_.end()) {
        return refusal(404, QStringLiteral("File %1 not found.").arg(name), QStringLiteral("NOT_FOUND"));
    }
    // The description is made before the count drops. With two polls left, the first and second
    // poll say "PROCESSING" and the third says "ACTIVE"; counting down first would lose one.
    const QJsonObject description = fileObject(name);
    if (file->second.pollsLeft > 0) {
        --file->second.pollsLeft;
    }
    return Response::json(200, QJsonDocument(description).toJson(QJsonDocument::Compact));
}

Response FakeGeminiService::interaction(const Request& request)
{
    // A prefix test, so a charset parameter after the type is accepted.
    if (!request.header("content-type").startsWith("application/json")) {
        return invalid(QStringLiteral("Invalid Content-Type."));
    }
    const QJsonObject body = request.json();
    if (!hasExactKeys(body, {QStringLiteral("model"), QStringLiteral("input"), QStringLiteral("generation_config")})
        || body.value(QStringLiteral("model")).toString().isEmpty()) {
        return invalid(QStringLiteral("Invalid interaction request."));
    }
    const QJsonArray input = body.value(QStringLiteral("input")).toArray();
    // For an empty array first() gives an undefined value, which converts to an empty object; the
    // size test below then refuses the request.
    const QJsonObject audio = input.first().toObject();
    if (input.size() != 1
        || !hasExactKeys(audio, {QStringLiteral("type"), QStringLiteral("uri"), QStringLiteral("mime_type")})
        || audio.value(QStringLiteral("type")) != QStringLiteral("audio")
        || audio.value(QStringLiteral("mime_type")).toString().isEmpty()) {
        return invalid(QStringLiteral("Invalid input."));
    }
    const QJsonObject config = body.value(QStringLiteral("generation_config")).toObject();
    const QJsonValue transcription = config.value(QStringLiteral("transcription_config"));
    // The one "mode" accepted. It is compared whole, so a missing member or a second granularity
    // is refused, but leaving "mode" out altogether is allowed.
    const QJsonObject verbatim{{QStringLiteral("type"), QStringLiteral("verbatim")},
                               {QStringLiteral("diarization_mode"), QStringLiteral("speaker")},
                               {QStringLiteral("timestamp_granularities"), QJsonArray{QStringLiteral("word")}}};
    if (!hasExactKeys(config, {QStringLiteral("transcription_config")}) || !transcription.isObject()
        || !isValidRecognition(transcription.toObject(), {QStringLiteral("mode")})
        || (transcription.toObject().contains(QStringLiteral("mode"))
            && transcription.toObject().value(QStringLiteral("mode")).toObject() != verbatim)) {
        return invalid(QStringLiteral("Invalid generation_config."));
    }
    const QString uri = audio.value(QStringLiteral("uri")).toString();
    // A uri from a scripted upload reply counts as ready although no file is stored for it. The
    // pointer below then stays null, and the length check and the responder are both passed over.
    bool ready = scriptedUris_.contains(uri);
    const StoredFile* named = nullptr;
    for (const auto& [name, file] : files_) {
        // The uri is rebuilt just as uploads and polls report it, so the client has to send it
        // back unchanged.
        if (fileObject(name).value(QStringLiteral("uri")).toString() == uri) {
            named = &file;
            ready = file.pollsLeft == 0;
            // A stored file that still has polls left is told apart from an unknown one: 400 with
            // FAILED_PRECONDITION here, 403 with PERMISSION_DENIED below.
            if (!ready) {
                return refusal(400, QStringLiteral("The File %1 is not in an ACTIVE state.").arg(name),
                               QStringLiteral("FAILED_PRECONDITION"));
            }
        }
    }
    if (!ready) {
        return refusal(403, QStringLiteral("You do not have permission to access the File or it may not exist."),
                       QStringLiteral("PERMISSION_DENIED"));
    }
    // Only a stored file has bytes to measure.
    if (named) {
        const double limit = maxAudioSeconds(body.value(QStringLiteral("model")).toString());
        const auto seconds = audioSeconds(named->bytes, extensionOf(named->mimeType));
        // Audio whose length cannot be determined is let through. For a limit of 3600 seconds,
        // exactly 3600 passes and 3601 is refused.
        if (seconds && *seconds > limit) {
            return invalid(QStringLiteral("The audio is %1 seconds long; this model takes at most %2 seconds per request.")
                               .arg(*seconds)
                               .arg(limit));
        }
    }
    // A scripted reply takes precedence over the responder. All checks come before it, so an
    // invalid interaction does not use one up.
    if (auto reply = scripted(Endpoint::interactions)) {
        return *reply;
    }
    // The responder needs the audio itself, so an interaction that names a scripted uri falls
    // through to the 500 even when a responder is set.
    if (interactionResponder_ && named) {
        return interactionResponder_(named->bytes, named->mimeType);
    }
    return refusal(500, QStringLiteral("fake: no interaction reply scripted"), QStringLiteral("INTERNAL"));
}

std::optional<Response> FakeGeminiService::scripted(Endpoint endpoint)
{
    // An empty queue is no error here; the caller goes on with its own answer.
    auto& queue = queues_[std::size_t(endpoint)];
    if (queue.empty()) {
        return std::nullopt;
    }
    Response response = std::move(queue.front());
    queue.pop_front();
    // The uri is noted when the reply is handed out, not when it is queued, so an interaction
    // naming it before that upload gets the 403. An error body has no uri and adds nothing.
    if (endpoint == Endpoint::upload) {
        if (const auto uri = uriOf(response.body)) {
            scriptedUris_.insert(*uri);
        }
    }
    return response;
}

QJsonObject FakeGeminiService::fileObject(const QString& name) const
{
    // at() throws for an unknown name, so callers pass one they have just stored or found.
    const StoredFile& file = files_.at(name);
    // The size is written as a string, so 5 bytes become "5". The state is derived from the
    // remaining polls on each call and is not stored.
    return {
        {QStringLiteral("name"), name},
        {QStringLiteral("mimeType"), file.mimeType},
        {QStringLiteral("sizeBytes"), QString::number(file.bytes.size())},
        {QStringLiteral("uri"), restUrl().toString() + QStringLiteral("/v1beta/") + name},
        {QStringLiteral("state"), file.pollsLeft > 0 ? QStringLiteral("PROCESSING") : QStringLiteral("ACTIVE")},
    };
}

} // namespace aurelin::testing
