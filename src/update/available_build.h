#pragma once

#include <QString>
#include <QtGlobal>

namespace aurelin {

// One build the maker has published as a release. The tag is its identity.
struct AvailableBuild {
    QString tag;   // the release's tag, as gh reports it
    QString title; // the release's name; the tag when it has none
    qint64 build = 0; // the number after the tag's last "-"
    // The release notes, trimmed. Empty until UpdateService::detail fills them and the assets.
    QString notes;
    // The package's asset name: the first ".tar.gz" asset of the release (see release_layout.h).
    QString dmgAsset;
    QString checksumAsset;  // dmgAsset + ".sha256"
    QString manifestAsset;  // dmgAsset + ".manifest"
    QString signatureAsset; // dmgAsset + ".manifest.sig"

    [[nodiscard]] const QString& id() const { return tag; }

    friend bool operator==(const AvailableBuild&, const AvailableBuild&) = default;
};

} // namespace aurelin
