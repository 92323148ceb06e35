#pragma once

// Header-only so that the session layer and the tests' in-memory key store need no key-store
// library.

#include <QByteArray>
#include <QString>
#include <QtGlobal>

namespace aurelin {

// Statuses of key-store calls. The numbers are the ones the failure texts show to the user
// ("OSStatus: -25300") and the ones the key logic tests.
namespace keychain_status {
inline constexpr qint32 success = 0;
inline constexpr qint32 itemNotFound = -25300;
inline constexpr qint32 notAvailable = -25291;
inline constexpr qint32 failed = -25293;
// The key store did not answer in time (an unlock prompt left open, a hung service): what it
// holds is unknown.
inline constexpr qint32 noAnswer = -25308;
} // namespace keychain_status

// What one key-store call gave: its status, the stored bytes for a successful read, and the
// key store's own (English) text for a failure, which goes to the debug details only.
struct KeychainReply {
    qint32 status = keychain_status::success;
    QByteArray data;
    QString message;

    [[nodiscard]] bool succeeded() const { return status == keychain_status::success; }
};

// The user's key store: one secret per (service, account). Every call blocks its thread until the
// key store has answered, which may take seconds (a prompt, a slow service): callers run it on a
// worker thread of their own, never on the GUI thread.
class KeychainBackend {
public:
    virtual ~KeychainBackend() = default;

    virtual KeychainReply read(const QString& service, const QString& account) = 0;
    // Changes the value of an item that exists; itemNotFound when there is none.
    virtual KeychainReply update(const QString& service, const QString& account, const QByteArray& value) = 0;
    virtual KeychainReply add(const QString& service, const QString& account, const QByteArray& value) = 0;
    // itemNotFound when there was nothing to delete.
    virtual KeychainReply remove(const QString& service, const QString& account) = 0;
};

} // namespace aurelin
