#include "clients/realtime/realtime_server_event.h"

#include "base/json.h"

namespace aurelin {
namespace {

// The error object reads as a whole or not at all: "message" must be a text, and "type" and
// "code" texts wherever they are given.
std::optional<RealtimeServerEvent::ErrorPayload> errorPayload(const QJsonObject& event)
{
    const std::optional<QJsonObject> object = json::object(event, u"error");
    if (!object) {
        return std::nullopt;
    }
    const auto optionalText = [&](QStringView key, std::optional<QString>& out) {
        const QJsonValue value = object->value(key);
        if (value.isUndefined() || value.isNull()) {
            return true;
        }
        if (!value.isString()) {
            return false;
        }
        out = value.toString();
        return true;
    };
    RealtimeServerEvent::ErrorPayload payload;
    const std::optional<QString> message = json::string(*object, u"message");
    if (!message || !optionalText(u"type", payload.type) || !optionalText(u"code", payload.code)) {
        return std::nullopt;
    }
    payload.message = *message;
    return payload;
}

} // namespace

std::optional<RealtimeServerEvent> RealtimeServerEvent::decode(QStringView message)
{
    QJsonObject object;
    try {
        object = json::parseObject(message.toUtf8());
    } catch (const JsonError&) {
        return std::nullopt;
    }
    std::optional<QString> type = json::string(object, u"type");
    if (!type) {
        return std::nullopt;
    }
    return RealtimeServerEvent{std::move(*type), json::string(object, u"delta"), json::string(object, u"transcript"),
                               json::string(object, u"text"), errorPayload(object)};
}

std::optional<QString> RealtimeServerEvent::wholeText() const
{
    for (const std::optional<QString>* candidate : {&transcript, &text, &delta}) {
        if (*candidate && !(*candidate)->isEmpty()) {
            return **candidate;
        }
    }
    return std::nullopt;
}

} // namespace aurelin
