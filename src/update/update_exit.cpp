#include "update/update_exit.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QProcess>

#include <chrono>
#include <thread>
#include <unistd.h>

namespace aurelin {

QString ProcessUpdateExit::startFolder()
{
    const QString home = QDir::homePath();
    return QFileInfo(home).isDir() ? home : QDir::rootPath();
}

std::optional<QString> ProcessUpdateExit::startDetached(const QString& program, const QStringList& arguments)
{
    // The script's environment is the program's own, keys included: the build it starts is this
    // program and must find what this one was started with.
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // Never the working folder of this process: that may be the very folder the script moves
    // aside and deletes, and the new build it starts would begin in a folder that is gone.
    process.setWorkingDirectory(startFolder());
    process.setStandardInputFile(QProcess::nullDevice());
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());
    if (!process.startDetached()) {
        qWarning() << "update: cannot start" << program << process.errorString();
        return QStringLiteral("未能启动“") + QFileInfo(program).fileName() + QStringLiteral("”。");
    }
    return std::nullopt;
}

void ProcessUpdateExit::startBackstop()
{
    // _exit, not exit: by then the main thread is tearing Qt down and must not be raced.
    std::thread([] {
        std::this_thread::sleep_for(std::chrono::duration<double>(updateBackstopSeconds));
        ::_exit(0);
    }).detach();
}

void ProcessUpdateExit::quit()
{
    QCoreApplication::quit();
}

} // namespace aurelin
