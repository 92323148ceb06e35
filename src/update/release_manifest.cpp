#include "update/release_manifest.h"

#include "base/json.h"
#include "records/app_build_metadata.h"
#include "update/release_layout.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace aurelin {

std::optional<ReleaseManifest> ReleaseManifest::decode(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject()) {
        return std::nullopt;
    }
    const QJsonObject object = document.object();
    for (const QString& key : {ReleaseLayout::manifestAppIDKey, ReleaseLayout::manifestVersionKey,
                               ReleaseLayout::manifestBuildKey, ReleaseLayout::manifestPackageKey,
                               ReleaseLayout::manifestSha256Key}) {
        if (!object.value(key).isString()) {
            return std::nullopt;
        }
    }
    const std::optional<qint64> build =
        AppBuildMetadata::parseBuildNumber(object.value(ReleaseLayout::manifestBuildKey).toString());
    if (!build || *build <= 0) {
        return std::nullopt;
    }
    return ReleaseManifest{object.value(ReleaseLayout::manifestAppIDKey).toString(),
                           object.value(ReleaseLayout::manifestVersionKey).toString(), *build,
                           object.value(ReleaseLayout::manifestPackageKey).toString(),
                           object.value(ReleaseLayout::manifestSha256Key).toString()};
}

QByteArray ReleaseManifest::encode() const
{
    QJsonObject object;
    object.insert(ReleaseLayout::manifestAppIDKey, appID);
    object.insert(ReleaseLayout::manifestVersionKey, version);
    object.insert(ReleaseLayout::manifestBuildKey, QString::number(build));
    object.insert(ReleaseLayout::manifestPackageKey, package);
    object.insert(ReleaseLayout::manifestSha256Key, sha256);
    return json::write(object);
}

} // namespace aurelin
