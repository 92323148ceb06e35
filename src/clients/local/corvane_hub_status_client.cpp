/*
 * Fetches the console's state with one GET and hands the body to the decoder only after a 2xx
 * status, so an error page is never parsed as a state.
 */
#include "clients/local/corvane_hub_status_client.h"

#include "clients/http_exchange.h"
#include "clients/transport_error.h"

namespace aurelin {

CorvaneHubStatusClient::CorvaneHubStatusClient(QNetworkAccessManager& session, const ServiceEndpoint& console)
    : session_(&session), consoleURL_(console.url())
{
}

QCoro::Task<CorvaneHubStatus> CorvaneHubStatusClient::fetch(CancelToken token) const
{
    // Resolving replaces what follows the base's last slash: a base path of /x/ gives
    // /x/api/state, while /x would give /api/state.
    QNetworkRequest request(consoleURL_.resolved(QUrl(QStringLiteral("api/state"))));
    request.setTransferTimeout(timeoutMs);
    // A named request: GCC destroys a braced temporary in a co_await expression twice.
    HttpRequest get{request, "GET", {}};
    const HttpExchange::Reply reply = co_await HttpExchange::run(*session_, std::move(get), std::move(token));
    if (!reply.succeeded()) {
        throw TransportError(QNetworkReply::UnknownServerError, QStringLiteral("服务器响应错误"));
    }
    co_return CorvaneHubStatus::decode(reply.body);
}

} // namespace aurelin
