#include "clients/http_exchange.h"

#include "base/text.h"
#include "clients/transport_error.h"

#include <QCoroNetworkReply>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QStringDecoder>

#include <memory>

namespace aurelin::http {
namespace {

// Qt reports 4xx and 5xx statuses as reply errors too; those are answers, not transport failures.
bool isStatusError(QNetworkReply::NetworkError error)
{
    const int value = int(error);
    return (value >= 201 && value <= 299) || error == QNetworkReply::ProtocolInvalidOperationError
        || (value >= 401 && value <= 499);
}

// The plain verbs through their own calls: only HTTP takes custom verbs.
QNetworkReply* start(QNetworkAccessManager& session, const QNetworkRequest& request, const QByteArray& verb,
                     const QByteArray& body)
{
    if (verb == "GET") {
        return session.get(request);
    }
    if (verb == "POST") {
        return session.post(request, body);
    }
    return session.sendCustomRequest(request, verb, body);
}

struct LaterDeleter {
    void operator()(QNetworkReply* reply) const { reply->deleteLater(); }
};

} // namespace

std::optional<QByteArray> Reply::header(const QByteArray& name) const
{
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return std::nullopt;
}

QCoro::Task<Reply> exchange(QNetworkAccessManager& session, QNetworkRequest request, QByteArray verb, QByteArray body,
                            CancelToken token)
{
    if (token.isCancelled()) {
        throw TransportError::cancelled();
    }
    const std::unique_ptr<QNetworkReply, LaterDeleter> reply(start(session, request, verb, body));
    {
        const auto subscription = token.subscribe([guard = QPointer<QNetworkReply>(reply.get())] {
            if (guard) {
                guard->abort();
            }
        });
        co_await reply.get();
    }
    if (token.isCancelled()) {
        throw TransportError::cancelled();
    }
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (reply->error() != QNetworkReply::NoError && !(status.isValid() && isStatusError(reply->error()))) {
        throw TransportError::from(*reply);
    }
    Reply result;
    if (status.isValid()) {
        result.status = status.toInt();
    }
    result.headers = reply->rawHeaderPairs();
    result.body = reply->readAll();
    co_return result;
}

bool fitsInHeader(QStringView value)
{
    for (const QChar c : value) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator || c == QChar::ParagraphSeparator) {
            return false;
        }
    }
    return true;
}

std::optional<QString> utf8Text(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString result = decoder.decode(bytes);
    return decoder.hasError() ? std::nullopt : std::optional(std::move(result));
}

QString withoutKey(QString text, const QString& key)
{
    if (!text::isBlank(key)) {
        text.replace(key, QStringLiteral("***"));
    }
    return text;
}

} // namespace aurelin::http
