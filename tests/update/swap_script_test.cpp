#include "update/swap_script.h"

#include "installer_fixture.h"

#include "base/atomic_file.h"
#include "update/update_exit.h"

#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"
#include "support/signed_release.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>

#include <unistd.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

TEST(SwapScriptTest, TheScriptTextQuotesEveryPathAsOneWord)
{
    EXPECT_EQ(SwapScript::quoted("/Apps/Bob's.app"), "'/Apps/Bob'\\''s.app'");
    const QString expected = QStringLiteral(
        "#!/bin/sh\n"
        "# Written by Aurelin to replace itself with a newer build. Safe to delete.\n"
        "for _ in $(seq 1 30); do kill -0 4242 2>/dev/null || break; sleep 0.5; done\n"
        "if kill -0 4242 2>/dev/null; then\n"
        "  echo '旧版应用未退出，已停止替换并保留原版。请先退出「Aurelin」，重新打开后再试。' > '/Apps/.Aurelin-update.failure'\n"
        "  rm -f \"$0\"\n"
        "  exit 1\n"
        "fi\n"
        "rm -rf '/Apps/.Bob'\\''s.app.previous'\n"
        "mv '/Apps/Bob'\\''s.app' '/Apps/.Bob'\\''s.app.previous' || { '/Apps/Bob'\\''s.app/bin/aurelin' </dev/null >/dev/null 2>&1 & exit 1; }\n"
        "if mv '/Apps/.Bob'\\''s.app.update' '/Apps/Bob'\\''s.app'; then\n"
        "  rm -rf '/Apps/.Bob'\\''s.app.previous'\n"
        "else\n"
        "  mv '/Apps/.Bob'\\''s.app.previous' '/Apps/Bob'\\''s.app'\n"
        "fi\n"
        "'/Apps/Bob'\\''s.app/bin/aurelin' </dev/null >/dev/null 2>&1 &\n"
        "rm -f \"$0\"");
    EXPECT_EQ(SwapScript::text(4242, "/Apps/Bob's.app", "/Apps/.Bob's.app.update", std::nullopt, 30), expected);
}

// The script run by the real /bin/sh on trees in a folder whose name has a quote, blanks and
// Chinese; each installation's bin/aurelin logs its build when started.
class SwapScriptRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(writeInstallTree(old, appJsonOf("app.aurelin.Aurelin", "123"), log));
        ASSERT_TRUE(writeInstallTree(staged, appJsonOf("app.aurelin.Aurelin", "124"), log));
    }

    // Runs the script for pid to its end; whether it ended normally.
    bool run(qint64 pid, int exitWaits)
    {
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            if (writeFileAtomically(script, SwapScript::text(pid, old, staged, marker, exitWaits).toUtf8())) {
                return false;
            }
        }
        QProcess sh;
        sh.start(QStringLiteral("/bin/sh"), {script});
        return sh.waitForFinished(30'000) && sh.exitStatus() == QProcess::NormalExit;
    }

    // A process identifier that no longer runs.
    static qint64 endedProcess()
    {
        QProcess done;
        done.start(QStringLiteral("/bin/true"), {});
        done.waitForStarted();
        const qint64 pid = done.processId();
        done.waitForFinished();
        return pid;
    }

    [[nodiscard]] QString buildAt(const QString& folder) const
    {
        const QByteArray bytes = readWholeFile(folder + "/share/aurelin/app.json").value_or("");
        return QJsonDocument::fromJson(bytes).object().value("build").toString();
    }

    [[nodiscard]] bool logged(const QByteArray& text) const
    {
        return waitUntil([&] { return readWholeFile(log).value_or("") == text; });
    }

    QTemporaryDir root;
    const QString folder = root.filePath(QStringLiteral("Bob's 程序 apps"));
    const QString old = folder + "/aurelin";
    const QString staged = folder + "/.aurelin.update";
    const QString script = root.filePath("Aurelin-swap-1.sh");
    const QString marker = script + ".failure";
    const QString log = root.filePath("started.log");
};

