#include "clients/zor/zor_client.h"

#include "base/json.h"
#include "base/text.h"
#include "clients/http_exchange.h"
#include "records/translator_error.h"

#include <QJsonDocument>
#include <QJsonParseError>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;

void record(const DebugCallback& onDebug, QString title, QString details, QString code)
{
    if (onDebug) {
        onDebug({Level::error, DebugEvent::Category::assistant, std::move(title), std::move(details), std::move(code)});
    }
}

} // namespace

ZorClient::ZorClient(QNetworkAccessManager& session, Clock& clock, const ServiceEndpoint& service)
    : session_(&session), clock_(&clock), endpoint_(service.url(u"systemone"))
{
}

QCoro::Task<ZorClient::Probabilities> ZorClient::probabilities(QString of, std::vector<Question> for_, QString apiKey,
                                                               DebugCallback onDebug, CancelToken token) const
{
    const QString key = text::trimmed(apiKey);
    if (key.isEmpty() || !HttpExchange::fitsInHeader(key)) {
        throw TranslatorError::missingAPIKey();
    }
    if (for_.empty()) {
        co_return Probabilities{};
    }
    QStringList names;
    for (const Question& question : for_) {
        names.append(question.name);
    }

    QNetworkRequest request(endpoint_);
    request.setTransferTimeout(int(timeLimitSeconds * 1000));
    request.setRawHeader("Authorization", "Bearer " + key.toUtf8());
    request.setRawHeader("Content-Type", "application/json");
    HttpRequest post{request, "POST", json::write(payload(of, for_))};
    const HttpExchange::Reply reply = co_await HttpExchange::run(*session_, std::move(post), std::move(token),
                                                                 HttpExchange::Limit{clock_, timeLimitSeconds});
    if (!reply.status) {
        throw TranslatorError::apiError(QStringLiteral("Zor 没有返回 HTTP 响应。"));
    }
    const QString body = HttpExchange::withoutSecret(readable(reply.body), key);
    if (!reply.succeeded()) {
        const QString status = QString::number(*reply.status);
        record(onDebug, QStringLiteral("Zor 拒绝了这次判断"), QStringLiteral("HTTP ") + status + u'\n' + body,
               QStringLiteral("zor_http_") + status);
        throw TranslatorError::apiError(QStringLiteral("Zor HTTP ") + status + QStringLiteral("：") + body);
    }
    try {
        co_return probabilities(reply.body, names);
    } catch (const AppError&) {
        record(onDebug, QStringLiteral("Zor 的回答读不出来"), body, QStringLiteral("zor_unreadable_answer"));
        throw;
    }
}

QJsonObject ZorClient::payload(const QString& state, const std::vector<Question>& questions)
{
    QJsonObject asked;
    for (const Question& question : questions) {
        asked.insert(question.name,
                     QJsonObject{{QStringLiteral("type"), QStringLiteral("noul")},
                                 {QStringLiteral("instructions"), question.instructions},
                                 {QStringLiteral("criteria"), QJsonObject{{QStringLiteral("true"), question.trueCriterion},
                                                                          {QStringLiteral("false"), question.falseCriterion}}}});
    }
    return {{QStringLiteral("model"), QStringLiteral("zor-latest")},
            {QStringLiteral("state"), state},
            {QStringLiteral("questions"), asked}};
}

ZorClient::Probabilities ZorClient::probabilities(const QByteArray& from, const QStringList& named)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(from, &error);
    if (error.error != QJsonParseError::NoError) {
        throw JsonError(error.errorString());
    }
    const QJsonValue answers = document.object().value(QStringLiteral("answers"));
    if (!document.isObject() || !answers.isObject()) {
        throw TranslatorError::apiError(QStringLiteral("Zor 返回的内容里没有 answers。"));
    }
    Probabilities result;
    for (const QString& name : named) {
        const QJsonValue probability = answers.toObject().value(name).toObject().value(QStringLiteral("noul"));
        if (!probability.isDouble()) {
            throw TranslatorError::apiError(QStringLiteral("Zor 没有回答「") + name
                                            + QStringLiteral("」，或者它不是一个 noul 答案。"));
        }
        result.insert(name, probability.toDouble());
    }
    return result;
}

QString ZorClient::readable(const QByteArray& body)
{
    const auto decoded = HttpExchange::utf8Text(body);
    if (!decoded) {
        return QString::number(body.size()) + QStringLiteral(" bytes, not UTF-8");
    }
    const qsizetype length = text::length(*decoded);
    if (length <= 500) {
        return *decoded;
    }
    return text::prefix(*decoded, 500) + QStringLiteral("…（共 ") + QString::number(length) + QStringLiteral(" 字，已截断）");
}

} // namespace aurelin
