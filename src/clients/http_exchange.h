#pragma once

#include "base/cancel_token.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QNetworkRequest>
#include <QPair>
#include <QString>
#include <QStringView>

#include <optional>

class QNetworkAccessManager;

// The plain HTTP exchange every REST client builds on: one request, one whole reply or a
// TransportError, and the guards that keep a key out of headers it would break and out of
// texts that reach the user or the debug log.
namespace aurelin::http {

// What came back: the status (absent for a reply that is not HTTP), the headers and the body.
struct Reply {
    std::optional<int> status;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;

    // The value of header name (case-insensitive), absent when the reply has none.
    [[nodiscard]] std::optional<QByteArray> header(const QByteArray& name) const;
    [[nodiscard]] bool succeeded() const { return status && *status >= 200 && *status <= 299; }
};

// Runs request once with verb ("GET", "POST", ...) and body. A 4xx or 5xx status is a reply,
// not an error. Throws TransportError when no whole reply came (offline, refused, timed out,
// dropped); cancelling token aborts the open request and throws TransportError::cancelled().
[[nodiscard]] QCoro::Task<Reply> exchange(QNetworkAccessManager& session, QNetworkRequest request, QByteArray verb,
                                          QByteArray body, CancelToken token);

// Whether value can stand in a header line as it is: a control character or a line break
// would end the line early or smuggle in another header.
[[nodiscard]] bool fitsInHeader(QStringView value);

// bytes as UTF-8 text; absent when they are not valid UTF-8.
[[nodiscard]] std::optional<QString> utf8Text(const QByteArray& bytes);

// text with every occurrence of key replaced by "***"; unchanged for a blank key.
[[nodiscard]] QString withoutKey(QString text, const QString& key);

} // namespace aurelin::http
