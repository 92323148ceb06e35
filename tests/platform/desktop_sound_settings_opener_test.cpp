/*
 * Checks which settings program the opener picks from PATH and XDG_CURRENT_DESKTOP, and what that
 * program is started with. Shell scripts in temporary folders take the place of the real programs:
 * each writes its arguments and environment to a file beside itself, which the tests wait for and
 * read. Where only the choice matters, the static command is compared instead and no script has to
 * run. PATH is narrowed to the temporary folders first, so programs installed on the machine
 * cannot affect the outcome.
 */
#include "platform/desktop_sound_settings_opener.h"

#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;
using Pane = SoundSettingsOpener::Pane;
using Command = DesktopSoundSettingsOpener::Command;

namespace {

// A stand-in for a settings program that writes down its arguments and environment, then ends.
QString installStandIn(const QString& folder, const QString& name)
{
    const QString path = QDir(folder).filePath(name);
    QFile script(path);
    EXPECT_TRUE(script.open(QIODevice::WriteOnly));
    // The report is written under another name and then renamed, so a reader that sees the .seen
    // file has all of it. The tools are called by absolute path because PATH holds only test
    // folders here. Arguments come first, one to a line, then the --- line, then the environment.
    script.write("#!/bin/sh\n"
                 "{ printf '%s\\n' \"$@\"; echo ---; /usr/bin/env; } > \"$0.tmp\"\n"
                 "/bin/mv \"$0.tmp\" \"$0.seen\"\n");
    // Closing flushes the text and must come before the start: Linux refuses to execute a file
    // still open for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return path;
}

// Gives an empty array when the report cannot be opened, so a caller's startsWith check fails too.
QByteArray awaitSeen(const QString& program)
{
    const QString seen = program + QStringLiteral(".seen");
    EXPECT_TRUE(support::waitUntil([&] { return QFile::exists(seen); }));
    QFile file(seen);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

TEST(DesktopSoundSettingsOpenerTest, StartsPavucontrolsTabOfEachPaneWithoutTheUsersKeys)
{
    QTemporaryDir bin;
    const QString program = installStandIn(bin.path(), QStringLiteral("pavucontrol"));
    (void)installStandIn(bin.path(), QStringLiteral("gnome-control-center"));
    // The absolute folder holds both programs, so this also shows that pavucontrol wins over the
    // desktop's panel, and that a relative entry before it does no harm.
    support::ScopedEnvironment path("PATH", ("relative/bin:" + bin.path()).toUtf8());
    support::ScopedEnvironment key("OPENAI_API_KEY", "sk-secret-never-passed-on");

    DesktopSoundSettingsOpener opener;
    // Matching up to the --- line proves that the tab is the only argument.
    const std::pair<Pane, QByteArray> cases[] = {{Pane::inputDevices, "--tab=4\n---\n"},
                                                 {Pane::outputDevices, "--tab=3\n---\n"}};
    for (const auto& [pane, arguments] : cases) {
        // The report of the previous pane would otherwise satisfy the wait at once and be read as
        // this one's.
        QFile::remove(program + QStringLiteral(".seen"));
        ASSERT_TRUE(opener.open(pane));
        const QByteArray seen = awaitSeen(program);
        EXPECT_TRUE(seen.startsWith(arguments)) << seen.constData();
        EXPECT_FALSE(seen.contains("sk-secret-never-passed-on"));
        // An empty report would pass the key check as well; this shows that an environment did
        // arrive.
        EXPECT_TRUE(seen.contains("PATH="));
    }
}

// Without pavucontrol the desktop's own sound panel opens, the running desktop's first; without
// any of them nothing does.
TEST(DesktopSoundSettingsOpenerTest, FallsBackToTheDesktopsSoundPanelThenToNothing)
{
    QTemporaryDir gnomeOnly;
    QTemporaryDir kdeOnly;
    QTemporaryDir both;
    QTemporaryDir empty;
    const QString gnome = installStandIn(gnomeOnly.path(), QStringLiteral("gnome-control-center"));
    const QString plasma5 = installStandIn(kdeOnly.path(), QStringLiteral("systemsettings5"));
    const QString gnomeOfBoth = installStandIn(both.path(), QStringLiteral("gnome-control-center"));
    const QString kdeOfBoth = installStandIn(both.path(), QStringLiteral("systemsettings"));
    const QStringList sound{QStringLiteral("sound")};
    const QStringList module{QStringLiteral("kcm_pulseaudio")};

    struct Case {
        const char* name;
        QByteArray path;
        QByteArray desktop;
        std::optional<Command> expected;
    } cases[] = {
        {"GNOME's panel", gnomeOnly.path().toUtf8(), "GNOME", Command{gnome, sound}},
        {"Plasma 5's module", kdeOnly.path().toUtf8(), "GNOME", Command{plasma5, module}},
        {"both, under GNOME", both.path().toUtf8(), "ubuntu:GNOME", Command{gnomeOfBoth, sound}},
        {"both, under KDE", both.path().toUtf8(), "KDE", Command{kdeOfBoth, module}},
        {"a folder without any", empty.path().toUtf8(), "KDE", std::nullopt},
        {"an empty PATH", QByteArray(), "GNOME", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::ScopedEnvironment path("PATH", c.path);
        support::ScopedEnvironment desktop("XDG_CURRENT_DESKTOP", c.desktop);
        EXPECT_EQ(DesktopSoundSettingsOpener::command(Pane::inputDevices), c.expected);
        EXPECT_EQ(DesktopSoundSettingsOpener::command(Pane::outputDevices), c.expected);
    }

    support::ScopedEnvironment path("PATH", gnomeOnly.path().toUtf8());
    DesktopSoundSettingsOpener opener;
    ASSERT_TRUE(opener.open(Pane::outputDevices));
    EXPECT_TRUE(awaitSeen(gnome).startsWith("sound\n---\n"));

    // The same opener now finds nothing, so it has to look at PATH on each call and not keep its
    // earlier find.
    support::ScopedEnvironment nothing("PATH", QByteArray());
    EXPECT_FALSE(opener.open(Pane::inputDevices));
}

// Only absolute PATH folders count: a program found through a relative one is not started.
TEST(DesktopSoundSettingsOpenerTest, NothingOpensWithoutTheProgramInAnAbsoluteFolder)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(QStringLiteral("bin")));
    const QString program = installStandIn(root.filePath(QStringLiteral("bin")), QStringLiteral("pavucontrol"));
    const QString working = QDir::currentPath();
    // From here the relative entry bin does lead to the program, so a refusal is due to the entry
    // being relative.
    ASSERT_TRUE(QDir::setCurrent(root.path()));
    {
        support::ScopedEnvironment path("PATH", "bin");
        DesktopSoundSettingsOpener opener;
        EXPECT_EQ(DesktopSoundSettingsOpener::command(Pane::inputDevices), std::nullopt);
        EXPECT_FALSE(opener.open(Pane::inputDevices));
    }
    // Later tests share this process, and the temporary folder is about to be removed.
    QDir::setCurrent(working);
    EXPECT_FALSE(QFile::exists(program + QStringLiteral(".seen")));
}

} // namespace
