#include "clients/openai_wire_records.h"

#include "base/app_error.h"
#include "base/json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <cmath>

namespace aurelin {
namespace {

QJsonValue finiteNumber(double value)
{
    if (!std::isfinite(value)) {
        throw JsonError::unencodable(QStringLiteral("Unable to encode %1 directly in JSON.").arg(value));
    }
    return value;
}

std::optional<QString> optionalString(const QJsonObject& object, QStringView key)
{
    return json::ifPresent(object, key, json::requiredString);
}

QJsonObject elementObject(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an object in the array"));
    }
    return value.toObject();
}

} // namespace

QByteArray ResponsesRequest::encoded() const
{
    QJsonObject object{{QStringLiteral("model"), model}, {QStringLiteral("input"), input}};
    if (temperature) {
        object.insert(QStringLiteral("temperature"), finiteNumber(*temperature));
    }
    if (reasoning) {
        object.insert(QStringLiteral("reasoning"), QJsonObject{{QStringLiteral("effort"), reasoning->effort}});
    }
    return json::write(object);
}

QString ResponsesResponse::outputText() const
{
    QStringList texts;
    for (const OutputItem& item : output) {
        if (!item.content) {
            continue;
        }
        for (const ContentItem& content : *item.content) {
            if (content.text) {
                texts.append(*content.text);
            }
        }
    }
    return texts.join(u'\n');
}

qint64 ResponsesResponse::inputTokens() const
{
    return usage ? usage->inputTokens.value_or(0) : 0;
}

qint64 ResponsesResponse::outputTokens() const
{
    return usage ? usage->outputTokens.value_or(0) : 0;
}

ResponsesResponse ResponsesResponse::decode(const QByteArray& body)
{
    const QJsonObject object = json::parseObject(body);
    ResponsesResponse response;
    for (const QJsonValue& itemValue : json::requiredArray(object, u"output")) {
        const QJsonObject item = elementObject(itemValue);
        OutputItem output;
        if (const auto content = json::ifPresent(item, u"content", json::requiredArray)) {
            output.content.emplace();
            for (const QJsonValue& contentValue : *content) {
                output.content->push_back({optionalString(elementObject(contentValue), u"text")});
            }
        }
        response.output.push_back(std::move(output));
    }
    if (const auto usage = json::ifPresent(object, u"usage", json::requiredObject)) {
        response.usage = Usage{json::ifPresent(*usage, u"input_tokens", json::requiredInteger),
                               json::ifPresent(*usage, u"output_tokens", json::requiredInteger)};
    }
    return response;
}

OpenAIErrorEnvelope OpenAIErrorEnvelope::decode(const QByteArray& body)
{
    const QJsonObject error = json::requiredObject(json::parseObject(body), u"error");
    return {{json::requiredString(error, u"message"), optionalString(error, u"type"), optionalString(error, u"code"),
             json::string(error, u"param")}};
}

TranscriptionResponse TranscriptionResponse::decode(const QByteArray& body)
{
    return {json::requiredString(json::parseObject(body), u"text")};
}

QByteArray SpeechRequest::encoded() const
{
    QJsonObject object{{QStringLiteral("model"), model},
                       {QStringLiteral("input"), input},
                       {QStringLiteral("voice"), voice},
                       {QStringLiteral("instructions"), instructions},
                       {QStringLiteral("response_format"), responseFormat}};
    if (speed) {
        object.insert(QStringLiteral("speed"), finiteNumber(*speed));
    }
    return json::write(object);
}

} // namespace aurelin
