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
// Threads: no state of its own; any thread, as the backend allows (the OpenAI key is read and
// adopted on a worker thread while the main thread may write the other keys).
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

    // The outcome of one write or delete: whether the key is now stored (or gone), with the
    // status of the keyring call that decided it and the keyring's message for a failure.
    struct WriteResult {
        bool stored = false;
        qint32 status = keychain_status::success;
        QString message;
    };

    // The keyring's service name for every key.
    [[nodiscard]] static QString service();

    // environment: the process environment as the view model was given it. Under a test runner
    // the keyring is left alone unless "VLM_KEYCHAIN_TESTS" is "1".
    SecretStore(KeychainBackend& keychain, QProcessEnvironment environment, QString keyFileFolder,
                bool runsUnderTestRunner);

    [[nodiscard]] bool keychainIsReachable() const;
    // The key file's trimmed key, else the keyring item's text; nothing when neither has one.
    [[nodiscard]] std::optional<QString> apiKey(const Location& location) const;
    // Stores the trimmed key; an empty or blank key deletes it.
    WriteResult setAPIKey(const QString& key, const Location& location) const;
    // The stored key at location, else the older account's key (moved to location), else legacy
    // (stored at location); empty when there is none. legacy is what takeLegacyKeyFromDefaults
    // took from the user defaults, which stay on the main thread.
    [[nodiscard]] QString adoptedKey(const std::optional<QString>& legacy, const Location& location) const;

    // The trimmed text under key, removed from the defaults in every case; nothing when missing
    // or blank.
    [[nodiscard]] static std::optional<QString> takeLegacyKeyFromDefaults(UserDefaults& defaults, const QString& key);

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
