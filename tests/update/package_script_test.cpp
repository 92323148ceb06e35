#include "installer_fixture.h"
#include "release_fixture.h"

#include "base/atomic_file.h"
#include "support/test_paths.h"
#include "update/release_layout.h"

#include <QFileInfo>
#include <QProcess>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// The packaging script's four files, published through the fake release server, downloaded by
// the updater through the fake gh and staged over an older installation.
class PackageScriptTest : public ReleaseFixture {
protected:
    InstallerFixtureBase installation;
};

TEST_F(PackageScriptTest, ItsFilesAreDownloadedAndStagedEndToEnd)
{
    ASSERT_NO_FATAL_FAILURE(installation.setUp());
    const QString tree = installation.path("build/aurelin");
    ASSERT_TRUE(writeInstallTree(tree, appJsonOf("app.aurelin.Aurelin", "124", "1.3.0")));
    const QString keyFile = installation.path("maker.pem");
    ASSERT_TRUE(writeFileAtomically(keyFile, installation.key.privateKeyPem()) == std::nullopt);

    QProcess package;
    package.start(aurelin::testing::packageScript(), {tree, keyFile, installation.path("out")});
    ASSERT_TRUE(package.waitForFinished(30'000));
    ASSERT_EQ(package.exitCode(), 0) << package.readAllStandardError().toStdString();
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
    EXPECT_TRUE(QFileInfo(staged.app + "/bin/aurelin").isExecutable());
}

} // namespace
