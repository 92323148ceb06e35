#include "installer_fixture.h"

#include "base/atomic_file.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include <unistd.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Failure = AppInstaller::Failure;

class AppInstallerStageTest : public InstallerFixture {};

// The new tree lands in the hidden staging folder; nothing else stays beside the installation,
// and a second staging replaces what the first left.
TEST_F(AppInstallerStageTest, ANewerSignedBuildStagesBesideTheInstallation)
{
    const ReleaseFiles files = release(appJsonOf(appID, "124"), manifestOf(appID, "124", packageName));
    ASSERT_FALSE(files.package.isEmpty());
    const AppInstaller updates = installer();
    const QString staging = path("apps/.aurelin.update");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const AppInstaller::Staged staged = awaitTask(updates.stage(files.package, over));
        EXPECT_EQ(staged, (AppInstaller::Staged{staging, over.installFolder, 124}));
        EXPECT_EQ(entriesOf(path("apps")), (QStringList{".aurelin.update", "aurelin"}));
        EXPECT_EQ(entriesOf(staging), (QStringList{"bin", "share"}));
        EXPECT_TRUE(QFileInfo(staging + "/bin/aurelin").isExecutable());
        EXPECT_EQ(QJsonDocument::fromJson(readWholeFile(staging + "/share/aurelin/app.json").value_or("")).object(),
                  appJsonOf(appID, "124"));
        ASSERT_TRUE(writeFileAtomically(staging + "/left-by-the-first", "x") == std::nullopt);
    }
}

// Every refusal found from the manifest comes before tar runs: nothing appears beside the
// installation, not even the scratch folder.
TEST_F(AppInstallerStageTest, RefusalsFromTheSignedManifestUnpackNothing)
{
    const QString tooMuchOf = QStringLiteral("app.aurelin.Other");
    struct Case {
        const char* name;
        QJsonObject manifest;
        const char* flipIn; // suffix of the file whose middle byte is flipped, or nullptr
        bool emptyKey;
        Failure expected;
    };
    const QJsonObject good = manifestOf(appID, "124", packageName);
    const Case cases[] = {
        {"equal build", manifestOf(appID, "123", packageName), nullptr, false, Failure::notNewer(123, 123)},
        {"lower build", manifestOf(appID, "99", packageName), nullptr, false, Failure::notNewer(123, 99)},
        {"other app", manifestOf(tooMuchOf, "124", packageName), nullptr, false,
         Failure::notThisApp(appID, tooMuchOf)},
        {"package byte", good, "", false, Failure::signature(AppInstaller::manifestMismatchText)},
        {"manifest byte", good, ".manifest", false, Failure::signature(AppInstaller::badSignatureText)},
        {"signature byte", good, ".manifest.sig", false, Failure::signature(AppInstaller::badSignatureText)},
        {"other package", manifestOf(appID, "124", "aurelin-9.tar.gz"), nullptr, false,
         Failure::signature(AppInstaller::manifestMismatchText)},
        {"no key", good, nullptr, true, Failure::signature(AppInstaller::noPublicKeyText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseFiles files = release(appJsonOf(appID, "124"), c.manifest);
        ASSERT_FALSE(files.package.isEmpty());
        if (c.flipIn != nullptr) {
            const QString file = files.package + QString::fromLatin1(c.flipIn);
            QByteArray bytes = readWholeFile(file).value_or("");
            ASSERT_GT(bytes.size(), 8);
            // A Base64 letter stays a Base64 letter, so the signature still decodes.
            bytes[bytes.size() / 2] = bytes[bytes.size() / 2] == 'A' ? 'B' : 'A';
            ASSERT_TRUE(writeFileAtomically(file, bytes) == std::nullopt);
        }
        const AppInstaller updates = installer(c.emptyKey ? std::optional<QByteArray>(QByteArray()) : std::nullopt);
        EXPECT_EQ(stageFailure(files.package, updates), c.expected);
        EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
    }
    EXPECT_EQ(Failure::notNewer(123, 123).errorDescription(),
              QStringLiteral("安装包里的版本（123）不比正在用的（123）新，不装。"));
}

// The unpacked copy must say what the signed manifest says.
TEST_F(AppInstallerStageTest, AStagedCopyThatDisagreesWithItsManifestIsRemoved)
{
    QJsonObject withoutID = appJsonOf(appID, "124");
    withoutID.remove("appID");
    struct Case {
        const char* name;
        QJsonObject appJson;
        Failure expected;
    };
    const Case cases[] = {
        {"no id", withoutID, Failure::notThisApp(appID, "?")},
        {"other build", appJsonOf(appID, "125"), Failure::signature(AppInstaller::contentMismatchText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseFiles files = release(c.appJson, manifestOf(appID, "124", packageName));
        const std::optional<Failure> failure = stageFailure(files.package, installer());
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
    }
    EXPECT_TRUE(Failure::signature(AppInstaller::contentMismatchText)
                    .errorDescription()
                    .endsWith(QStringLiteral("：安装包内容和签名清单对不上")));
}

// An archive without an application, or with only a link to one elsewhere, stages nothing; a
// package that is not gzip fails in tar, whose words are shown.
TEST_F(AppInstallerStageTest, ArchivesWithoutAnApplicationOrNotGzipAreRefused)
{
    const QJsonObject manifest = manifestOf(appID, "124", packageName);
    ASSERT_TRUE(writeFileAtomically(path("trees/empty/README"), "nothing here") == std::nullopt);
    const ReleaseFiles noApp = writeSignedRelease(key, path("trees/empty"), path("downloads"), packageName, manifest);
    EXPECT_EQ(stageFailure(noApp.package, installer()), Failure::noAppInImage());
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});

    ASSERT_TRUE(writeInstallTree(path("elsewhere/aurelin"), appJsonOf(appID, "124")));
    ASSERT_TRUE(QDir().mkpath(path("trees/linked")));
    ASSERT_TRUE(QFile::link(path("elsewhere/aurelin"), path("trees/linked/aurelin")));
    const ReleaseFiles linked =
        writeSignedRelease(key, path("trees/linked/aurelin"), path("downloads"), packageName, manifest);
    EXPECT_EQ(stageFailure(linked.package, installer()), Failure::noAppInImage());
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});

    const ReleaseFiles notGzip =
        writeSignedRelease(key, QByteArray("plain text, not a gzip stream"), path("downloads"), packageName, manifest);
    const std::optional<Failure> failure = stageFailure(notGzip.package, installer());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failureCase(), Failure::Case::copy);
    // tar's own English stays in the log.
    EXPECT_EQ(failure->errorDescription(), QStringLiteral("把新版拷出来时失败：安装包解不开，可能已损坏。"));
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
}

