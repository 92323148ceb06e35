/*
 * Puts a shell script in the place of the lark-cli program and reads back how it was run. The
 * constructor points HOME and PATH at a temporary home, install() writes the script there, and
 * each run leaves its arguments and environment in files that ran() and noted() look at. HOME and
 * PATH belong to the whole process, so the object has to outlive the code under test.
 */
#include "support/fake_lark_cli.h"

#include "base/atomic_file.h"
#include "support/flush_tripwire.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace aurelin::testing {

FakeLarkCli::FakeLarkCli()
{
    // Saved before the first qputenv(), which would overwrite the values to restore.
    for (const char* name : {"HOME", "PATH"}) {
        saved_.emplace_back(name, qgetenv(name));
    }
    qputenv("HOME", home_.path().toUtf8());
    EXPECT_TRUE(QDir().mkpath(pathFolder()));
    qputenv("PATH", (pathFolder() + QStringLiteral(":/usr/bin:/bin")).toUtf8());
}

FakeLarkCli::~FakeLarkCli()
{
    for (const auto& [name, value] : saved_) {
        qputenv(name, value);
    }
}

std::optional<QString> FakeLarkCli::installedAtFixedPlace()
{
    // These absolute paths lie outside the temporary home, so changing HOME and PATH does not hide
    // a real program there.
    for (const char* fixed : {"/home/linuxbrew/.linuxbrew/bin/lark-cli", "/usr/local/bin/lark-cli"}) {
        if (QFileInfo(QString::fromLatin1(fixed)).isExecutable()) {
            return QString::fromLatin1(fixed);
        }
    }
    return std::nullopt;
}

void FakeLarkCli::install(const QString& relativePath, const QByteArray& body, const QByteArray& interpreter)
{
    // The notes are taken before body runs, so a body that fails still counts as a run. Each run
    // overwrites them.
    const QByteArray script = "#!" + interpreter + "\n"
                              "printf '%s\\n' \"$@\" > \"$HOME/args.txt\"\n"
                              "env > \"$HOME/env.txt\"\n" + body + "\n";
    ASSERT_TRUE(QDir().mkpath(QFileInfo(inHome(relativePath)).absolutePath()));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_FALSE(writeFileAtomically(inHome(relativePath), script));
    }
    // The script needs the execute bit to be started as a program.
    QFile::setPermissions(inHome(relativePath), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void FakeLarkCli::setOutput(const QByteArray& json)
{
    const aurelin::testing::MainThreadFlushesMeant laidOut;
    // The lines install() puts before body do not read this file; a body has to print it itself.
    ASSERT_FALSE(writeFileAtomically(inHome(QStringLiteral("out.json")), json));
}

void FakeLarkCli::forgetRun()
{
    // ran() goes by this file alone; env.txt keeps the last environment.
    QFile::remove(inHome(QStringLiteral("args.txt")));
}

bool FakeLarkCli::ran() const
{
    return QFile::exists(inHome(QStringLiteral("args.txt")));
}

QStringList FakeLarkCli::noted(const char* file) const
{
    // A missing file gives an empty list, and so does a run without arguments, for which printf
    // writes one empty line.
    return QString::fromUtf8(readWholeFile(inHome(QString::fromLatin1(file))).value_or(QByteArray()))
        .split(u'\n', Qt::SkipEmptyParts);
}

} // namespace aurelin::testing
