#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

namespace aurelin::testing {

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
        // The sanitizers' options too: the tests' preload library comes before their runtime.
        for (const char* kept : {"PATH", "HOME", "LANG", "QT_PLUGIN_PATH", "ASAN_OPTIONS", "UBSAN_OPTIONS"}) {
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

    // The instance sockets in the private runtime folder.
    [[nodiscard]] QStringList sockets() const
    {
        return QDir(QDir(runtime()).filePath(QStringLiteral("Velmora")))
            .entryList({QStringLiteral("*.sock")}, QDir::System | QDir::Files);
    }

private:
    QTemporaryDir dir_;
};

} // namespace aurelin::testing
