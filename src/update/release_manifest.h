#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace aurelin {

// The signed description of one release package (see release_layout.h): which application,
// which version and build, and which file with which digest. Only a manifest whose signature
// holds is ever decoded, so decoding is strict: all five keys, each a string, the build a
// positive number.
struct ReleaseManifest {
    QString appID;
    QString version;
    qint64 build = 0;
    QString package;
    QString sha256;

    // The manifest of these exact bytes, or nothing when any key is missing or of another type.
    [[nodiscard]] static std::optional<ReleaseManifest> decode(const QByteArray& bytes);
    // The bytes the packaging writes (the build as text, as app.json holds it).
    [[nodiscard]] QByteArray encode() const;

    friend bool operator==(const ReleaseManifest&, const ReleaseManifest&) = default;
};

} // namespace aurelin
