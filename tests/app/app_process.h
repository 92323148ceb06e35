#pragma once

#include "support/sanitizer_reports.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <string>
#include <unistd.h>

namespace aurelin::testing {

// How a process the test started ended. A sanitizer's report ends it with a status of its own
// (the report itself is shown with the test's failure); Qt on Linux keeps the number of the
// signal that ended a process as its exit code.
inline std::string howItEnded(const QProcess& process)
{
    if (process.state() != QProcess::NotRunning) {
        return "it is still running";
    }
    if (process.exitStatus() == QProcess::CrashExit) {
        return "it was ended by signal " + std::to_string(process.exitCode()) + " ("
               + ::strsignal(process.exitCode()) + ")";
    }
    return "it exited with status " + std::to_string(process.exitCode());
}

// Whether it ended by itself with status 0.
inline ::testing::AssertionResult endedCleanly(const QProcess& process)
{
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::NormalExit
        && process.exitCode() == 0) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << howItEnded(process);
}

// Whether SIGTERM ended it outright, as it does a launch still asking before its window and its
// quit exist, which holds nothing yet.
inline ::testing::AssertionResult endedBySigterm(const QProcess& process)
{
    if (process.state() == QProcess::NotRunning && process.exitStatus() == QProcess::CrashExit
        && process.exitCode() == SIGTERM) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << howItEnded(process);
}

// Folders of their own for a real `aurelin` process: data (the support folder's parent), config
// and a private runtime folder; no session bus, no API key, a sound server that does not exist.
class AppProcessFolders {
public:
    AppProcessFolders()
    {
        QDir(dir_.path()).mkpath(QStringLiteral("run"));
        QFile::setPermissions(runtime(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    [[nodiscard]] QString data(const QString& name = QStringLiteral("data")) const { return dir_.filePath(name); }
    [[nodiscard]] QString runtime() const { return dir_.filePath(QStringLiteral("run")); }
    [[nodiscard]] QString supportFolder(const QString& name = QStringLiteral("data")) const
    {
        return QDir(data(name)).filePath(QStringLiteral("Velmora"));
    }

    // The environment of a launch whose support folder lies in the data folder `name`.
    [[nodiscard]] QProcessEnvironment environment(const QString& name = QStringLiteral("data")) const
    {
        QProcessEnvironment env;
        // The sanitizers' options and report folder reach the program as they reach the tests:
        // the same rules for what ends it at a report. Its caches (GStreamer's registry) lie
        // where the tests' do.
        for (const char* kept : {"PATH", "HOME", "XDG_CACHE_HOME", "LANG", "QT_PLUGIN_PATH", "ASAN_OPTIONS",
                                 "UBSAN_OPTIONS", childReportFolderVariable}) {
            const QString value = QProcessEnvironment::systemEnvironment().value(QLatin1String(kept));
            if (!value.isEmpty()) {
                env.insert(QLatin1String(kept), value);
            }
        }
        env.insert(QStringLiteral("XDG_DATA_HOME"), data(name));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), dir_.filePath(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime());
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + dir_.filePath(QStringLiteral("no-such-socket")));
        env.insert(QStringLiteral("VLM_PREVIEW_TRANSCRIPT"), QStringLiteral("1"));
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        return env;
    }

    // What the debug log of a launch whose support folder lies in the data folder `name` holds:
    // every day's session log, one after another. A launch in the demo mode
    // (VLM_PREVIEW_TRANSCRIPT, as environment() sets it) writes none.
    [[nodiscard]] QByteArray debugLog(const QString& name = QStringLiteral("data")) const
    {
        const QDir logs(QDir(supportFolder(name)).filePath(QStringLiteral("logs")));
        QByteArray text;
        for (const QString& file : logs.entryList({QStringLiteral("session-*.log")}, QDir::Files, QDir::Name)) {
            QFile log(logs.filePath(file));
            if (log.open(QIODevice::ReadOnly)) {
                text += log.readAll();
            }
        }
        return text;
    }

    // The instance sockets in the private runtime folder.
    [[nodiscard]] QStringList sockets() const
    {
        return QDir(QDir(runtime()).filePath(QStringLiteral("Velmora")))
            .entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
    }

private:
    QTemporaryDir dir_;
};

// Leaves env without a session bus on X11 (no address, no $XDG_RUNTIME_DIR/bus, a display where
// nothing listens unless the test names its own), so that the application asks dbus-launch for
// one, and puts a stand-in for that program, running script under bash, first on env's PATH:
// folder/dbus-launch.
inline ::testing::AssertionResult launchSessionBusWithStandIn(QProcessEnvironment& env, const QString& folder,
                                                              const QByteArray& script)
{
    QFile launcher(QDir(folder).filePath(QStringLiteral("dbus-launch")));
    if (!launcher.open(QIODevice::WriteOnly) || launcher.write("#!/bin/bash\n" + script) < 0) {
        return ::testing::AssertionFailure() << "cannot write " << launcher.fileName().toStdString();
    }
    launcher.close();
    if (!launcher.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner)) {
        return ::testing::AssertionFailure() << "cannot make the stand-in runnable";
    }
    env.insert(QStringLiteral("PATH"), folder + u':' + env.value(QStringLiteral("PATH")));
    env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(::getpid() % 1000 + 5000)); // nothing listens
    env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
    if (QFileInfo::exists(QDir(env.value(QStringLiteral("XDG_RUNTIME_DIR"))).filePath(QStringLiteral("bus")))) {
        return ::testing::AssertionFailure() << "the runtime folder holds a session bus";
    }
    return ::testing::AssertionSuccess();
}

} // namespace aurelin::testing
