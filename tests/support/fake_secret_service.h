#pragma once

// A Secret Service of a test's own on a private session bus, keeping its items in memory: what
// the key store reaches through QtKeychain and libsecret on a desktop, with two faults of real
// keyrings on demand: it can hold every call for a while before it answers (as while an unlock
// prompt waits) and it can refuse to store anything (as a read-only or locked keyring does).
//
// It answers from a thread of its own, whatever the test's main thread is doing. A test points
// DBUS_SESSION_BUS_ADDRESS at address() before its first key-store call; libsecret stays on the
// first bus it used for the life of the process (see PrivateDBus), so a test keeps the service
// until the process ends.

#include "private_dbus.h"

#include <QByteArray>
#include <QString>
#include <QThread>

#include <chrono>
#include <memory>
#include <optional>

namespace aurelin::testing {

class FakeSecretService {
public:
    FakeSecretService();
    ~FakeSecretService();
    // The one service of the test process, made on first use and kept until the process ends:
    // every test of a process that reaches the keyring goes to it.
    [[nodiscard]] static FakeSecretService& ofThisProcess();
    FakeSecretService(const FakeSecretService&) = delete;
    FakeSecretService& operator=(const FakeSecretService&) = delete;

    [[nodiscard]] bool isRunning() const { return failure_.isEmpty(); }
    // Why it is not running; empty while it runs.
    [[nodiscard]] const QString& failure() const { return failure_; }
    [[nodiscard]] const QByteArray& address() const { return bus_.address(); }

    // Every call that arrives from now on is held until the test releases it: the hold ends
    // only with holdCallsFor() or releaseCalls().
    void holdCalls();
    // Every call held now or arriving within delay from now is answered only when delay has passed.
    void holdCallsFor(std::chrono::milliseconds delay);
    // Answers the calls held, at once, and holds no more.
    void releaseCalls();
    // While set, storing an item fails with an access-denied error; reading and deleting work.
    void setRefusesWrites(bool refuses);

    // The secret QtKeychain stored for (service, account), decoded; nothing without such an item.
    [[nodiscard]] std::optional<QByteArray> secret(const QString& service, const QString& account) const;
    // Puts an item in place as QtKeychain stores one.
    void put(const QString& service, const QString& account, const QByteArray& secret);
    // How many items it was asked to create, refused ones included.
    [[nodiscard]] int createRequests() const;
    // How many held calls it has answered so far.
    [[nodiscard]] int heldCallsAnswered() const;
    // How many calls it holds unanswered now.
    [[nodiscard]] int callsHeld() const;

private:
    class Handler;

    PrivateDBus bus_;
    QThread thread_;
    std::unique_ptr<Handler> handler_;
    QString failure_;
};

} // namespace aurelin::testing
