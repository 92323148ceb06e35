#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <optional>
#include <utility>
#include <vector>

namespace aurelin::testing {

// A fake `lark-cli` in a temporary home: each script notes its arguments ("args.txt") and its
// environment ("env.txt") in the home and then does what the test scripted. HOME and PATH point
// into the home (PATH: its "path-bin", then /usr/bin and /bin) while the object lives.
class FakeLarkCli {
public:
    FakeLarkCli();
    ~FakeLarkCli();
    FakeLarkCli(const FakeLarkCli&) = delete;
    FakeLarkCli& operator=(const FakeLarkCli&) = delete;

    // A `lark-cli` installed at a fixed place of this machine, which would be found before any
    // fake; tests skip when there is one.
    [[nodiscard]] static std::optional<QString> installedAtFixedPlace();

    [[nodiscard]] QString home() const { return home_.path(); }
    [[nodiscard]] QString inHome(const QString& relative) const { return home_.filePath(relative); }
    [[nodiscard]] QString pathFolder() const { return inHome(QStringLiteral("path-bin")); }

    // Writes an executable script at the path inside the home; body runs after the notes.
    void install(const QString& relativePath, const QByteArray& body, const QByteArray& interpreter = "/bin/sh");
    // The script at ".local/bin/lark-cli".
    void install(const QByteArray& body) { install(QStringLiteral(".local/bin/lark-cli"), body); }
    // "out.json" of the home, for a script that prints it.
    void setOutput(const QByteArray& json);

    // Forgets the notes of the last run.
    void forgetRun();
    [[nodiscard]] bool ran() const;
    // The noted lines of "args.txt" or "env.txt".
    [[nodiscard]] QStringList noted(const char* file) const;

private:
    QTemporaryDir home_;
    std::vector<std::pair<const char*, QByteArray>> saved_;
};

} // namespace aurelin::testing
