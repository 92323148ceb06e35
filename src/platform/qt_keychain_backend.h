#pragma once

#include "platform/keychain_backend.h"

#include <chrono>

namespace aurelin {

// The user's keyring through QtKeychain, which reaches the Secret Service (GNOME Keyring,
// KeePassXC, ...) through libsecret, or a desktop's own wallet. Items go to the default
// collection. The insecure fallback of QtKeychain (a plain settings file) is never used.
//
// QtKeychain runs its jobs asynchronously in the thread that starts them and queues them on an
// object bound to the first such thread, so every job of the process runs on one key-store
// thread with an event loop of its own (whose GLib context also delivers libsecret's replies),
// in call order. A caller blocks until its job has ended, at most jobLimit (then noAnswer).
// QtKeychain runs one job at a time, so a job that has not ended holds up every later one: until
// it ends, later calls answer noAnswer at once instead of waiting their whole limit each.
//
// Threads: any worker thread (each call blocks it); never the GUI thread, never from a job's own
// callback. Instances share the one key-store thread.
class QtKeychainBackend final : public KeychainBackend {
public:
    explicit QtKeychainBackend(std::chrono::milliseconds jobLimit = std::chrono::seconds(10));

    KeychainReply read(const QString& service, const QString& account) override;
    // Read first: QtKeychain's write would create a missing item.
    KeychainReply update(const QString& service, const QString& account, const QByteArray& value) override;
    KeychainReply add(const QString& service, const QString& account, const QByteArray& value) override;
    // Read first: the Secret Service reports success for deleting nothing.
    KeychainReply remove(const QString& service, const QString& account) override;

private:
    std::chrono::milliseconds jobLimit_;
};

} // namespace aurelin
