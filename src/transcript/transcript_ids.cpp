/*
 * Converts the UUID inside an identifier to and from an object with the single key "raw", throwing
 * JsonError for a non-object.
 */
#include "transcript/transcript_ids.h"

#include "base/json.h"

namespace aurelin::internal {

QJsonObject rawIdToJson(const QUuid& raw)
{
    return QJsonObject{{QStringLiteral("raw"), uuidText(raw)}};
}

QUuid rawIdFromJson(const QJsonValue& value)
{
    if (!value.isObject()) {
        throw JsonError(QStringLiteral("Expected an identifier object"));
    }
    return json::requiredUuid(value.toObject(), u"raw");
}

} // namespace aurelin::internal
