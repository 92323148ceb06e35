#pragma once

#include "platform/keychain_backend.h"

#include <QProcessEnvironment>
#include <QString>
#include <QtGlobal>

#include <optional>

namespace aurelin {

class UserDefaults;

// The user's four API keys (OpenAI, Google Cloud, Gemini, Zor), kept out of the settings: items
// of the user's keyring, with a private key file beside them for when the keyring cannot take a
// key. It also takes over an OpenAI key left by older builds in the user defaults or under an
// older account.
//
// Key files live in the key-file folder ($XDG_DATA_HOME/Velmora, never a revalidation worker's
// folder), which is created owner-only; each file is mode 0600 from its first byte. A key file
// wins over a keyring item when reading.
//
// Threads: no state of its own. Every read and write may wait seconds for the keyring and does
// file work, so it runs on a worker thread (SettingsPersistence's key-store worker), never on the
// GUI thread; keychainIsReachable() alone may be asked anywhere.
class SecretStore {
public:
    // Where one key lives: the keyring item (service, account) and its key file, if any.
    struct Location {
        QString service;
        QString account;
        std::optional<QString> fallbackFileName;

        [[nodiscard]] static Location openAI();
        [[nodiscard]] static Location google();
        [[nodiscard]] static Location gemini();
        [[nodiscard]] static Location zor();
        // Older builds' OpenAI item: only read and deleted.
        [[nodiscard]] static Location olderOpenAI();
    };

    // Where a key is kept: an item of the keyring, or the owner-only key file; unknown when the
    // keyring did not say.
    enum class Place { keyring, keyFile, unknown };

    // What one read found. A keyring that did not answer, is locked or cannot be reached tells
    // nothing: the key may well be stored there, so that result is unknown, never absent.
    struct ReadResult {
        enum class Outcome { found, absent, unknown };

        Outcome outcome = Outcome::absent;
        QString key;                        // when found
        Place place = Place::unknown;       // where the key is, or where the keyring answered
        qint32 status = keychain_status::success;
        QString message;                    // the keyring's own (English) text, for the debug log
    };

    // The outcome of one write or delete: whether the key is now stored (or gone), with the
    // status of the keyring call that decided it, the keyring's message for a failure and where
    // the key went.
    struct WriteResult {
        bool stored = false;
        qint32 status = keychain_status::success;
        QString message;
        Place place = Place::unknown;
    };

    // The keyring's service name for every key.
    [[nodiscard]] static QString service();

    // environment: the process environment as the view model was given it. Under a test runner
    // the keyring is left alone unless "VLM_KEYCHAIN_TESTS" is "1".
    SecretStore(KeychainBackend& keychain, QProcessEnvironment environment, QString keyFileFolder,
                bool runsUnderTestRunner);

    [[nodiscard]] bool keychainIsReachable() const;
    // The key file's trimmed key, else the keyring item's text.
    [[nodiscard]] ReadResult read(const Location& location) const;
    // read()'s key when one was found.
    [[nodiscard]] std::optional<QString> apiKey(const Location& location) const;
    // Stores the trimmed key; an empty or blank key deletes it.
    WriteResult setAPIKey(const QString& key, const Location& location) const;
    // The stored key at location, else the older account's key (moved to location), else legacy
    // (stored at location); absent when there is none. Unknown, touching nothing, as soon as the
    // keyring does not say what it holds. legacy is what legacyKeyInDefaults found in the user
    // defaults, which stay on the main thread.
    [[nodiscard]] ReadResult adoptedKey(const std::optional<QString>& legacy, const Location& location) const;

    // The trimmed text under key; nothing when missing or blank. Its owner removes the key once
    // the key has been adopted.
    [[nodiscard]] static std::optional<QString> legacyKeyInDefaults(const UserDefaults& defaults, const QString& key);

private:
    [[nodiscard]] QString fallbackPath(const Location& location) const;
    [[nodiscard]] std::optional<QString> readFallback(const Location& location) const;
    [[nodiscard]] bool writeFallback(const QString& key, const Location& location) const;
    void deleteFallback(const Location& location) const;

    KeychainBackend& keychain_;
    QProcessEnvironment environment_;
    QString keyFileFolder_;
    bool runsUnderTestRunner_;
};

} // namespace aurelin
