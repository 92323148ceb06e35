/*
 * Starts a dbus-daemon on a configuration in a temporary folder and hands out its address once it
 * listens. The constructor writes the configuration, starts the daemon and reads one line of its
 * output; a step that fails stores a reason and returns with the address still empty, and hasOwner
 * then answers false without asking. Folders given to removeAtExit go into one list for the whole
 * process, guarded by a mutex and removed by a single exit handler.
 */
#include "private_dbus.h"

#include "wait.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <sys/prctl.h>

namespace aurelin::testing {
namespace {

constexpr char configuration[] = R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=%1</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";

} // namespace

QByteArray busConfiguration(const QString& socketPath)
{
    return QString::fromLatin1(configuration).arg(socketPath).toUtf8();
}

// The kernel ties this signal to the thread that started the child, not to the whole process, so a
// daemon has to be started from a thread that outlives its use.
void endWithParent()
{
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

namespace {

std::mutex exitFoldersLock;
std::vector<QString>& exitFolders()
{
    static std::vector<QString> folders;
    return folders;
}

void removeExitFolders()
{
    const std::lock_guard held(exitFoldersLock);
    for (const QString& folder : exitFolders()) {
        QDir(folder).removeRecursively();
    }
}

} // namespace

void removeAtExit(QTemporaryDir& folder)
{
    // An invalid QTemporaryDir has an empty path, which QDir takes as the working directory, and
    // the exit handler would remove that.
    if (!folder.isValid()) {
        return;
    }
    folder.setAutoRemove(false);
    const std::lock_guard held(exitFoldersLock);
    // This call builds the static list before the handler is registered; exit undoes the two in
    // reverse, so the handler still finds the list alive. An empty list also means that no handler
    // is registered yet.
    if (exitFolders().empty()) {
        std::atexit(removeExitFolders);
    }
    exitFolders().push_back(folder.path());
}

PrivateDBus::PrivateDBus()
{
    if (!folder_.isValid()) {
        failure_ = QStringLiteral("no temporary folder for the bus");
        return;
    }
    const QString configPath = folder_.filePath(QStringLiteral("bus.conf"));
    QFile config(configPath);
    if (!config.open(QIODevice::WriteOnly)
        || config.write(busConfiguration(folder_.filePath(QStringLiteral("bus")))) < 0) {
        failure_ = QStringLiteral("cannot write the bus configuration");
        return;
    }
    // Closing flushes the buffered text, which the daemon must find on disk when it starts.
    config.close();
    daemon_.setStandardErrorFile(folder_.filePath(QStringLiteral("bus.log")));
    daemon_.setChildProcessModifier(endWithParent);
    daemon_.start(QStringLiteral("dbus-daemon"),
                  {QStringLiteral("--config-file=") + configPath, QStringLiteral("--nofork"), QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted()) {
        failure_ = QStringLiteral("dbus-daemon did not start (scripts/install-deps installs it): ") + daemon_.errorString();
        return;
    }
    // The address comes on one line once the bus listens.
    waitUntil([&] { return daemon_.canReadLine() || daemon_.state() != QProcess::Running; });
    const QByteArray line = daemon_.canReadLine() ? daemon_.readLine().trimmed() : QByteArray();
    if (line.isEmpty() || daemon_.state() != QProcess::Running) {
        QFile log(folder_.filePath(QStringLiteral("bus.log")));
        const QByteArray reason = log.open(QIODevice::ReadOnly) ? log.readAll().trimmed() : QByteArray();
        failure_ = QStringLiteral("dbus-daemon gave no address: ") + QString::fromUtf8(reason);
        return;
    }
    address_ = line;
}

PrivateDBus::~PrivateDBus()
{
    // This runs before the members are destroyed, so the daemon has ended when folder_ removes its
    // files.
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

bool PrivateDBus::hasOwner(const QString& name) const
{
    if (!isRunning()) {
        return false;
    }
    QProcess query;
    query.start(QStringLiteral("dbus-send"),
                {QStringLiteral("--bus=") + QString::fromUtf8(address_), QStringLiteral("--print-reply"),
                 QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                 QStringLiteral("org.freedesktop.DBus.NameHasOwner"), QStringLiteral("string:") + name});
    if (!query.waitForFinished(30000) || query.exitStatus() != QProcess::NormalExit || query.exitCode() != 0) {
        return false;
    }
    // The reply is printed as text, with the answer as boolean true or boolean false.
    return query.readAllStandardOutput().contains("boolean true");
}

} // namespace aurelin::testing
