#include "private_sound_server.h"

#include "wait.h"

#include <QFileInfo>
#include <QProcessEnvironment>

namespace aurelin::testing {

PrivateSoundServer::PrivateSoundServer(const QStringList& modules, const QString& defaultSource)
{
    if (!folder_.isValid()) {
        return;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), folder_.path());
    environment.insert(QStringLiteral("HOME"), folder_.path());
    environment.remove(QStringLiteral("PULSE_SERVER"));
    daemon_.setProcessEnvironment(environment);
    QStringList arguments{QStringLiteral("-n"),
                          QStringLiteral("--daemonize=no"),
                          QStringLiteral("--exit-idle-time=-1"),
                          QStringLiteral("--disallow-exit"),
                          QStringLiteral("--use-pid-file=no"),
                          QStringLiteral("--log-target=file:") + folder_.filePath(QStringLiteral("pulse.log")),
                          QStringLiteral("-L"),
                          QStringLiteral("module-native-protocol-unix auth-anonymous=1 socket=")
                              + folder_.filePath(QStringLiteral("native"))};
    for (const QString& module : modules) {
        arguments << QStringLiteral("-L") << module;
    }
    daemon_.setStandardOutputFile(QProcess::nullDevice());
    daemon_.setStandardErrorFile(QProcess::nullDevice());
    daemon_.start(QStringLiteral("pulseaudio"), arguments);
    if (!daemon_.waitForStarted()) {
        return;
    }
    // The server answers once its socket is up, within a fraction of a second.
    const QString socket = folder_.filePath(QStringLiteral("native"));
    running_ = waitUntil([&] {
        return daemon_.state() != QProcess::Running || (QFileInfo::exists(socket) && pactl({QStringLiteral("info")}));
    }) && daemon_.state() == QProcess::Running;
    if (running_ && !defaultSource.isEmpty()) {
        running_ = pactl({QStringLiteral("set-default-source"), defaultSource});
    }
}

PrivateSoundServer::~PrivateSoundServer()
{
    if (daemon_.state() != QProcess::NotRunning) {
        daemon_.kill();
        daemon_.waitForFinished();
    }
}

QByteArray PrivateSoundServer::address() const
{
    return "unix:" + folder_.filePath(QStringLiteral("native")).toUtf8();
}

bool PrivateSoundServer::pactl(const QStringList& arguments) const
{
    QProcess process;
    process.start(QStringLiteral("pactl"), QStringList{QStringLiteral("--server=") + QString::fromUtf8(address())} + arguments);
    return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace aurelin::testing
