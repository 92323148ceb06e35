#pragma once

// A Secret Service of one test's own: gnome-keyring-daemon with only its secrets component, on a
// private session bus, its login keyring created and unlocked with an empty password, and every
// folder it uses (HOME, the XDG folders) in a temporary folder. A test points
// DBUS_SESSION_BUS_ADDRESS at address() before its first key-store call, so the user's keyring
// can never be reached. libsecret stays on the first bus it used for the life of the process
// (see PrivateDBus), so a test keeps its keyring until the process ends.

#include "private_dbus.h"

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace aurelin::testing {

class PrivateKeyring {
public:
    PrivateKeyring();
    ~PrivateKeyring();
    PrivateKeyring(const PrivateKeyring&) = delete;
    PrivateKeyring& operator=(const PrivateKeyring&) = delete;

    [[nodiscard]] bool isRunning() const { return failure_.isEmpty(); }
    // Why it is not running; empty while it runs.
    [[nodiscard]] const QString& failure() const { return failure_; }
    // The bus it serves, as DBUS_SESSION_BUS_ADDRESS takes it.
    [[nodiscard]] const QByteArray& address() const { return bus_.address(); }

    // For a keyring kept until the process ends (never destroyed): its folders go at the exit.
    void keepUntilExit()
    {
        bus_.keepUntilExit();
        removeAtExit(home_);
    }

private:
    PrivateDBus bus_;
    QTemporaryDir home_;
    QProcess daemon_;
    QString failure_;
};

} // namespace aurelin::testing
