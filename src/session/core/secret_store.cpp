#include "session/core/secret_store.h"

#include "base/atomic_file.h"
#include "base/support_paths.h"
#include "base/text.h"
#include "base/user_defaults.h"

#include <QDebug>
#include <QDir>
#include <QFile>

#include <utility>

namespace aurelin {
namespace {

// A key as typed or stored, without the blanks and line breaks around it; nothing when blank.
std::optional<QString> nonBlankKey(const QString& typed)
{
    QString trimmed = text::trimmed(typed);
    return trimmed.isEmpty() ? std::nullopt : std::optional(std::move(trimmed));
}

} // namespace

SecretStore::Location SecretStore::Location::openAI()
{
    return {SecretStore::service(), QStringLiteral("openai-api-key-v2"), QStringLiteral("openai.key")};
}

SecretStore::Location SecretStore::Location::google()
{
    return {SecretStore::service(), QStringLiteral("google-cloud-api-key"), QStringLiteral("google.key")};
}

SecretStore::Location SecretStore::Location::gemini()
{
    return {SecretStore::service(), QStringLiteral("gemini-api-key"), QStringLiteral("gemini.key")};
}

SecretStore::Location SecretStore::Location::zor()
{
    return {SecretStore::service(), QStringLiteral("dazidevo-zor-api-key"), QStringLiteral("zor.key")};
}

SecretStore::Location SecretStore::Location::olderOpenAI()
{
    return {SecretStore::service(), QStringLiteral("openai-api-key"), std::nullopt};
}

QString SecretStore::service()
{
    return QStringLiteral("app.aurelin.Aurelin");
}

SecretStore::SecretStore(KeychainBackend& keychain, QProcessEnvironment environment, QString keyFileFolder,
                         bool runsUnderTestRunner)
    : keychain_(keychain)
    , environment_(std::move(environment))
    , keyFileFolder_(std::move(keyFileFolder))
    , runsUnderTestRunner_(runsUnderTestRunner)
{
}

bool SecretStore::keychainIsReachable() const
{
    if (environment_.value(QStringLiteral("VLM_KEYCHAIN_TESTS")) == QLatin1String("1")) {
        return true;
    }
    return !runsUnderTestRunner_;
}

std::optional<QString> SecretStore::apiKey(const Location& location) const
{
    const std::optional<QString> file = readFallback(location);
    if (file || !keychainIsReachable()) {
        return file;
    }
    const KeychainReply reply = keychain_.read(location.service, location.account);
    if (!reply.succeeded()) {
        return std::nullopt;
    }
    std::optional<QString> text = text::decodeUtf8(reply.data);
    if (!text || text->isEmpty()) {
        return std::nullopt;
    }
    return text;
}

SecretStore::WriteResult SecretStore::setAPIKey(const QString& key, const Location& location) const
{
    const QString trimmed = text::trimmed(key);
    if (!keychainIsReachable()) {
        if (!location.fallbackFileName) {
            return {false, keychain_status::notAvailable, {}};
        }
        if (trimmed.isEmpty()) {
            deleteFallback(location);
            return {true, keychain_status::notAvailable, {}};
        }
        return {writeFallback(trimmed, location), keychain_status::notAvailable, {}};
    }

    if (trimmed.isEmpty()) {
        const KeychainReply removed = keychain_.remove(location.service, location.account);
        deleteFallback(location);
        const bool gone = removed.succeeded() || removed.status == keychain_status::itemNotFound;
        return {gone, removed.status, removed.message};
    }

    const QByteArray value = trimmed.toUtf8();
    const KeychainReply updated = keychain_.update(location.service, location.account, value);
    if (updated.succeeded()) {
        // A key file left from a time without a usable keyring would otherwise keep winning over
        // the key just stored.
        deleteFallback(location);
        return {true, keychain_status::success, {}};
    }
    if (updated.status != keychain_status::itemNotFound) {
        static_cast<void>(keychain_.remove(location.service, location.account));
    }
    const KeychainReply added = keychain_.add(location.service, location.account, value);
    if (added.succeeded()) {
        deleteFallback(location);
        return {true, keychain_status::success, {}};
    }
    // The key file takes the key; the failed add's status still tells what happened.
    return {writeFallback(trimmed, location), added.status, added.message};
}

QString SecretStore::adoptedKey(const std::optional<QString>& legacy, const Location& location) const
{
    if (std::optional<QString> stored = apiKey(location)) {
        return *stored;
    }
    const Location older = Location::olderOpenAI();
    const Location openAI = Location::openAI();
    if (location.service == openAI.service && location.account == openAI.account) {
        if (std::optional<QString> old = apiKey(older)) {
            if (setAPIKey(*old, location).stored) {
                static_cast<void>(setAPIKey(QString(), older));
            }
            return *old;
        }
    }
    if (legacy) {
        static_cast<void>(setAPIKey(*legacy, location));
        return *legacy;
    }
    return {};
}

std::optional<QString> SecretStore::takeLegacyKeyFromDefaults(UserDefaults& defaults, const QString& key)
{
    const std::optional<QString> stored = defaults.string(key);
    defaults.remove(key);
    return stored ? nonBlankKey(*stored) : std::nullopt;
}

QString SecretStore::fallbackPath(const Location& location) const
{
    return QDir(keyFileFolder_).filePath(*location.fallbackFileName);
}

std::optional<QString> SecretStore::readFallback(const Location& location) const
{
    if (!location.fallbackFileName) {
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = readWholeFile(fallbackPath(location));
    if (!bytes) {
        return std::nullopt;
    }
    const std::optional<QString> decoded = text::decodeUtf8(*bytes);
    return decoded ? nonBlankKey(*decoded) : std::nullopt;
}

bool SecretStore::writeFallback(const QString& key, const Location& location) const
{
    if (!location.fallbackFileName) {
        return false;
    }
    if (!ensureOwnerOnlyFolder(keyFileFolder_)) {
        qWarning() << "key-file folder cannot be made:" << keyFileFolder_;
        return false;
    }
    const std::optional<QString> error
        = writeFileAtomically(fallbackPath(location), key.toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
    if (error) {
        qWarning() << "key file not written:" << *location.fallbackFileName << *error;
        return false;
    }
    return true;
}

void SecretStore::deleteFallback(const Location& location) const
{
    if (location.fallbackFileName) {
        QFile::remove(fallbackPath(location));
    }
}

} // namespace aurelin
