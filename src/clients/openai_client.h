#pragma once

#include "base/app_error.h"
#include "base/cancel_token.h"
#include "clients/http_exchange.h"
#include "clients/openai_debug_log.h"
#include "clients/openai_wire_records.h"
#include "clients/service_endpoints.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QUrl>

#include <functional>
#include <utility>

class QNetworkAccessManager;

namespace aurelin {

// The one client of the OpenAI REST API. Every text job, file transcription and speech call
// builds its request here and runs it through send(), which maps statuses and error bodies the
// same way for all of them and hands a debug record per step to the caller's callback.
// Immutable after construction and without state between calls, so calls may overlap.
class OpenAIClient {
public:
    // A ready request: the URL with its headers, the method and the body.
    using Request = HttpRequest;

    // Input and output tokens of one reply.
    using UsageCallback = std::function<void(qint64 inputTokens, qint64 outputTokens)>;

    static constexpr int timeoutSeconds = 60;

    // session must outlive the client; requests run on its thread (the main thread).
    OpenAIClient(QNetworkAccessManager& session, const ServiceEndpoint& endpoint);

    [[nodiscard]] QNetworkAccessManager& session() const { return *session_; }
    // The API base, e.g. https://api.openai.com/v1.
    [[nodiscard]] const QUrl& baseURL() const { return baseURL_; }

    // A request to baseURL + "/" + endpoint with the 60-second time-out and the header
    // "Authorization": "Bearer " + the key exactly as stored. A key that holds a control
    // character or a line break would split the header: it is refused with
    // TranslatorError::missingAPIKey before anything is sent.
    [[nodiscard]] QNetworkRequest authorizedRequest(const QString& endpoint, const QString& apiKey) const;

    // "Bearer " + the key exactly as stored, for the "Authorization" header of any OpenAI
    // request; a key that would split the header throws TranslatorError::missingAPIKey.
    [[nodiscard]] static QByteArray bearerAuthorization(const QString& apiKey);
    // text with every occurrence of the key masked, for service texts that may echo it.
    [[nodiscard]] static QString withoutKey(QString text, const QString& apiKey);

    // The standard Responses request: POST "responses" with a JSON body whose temperature or
    // reasoning effort follows the model's profile. Throws TranslatorError::missingAPIKey for
    // an unusable key and JsonError when the body cannot be encoded.
    [[nodiscard]] Request responsesRequest(const QString& model, const QString& input, double temperature,
                                           const QString& apiKey) const;

    // Runs request once and decodes a 2xx body with T::decode (ResponsesResponse,
    // TranscriptionResponse). Throws TranslatorError::apiError for a status outside 2xx or a
    // reply that is not HTTP, the JsonError of a 2xx body that does not decode, and
    // TransportError when no whole reply came (cancelling token aborts the reply). operation
    // labels the debug records only.
    template <class T>
    QCoro::Task<T> send(Request request, QString operation, DebugCallback onDebug = {}, CancelToken token = {}) const;

    // Reports a reply's token counts, 0 for absent ones; nothing without a callback.
    static void reportUsage(const ResponsesResponse& reply, const UsageCallback& onUsage);

private:
    // The exchange shared by every reply type: the 2xx body, or the mapped failure.
    QCoro::Task<QByteArray> exchange(Request request, QString operation, DebugCallback onDebug,
                                     CancelToken token) const;
    static void reportDecodeFailure(const JsonError& error, const DebugCallback& onDebug);

    QNetworkAccessManager* session_;
    QUrl baseURL_;
};

template <class T>
QCoro::Task<T> OpenAIClient::send(Request request, QString operation, DebugCallback onDebug, CancelToken token) const
{
    const QByteArray body = co_await exchange(std::move(request), std::move(operation), onDebug, std::move(token));
    try {
        co_return T::decode(body);
    } catch (const JsonError& error) {
        reportDecodeFailure(error, onDebug);
        throw;
    }
}

} // namespace aurelin
