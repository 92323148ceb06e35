#include "installer_fixture.h"

#include "update/app_installer.h"

#include "base/atomic_file.h"
#include "session/core/app_lifecycle.h"
#include "update/swap_script.h"

#include "session/view_model_fixture.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// Records the way out instead of taking it; a quit notes whether the index was on disk then.
class RecordingExit final : public UpdateExit {
public:
    explicit RecordingExit(QString index) : index_(std::move(index)) {}

    std::optional<QString> startDetached(const QString& program, const QStringList& arguments) override
    {
        events.append(QStringLiteral("start ") + program);
        arguments_ = arguments;
        return startError;
    }
    void startBackstop() override { events.append(QStringLiteral("backstop")); }
    void quit() override
    {
        events.append(QFileInfo::exists(index_) ? QStringLiteral("quit, index saved") : QStringLiteral("quit"));
    }

    [[nodiscard]] const QStringList& arguments() const { return arguments_; }

    QStringList events;
    std::optional<QString> startError;

private:
    QString index_;
    QStringList arguments_;
};

class AppInstallerSwapTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(runtime.isValid());
        ASSERT_TRUE(apps.isValid());
        ASSERT_TRUE(writeAppFolder(staged.replaces, appJsonOf("app.aurelin.Aurelin", "123")));
        ASSERT_TRUE(writeAppFolder(staged.app, appJsonOf("app.aurelin.Aurelin", "124")));
        environment.lifecycle = lifecycle;
        viewModel = std::make_unique<TranslatorViewModel>(environment);
        QObject::connect(lifecycle.get(), &AppLifecycle::willExitForUpdate,
                         [this] { exit.events.append(QStringLiteral("willExitForUpdate")); });
    }

    [[nodiscard]] QString privateFolder() const { return runtime.filePath(QStringLiteral("Velmora")); }

    QTemporaryDir apps;
    const QString folder = apps.filePath(QStringLiteral("Bob's"));
    const AppInstaller::Staged staged{folder + QStringLiteral("/.aurelin.update"), folder + QStringLiteral("/aurelin"), 124};
    const AppInstaller installer{QByteArray(32, 'k'), nullptr};
    QTemporaryDir runtime;
    ScopedEnvironment runtimeDir{"XDG_RUNTIME_DIR", runtime.path().toUtf8()};
    ViewModelFixture fixture;
    ViewModelEnvironment environment = fixture.environment();
    std::shared_ptr<AppLifecycle> lifecycle = std::make_shared<AppLifecycle>();
    std::unique_ptr<TranslatorViewModel> viewModel;
    RecordingExit exit{fixture.supportPath(QStringLiteral("recordings.json"))};
};

// The script lies in the private folder, owner-only; the handlers save before the quit request.
TEST_F(AppInstallerSwapTest, StartsTheScriptThenAnnouncesArmsTheBackstopAndQuits)
{
    const QString marker = installer.swapAndRelaunch(staged, *lifecycle, exit);

    ASSERT_EQ(exit.arguments().size(), 1);
    const QString script = exit.arguments().front();
    EXPECT_EQ(exit.events, (QStringList{"start /bin/sh", "willExitForUpdate", "backstop", "quit, index saved"}));
    EXPECT_EQ(QFileInfo(script).path(), privateFolder());
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^Aurelin-swap-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}\\.sh$"))
                    .match(QFileInfo(script).fileName())
                    .hasMatch());
    EXPECT_EQ(marker, script + QStringLiteral(".failure"));
    EXPECT_EQ(QFileInfo(privateFolder()).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser | QFile::ExeUser);
    EXPECT_EQ(QFileInfo(script).permissions() & 0x0777, QFile::ReadUser | QFile::WriteUser);
    EXPECT_EQ(readWholeFile(script),
              SwapScript::text(QCoreApplication::applicationPid(), staged.replaces, staged.app, marker, 30).toUtf8());
}

// A script that cannot be started is removed again and the program stays.
TEST_F(AppInstallerSwapTest, AShellThatCannotStartRemovesTheScriptAndStays)
{
    exit.startError = QStringLiteral("未能启动“/bin/sh”。");
    EXPECT_THROW(
        {
            try {
                (void)installer.swapAndRelaunch(staged, *lifecycle, exit);
            } catch (const AppInstaller::Failure& failure) {
                EXPECT_EQ(failure, AppInstaller::Failure::launch(*exit.startError));
                EXPECT_EQ(failure.errorDescription(), QStringLiteral("启动替换程序失败，旧版保持不变：未能启动“/bin/sh”。"));
                throw;
            }
        },
        AppInstaller::Failure);
    EXPECT_EQ(exit.events, QStringList{"start /bin/sh"});
    EXPECT_EQ(QDir(privateFolder()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot), QStringList{});
}

// The script deletes the old folder once the new one is in place: a folder that has gained
// anything since it was staged over (the user's files, another program) is refused, and
// nothing starts.
TEST_F(AppInstallerSwapTest, AnInstallFolderThatGainedAStrayIsNotReplaced)
{
    ASSERT_TRUE(writeTestFile(staged.replaces + QStringLiteral("/share/Velmora/recordings.json"), "[]"));
    try {
        (void)installer.swapAndRelaunch(staged, *lifecycle, exit);
        ADD_FAILURE() << "no failure";
    } catch (const AppInstaller::Failure& failure) {
        EXPECT_EQ(failure, AppInstaller::Failure::notInstalledAsBundle());
    }
    EXPECT_EQ(exit.events, QStringList{});
    EXPECT_TRUE(entriesOf(privateFolder()).isEmpty());
}

// No private folder can be made (both places lie under a plain file): nothing starts or quits.
TEST_F(AppInstallerSwapTest, AScriptThatCannotBeWrittenChangesNothing)
{
    const QString blocker = runtime.filePath(QStringLiteral("a file"));
    ASSERT_TRUE(writeFileAtomically(blocker, "not a folder") == std::nullopt);
    const ScopedEnvironment noRuntime("XDG_RUNTIME_DIR", blocker.toUtf8());
    const ScopedEnvironment noCache("XDG_CACHE_HOME", (blocker + QStringLiteral("/cache")).toUtf8());
    try {
        (void)installer.swapAndRelaunch(staged, *lifecycle, exit);
        ADD_FAILURE() << "no failure";
    } catch (const AppInstaller::Failure& failure) {
        EXPECT_EQ(failure.failureCase(), AppInstaller::Failure::Case::launch);
    }
    EXPECT_EQ(exit.events, QStringList{});
    EXPECT_FALSE(QFileInfo::exists(fixture.supportPath(QStringLiteral("recordings.json"))));
}

} // namespace
