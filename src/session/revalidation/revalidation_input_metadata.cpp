/*
 * Maps the archive metadata to a JSON object and back, field by field under identical key names.
 * Writing leaves out an absent error, and reading throws at the first key that fails, so a partly
 * filled record never reaches the caller.
 */
#include "session/revalidation/revalidation_input_metadata.h"

#include "session/revalidation/revalidation_json.h"

namespace aurelin {

QJsonObject RevalidationInputMetadata::toJson() const
{
    QJsonObject object{
        {QStringLiteral("schemaVersion"), schemaVersion},
        {QStringLiteral("startedAt"), revalidation_json::toJson(startedAt)},
        {QStringLiteral("version"), version},
        {QStringLiteral("build"), build},
        {QStringLiteral("configuration"), configuration.toJson()},
        {QStringLiteral("finalized"), finalized},
    };
    json::putIfPresent(object, QStringLiteral("error"), error);
    return object;
}

RevalidationInputMetadata RevalidationInputMetadata::fromJson(const QJsonValue& value)
{
    const QJsonObject object = revalidation_json::recordObject(value, "RevalidationInputMetadata");
    RevalidationInputMetadata metadata;
    // Any integer is accepted and kept as read; it is not compared with the default of 1.
    metadata.schemaVersion = json::requiredInteger(object, u"schemaVersion");
    metadata.startedAt = revalidation_json::requiredDate(object, u"startedAt");
    metadata.version = json::requiredString(object, u"version");
    metadata.build = json::requiredString(object, u"build");
    metadata.configuration = RevalidationConfiguration::fromJson(json::required(object, u"configuration"));
    metadata.finalized = json::requiredBool(object, u"finalized");
    // A missing key becomes nullopt, the same state for which toJson leaves the key out.
    metadata.error = json::ifPresent(object, u"error", json::requiredString);
    return metadata;
}

} // namespace aurelin
