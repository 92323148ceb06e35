#pragma once

#include "base/cancel_token.h"
#include "clients/local/corvane_hub_status.h"
#include "clients/service_endpoints.h"

#include <QCoroTask>
#include <QUrl>

class QNetworkAccessManager;

namespace aurelin {

// Reads the local model console's state for the settings sheet. A console that is not running
// must not keep the sheet waiting, so the request is bounded to 3 seconds.
class CorvaneHubStatusClient {
public:
    static constexpr int timeoutMs = 3000;

    // session must outlive the client; console is the console's root (http://127.0.0.1:18082/).
    explicit CorvaneHubStatusClient(QNetworkAccessManager& session,
                                    const ServiceEndpoint& console = ServiceEndpoints{}.corvaneHub);

    [[nodiscard]] const QUrl& consoleURL() const { return consoleURL_; }

    // GET "api/state". Throws TransportError when no whole reply came, and also, with the
    // server's-answer error UnknownServerError, when the reply is not HTTP or its status is
    // outside 2xx; JsonError when the state does not decode.
    [[nodiscard]] QCoro::Task<CorvaneHubStatus> fetch(CancelToken token = {}) const;

private:
    QNetworkAccessManager* session_;
    QUrl consoleURL_;
};

} // namespace aurelin
