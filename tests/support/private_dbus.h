#pragma once

// A D-Bus session bus of one test's own (dbus-daemon on a temporary configuration), so that what
// a test puts on the session bus (a keyring, a portal) never meets the user's session.
//
// GLib ends a process whose session bus goes away (SIGTERM), and it keeps its session bus for
// the life of the process: a test whose GLib code (libsecret) used the bus must keep it until
// the process ends. The daemon ends with the test process in any case.

#include <QByteArray>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

namespace aurelin::testing {

// For a test's daemons (run in the child before it starts): the daemon ends when the test
// process does, even when the test leaves it running or dies.
void endWithParent();

// A bus configuration listening on the socket socketPath that lets every client own any name and
// talk to anyone, and activates no services: only what the test starts is on the bus.
[[nodiscard]] QByteArray busConfiguration(const QString& socketPath);

// For the folder of a daemon kept for the life of the process: removed when the process exits
// (the daemon, still running then, ends with it), not left behind as the kept object never goes.
void removeAtExit(QTemporaryDir& folder);

class PrivateDBus {
public:
    PrivateDBus();
    ~PrivateDBus();
    PrivateDBus(const PrivateDBus&) = delete;
    PrivateDBus& operator=(const PrivateDBus&) = delete;

    [[nodiscard]] bool isRunning() const { return !address_.isEmpty(); }
    // Why it is not running; empty while it runs.
    [[nodiscard]] const QString& failure() const { return failure_; }
    // Its address as DBUS_SESSION_BUS_ADDRESS takes it.
    [[nodiscard]] const QByteArray& address() const { return address_; }

    // Whether name has an owner on the bus.
    [[nodiscard]] bool hasOwner(const QString& name) const;

    // For a bus kept until the process ends (never destroyed): its folder goes at the exit.
    void keepUntilExit() { removeAtExit(folder_); }

private:
    QTemporaryDir folder_;
    QProcess daemon_;
    QByteArray address_;
    QString failure_;
};

} // namespace aurelin::testing