// An ended process is noticed at once; a backup left by an earlier attempt goes first.
TEST_F(SwapScriptRunTest, AnEndedProcessIsReplacedAndTheNewBuildStarted)
{
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(writeFileAtomically(folder + "/.aurelin.previous/stale", "old backup") == std::nullopt);
    }
    ASSERT_TRUE(run(endedProcess(), 30));
    EXPECT_EQ(buildAt(old), "124");
    EXPECT_EQ(entriesOf(folder), QStringList{"aurelin"});
    EXPECT_TRUE(logged("124 started\n"));
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_FALSE(QFileInfo::exists(marker));
}

// Takes about a second: two real probes half a second apart.
TEST_F(SwapScriptRunTest, AProcessThatNeverEndsLeavesTheMarkerAndMovesNothing)
{
    QProcess sleeper;
    sleeper.start(QStringLiteral("/bin/sleep"), {QStringLiteral("30")});
    ASSERT_TRUE(sleeper.waitForStarted());
    const bool ran = run(sleeper.processId(), 2);
    sleeper.kill();
    sleeper.waitForFinished();
    ASSERT_TRUE(ran);
    EXPECT_EQ(readWholeFile(marker), (SwapScript::gaveUpText + "\n").toUtf8());
    EXPECT_FALSE(QFileInfo::exists(script));
    EXPECT_EQ(entriesOf(folder), (QStringList{".aurelin.update", "aurelin"}));
    EXPECT_EQ(buildAt(old), "123");
    EXPECT_FALSE(QFileInfo::exists(log));
}

// A staged copy that cannot be moved in puts the old installation back and starts it.
TEST_F(SwapScriptRunTest, AMissingStagedCopyRestoresAndStartsTheOldBuild)
{
    ASSERT_TRUE(QDir(staged).removeRecursively());
    ASSERT_TRUE(run(endedProcess(), 30));
    EXPECT_EQ(buildAt(old), "123");
    EXPECT_EQ(entriesOf(folder), QStringList{"aurelin"});
    EXPECT_TRUE(logged("123 started\n"));
    EXPECT_FALSE(QFileInfo::exists(script));
}

// When the old installation cannot be moved aside it is started again and the script stays.
// As root the script runs as an ordinary user, whom a read-only folder binds.
TEST_F(SwapScriptRunTest, AnOldInstallationThatCannotMoveIsStartedAgain)
{
    bool ran = false;
    {
        const OrdinaryUser user(root.path());
        ASSERT_TRUE(QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner));
        ran = run(endedProcess(), 30);
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    ASSERT_TRUE(ran);
    EXPECT_EQ(buildAt(old), "123");
    EXPECT_EQ(entriesOf(folder), (QStringList{".aurelin.update", "aurelin"}));
    EXPECT_TRUE(logged("123 started\n"));
    EXPECT_TRUE(QFileInfo::exists(script));
}

// The program hands over from inside the very folder the script moves aside and deletes: the
// script, and the new build it starts, run in the home folder instead.
TEST_F(SwapScriptRunTest, TheScriptAndTheNewBuildStartInTheHomeFolder)
{
    const QString home = root.filePath(QStringLiteral("home"));
    ASSERT_TRUE(QDir().mkpath(home));
    const ScopedEnvironment homeVariable("HOME", QFile::encodeName(home));
    const QString where = root.filePath(QStringLiteral("where.log"));
    ASSERT_TRUE(writeTestFile(staged + "/bin/aurelin", "#!/bin/sh\npwd -P > '" + QFile::encodeName(where) + "'\n"));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(writeFileAtomically(script, SwapScript::text(endedProcess(), old, staged, marker, 30).toUtf8())
                    == std::nullopt);
    }

    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(old));
    ProcessUpdateExit exit;
    const std::optional<QString> failure = exit.startDetached(QStringLiteral("/bin/sh"), {script});
    QDir::setCurrent(before);
    ASSERT_EQ(failure, std::nullopt);

    EXPECT_TRUE(waitUntil([&] { return readWholeFile(where).value_or("").endsWith('\n'); }, 30'000));
    EXPECT_EQ(readWholeFile(where), QFile::encodeName(QFileInfo(home).canonicalFilePath()) + "\n");
    EXPECT_EQ(buildAt(old), "124");
    EXPECT_EQ(ProcessUpdateExit::startFolder(), home);
}

} // namespace
