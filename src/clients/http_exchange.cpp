/*
 * Sends one request through Qt's network stack and returns status, body and headers once the reply
 * has finished. Cancelling and the optional time limit both work by aborting the reply, which
 * wakes the waiting coroutine; what happened is sorted out only afterwards. An HTTP error status
 * is returned as a normal reply, while failures of the transport are thrown. The text helpers are
 * shared by the clients for checking keys, masking them and decoding bodies strictly.
 */
#include "clients/http_exchange.h"

#include "base/clock.h"
#include "base/text.h"
#include "clients/transport_error.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <memory>

namespace aurelin {
namespace {

// Qt reports 4xx and 5xx statuses as reply errors too; those are answers, not transport failures.
bool isStatusError(QNetworkReply::NetworkError error)
{
    // Qt's code for 404 is 203 and its code for 500 is 401, so the ranges hold Qt's numbers and
    // not HTTP statuses. ProtocolInvalidOperationError lies outside them and is what Qt reports
    // for status 400.
    const int value = int(error);
    return (value >= 201 && value <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
        || (value >= 401 && value <= 499);
}

// The plain verbs through their own calls: only HTTP takes custom verbs.
QNetworkReply* start(QNetworkAccessManager& session, const HttpRequest& request)
{
    if (request.verb == "GET") {
        return session.get(request.request);
    }
    if (request.verb == "POST") {
        return session.post(request.request, request.body);
    }
    return session.sendCustomRequest(request.request, request.verb, request.body);
}

// The coroutine can resume from within the reply's own finished signal, where deleting the reply
// at once would be unsafe.
struct LaterDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

// Aborts reply once the limit passes; Qt then reports it as aborted, which counts as timed out.
// Detached: ends when the limit passes or stop is cancelled.
QCoro::Task<> abortAfter(HttpExchange::Limit limit, CancelToken stop, QPointer<QNetworkReply> reply)
{
    // Awaited on its own line: GCC 12 miscompiles a co_await inside an && condition.
    const bool elapsed = co_await limit.clock->sleep(limit.seconds, std::move(stop));
    // The pointer is null if the reply was destroyed during the sleep.
    if (elapsed && reply) {
        reply->abort();
    }
}

} // namespace

std::optional<QByteArray> HttpExchange::Reply::header(QByteArrayView name) const
{
    // Header names compare without regard to case; the first match wins if a name is repeated.
    for (const auto& [key, value] : headers) {
        if (QByteArrayView(key).compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QCoro::Task<HttpExchange::Reply> HttpExchange::run(QNetworkAccessManager& session, HttpRequest request,
                                                   CancelToken token, std::optional<Limit> limit)
{
    if (token.isCancelled()) {
        throw TransportError::cancelled();
    }
    const std::unique_ptr<QNetworkReply, LaterDeleter> reply(start(session, request));
    {
        // The block ends the subscription before the reply is examined, so a later cancel no
        // longer calls into it.
        const CancelToken stopLimit;
        if (limit && limit->clock) {
            abortAfter(*limit, stopLimit, QPointer<QNetworkReply>(reply.get()));
        }
        const auto subscription = token.subscribe([guard = QPointer<QNetworkReply>(reply.get())] {
            if (guard) {
                guard->abort();
            }
        });
        co_await reply.get();
        stopLimit.cancel();
    }
    // Tested before the reply's error, because an abort through the token would otherwise look
    // like a transport failure. A token cancelled just as the reply finished also counts as
    // cancelled.
    if (token.isCancelled()) {
        throw TransportError::cancelled();
    }

    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // A status alone is not enough: if the connection breaks after the headers arrived, the error
    // is not a status error and is thrown.
    if (reply->error() != QNetworkReply::NoError && !(statusAttribute.isValid() && isStatusError(reply->error()))) {
        throw TransportError::from(*reply);
    }
    Reply result;
    if (statusAttribute.isValid()) {
        result.status = statusAttribute.toInt();
    }
    result.body = reply->readAll();
    result.headers = reply->rawHeaderPairs();
    co_return result;
}

bool HttpExchange::fitsInHeader(const QString& text)
{
    // Control characters include carriage return and line feed, which would end the header line
    // early.
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            return false;
        }
    }
    return true;
}

QString HttpExchange::withoutSecret(QString text, const QString& secret)
{
    // A blank secret is skipped: replacing a single space, for example, would put asterisks
    // between all the words.
    if (!text::isBlank(secret)) {
        text.replace(secret, QStringLiteral("***"));
    }
    return text;
}

std::optional<QString> HttpExchange::utf8Text(const QByteArray& bytes)
{
    // Stateless makes a sequence cut off at the end count as an error instead of being held back
    // for more input.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(bytes);
    return decoder.hasError() ? std::nullopt : std::optional(std::move(result));
}

} // namespace aurelin
