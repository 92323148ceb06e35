#include "installer_fixture.h"
#include "release_fixture.h"
#include "update_flow_fixture.h"

#include "base/atomic_file.h"
#include "base/clock.h"
#include "update/swap_script.h"
#include "update/update_exit.h"
#include "update/update_flow_backends.h"

#include "support/flush_tripwire.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <functional>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Step = UpdateBannerStep;

// Records the way out instead of taking it.
class UntakenExit final : public UpdateExit {
public:
    std::optional<QString> startDetached(const QString&, const QStringList& arguments) override
    {
        started.append(arguments);
        return std::nullopt;
    }
    void startBackstop() override {}
    void quit() override {}

    QStringList started;
};

// A user's home with ~/.local as an install prefix, the update flow of the real installer and
// release lookup over it, and build 124 published through the fake gh as a signed package.
// The running installation is build 123, laid out by each test.
class UpdateInstallationTest : public ReleaseFixture {
protected:
    void SetUp() override
    {
        ReleaseFixture::SetUp();
        ASSERT_TRUE(home.isValid());
        ASSERT_TRUE(work.isValid());
        // The swap script goes into the private runtime folder.
        runtime.emplace("XDG_RUNTIME_DIR", QFile::encodeName(work.path()));
        ASSERT_TRUE(writeAppFolder(work.filePath("tree/aurelin"), appJsonOf(appID, "124", "1.3.0"), startedLog));
        ASSERT_TRUE(QDir().mkpath(work.filePath("out")));
        const QString name = QStringLiteral("aurelin-1.3.0-124-linux-x86_64.tar.gz");
        const ReleaseFiles files = writeSignedRelease(key, work.filePath("tree/aurelin"), work.filePath("out"), name,
                                                      manifestOf(appID, "124", name));
        ASSERT_FALSE(files.package.isEmpty());
        FakeReleaseServer::Release published;
        published.tag = QStringLiteral("v1.3.0-124");
        for (const QString& file : {files.package, files.checksum, files.manifest, files.signature}) {
            published.assets.push_back({QFileInfo(file).fileName(), readWholeFile(file).value_or("")});
        }
        server.addRelease(published);
        ASSERT_TRUE(QDir().mkpath(work.filePath("downloads")));

        // What lives in ~/.local beside the application: the user's recordings, other programs.
        for (const auto& [file, contents] : neighbours) {
            ASSERT_TRUE(writeTestFile(local(file), contents));
        }
    }

    [[nodiscard]] QString local(const QString& relative) const { return home.filePath(".local/" + relative); }

    // The flow of a running program whose executable lies in applicationDir.
    std::shared_ptr<UpdateFlow> flowFor(const QString& applicationDir)
    {
        UpdateBackendSettings settings{repository, {gh}, applicationDir, QStringLiteral("123"), key.publicKey(),
                                       std::make_shared<ProcessToolRunner>(), exit};
        UpdateFlowServices services = updateServices(clock, nullptr, revealer, std::move(settings));
        services.downloadsFolder = [folder = work.filePath("downloads")] { return folder; };
        services.debug = [this](const QString&, const QString& details, const QString&) { logged.append(details); };
        return std::make_shared<UpdateFlow>(std::move(services), 123);
    }

