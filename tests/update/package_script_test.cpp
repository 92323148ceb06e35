#include "installer_fixture.h"
#include "release_fixture.h"

#include "base/atomic_file.h"
#include "support/calendar_files.h"
#include "support/flush_tripwire.h"
#include "support/test_paths.h"
#include "update/release_layout.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QProcess>

#include <functional>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// Runs the packaging script; its exit status and error output.
std::pair<int, QString> package(const QString& given, const QString& keyFile, const QString& out)
{
    QProcess script;
    script.start(aurelin::testing::packageScript(), {given, keyFile, out});
    if (!script.waitForFinished(30'000)) {
        return {-1, QStringLiteral("did not finish")};
    }
    return {script.exitStatus() == QProcess::NormalExit ? script.exitCode() : -1,
            QString::fromUtf8(script.readAllStandardError())};
}

// The build folder this test program was built in: the nearest folder above it with a
// CMakeCache.txt.
std::optional<QString> buildFolder()
{
    for (QDir dir(QCoreApplication::applicationDirPath());; ) {
        if (dir.exists(QStringLiteral("CMakeCache.txt"))) {
            return dir.absolutePath();
        }
        if (!dir.cdUp()) {
            return std::nullopt;
        }
    }
}

// The packaging script's four files, published through the fake release server, downloaded by
// the updater through the fake gh and staged over an older installation.
class PackageScriptTest : public ReleaseFixture {
protected:
    void SetUp() override
    {
        ReleaseFixture::SetUp();
        ASSERT_NO_FATAL_FAILURE(installation.setUp());
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            ASSERT_TRUE(writeFileAtomically(keyFile, installation.key.privateKeyPem()) == std::nullopt);
        }
    }

    // A prefix as cmake --install leaves it: the application folder and the link to it.
    bool writePrefix(const QString& prefix, const QString& build)
    {
        return writeAppFolder(prefix + "/lib/aurelin", appJsonOf("app.aurelin.Aurelin", build, "1.3.0"))
               && QDir().mkpath(prefix + "/bin")
               && QFile::link(QStringLiteral("../lib/aurelin/bin/aurelin"), prefix + "/bin/aurelin");
    }

    InstallerFixtureBase installation;
    const QString keyFile = installation.path("maker.pem");
};

TEST_F(PackageScriptTest, ItsFilesAreDownloadedAndStagedEndToEnd)
{
    const QString prefix = installation.path("build/prefix");
    ASSERT_TRUE(writePrefix(prefix, "124"));
    const auto [status, errors] = package(prefix, keyFile, installation.path("out"));
    ASSERT_EQ(status, 0) << errors.toStdString();
    const QString name = QStringLiteral("aurelin-1.3.0-124-linux-x86_64.tar.gz");
    const ReleaseLayout::Assets assets = ReleaseLayout::assetsOf(name);

    FakeReleaseServer::Release published;
    published.tag = QStringLiteral("v1.3.0-124");
    for (const QString& asset : {assets.package, assets.checksum, assets.manifest, assets.signature}) {
        const std::optional<QByteArray> bytes = readWholeFile(installation.path("out/" + asset));
        ASSERT_TRUE(bytes) << asset.toStdString();
        published.assets.push_back({asset, *bytes});
    }
    server.addRelease(published);
    const UpdateService updates = service();
    const AvailableBuild detail = awaitTask(updates.detail(AvailableBuild{published.tag, published.tag, 124}));
    const QString downloaded = awaitTask(updates.download(detail, installation.path("downloads")));

    const AppInstaller::Staged staged = awaitTask(installation.installer().stage(downloaded, installation.over));
    EXPECT_EQ(staged.build, 124);
    EXPECT_EQ(staged.app, installation.path("apps/.aurelin.update"));
    EXPECT_EQ(treeOf(staged.app), treeOf(prefix + "/lib/aurelin"));
}

// A folder the updater would refuse once installed is never packed.
TEST_F(PackageScriptTest, AFolderThatIsNotExactlyItsListIsNotPacked)
{
    struct Case {
        const char* name;
        std::function<bool(const QString& app)> spoil;
    };
    const Case cases[] = {
        {"an unlisted file", [](const QString& app) { return writeTestFile(app + "/share/notes.txt", "x"); }},
        {"an empty folder", [](const QString& app) { return QDir().mkpath(app + "/cache"); }},
        {"a link", [](const QString& app) { return QFile::link("/etc", app + "/share/etc"); }},
        {"a missing listed file", [](const QString& app) { return QFile::remove(app + "/share/aurelin/app.json"); }},
        {"no list", [](const QString& app) { return QFile::remove(app + "/share/aurelin/files.txt"); }},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString prefix = installation.path(QStringLiteral("spoilt/%1").arg(++round));
        ASSERT_TRUE(writePrefix(prefix, "124"));
        ASSERT_TRUE(c.spoil(prefix + "/lib/aurelin"));
        const QString out = installation.path(QStringLiteral("spoilt-out/%1").arg(round));
        EXPECT_EQ(package(prefix, keyFile, out).first, 1);
        EXPECT_TRUE(entriesOf(out).isEmpty());
    }
}

// cmake --install lays out the application folder with its list and the link to it, as the
// updater expects it and the packaging script packs it. It copies the built program: a second
// or two.
TEST_F(PackageScriptTest, TheInstallRulesMakeTheApplicationFolderAndItsLink)
{
    const std::optional<QString> build = buildFolder();
    ASSERT_TRUE(build) << "no CMakeCache.txt above " << QCoreApplication::applicationDirPath().toStdString();
    const QString prefix = installation.path("home/.local");
    QProcess install;
    install.start(QStringLiteral("cmake"), {QStringLiteral("--install"), *build, QStringLiteral("--prefix"), prefix});
    ASSERT_TRUE(install.waitForFinished(120'000));
    ASSERT_EQ(install.exitCode(), 0) << install.readAllStandardError().toStdString();

    EXPECT_EQ(entriesOf(prefix), (QStringList{"bin", "lib"}));
    EXPECT_EQ(entriesOf(prefix + "/lib"), QStringList{"aurelin"});
    EXPECT_EQ(QFileInfo(prefix + "/bin/aurelin").symLinkTarget(),
              QFileInfo(prefix + "/lib/aurelin/bin/aurelin").absoluteFilePath());
    EXPECT_EQ(AppFolder::strayEntry(prefix + "/lib/aurelin"), std::nullopt);
    EXPECT_TRUE(QFileInfo(prefix + "/lib/aurelin/bin/aurelin").isExecutable());
    const AppInstaller::Installed installed = AppInstaller::installed(prefix + "/lib/aurelin/bin", "5");
    EXPECT_EQ(installed.installFolder, QFileInfo(prefix + "/lib/aurelin").canonicalFilePath());
    EXPECT_EQ(installed.appID, ReleaseLayout::appID);

    // The calendar reader lies beside the program, where the installed program looks for it.
    CalendarSources calendars;
    ASSERT_FALSE(writeCalendarFile(calendars.dropped.path(), QStringLiteral("office.ics"), officeCalendar()).isEmpty());
    CalendarStore installedReader(calendars.store.sources(), CalendarStore::readerProgramIn(prefix + "/lib/aurelin/bin"));
    const Date from = Date::fromDateTime(QDateTime(QDate(2026, 12, 10), QTime(6, 30), Qt::UTC));
    const CalendarStore::Candidates read = awaitTask(installedReader.candidates(from, from + 600));
    EXPECT_TRUE(read.unfinished.isEmpty());
    EXPECT_EQ(read.events.size(), 2u) << "团建 and 对表会";
}

} // namespace
