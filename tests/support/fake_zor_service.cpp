/*
 * Answers POSTed judge requests with canned probabilities, so a client can be tested without the
 * real service. The constructor installs answer() as the HTTP server's handler; it checks route,
 * key, body and then each question, and the first check that fails decides the status.
 * Probabilities are read per request, so one set between requests counts from the next.
 */
#include "fake_zor_service.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace aurelin::testing {
namespace {

using Response = FakeHttpServer::Response;

Response detail(int status, const char* message)
{
    // The message is spliced in unescaped, so it must hold no quotes or backslashes.
    return Response::json(status, QByteArray(R"({"detail":")") + message + "\"}");
}

bool isText(const QJsonObject& object, const char* key)
{
    return object.value(QString::fromUtf8(key)).isString();
}

bool validQuestion(const QJsonValue& value)
{
    const QJsonObject question = value.toObject();
    const QJsonObject criteria = question.value(QStringLiteral("criteria")).toObject();
    // The exact sizes refuse extra keys; a non-object converts to an empty object and fails here
    // too.
    return value.isObject() && question.size() == 3 && question.value(QStringLiteral("type")) == QStringLiteral("noul")
        && isText(question, "instructions") && criteria.size() == 2 && isText(criteria, "true") && isText(criteria, "false");
}

} // namespace

FakeZorService::FakeZorService(QString apiKey) : apiKey_(std::move(apiKey))
{
    // The handler captures this, so the object must stay at its address while http_ can call it.
    http_.setHandler([this](const FakeHttpServer::Request& request) { return answer(request); });
}

bool FakeZorService::listen()
{
    return http_.listen();
}

QUrl FakeZorService::baseUrl() const
{
    return http_.url(QStringLiteral("/v1"));
}

void FakeZorService::setProbability(const QString& name, double probability)
{
    probabilities_.insert(name, probability);
}

FakeHttpServer::Response FakeZorService::answer(const FakeHttpServer::Request& request) const
{
    if (request.method != "POST" || request.target != "/v1/systemone") {
        return detail(404, "Not Found");
    }
    if (request.header("authorization") != "Bearer " + apiKey_.toUtf8()) {
        return detail(401, "Invalid API key");
    }
    const QJsonDocument document = QJsonDocument::fromJson(request.body);
    const QJsonObject body = document.object();
    const QJsonObject questions = body.value(QStringLiteral("questions")).toObject();
    // Unparsable JSON yields a null document, which isObject() refuses. The prefix match lets
    // "application/json; charset=utf-8" through.
    if (!request.header("content-type").startsWith("application/json") || !document.isObject() || body.size() != 3
        || body.value(QStringLiteral("model")) != QStringLiteral("zor-latest") || !isText(body, "state")
        || !body.value(QStringLiteral("questions")).isObject()) {
        return detail(400, "Invalid request");
    }
    QJsonObject answers;
    for (auto it = questions.begin(); it != questions.end(); ++it) {
        if (!validQuestion(it.value())) {
            return detail(400, "Invalid question");
        }
        // A valid name without a probability is left out, so the reply may be a 200 with empty
        // answers.
        if (probabilities_.contains(it.key())) {
            answers.insert(it.key(), QJsonObject{{QStringLiteral("noul"), probabilities_.value(it.key())},
                                                 {QStringLiteral("reasoning"), QStringLiteral("fake")}});
        }
    }
    return Response::json(200, QJsonDocument(QJsonObject{{QStringLiteral("answers"), answers},
                                                         {QStringLiteral("model"), QStringLiteral("zor-latest")}})
                                   .toJson(QJsonDocument::Compact));
}

} // namespace aurelin::testing
