#pragma once

#include "base/cancel_token.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>

#include <optional>

class QNetworkAccessManager;

namespace aurelin {

class Clock;

// A ready request: the URL with its headers, the method and the body.
struct HttpRequest {
    QNetworkRequest request;
    QByteArray verb = "POST";
    QByteArray body;
};

// One request and its whole reply, the way every REST client sends it: cancellable, optionally
// bounded on the clock, and telling an answer with any status apart from a transport failure.
class HttpExchange {
public:
    HttpExchange() = delete;

    struct Reply {
        std::optional<int> status; // absent: the reply was not HTTP
        QByteArray body;
        QList<QPair<QByteArray, QByteArray>> headers;

        // The first header of that name, compared without regard to case.
        [[nodiscard]] std::optional<QByteArray> header(QByteArrayView name) const;
        [[nodiscard]] bool succeeded() const { return status && *status >= 200 && *status <= 299; }
    };

    // A bound on the whole exchange, counted on clock from the start.
    struct Limit {
        Clock* clock = nullptr;
        double seconds = 0;
    };

    // Sends request once on session and awaits the whole reply. Throws TransportError when no
    // whole reply came: no connection, a dropped or truncated reply, the request's own transfer
    // time-out or the limit (both timed out), or token cancelled (the reply is aborted).
    [[nodiscard]] static QCoro::Task<Reply> run(QNetworkAccessManager& session, HttpRequest request,
                                                CancelToken token = {}, std::optional<Limit> limit = std::nullopt);

    // Whether text can go into a header value as it is: control characters and line breaks
    // would end the header line early or smuggle in another.
    [[nodiscard]] static bool fitsInHeader(const QString& text);
    // text with every occurrence of secret replaced by "***", so that a reply echoing a key
    // never reaches a record or a message.
    [[nodiscard]] static QString withoutSecret(QString text, const QString& secret);
    // bytes as strict UTF-8; nothing when they are not UTF-8.
    [[nodiscard]] static std::optional<QString> utf8Text(const QByteArray& bytes);
};

} // namespace aurelin
