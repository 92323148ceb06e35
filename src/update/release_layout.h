#pragma once

// Header-only: the layout of one published release of Aurelin, which the updater reads and the
// packaging script writes.
//
// A release is a GitHub release of the maker's repository whose tag ends in "-" and the build
// number ("v0.3.1-57"). Among its assets, in the order gh lists them:
//   <package>              the first asset whose name ends in ".tar.gz" (exact case): a gzip'd
//                          tar of the installed application
//   <package>.sha256       the package's SHA-256 as hex digits, nothing else but surrounding
//                          white space (no file name after the digest)
//   <package>.manifest     the release manifest, UTF-8 JSON with the keys "appID" (the
//                          application id), "version", "build", "package" (the package's asset
//                          name) and "sha256" (its hex digest)
//   <package>.manifest.sig the Ed25519 signature of the manifest file's exact bytes, Base64 on
//                          one line
// All three partners are required; a release without them is never offered for download.
// A download goes into a folder "Aurelin-" + tag that carries the marker file
// ".aurelin-download", so that only a folder the updater made is ever removed again.

#include <QString>

namespace aurelin::ReleaseLayout {

inline const QString packageSuffix = QStringLiteral(".tar.gz");
inline const QString checksumSuffix = QStringLiteral(".sha256");
inline const QString manifestSuffix = QStringLiteral(".manifest");
inline const QString signatureSuffix = QStringLiteral(".manifest.sig");

// The keys of the release manifest.
inline const QString manifestAppIDKey = QStringLiteral("appID");
inline const QString manifestVersionKey = QStringLiteral("version");
inline const QString manifestBuildKey = QStringLiteral("build");
inline const QString manifestPackageKey = QStringLiteral("package");
inline const QString manifestSha256Key = QStringLiteral("sha256");
// The value of "appID".
inline const QString appID = QStringLiteral("app.aurelin.Aurelin");

// The download folder of a tag is downloadFolderPrefix + tag, inside the folder the user chose.
inline const QString downloadFolderPrefix = QStringLiteral("Aurelin-");
inline const QString downloadMarker = QStringLiteral(".aurelin-download");

// The asset names of one release.
struct Assets {
    QString package;
    QString checksum;
    QString manifest;
    QString signature;

    friend bool operator==(const Assets&, const Assets&) = default;
};

// The names a release with this package must also carry.
[[nodiscard]] inline Assets assetsOf(const QString& package)
{
    return {package, package + checksumSuffix, package + manifestSuffix, package + signatureSuffix};
}

} // namespace aurelin::ReleaseLayout
