/*
 * Keeps API keys in a keyring with a key file as the fallback, and reports with each result where
 * the key is and which keyring status belongs to it. The two directions differ: a read asks the
 * file before the keyring, while a write tries the keyring before the file. When the keyring may
 * not be used, both work on the file alone. adoptedKey() is built on read() and setAPIKey() and
 * carries a key over from an earlier place.
 */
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
    // Without a file name the fallback helpers do nothing, so this location exists only in the
    // keyring.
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
    // This only decides whether the keyring may be used and sends it nothing, so a call made after
    // a true answer can still fail.
    if (environment_.value(QStringLiteral("VLM_KEYCHAIN_TESTS")) == QLatin1String("1")) {
        return true;
    }
    return !runsUnderTestRunner_;
}

SecretStore::ReadResult SecretStore::read(const Location& location) const
{
    using Outcome = ReadResult::Outcome;
    // A file that gives no bytes, does not decode or is blank does not end the read; the keyring
    // is asked next.
    if (std::optional<QString> file = readFallback(location)) {
        return {Outcome::found, *file, Place::keyFile};
    }
    if (!keychainIsReachable()) {
        // The key file is the only place keys go.
        return {Outcome::absent, {}, Place::keyFile, keychain_status::notAvailable, {}};
    }
    const KeychainReply reply = keychain_.read(location.service, location.account);
    // Not found is a definite answer and must be told apart from the other failures below:
    // adoptedKey() goes on to older sources only when the result is absent.
    if (reply.status == keychain_status::itemNotFound) {
        return {Outcome::absent, {}, Place::keyring, reply.status, {}};
    }
    if (!reply.succeeded()) {
        return {Outcome::unknown, {}, Place::unknown, reply.status, reply.message};
    }
    // The text is returned as stored, without the trimming a key file's text gets; setAPIKey()
    // trims before it stores.
    std::optional<QString> text = text::decodeUtf8(reply.data);
    if (!text || text->isEmpty()) {
        return {Outcome::absent, {}, Place::keyring, reply.status, {}};
    }
    return {Outcome::found, std::move(*text), Place::keyring};
}

std::optional<QString> SecretStore::apiKey(const Location& location) const
{
    ReadResult result = read(location);
    // Absent and unknown both become nothing here, so a caller that must tell a missing key from a
    // silent keyring needs read().
    return result.outcome == ReadResult::Outcome::found ? std::optional(std::move(result.key)) : std::nullopt;
}

SecretStore::WriteResult SecretStore::setAPIKey(const QString& key, const Location& location) const
{
    const QString trimmed = text::trimmed(key);
    if (!keychainIsReachable()) {
        // With neither a keyring nor a file name there is no place to write to or delete from.
        if (!location.fallbackFileName) {
            return {false, keychain_status::notAvailable, {}};
        }
        if (trimmed.isEmpty()) {
            deleteFallback(location);
            return {true, keychain_status::notAvailable, {}, Place::keyFile};
        }
        const bool filed = writeFallback(trimmed, location);
        // The status stays notAvailable even when the file was written, because no keyring call
        // was made; stored is the field that tells success.
        return {filed, keychain_status::notAvailable, {}, filed ? Place::keyFile : Place::unknown};
    }

    if (trimmed.isEmpty()) {
        const KeychainReply removed = keychain_.remove(location.service, location.account);
        // The file goes as well, whatever the keyring replied, since read() would otherwise still
        // find the key there.
        deleteFallback(location);
        // An item that was not there counts as gone, so deleting twice succeeds both times.
        const bool gone = removed.succeeded() || removed.status == keychain_status::itemNotFound;
        return {gone, removed.status, removed.message, gone ? Place::keyring : Place::unknown};
    }

    const QByteArray value = trimmed.toUtf8();
    // An existing item is updated in place first; add() follows only when that fails.
    const KeychainReply updated = keychain_.update(location.service, location.account, value);
    if (updated.succeeded()) {
        // A key file left from a time without a usable keyring would otherwise keep winning over
        // the key just stored.
        deleteFallback(location);
        return {true, keychain_status::success, {}, Place::keyring};
    }
    if (updated.status != keychain_status::itemNotFound) {
        // A failure other than not found may mean that an item is still there, so it is removed to
        // clear the way for the add. Its reply is dropped because the add decides the result.
        static_cast<void>(keychain_.remove(location.service, location.account));
    }
    const KeychainReply added = keychain_.add(location.service, location.account, value);
    if (added.succeeded()) {
        deleteFallback(location);
        return {true, keychain_status::success, {}, Place::keyring};
    }
    // The key file takes the key; the failed add's status still tells what happened.
    const bool filed = writeFallback(trimmed, location);
    // A failed add followed by a written file gives stored true, the place keyFile and the add's
    // failing status, so a status other than success does not by itself mean that the key was
    // lost.
    return {filed, added.status, added.message, filed ? Place::keyFile : Place::unknown};
}

