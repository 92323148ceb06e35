/*
 * Looks up a run's verdict and converts the reference to and from JSON, where the verdict map
 * becomes a nested object with one key per run. Keys pass through unchanged in both directions.
 */
#include "session/revalidation/revalidation_reference.h"

#include "base/uuid_text.h"
#include "session/revalidation/revalidation_json.h"

namespace aurelin {

RevalidationVerdict RevalidationReference::verdict(const QUuid& runID) const
{
    // The lookup matches text exactly, so whoever fills the map must build its keys with uuidText
    // too.
    return verdicts.value(uuidText(runID), RevalidationVerdict::unreviewed);
}

QJsonObject RevalidationReference::toJson() const
{
    QJsonObject verdictObject;
    for (auto it = verdicts.begin(); it != verdicts.end(); ++it) {
        verdictObject.insert(it.key(), json::toJson(it.value()));
    }
    return QJsonObject{
        {QStringLiteral("source"), source},
        {QStringLiteral("translation"), translation},
        {QStringLiteral("verdicts"), verdictObject},
        {QStringLiteral("notes"), notes},
    };
}

RevalidationReference RevalidationReference::fromJson(const QJsonValue& value)
{
    const QJsonObject object = revalidation_json::recordObject(value, "RevalidationReference");
    // The empty braces hold the place of verdicts between translation and notes; the map is filled
    // below.
    RevalidationReference reference{
        json::requiredString(object, u"source"),
        json::requiredString(object, u"translation"),
        {},
        json::requiredString(object, u"notes"),
    };
    const QJsonObject verdictObject = json::requiredObject(object, u"verdicts");
    for (auto it = verdictObject.begin(); it != verdictObject.end(); ++it) {
        // One verdict that cannot be decoded fails the whole reference. The key is not checked to
        // be a UUID.
        reference.verdicts.insert(it.key(), json::decodeEnum<RevalidationVerdict>(it.value()));
    }
    return reference;
}

} // namespace aurelin
