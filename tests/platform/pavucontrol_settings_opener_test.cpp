/*
 * Opens the sound settings with a shell script in the place of pavucontrol and checks what the
 * script was given. The script leaves a report beside itself, which awaitSeen waits for and reads,
 * since the program runs apart from the test. PATH is replaced in each test to decide whether the
 * script can be found.
 */
#include "platform/pavucontrol_settings_opener.h"

#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;
using Pane = SoundSettingsOpener::Pane;

namespace {

// A stand-in named pavucontrol that writes down its arguments and environment, then ends.
QString installStandIn(const QString& folder)
{
    const QString path = QDir(folder).filePath(QStringLiteral("pavucontrol"));
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // The report is written under a temporary name and then renamed, so a reader that sees the
    // .seen file finds it complete. Arguments come first, one a line, then the marker, then the
    // environment.
    script.write("#!/bin/sh\n"
                 "{ printf '%s\\n' \"$@\"; echo ---; env; } > \"$0.tmp\"\n"
                 "mv \"$0.tmp\" \"$0.seen\"\n");
    // Closing flushes the script's text before anything can start it.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

QByteArray awaitSeen(const QString& program)
{
    const QString seen = program + QStringLiteral(".seen");
    EXPECT_TRUE(support::waitUntil([&] { return QFile::exists(seen); }));
    QFile file(seen);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(PavucontrolSettingsOpenerTest, StartsTheTabOfEachPaneWithoutTheUsersKeys)
{
    QTemporaryDir bin;
    const QString program = installStandIn(bin.path());
    support::ScopedEnvironment path("PATH", ("relative/bin:" + bin.path() + ":/usr/bin:/bin").toUtf8());
    support::ScopedEnvironment key("OPENAI_API_KEY", "sk-secret-never-passed-on");
    EXPECT_EQ(PavucontrolSettingsOpener::program(), program);

    PavucontrolSettingsOpener opener;
    // The marker right after the tab shows that it was the only argument.
    const std::pair<Pane, QByteArray> cases[] = {{Pane::inputDevices, "--tab=4\n---\n"},
                                                 {Pane::outputDevices, "--tab=3\n---\n"}};
    for (const auto& [pane, arguments] : cases) {
        // Without this the second pane would read the first one's report at once.
        QFile::remove(program + QStringLiteral(".seen"));
        ASSERT_TRUE(opener.open(pane));
        const QByteArray seen = awaitSeen(program);
        EXPECT_TRUE(seen.startsWith(arguments)) << seen.constData();
        EXPECT_FALSE(seen.contains("sk-secret-never-passed-on"));
        // Shows that an environment was reported at all, so the absent key is not just an empty
        // list.
        EXPECT_TRUE(seen.contains("PATH="));
    }
}

// Only absolute PATH folders count: a program found through a relative one is not started.
TEST(PavucontrolSettingsOpenerTest, NothingOpensWithoutTheProgramInAnAbsoluteFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("bin")));
    const QString program = installStandIn(root.filePath(QStringLiteral("bin")));
    const QString working = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(root.path()));
    {
        support::ScopedEnvironment path("PATH", "bin");
        PavucontrolSettingsOpener opener;
        EXPECT_TRUE(PavucontrolSettingsOpener::program().isEmpty());
        EXPECT_FALSE(opener.open(Pane::inputDevices));
    }
    QDir::setCurrent(working);
    EXPECT_FALSE(QFile::exists(program + QStringLiteral(".seen")));
}

} // namespace