TEST_F(AppInstallerStageTest, AReadOnlyTargetFolderIsRefusedUntouched)
{
    if (::geteuid() == 0) {
        GTEST_SKIP() << "root may write into a read-only folder";
    }
    const ReleaseFiles files = release(appJsonOf(appID, "124"), manifestOf(appID, "124", packageName));
    ASSERT_TRUE(QFile::setPermissions(path("apps"), QFile::ReadOwner | QFile::ExeOwner));
    const std::optional<Failure> failure = stageFailure(files.package, installer());
    QFile::setPermissions(path("apps"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    EXPECT_EQ(failure, Failure::notWritable(path("apps")));
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
}

TEST(AppInstallerInstalledTest, OnlyAProperInstallationWithAPositiveBuildDescribesItself)
{
    QTemporaryDir root;
    QJsonObject noID = appJsonOf("app.aurelin.Aurelin", "1");
    noID.remove("appID");
    ASSERT_TRUE(writeInstallTree(root.filePath("good"), appJsonOf("app.aurelin.Aurelin", "1")));
    ASSERT_TRUE(writeInstallTree(root.filePath("noid"), noID));
    ASSERT_TRUE(QDir().mkpath(root.filePath("bare/bin")));
    struct Case {
        const char* folder;
        const char* build;
    };
    for (const Case& c : {Case{"bare", "5"}, Case{"noid", "5"}, Case{"good", "0"}, Case{"good", ""},
                          Case{"good", "12a"}, Case{"missing", "5"}}) {
        SCOPED_TRACE(std::string(c.folder) + " " + c.build);
        EXPECT_THROW((void)AppInstaller::installed(root.filePath(QString::fromLatin1(c.folder) + "/bin"),
                                                   QString::fromLatin1(c.build)),
                     Failure);
    }
    const QString canonical = QFileInfo(root.filePath("good")).canonicalFilePath();
    EXPECT_EQ(AppInstaller::installed(root.filePath("good/bin"), "+77"),
              (AppInstaller::Installed{canonical, "app.aurelin.Aurelin", 77}));
    EXPECT_EQ(Failure::notInstalledAsBundle().errorDescription(),
              QStringLiteral("现在跑的不是一个装好的「Aurelin」（可能是开发构建），没法把自己换掉。"));
}

} // namespace
