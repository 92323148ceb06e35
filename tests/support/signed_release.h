#pragma once

// Ed25519 keys, install trees and signed release packages made at run time, for the tests of
// the updater's staging and of the packaging script.

#include <QByteArray>
#include <QJsonObject>
#include <QString>

namespace aurelin::testing {

// A fresh Ed25519 key pair.
class Ed25519TestKey {
public:
    Ed25519TestKey();
    ~Ed25519TestKey();
    Ed25519TestKey(const Ed25519TestKey&) = delete;
    Ed25519TestKey& operator=(const Ed25519TestKey&) = delete;

    // The raw 32-byte public key.
    [[nodiscard]] QByteArray publicKey() const;
    // The private key as PEM (PKCS #8), for the openssl tool.
    [[nodiscard]] QByteArray privateKeyPem() const;
    // The 64-byte signature of message.
    [[nodiscard]] QByteArray sign(const QByteArray& message) const;

private:
    void* key_ = nullptr; // EVP_PKEY
};

// An installation in folder: bin/aurelin, a shell script that appends its app.json's build and
// " started" as a line to startedLog when run (nothing when the log is empty), and share/aurelin/app.json
// with these contents. Returns false when something could not be written.
bool writeInstallTree(const QString& folder, const QJsonObject& appJson, const QString& startedLog = {});

// app.json's contents for an id and a build text.
[[nodiscard]] QJsonObject appJsonOf(const QString& appID, const QString& build, const QString& version = "1.2.0");

// The four files of a release in outFolder: packageName (a gzip'd tar of the folder root, its
// entries named as the folder's own name, or of raw bytes when given), .sha256, .manifest
// (manifest as given, sorted keys) and .manifest.sig signed by key. Returns the package path, or
// an empty text when tar failed.
struct ReleaseFiles {
    QString package;
    QString checksum;
    QString manifest;
    QString signature;
};
ReleaseFiles writeSignedRelease(const Ed25519TestKey& key, const QString& root, const QString& outFolder,
                                const QString& packageName, QJsonObject manifest);
// The same with the package's bytes given; the digest and manifest follow them.
ReleaseFiles writeSignedRelease(const Ed25519TestKey& key, const QByteArray& packageBytes, const QString& outFolder,
                                const QString& packageName, QJsonObject manifest);

// A manifest for a package: appID, version, build, package; the digest is filled in by
// writeSignedRelease unless "sha256" is already set.
[[nodiscard]] QJsonObject manifestOf(const QString& appID, const QString& build, const QString& package);

} // namespace aurelin::testing
