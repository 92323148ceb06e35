/*
 * Runs AppInstaller::swapAndRelaunch on real folders in temporary directories, while a recorder
 * stands in for the shell start, the backstop and the quit. The fixture lays out an installation
 * at build 123 and a staged copy at build 124, then ties a view model and the installer to one
 * lifecycle. Each test awaits the swap task, which yields the path of a failure marker or throws
 * AppInstaller::Failure. The tests then read the shared event list for order, and the disk for
 * what was written or left alone.
 */
#include "installer_fixture.h"

#include "update/app_installer.h"

#include "base/atomic_file.h"
#include "session/core/app_lifecycle.h"
#include "update/swap_script.h"

#include "session/view_model_fixture.h"
#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <functional>
#include <optional>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// Records the way out instead of taking it.
class RecordingExit final : public UpdateExit {
public:
    // The call is recorded before startError is returned, so a refused start still shows up in
    // events. An empty startError means the start succeeded.
    std::optional<QString> startDetached(const QString& program, const QStringList& arguments) override
    {
        events.append(QStringLiteral("start ") + program);
        arguments_ = arguments;
        return startError;
    }
    void startBackstop() override { events.append(QStringLiteral("backstop")); }
    void quit() override { events.append(QStringLiteral("quit")); }

    [[nodiscard]] const QStringList& arguments() const { return arguments_; }

    // One list takes both these calls and the fixture's willExitForUpdate handler, which is what
    // makes the order between the two sources comparable.
    QStringList events;
    std::optional<QString> startError;

private:
    QStringList arguments_;
};

// Member order matters here: folder is built from apps, staged from folder, runtimeDir from
// runtime and environment from fixture. Destruction runs backwards, so the environment variable is
// restored before the directory it names is removed.
class AppInstallerSwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        ASSERT_TRUE(apps.isValid());
        ASSERT_TRUE(writeAppFolder(staged.replaces, appJsonOf("app.aurelin.Aurelin", "123")));
        ASSERT_TRUE(writeAppFolder(staged.app, appJsonOf("app.aurelin.Aurelin", "124")));
        // The lifecycle has to be in the environment before the view model is built from it. It is
        // the same object the tests pass to the installer, so the installer's announcement reaches
        // this view model.
        environment.lifecycle = lifecycle;
        viewModel = std::make_unique<TranslatorViewModel>(environment);
        // Connected without a context object, the lambda runs inside the signal's emission, so its
        // entry lands exactly where the announcement falls among the recorded calls.
        QObject::connect(lifecycle.get(), &AppLifecycle::willExitForUpdate,
                         [this] { exit.events.append(QStringLiteral("willExitForUpdate")); });
    }

    [[nodiscard]] QString privateFolder() const { return runtime.filePath(QStringLiteral("Velmora")); }

    QTemporaryDir apps;
    // The apostrophe puts a shell quote character into the paths the script has to carry.
    const QString folder = apps.filePath(QStringLiteral("Bob's"));
    // In order: the staged copy, the folder it replaces, and the staged build, which matches the
    // 124 that SetUp writes into the copy's app.json.
    const AppInstaller::Staged staged{folder + QStringLiteral("/.aurelin.update"), folder + QStringLiteral("/aurelin"), 124};
    // A filler key and no tool runner are enough, because no test here stages a package.
    const AppInstaller installer{QByteArray(32, 'k'), nullptr};
    QTemporaryDir runtime;
    ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    ViewModelFixture fixture;
    ViewModelEnvironment environment = fixture.environment();
    std::shared_ptr<AppLifecycle> lifecycle = std::make_shared<AppLifecycle>();
    std::unique_ptr<TranslatorViewModel> viewModel;
    RecordingExit exit;
};