SecretStore::ReadResult SecretStore::adoptedKey(const std::optional<QString>& legacy, const Location& location) const
{
    using Outcome = ReadResult::Outcome;
    const ReadResult current = read(location);
    // Unknown stops here along with found: adopting another key now could overwrite one that the
    // keyring holds but did not report.
    if (current.outcome != Outcome::absent) {
        return current;
    }
    const Location older = Location::olderOpenAI();
    const Location openAI = Location::openAI();
    // Only the current OpenAI location inherits from the older account; the others go straight to
    // legacy.
    if (location.service == openAI.service && location.account == openAI.account) {
        const ReadResult old = read(older);
        if (old.outcome == Outcome::unknown) {
            return old;
        }
        if (old.outcome == Outcome::found) {
            // The key is stored in its new place before the old item is deleted, so a failed move
            // leaves the old copy intact. The empty key passed below is setAPIKey()'s way to
            // delete.
            const WriteResult moved = setAPIKey(old.key, location);
            if (moved.stored) {
                static_cast<void>(setAPIKey(QString(), older));
            }
            // The key counts as found even if the move failed; place then names the old location,
            // and the next call tries again.
            return {Outcome::found, old.key, moved.stored ? moved.place : old.place};
        }
    }
    if (legacy) {
        const WriteResult stored = setAPIKey(*legacy, location);
        // A failed store still hands the key back for use, with its place unknown because it was
        // kept nowhere here.
        return {Outcome::found, *legacy, stored.stored ? stored.place : Place::unknown};
    }
    return current;
}

std::optional<QString> SecretStore::legacyKeyInDefaults(const UserDefaults& defaults, const QString& key)
{
    const std::optional<QString> stored = defaults.string(key);
    // Blank text counts as missing, because setAPIKey() would take a blank legacy key as an order
    // to delete.
    return stored ? nonBlankKey(*stored) : std::nullopt;
}

QString SecretStore::fallbackPath(const Location& location) const
{
    // Dereferences the file name unchecked, so each caller must first make sure that the location
    // has one.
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
    // The folder must exist before the atomic write, and a failure here leaves any earlier key
    // file as it was.
    if (!ensureOwnerOnlyFolder(keyFileFolder_)) {
        qWarning() << "key-file folder cannot be made:" << keyFileFolder_;
        return false;
    }
    const std::optional<QString> error
        = writeFileAtomically(fallbackPath(location), key.toUtf8(), QFile::ReadOwner | QFile::WriteOwner);
    // The warning names the file and the error but leaves out the key.
    if (error) {
        qWarning() << "key file not written:" << *location.fallbackFileName << *error;
        return false;
    }
    return true;
}

void SecretStore::deleteFallback(const Location& location) const
{
    if (location.fallbackFileName) {
        // A missing file needs no check beforehand, since QFile::remove then just returns false.
        QFile::remove(fallbackPath(location));
    }
}

} // namespace aurelin
