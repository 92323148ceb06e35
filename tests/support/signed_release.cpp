#include "support/signed_release.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>

#include <openssl/evp.h>
#include <openssl/pem.h>

#include <memory>

namespace aurelin::testing {
namespace {

EVP_PKEY* asKey(void* key)
{
    return static_cast<EVP_PKEY*>(key);
}

bool writeFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

ReleaseFiles finish(const Ed25519TestKey& key, const QString& package, QJsonObject manifest)
{
    QFile file(package);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    const QByteArray digest = QCryptographicHash::hash(file.readAll(), QCryptographicHash::Sha256).toHex();
    if (!manifest.contains(QStringLiteral("sha256"))) {
        manifest.insert(QStringLiteral("sha256"), QString::fromLatin1(digest));
    }
    const QByteArray manifestBytes = QJsonDocument(manifest).toJson(QJsonDocument::Compact);
    ReleaseFiles files{package, package + ".sha256", package + ".manifest", package + ".manifest.sig"};
    writeFile(files.checksum, digest + "\n");
    writeFile(files.manifest, manifestBytes);
    writeFile(files.signature, key.sign(manifestBytes).toBase64() + "\n");
    return files;
}

} // namespace

Ed25519TestKey::Ed25519TestKey()
{
    const std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(
        EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr), &EVP_PKEY_CTX_free);
    EVP_PKEY* made = nullptr;
    if (context && EVP_PKEY_keygen_init(context.get()) == 1) {
        EVP_PKEY_keygen(context.get(), &made);
    }
    key_ = made;
}

Ed25519TestKey::~Ed25519TestKey()
{
    EVP_PKEY_free(asKey(key_));
}

QByteArray Ed25519TestKey::publicKey() const
{
    QByteArray raw(32, '\0');
    size_t size = 32;
    EVP_PKEY_get_raw_public_key(asKey(key_), reinterpret_cast<unsigned char*>(raw.data()), &size);
    return raw;
}

QByteArray Ed25519TestKey::privateKeyPem() const
{
    const std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    PEM_write_bio_PrivateKey(bio.get(), asKey(key_), nullptr, nullptr, 0, nullptr, nullptr);
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio.get(), &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

QByteArray Ed25519TestKey::sign(const QByteArray& message) const
{
    const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    QByteArray signature(64, '\0');
    size_t size = 64;
    EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, asKey(key_));
    EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
                   reinterpret_cast<const unsigned char*>(message.constData()), static_cast<size_t>(message.size()));
    return signature;
}

bool writeInstallTree(const QString& folder, const QJsonObject& appJson, const QString& startedLog)
{
    QByteArray script = "#!/bin/sh\n";
    if (!startedLog.isEmpty()) {
        QString log = startedLog;
        log.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
        script += "echo '" + appJson.value(QStringLiteral("build")).toString().toUtf8() + " started' >> '" + log.toUtf8()
                  + "'\n";
    }
    const QString executable = folder + QStringLiteral("/bin/aurelin");
    return writeFile(executable, script)
           && QFile::setPermissions(executable, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)
           && writeFile(folder + QStringLiteral("/share/aurelin/app.json"),
                        QJsonDocument(appJson).toJson(QJsonDocument::Compact));
}

QJsonObject appJsonOf(const QString& appID, const QString& build, const QString& version)
{
    return {{QStringLiteral("appID"), appID}, {QStringLiteral("version"), version}, {QStringLiteral("build"), build}};
}

QJsonObject manifestOf(const QString& appID, const QString& build, const QString& package)
{
    return {{QStringLiteral("appID"), appID},
            {QStringLiteral("version"), QStringLiteral("1.2.0")},
            {QStringLiteral("build"), build},
            {QStringLiteral("package"), package}};
}

ReleaseFiles writeSignedRelease(const Ed25519TestKey& key, const QString& root, const QString& outFolder,
                                const QString& packageName, QJsonObject manifest)
{
    const QString package = outFolder + QLatin1Char('/') + packageName;
    const QFileInfo rootInfo(root);
    QProcess tar;
    tar.start(QStringLiteral("tar"), {QStringLiteral("--owner=0"), QStringLiteral("--group=0"),
                                      QStringLiteral("--numeric-owner"), QStringLiteral("-czf"), package,
                                      QStringLiteral("-C"), rootInfo.absolutePath(), rootInfo.fileName()});
    if (!tar.waitForFinished(30'000) || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0) {
        return {};
    }
    return finish(key, package, std::move(manifest));
}

ReleaseFiles writeSignedRelease(const Ed25519TestKey& key, const QByteArray& packageBytes, const QString& outFolder,
                                const QString& packageName, QJsonObject manifest)
{
    const QString package = outFolder + QLatin1Char('/') + packageName;
    if (!writeFile(package, packageBytes)) {
        return {};
    }
    return finish(key, package, std::move(manifest));
}

} // namespace aurelin::testing