// The script lies in the private folder, owner-only. The backstop is armed before anything of
// the quit runs; the announcement begins the view model's quit, which saves the index.
TEST_F(AppInstallerSwapTest, StartsTheScriptArmsTheBackstopThenAnnouncesAndQuits)
{
    const QString marker = awaitTask(installer.swapAndRelaunch(staged, *lifecycle, exit));

    ASSERT_EQ(exit.arguments().size(), 1);
    const QString script = exit.arguments().front();
    EXPECT_EQ(exit.events, (QStringList{"start /bin/sh", "backstop", "willExitForUpdate", "quit"}));
    EXPECT_TRUE(viewModel->hasBegunQuitting());
    // Waits for the save that the announcement began; the index file is looked for after that.
    EXPECT_TRUE(awaitTask(viewModel->finishAndSaveBeforeQuit()));
    EXPECT_TRUE(QFileInfo::exists(fixture.supportPath(QStringLiteral("recordings.json"))));
    EXPECT_EQ(QFileInfo(script).path(), privateFolder());
    // The name carries an upper-case UUID: 8 hex digits, three groups of 4, then 12.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Aurelin-swap-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.sh$"))
                    .match(QFileInfo(script).fileName())
                    .hasMatch());
    EXPECT_EQ(marker, script + QStringLiteral(".failure"));
    // Qt reports owner bits (0x7000) beside user bits (0x0700). The mask drops the former and
    // keeps user, group and other, so equality also proves that group and others have no access.
    EXPECT_EQ(QFileInfo(privateFolder()).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(QFileInfo(script).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(readWholeFile(script),
              SwapScript::text(QCoreApplication::applicationPid(), staged.replaces, staged.app, marker, SwapScript::exitWaits)
                  .toUtf8());
}

// A script that cannot be started is removed again and the program stays.
TEST_F(AppInstallerSwapTest, AShellThatCannotStartRemovesTheScriptAndStays)
{
    exit.startError = QStringLiteral("未能启动“/bin/sh”。");
    EXPECT_THROW(
        {
            try {
                (void)awaitTask(installer.swapAndRelaunch(staged, *lifecycle, exit));
            } catch (const AppInstaller::Failure& failure) {
                // The details are checked in the inner handler and the exception is thrown on,
                // since EXPECT_THROW has to see it too.
                EXPECT_EQ(failure, AppInstaller::Failure::launch(*exit.startError));
                EXPECT_EQ(failure.errorDescription(), QStringLiteral("启动替换程序失败，旧版保持不变：未能启动“/bin/sh”。"));
                throw;
            }
        },
        AppInstaller::Failure);
    // Neither the backstop nor the announcement may follow a failed start.
    EXPECT_EQ(exit.events, QStringList{"start /bin/sh"});
    EXPECT_EQ(QDir(privateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

// The script deletes the old folder once the new one is in place and moves the staged copy
// into its place: what has changed since the staging is refused, named, and kept, and nothing
// starts. The install folder has gained the user's files or lost one of its own; the staged
// copy has gained a file or another build; where the script keeps the old folder lies
// something that is not the application's own. The old folder a swap left there is.
TEST_F(AppInstallerSwapTest, WhatChangedSinceTheStagingIsNotSwapped)
{
    using Failure = AppInstaller::Failure;
    const QString previous = folder + QStringLiteral("/.aurelin.previous");
    // Each case makes one change to the fresh layout. The one case that swaps comes last, so the
    // view model has not been told to quit while the refusals are tested.
    const struct {
        const char* name;
        std::function<bool()> change;
        std::optional<Failure> expected; // nothing: the swap starts
    } cases[] = {
        {"the install folder gained the user's files",
         [&] { return writeTestFile(staged.replaces + QStringLiteral("/share/Velmora/recordings.json"), "[]"); },
         Failure::strayInInstallation(QStringLiteral("share/Velmora"))},
        {"the install folder lost its program", [&] { return QFile::remove(staged.replaces + QStringLiteral("/bin/aurelin")); },
         Failure::missingFromInstallation(QStringLiteral("bin/aurelin"))},
        {"the staged copy gained a file", [&] { return writeTestFile(staged.app + QStringLiteral("/bin/extra"), "x"); },
         Failure::stagedChanged(QStringLiteral("bin/extra"))},
        {"the staged copy is another build",
         [&] { return writeAppFolder(staged.app, appJsonOf("app.aurelin.Aurelin", "125")); },
         Failure::stagedChanged(QStringLiteral("share/aurelin/app.json"))},
        {"the staged copy is gone", [&] { return QDir(staged.app).removeRecursively(); },
         Failure::stagedChanged(QStringLiteral(".aurelin.update"))},
        {"a folder of the user's where the old one is kept",
         [&] { return writeTestFile(previous + QStringLiteral("/thesis.odt"), "the user's work"); },
         Failure::foreignBeside(QStringLiteral(".aurelin.previous"))},
        {"a link there", [&] { return QFile::link(apps.path(), previous); },
         Failure::foreignBeside(QStringLiteral(".aurelin.previous"))},
        {"an old folder an earlier swap left there",
         [&] { return writeAppFolder(previous, appJsonOf("app.aurelin.Aurelin", "122")); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.change());
        // Taken after the change, so the later comparison shows what the swap itself did and not
        // what the case did.
        const QMap<QString, QString> before = treeOf(folder);
        exit.events.clear();
        try {
            (void)awaitTask(installer.swapAndRelaunch(staged, *lifecycle, exit));
            // Reached when nothing was thrown, which is right just for the case without an
            // expected failure.
            EXPECT_FALSE(c.expected) << "swapped";
        } catch (const Failure& failure) {
            EXPECT_EQ(std::optional(failure), c.expected);
            EXPECT_TRUE(failure.systemDetail().startsWith(folder)) << failure.systemDetail().toStdString();
        }
        EXPECT_EQ(exit.events.isEmpty(), c.expected.has_value());
        // This holds for the accepted case as well: the script's start is recorded, not carried
        // out, so no folder moves.
        EXPECT_EQ(treeOf(folder), before);
        // Back to what was staged.
        for (const QString& path : {staged.replaces, staged.app, previous}) {
            // QFile::remove unlinks a link itself and fails harmlessly on a folder. It has to come
            // first: removing recursively through the link would empty apps, to which it points.
            QFile::remove(path);
            QDir(path).removeRecursively();
        }
        ASSERT_TRUE(writeAppFolder(staged.replaces, appJsonOf("app.aurelin.Aurelin", "123")));
        ASSERT_TRUE(writeAppFolder(staged.app, appJsonOf("app.aurelin.Aurelin", "124")));
    }
    EXPECT_EQ(Failure::stagedChanged(QStringLiteral("bin/extra")).errorDescription(),
              QStringLiteral("准备好的新版在等待重启时被改动过（bin/extra），不装。请再查一次，重新下载。"));
}

// No private folder can be made (both places lie under a plain file): nothing starts or quits.
TEST_F(AppInstallerSwapTest, AScriptThatCannotBeWrittenChangesNothing)
{
    const QString blocker = runtime.filePath(QStringLiteral("a file"));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(writeFileAtomically(blocker, "not a folder") == std::nullopt);
    }
    // A folder cannot be created beneath a plain file, so this blocks the runtime directory, and
    // the next line blocks the cache directory in the same way. Both override the fixture's value
    // until the test ends.
    const ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", blocker.toUtf8());
    const ScopedEnvironment noCache("XDG_CACHE_HOME", (blocker + QStringLiteral("/cache")).toUtf8());
    try {
        (void)awaitTask(installer.swapAndRelaunch(staged, *lifecycle, exit));
        ADD_FAILURE() << "no failure";
    } catch (const AppInstaller::Failure& failure) {
        EXPECT_EQ(failure.failureCase(), AppInstaller::Failure::Case::launch);
    }
    EXPECT_EQ(exit.events, QStringList{});
    // The first test finds this file after a swap; its absence shows that no quit-time save took
    // place.
    EXPECT_FALSE(QFileInfo::exists(fixture.supportPath(QStringLiteral("recordings.json"))));
}

} // namespace
