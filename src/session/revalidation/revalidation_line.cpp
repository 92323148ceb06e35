/*
 * Converts one caption line to and from JSON, with the channel as the sole optional key: it is
 * left out when unset and read back as nullopt when missing.
 */
#include "session/revalidation/revalidation_line.h"

#include "session/revalidation/revalidation_json.h"

namespace aurelin {

QJsonObject RevalidationLine::toJson() const
{
    QJsonObject object{
        {QStringLiteral("id"), json::toJson(id)},
        {QStringLiteral("offset"), offset},
        {QStringLiteral("source"), source},
        {QStringLiteral("translation"), translation},
    };
    json::putIfPresent(object, QStringLiteral("channel"), channel);
    return object;
}

RevalidationLine RevalidationLine::fromJson(const QJsonValue& value)
{
    const QJsonObject object = revalidation_json::recordObject(value, "RevalidationLine");
    // The values are positional, so their order must match the member order in the struct; source
    // and translation are both strings, and swapping them would still compile.
    return RevalidationLine{
        json::requiredUuid(object, u"id"),
        json::requiredNumber(object, u"offset"),
        json::ifPresent(object, u"channel", json::requiredEnum<CaptureChannel>),
        json::requiredString(object, u"source"),
        json::requiredString(object, u"translation"),
    };
}

} // namespace aurelin
