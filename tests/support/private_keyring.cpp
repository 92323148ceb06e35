/*
 * Runs a gnome-keyring-daemon against the private bus and decides in the constructor whether it
 * serves. The bus comes first, because its address goes into the daemon's environment and its
 * hasOwner tells when the daemon has taken its name. A failure at any step is kept as text, and an
 * empty text is what counts as running.
 */
#include "private_keyring.h"

#include "wait.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>

namespace aurelin::testing {

PrivateKeyring::PrivateKeyring()
{
    if (!bus_.isRunning()) {
        failure_ = bus_.failure();
        return;
    }
    if (!home_.isValid()) {
        failure_ = QStringLiteral("no temporary folder for the keyring");
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QString::fromUtf8(bus_.address()));
    environment.insert(QStringLiteral("HOME"), home_.path());
    const QDir home(home_.path());
    for (const auto& [variable, folder] : {std::pair{"XDG_DATA_HOME", "data"}, std::pair{"XDG_CONFIG_HOME", "config"},
                                           std::pair{"XDG_CACHE_HOME", "cache"}, std::pair{"XDG_RUNTIME_DIR", "runtime"}}) {
        const QString path = home.filePath(QString::fromLatin1(folder));
        QDir().mkpath(path);
        // The XDG specification asks for owner-only access (0700) on the runtime folder; the other
        // three get the same.
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        environment.insert(QString::fromLatin1(variable), path);
    }
    environment.remove(QStringLiteral("GNOME_KEYRING_CONTROL"));
    daemon_.setProcessEnvironment(environment);
    daemon_.setStandardOutputFile(QProcess::nullDevice());
    daemon_.setStandardErrorFile(home.filePath(QStringLiteral("keyring.log")));
    daemon_.setChildProcessModifier(endWithParent);
    daemon_.start(QStringLiteral("gnome-keyring-daemon"),
                  {QStringLiteral("--foreground"), QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
    if (!daemon_.waitForStarted()) {
        failure_ = QStringLiteral("gnome-keyring-daemon did not start (scripts/install-deps installs it): ")
            + daemon_.errorString();
        return;
    }
    // The login keyring's password: an empty line (with no line at all no keyring is made).
    daemon_.write("\n");
    // The daemon reads the password up to the end of its input, so it goes on only after this
    // close.
    daemon_.closeWriteChannel();
    // The wait also ends when the daemon does, so a true result alone is no success and the state
    // is checked again below.
    const bool serving = waitUntil([&] {
        return daemon_.state() != QProcess::Running || bus_.hasOwner(QStringLiteral("org.freedesktop.secrets"));
    });
    if (!serving || daemon_.state() != QProcess::Running) {
        QFile log(home.filePath(QStringLiteral("keyring.log")));
        const QByteArray reason = log.open(QIODevice::ReadOnly) ? log.readAll().trimmed() : QByteArray();
        failure_ = QStringLiteral("gnome-keyring-daemon did not take the Secret Service name: ") + QString::fromUtf8(reason);
    }
}

// bus_ is declared first and so destroyed last: the daemon is killed here while its bus is still
// there.
PrivateKeyring::~PrivateKeyring()
{
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

} // namespace aurelin::testing