    // Looks, offers build 124, downloads and stages it; the step it ends in.
    Step downloadThrough(UpdateFlow& flow)
    {
        awaitTask(flow.ask(false));
        EXPECT_EQ(flow.step().stepCase(), Step::Case::available);
        flow.downloadOffer();
        EXPECT_TRUE(waitUntil([&] { return flow.step().stepCase() != Step::Case::downloading; }, 60'000));
        return flow.step();
    }

    [[nodiscard]] bool downloaded() const
    {
        for (const FakeReleaseServer::Received& run : server.received()) {
            if (run.arguments.value(1) == u"download") {
                return true;
            }
        }
        return false;
    }

    const QString appID = QStringLiteral("app.aurelin.Aurelin");
    const std::vector<std::pair<QString, QByteArray>> neighbours{
        {QStringLiteral("share/Velmora/Recordings/x.m4a"), "a recording"},
        {QStringLiteral("share/Velmora/recordings.json"), "[]"},
        {QStringLiteral("bin/othertool"), "#!/bin/sh\n"},
        {QStringLiteral("lib/libother.so.1"), "another program's library"},
    };
    QTemporaryDir home;
    QTemporaryDir work;
    const QString startedLog = work.filePath("started.log");
    Ed25519TestKey key;
    ManualClock clock;
    std::shared_ptr<RecordingRevealer> revealer = std::make_shared<RecordingRevealer>();
    std::shared_ptr<UntakenExit> exit = std::make_shared<UntakenExit>();
    std::optional<ScopedEnvironment> runtime;
    // The details of the flow's debug entries.
    QStringList logged;
};

// An installation that is not a folder of the application's own is refused before anything is
// downloaded, and every file of the home stays as it was: the prefix layout of earlier
// installs, that layout with a file list, an application folder holding the user's data, and
// one holding an editor's backup. The user reads the first thing that does not belong; the
// debug log where it lies.
TEST_F(UpdateInstallationTest, AnInstallationSharingItsFolderIsRefusedBeforeDownloading)
{
    using Failure = AppInstaller::Failure;
    struct Case {
        const char* name;
        std::function<bool()> lay;
        QString applicationDir;
        Failure expected;
        QString logged; // in the debug entry's details
    };
    const Case cases[] = {
        {"the program in ~/.local/bin, its files in ~/.local/share",
         [&] { return writeInstallTree(local({}), appJsonOf(appID, "123")); }, local("bin"), Failure::notInstalledAsBundle(),
         local({})},
        {"the same with a file list", [&] { return writeAppFolder(local({}), appJsonOf(appID, "123")); }, local("bin"),
         Failure::strayInInstallation(QStringLiteral("bin/othertool")), local("bin/othertool")},
        {"an application folder holding recordings",
         [&] {
             return writeAppFolder(local("lib/aurelin"), appJsonOf(appID, "123"))
                    && writeTestFile(local("lib/aurelin/share/Velmora/Recordings/y.m4a"), "another recording");
         },
         local("lib/aurelin/bin"), Failure::strayInInstallation(QStringLiteral("share/Velmora")),
         local("lib/aurelin/share/Velmora")},
        {"an application folder holding an editor's backup",
         [&] {
             return writeAppFolder(local("lib/aurelin"), appJsonOf(appID, "123"))
                    && writeTestFile(local("lib/aurelin/share/aurelin/app.json~"), "{}");
         },
         local("lib/aurelin/bin"), Failure::strayInInstallation(QStringLiteral("share/aurelin/app.json~")),
         local("lib/aurelin/share/aurelin/app.json~")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.lay());
        const QMap<QString, QString> before = treeOf(home.path());
        const std::shared_ptr<UpdateFlow> flow = flowFor(c.applicationDir);
        logged.clear();

        const Step step = downloadThrough(*flow);
        EXPECT_EQ(step, Step::failed(c.expected.errorDescription())) << step.message().toStdString();
        ASSERT_EQ(logged.size(), 1);
        EXPECT_TRUE(logged.front().contains(c.expected.errorDescription())) << logged.front().toStdString();
        EXPECT_TRUE(logged.front().contains(QFileInfo(c.logged).canonicalFilePath())) << logged.front().toStdString();
        EXPECT_FALSE(downloaded());
        EXPECT_TRUE(entriesOf(work.filePath("downloads")).isEmpty());
        EXPECT_EQ(treeOf(home.path()), before);
        EXPECT_TRUE(revealer->revealed.isEmpty());
        QDir(local("lib/aurelin")).removeRecursively();
    }
}

// cmake --install's layout: the application's own folder ~/.local/lib/aurelin, linked from
// ~/.local/bin. The update stages beside it, the swap replaces it with the package's folder and
// starts the new build; nothing else of the home changes.
TEST_F(UpdateInstallationTest, AnApplicationFolderIsSwappedAndItsNeighboursKept)
{
    ASSERT_TRUE(writeAppFolder(local("lib/aurelin"), appJsonOf(appID, "123"), startedLog));
    ASSERT_TRUE(QFile::link("../lib/aurelin/bin/aurelin", local("bin/aurelin")));
    QMap<QString, QString> before = treeOf(home.path());
    const std::shared_ptr<UpdateFlow> flow = flowFor(local("lib/aurelin/bin"));

    const Step staged = downloadThrough(*flow);
    ASSERT_EQ(staged.stepCase(), Step::Case::installable) << staged.message().toStdString()
                                                           << staged.note().value_or(QString()).toStdString();
    const QString folder = QFileInfo(local("lib")).canonicalFilePath();
    EXPECT_EQ(staged.staged(), (AppInstaller::Staged{folder + "/.aurelin.update", folder + "/aurelin", 124}));
    EXPECT_EQ(entriesOf(local("lib")), (QStringList{".aurelin.update", "aurelin", "libother.so.1"}));

    flow->restart(false);
    // What the swap replaces is checked off the main thread first.
    ASSERT_TRUE(waitUntil([&] { return exit->started.size() == 1; })) << "the swap script was handed over";
    clock.advance(UpdateFlow::restartWatchdogSeconds);
    // The script itself waits for this very process; the same script for one that has ended.
    QProcess ended;
    ended.start(QStringLiteral("/bin/true"), {});
    ASSERT_TRUE(ended.waitForStarted());
    const qint64 endedPid = ended.processId();
    ASSERT_TRUE(ended.waitForFinished());
    const QString script = work.filePath("swap.sh");
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_EQ(writeFileAtomically(script, SwapScript::text(endedPid, staged.staged().replaces, staged.staged().app,
                                                               std::nullopt, 30)
                                                  .toUtf8()),
                  std::nullopt);
    }
    QProcess sh;
    sh.start(QStringLiteral("/bin/sh"), {script});
    ASSERT_TRUE(sh.waitForFinished(30'000));

    EXPECT_TRUE(waitUntil([&] { return readWholeFile(startedLog) == "124 started\n"; }));
    EXPECT_EQ(treeOf(local("lib/aurelin")), treeOf(work.filePath("tree/aurelin")));
    QMap<QString, QString> after = treeOf(home.path());
    for (QMap<QString, QString>* tree : {&before, &after}) {
        for (const QString& path : tree->keys()) {
            if (path.startsWith(u".local/lib/aurelin/")) {
                tree->remove(path);
            }
        }
    }
    EXPECT_EQ(after, before);
}

} // namespace
