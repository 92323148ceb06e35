/*
 * Turns the console's JSON reply into a status value and looks up the speech-recognition model in
 * it. Decoding either yields a whole status or throws, so a half-filled one never reaches a
 * caller.
 */
#include "clients/local/corvane_hub_status.h"

#include "base/json.h"

namespace aurelin {

std::optional<QString> CorvaneHubStatus::activeASR() const
{
    // The map is tested before it is searched. A map without an "asr" entry gives nothing too, so
    // callers cannot tell the two cases apart.
    if (!profiles.active) {
        return std::nullopt;
    }
    const auto entry = profiles.active->constFind(QStringLiteral("asr"));
    return entry == profiles.active->constEnd() ? std::nullopt : std::optional(*entry);
}

CorvaneHubStatus CorvaneHubStatus::decode(const QByteArray& body)
{
    const QJsonObject root = json::parseObject(body);
    CorvaneHubStatus status;
    status.services.audio = json::requiredBool(json::requiredObject(root, u"services"), u"audio");
    const QJsonObject profiles = json::requiredObject(root, u"profiles");
    status.profiles.active = json::ifPresent(profiles, u"active", [](const QJsonObject& object, QStringView key) {
        QHash<QString, QString> active;
        const QJsonObject entries = json::requiredObject(object, key);
        for (auto it = entries.begin(); it != entries.end(); ++it) {
            // One entry whose value is not a string fails the whole decode instead of being
            // skipped.
            active.insert(it.key(), json::requiredString(entries, it.key()));
        }
        return active;
    });
    return status;
}

} // namespace aurelin
