#include "clients/realtime/service_refusal.h"

#include "base/text.h"
#include "clients/http_exchange.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace aurelin {
namespace {

using Reason = ServiceRefusal::Reason;

constexpr qsizetype wordsLimit = 500;

bool mentionsAny(const QString& lowered, std::initializer_list<QStringView> words)
{
    for (const QStringView word : words) {
        if (lowered.contains(word)) {
            return true;
        }
    }
    return false;
}

// What the status and the service's words say the trouble is.
Reason classify(const QString& words, std::optional<int> status)
{
    const QString lowered = words.toLower();
    if (status == 429 || mentionsAny(lowered, {u"quota", u"resource_exhausted", u"rate limit", u"rate_limit"})) {
        // Per-minute limits pass; a per-day one lasts until tomorrow.
        return mentionsAny(lowered, {u"perday", u"per_day", u"per day"}) ? Reason::dailyQuota : Reason::quota;
    }
    if (status == 401 || mentionsAny(lowered, {u"api key", u"api_key"})) {
        return Reason::key;
    }
    if (status == 403 || mentionsAny(lowered, {u"location is not supported", u"unsupported_country", u"permission"})) {
        return Reason::access;
    }
    if (status == 404 || (lowered.contains(u"model") && mentionsAny(lowered, {u"not found", u"not supported", u"does not exist", u"model_not_found"}))) {
        return Reason::model;
    }
    return Reason::other;
}

// The service's message from its error body ({"error": {"message", "code", "type" or
// "status"}}), else the body's text.
QString readable(const QByteArray& body)
{
    const QJsonObject error = QJsonDocument::fromJson(body).object().value(u"error").toObject();
    const QString message = error.value(u"message").toString();
    if (!message.isEmpty()) {
        QStringList labels;
        for (const auto key : {u"code", u"type", u"status"}) {
            const QJsonValue value = error.value(key);
            if (value.isString()) {
                labels.append(value.toString());
            } else if (value.isDouble()) {
                labels.append(QString::number(value.toInteger()));
            }
        }
        return labels.isEmpty() ? message : message + QStringLiteral(" (") + labels.join(QStringLiteral(", ")) + u')';
    }
    return text::trimmed(HttpExchange::utf8Text(body).value_or(QString()));
}

} // namespace

ServiceRefusal ServiceRefusal::fromUpgrade(QString service, int status, const QByteArray& body)
{
    const QString words = text::prefix(readable(body), wordsLimit);
    return {std::move(service), classify(words, status), false, status,
            QStringLiteral("HTTP ") + QString::number(status) + u'\n' + words};
}

ServiceRefusal ServiceRefusal::fromClose(QString service, int closeCode, const QString& reason)
{
    const QString words = text::prefix(reason, wordsLimit);
    return {std::move(service), classify(words, std::nullopt), true, closeCode,
            QStringLiteral("close ") + QString::number(closeCode) + u'\n' + words};
}

QString ServiceRefusal::errorDescription() const
{
    const QString lead = service_ + (closed_ ? QStringLiteral(" 断开了连接") : QStringLiteral(" 拒绝了连接"));
    switch (reason_) {
    case Reason::key: return lead + QStringLiteral("：Key 未通过验证，请检查是否复制完整。");
    case Reason::access: return lead + QStringLiteral("：Key 已收到，但此账号无权访问该接口。");
    case Reason::quota: return lead + QStringLiteral("：请求过于频繁或额度已用完，请稍后重试或检查账号额度。");
    case Reason::dailyQuota: return lead + QStringLiteral("：当日配额已用完，请明天再试或改用其他模型。");
    case Reason::model: return lead + QStringLiteral("：这个模型用不了，请在设置里换一个模型。");
    case Reason::other: break;
    }
    return lead + (closed_ ? QStringLiteral("（代码 %1）。") : QStringLiteral("（HTTP %1）。")).arg(number_);
}

} // namespace aurelin
