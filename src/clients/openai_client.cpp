#include "clients/openai_client.h"

#include "clients/openai_model_profile.h"
#include "clients/transport_error.h"
#include "records/translator_error.h"

#include <QNetworkAccessManager>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;

const QByteArray authorizationHeader = "Authorization";
const QByteArray bearerPrefix = "Bearer ";

// The key a request carries, so that a reply echoing it never reaches a record or a message.
QString bearerKey(const QNetworkRequest& request)
{
    const QByteArray value = request.rawHeader(authorizationHeader);
    return value.startsWith(bearerPrefix) ? QString::fromUtf8(value.mid(bearerPrefix.size())) : QString();
}

void record(const DebugCallback& onDebug, Level level, QString title, QString details, QString code)
{
    if (onDebug) {
        onDebug(OpenAIDebugLog{level, DebugEvent::Category::openAI, std::move(title), std::move(details), std::move(code)});
    }
}

} // namespace

OpenAIClient::OpenAIClient(QNetworkAccessManager& session, const ServiceEndpoint& endpoint)
    : session_(&session), baseURL_(endpoint.url())
{
}

QNetworkRequest OpenAIClient::authorizedRequest(const QString& endpoint, const QString& apiKey) const
{
    const QByteArray authorization = bearerAuthorization(apiKey);
    QUrl url = baseURL_;
    QString path = url.path();
    if (!path.endsWith(u'/')) {
        path += u'/';
    }
    url.setPath(path + endpoint);
    QNetworkRequest request(url);
    request.setTransferTimeout(timeoutSeconds * 1000);
    request.setRawHeader(authorizationHeader, authorization);
    return request;
}

QByteArray OpenAIClient::bearerAuthorization(const QString& apiKey)
{
    if (!HttpExchange::fitsInHeader(apiKey)) {
        throw TranslatorError::missingAPIKey();
    }
    return bearerPrefix + apiKey.toUtf8();
}

QString OpenAIClient::withoutKey(QString text, const QString& apiKey)
{
    return HttpExchange::withoutSecret(std::move(text), apiKey);
}

OpenAIClient::Request OpenAIClient::responsesRequest(const QString& model, const QString& input, double temperature,
                                                     const QString& apiKey) const
{
    const OpenAIModelProfile profile = OpenAIModelProfile::forModel(model);
    ResponsesRequest body{model, input, std::nullopt, std::nullopt};
    if (profile.supportsTemperature) {
        body.temperature = temperature;
    }
    if (profile.reasoningEffort) {
        body.reasoning = ResponsesRequest::Reasoning{*profile.reasoningEffort};
    }
    Request request{authorizedRequest(QStringLiteral("responses"), apiKey), "POST", body.encoded()};
    request.request.setRawHeader("Content-Type", "application/json");
    return request;
}

QCoro::Task<QByteArray> OpenAIClient::exchange(Request request, QString operation, DebugCallback onDebug,
                                               CancelToken token) const
{
    const QString key = bearerKey(request.request);
    const HttpExchange::Reply reply = co_await HttpExchange::run(*session_, std::move(request), std::move(token));
    const QString label = QStringLiteral("operation: ") + operation;
    if (!reply.status) {
        record(onDebug, Level::error, QStringLiteral("没有收到 HTTP 响应"), label, QStringLiteral("missing_http_response"));
        throw TranslatorError::apiError(QStringLiteral("没有收到 HTTP 响应。"));
    }

    const int status = *reply.status;
    const QString statusCode = QStringLiteral("http_") + QString::number(status);
    const QByteArray& body = reply.body;
    const bool succeeded = reply.succeeded();
    record(onDebug, succeeded ? Level::success : Level::error, QStringLiteral("HTTP ") + QString::number(status),
           label + QStringLiteral("\nresponseBytes: ") + QString::number(body.size()), statusCode);
    if (succeeded) {
        co_return body;
    }

    std::optional<OpenAIErrorEnvelope> envelope;
    try {
        envelope = OpenAIErrorEnvelope::decode(body);
    } catch (const JsonError&) {
        // Not an error envelope: the body itself is the message.
    }
    if (envelope) {
        const QString message = withoutKey(envelope->error.message, key);
        record(onDebug, Level::error, QStringLiteral("OpenAI 返回错误"), message,
               withoutKey(envelope->error.code.value_or(envelope->error.type.value_or(QStringLiteral("openai_error"))), key));
        throw TranslatorError::apiError(message);
    }
    const QString message =
        withoutKey(HttpExchange::utf8Text(body).value_or(QStringLiteral("HTTP ") + QString::number(status)), key);
    record(onDebug, Level::error, QStringLiteral("OpenAI 返回未知错误"), message, statusCode);
    throw TranslatorError::apiError(message);
}

void OpenAIClient::reportDecodeFailure(const JsonError& error, const DebugCallback& onDebug)
{
    record(onDebug, Level::error, QStringLiteral("响应 JSON 解析失败"), error.errorDescription(),
           QStringLiteral("json_decode_error"));
}

void OpenAIClient::reportUsage(const ResponsesResponse& reply, const UsageCallback& onUsage)
{
    if (onUsage) {
        onUsage(reply.inputTokens(), reply.outputTokens());
    }
}

} // namespace aurelin
