#include "crafted_tar.h"
#include "installer_fixture.h"

#include "base/atomic_file.h"

#include "support/flush_tripwire.h"
#include "support/scoped_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>

#include <functional>

#include <unistd.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using InstallFailure = AppInstaller::Failure;

class AppInstallerStageTest : public InstallerFixture {};

// The new tree lands in the hidden staging folder; nothing else stays beside the installation,
// and a second staging replaces the copy the first left. The user's own tar settings change
// nothing.
TEST_F(AppInstallerStageTest, ANewerSignedBuildStagesBesideTheInstallation)
{
    const ReleaseFiles files = release(appJsonOf(appID, "124"), manifestOf(appID, "124", packageName));
    ASSERT_FALSE(files.package.isEmpty());
    const ScopedEnvironment tarOptions("TAR_OPTIONS", "--strip-components=1");
    const AppInstaller updates = installer();
    const QString staging = path("apps/.aurelin.update");

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        const AppInstaller::Staged staged = awaitTask(updates.stage(files.package, over));
        EXPECT_EQ(staged, (AppInstaller::Staged{staging, over.installFolder, 124}));
        EXPECT_EQ(entriesOf(path("apps")), (QStringList{".aurelin.update", "aurelin"}));
        EXPECT_EQ(entriesOf(staging), (QStringList{"bin", "share"}));
        EXPECT_EQ(AppFolder::strayEntry(staging), std::nullopt);
        EXPECT_TRUE(QFileInfo(staging + "/bin/aurelin").isExecutable());
        EXPECT_EQ(QJsonDocument::fromJson(readWholeFile(staging + "/share/aurelin/app.json").value_or("")).object(),
                  appJsonOf(appID, "124"));
        {
            const aurelin::testing::MainThreadFlushesMeant laidOut;
            ASSERT_TRUE(writeFileAtomically(staging + "/share/aurelin/app.json", "changed after the first") == std::nullopt);
        }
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
        InstallFailure expected;
    };
    const QJsonObject good = manifestOf(appID, "124", packageName);
    const Case cases[] = {
        {"equal build", manifestOf(appID, "123", packageName), nullptr, false, InstallFailure::notNewer(123, 123)},
        {"lower build", manifestOf(appID, "99", packageName), nullptr, false, InstallFailure::notNewer(123, 99)},
        {"other app", manifestOf(tooMuchOf, "124", packageName), nullptr, false,
         InstallFailure::notThisApp(appID, tooMuchOf)},
        {"package byte", good, "", false, InstallFailure::signature(AppInstaller::manifestMismatchText)},
        {"manifest byte", good, ".manifest", false, InstallFailure::signature(AppInstaller::badSignatureText)},
        {"signature byte", good, ".manifest.sig", false, InstallFailure::signature(AppInstaller::badSignatureText)},
        {"other package", manifestOf(appID, "124", "aurelin-9.tar.gz"), nullptr, false,
         InstallFailure::signature(AppInstaller::manifestMismatchText)},
        {"no key", good, nullptr, true, InstallFailure::signature(AppInstaller::noPublicKeyText)},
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
            {
                const aurelin::testing::MainThreadFlushesMeant laidOut;
                ASSERT_TRUE(writeFileAtomically(file, bytes) == std::nullopt);
            }
        }
        const AppInstaller updates = installer(c.emptyKey ? std::optional<QByteArray>(QByteArray()) : std::nullopt);
        EXPECT_EQ(stageFailure(files.package, updates), c.expected);
        EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
    }
    EXPECT_EQ(InstallFailure::notNewer(123, 123).errorDescription(),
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
        InstallFailure expected;
    };
    const Case cases[] = {
        {"no id", withoutID, InstallFailure::notThisApp(appID, "?")},
        {"other build", appJsonOf(appID, "125"), InstallFailure::signature(AppInstaller::contentMismatchText)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const ReleaseFiles files = release(c.appJson, manifestOf(appID, "124", packageName));
        const std::optional<InstallFailure> failure = stageFailure(files.package, installer());
        EXPECT_EQ(failure, c.expected);
        EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
    }
    EXPECT_TRUE(InstallFailure::signature(AppInstaller::contentMismatchText)
                    .errorDescription()
                    .endsWith(QStringLiteral("：安装包内容和签名清单对不上")));
}

// An archive without an application stages nothing, one holding only a link to an application
// elsewhere is refused as unsafe, and a package that is not gzip fails in tar, whose words are
// shown.
TEST_F(AppInstallerStageTest, ArchivesWithoutAnApplicationOrNotGzipAreRefused)
{
    const QJsonObject manifest = manifestOf(appID, "124", packageName);
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_TRUE(writeFileAtomically(path("trees/empty/README"), "nothing here") == std::nullopt);
    }
    const ReleaseFiles noApp = writeSignedRelease(key, path("trees/empty"), path("downloads"), packageName, manifest);
    EXPECT_EQ(stageFailure(noApp.package, installer()), InstallFailure::noAppInImage());
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});

    ASSERT_TRUE(writeInstallTree(path("elsewhere/aurelin"), appJsonOf(appID, "124")));
    ASSERT_TRUE(QDir().mkpath(path("trees/linked")));
    ASSERT_TRUE(QFile::link(path("elsewhere/aurelin"), path("trees/linked/aurelin")));
    const ReleaseFiles linked =
        writeSignedRelease(key, path("trees/linked/aurelin"), path("downloads"), packageName, manifest);
    EXPECT_EQ(stageFailure(linked.package, installer()), InstallFailure::strayContent("aurelin"));
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});

    const ReleaseFiles notGzip =
        writeSignedRelease(key, QByteArray("plain text, not a gzip stream"), path("downloads"), packageName, manifest);
    const std::optional<InstallFailure> failure = stageFailure(notGzip.package, installer());
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->failureCase(), InstallFailure::Case::copy);
    // tar's own English stays in the log.
    EXPECT_EQ(failure->errorDescription(), QStringLiteral("把新版拷出来时失败：安装包解不开，可能已损坏。"));
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
}

// As root the test acts as an ordinary user, whom a read-only folder binds.
TEST_F(AppInstallerStageTest, AReadOnlyTargetFolderIsRefusedUntouched)
{
    const ReleaseFiles files = release(appJsonOf(appID, "124"), manifestOf(appID, "124", packageName));
    std::optional<InstallFailure> failure;
    {
        const OrdinaryUser user(root.path());
        ASSERT_TRUE(QFile::setPermissions(path("apps"), QFile::ReadOwner | QFile::ExeOwner));
        failure = stageFailure(files.package, installer());
        QFile::setPermissions(path("apps"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    EXPECT_EQ(failure, InstallFailure::notWritable(path("apps")));
    EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
}

// Signed packages that try to reach outside the folder they are unpacked into, or hold what no
// installation may, with TAR_OPTIONS=-P in the environment: tar never writes outside its scratch
// folder, nothing is left beside the installation, and the staging fails, through tar's own
// refusal or through the check of the unpacked tree. Eleven packages, each signed, hashed and
// unpacked by the real tar: about a second.
TEST_F(AppInstallerStageTest, PackagesReachingOutsideWriteNothingThereAndAreRefused)
{
    const ScopedEnvironment tarOptions("TAR_OPTIONS", "-P");
    ASSERT_TRUE(writeTestFile(path("outside/secret"), "the user's"));
    const QByteArray outside = QFile::encodeName(path("outside"));
    // A leading "/" stripped leaves the temporary folder's first part as a top-level entry.
    const QString topOfRoot = root.path().section(u'/', 1, 1);
    const std::vector<TarMember> app{
        TarMember::folder("aurelin/"),
        TarMember::file("aurelin/bin/aurelin", "#!/bin/sh\n", 0755),
        TarMember::file("aurelin/share/aurelin/app.json", R"({"appID":"app.aurelin.Aurelin","build":"124"})"),
        TarMember::file("aurelin/share/aurelin/files.txt", "bin/aurelin\nshare/aurelin/app.json\nshare/aurelin/files.txt\n"),
    };
    const bool asRoot = ::geteuid() == 0;
    struct Case {
        const char* name;
        std::vector<TarMember> extra;
        std::optional<InstallFailure> expected; // nothing: tar refuses (a copy failure with its words)
    };
    const Case cases[] = {
        {"a name starting with ../", {TarMember::file("../escaped", "x")}, std::nullopt},
        {"a name climbing out through ..", {TarMember::file("aurelin/../../escaped", "x")}, std::nullopt},
        {"an absolute name", {TarMember::file(outside + "/escaped", "x")}, InstallFailure::strayContent(topOfRoot)},
        {"a link out, then a file through it",
         {TarMember::link("aurelin/share/out", outside), TarMember::file("aurelin/share/out/escaped", "x")},
         std::nullopt},
        {"a link pointing out", {TarMember::link("aurelin/share/out", outside)},
         InstallFailure::strayContent("aurelin/share/out")},
        {"a link pointing in", {TarMember::link("aurelin/share/in", "../bin/aurelin")},
         InstallFailure::strayContent("aurelin/share/in")},
        {"a hard link to a file outside",
         {TarMember::link("aurelin/share/hard", outside + "/secret", TarMember::Type::hardLink)}, std::nullopt},
        // Only root may make a device: for anyone else tar refuses it.
        {"a device file", {{"aurelin/share/null", TarMember::Type::characterDevice, {}, {}, 0666}},
         asRoot ? std::optional<InstallFailure>(InstallFailure::strayContent("aurelin/share/null")) : std::nullopt},
        {"a pipe", {{"aurelin/share/pipe", TarMember::Type::fifo, {}, {}, 0644}},
         InstallFailure::strayContent("aurelin/share/pipe")},
        {"a file its list does not name", {TarMember::file("aurelin/share/aurelin/extra", "x")},
         InstallFailure::strayContent("aurelin/share/aurelin/extra")},
        {"a second folder beside the application", {TarMember::file("other/file", "x")},
         InstallFailure::strayContent("other")},
    };
    const QMap<QString, QString> before = treeOf(root.path());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<TarMember> members = app;
        members.insert(members.end(), c.extra.begin(), c.extra.end());
        const QString package = path("downloads/") + packageName;
        const ReleaseFiles files = writeSignedRelease(key, gzipped(tarArchive(members)), path("downloads"), packageName,
                                                      manifestOf(appID, "124", packageName));
        ASSERT_FALSE(files.package.isEmpty());
        const std::optional<InstallFailure> failure = stageFailure(files.package, installer());
        ASSERT_TRUE(failure);
        if (c.expected) {
            EXPECT_EQ(*failure, *c.expected);
        } else {
            EXPECT_EQ(failure->failureCase(), InstallFailure::Case::copy) << failure->errorDescription().toStdString();
            // tar's own English stays in the log.
            EXPECT_TRUE(failure->errorDescription().startsWith(QStringLiteral("把新版拷出来时失败：")))
                << failure->errorDescription().toStdString();
            EXPECT_FALSE(failure->errorDescription().contains(QStringLiteral("tar")))
                << failure->errorDescription().toStdString();
        }
        QMap<QString, QString> after = treeOf(root.path());
        for (const QString& name : {packageName, packageName + ".sha256", packageName + ".manifest",
                                    packageName + ".manifest.sig"}) {
            after.remove(QStringLiteral("downloads/") + name);
        }
        EXPECT_EQ(after, before);
        QFile::remove(package);
    }
    EXPECT_EQ(InstallFailure::strayContent("aurelin/share/null").errorDescription(),
              QStringLiteral("安装包里有文件清单以外或不安全的内容（aurelin/share/null），不装。"));
}

// Whatever lies where the staging folder goes and is not the application's own (a link planted
// there, a folder of the user's, an application folder holding more than its list) is refused
// and kept with what it points at; the user reads its name, the debug log its path.
TEST_F(AppInstallerStageTest, AStagingPlaceHoldingWhatIsNotOursIsRefusedAndKept)
{
    const QString staging = path("apps/.aurelin.update");
    ASSERT_TRUE(writeTestFile(path("outside/keep/recording.m4a"), "the user's"));
    const ReleaseFiles files = release(appJsonOf(appID, "124"), manifestOf(appID, "124", packageName));
    const struct {
        const char* name;
        std::function<bool()> lay;
    } cases[] = {
        {"a link", [&] { return QFile::link(path("outside/keep"), staging); }},
        {"a folder of the user's", [&] { return writeTestFile(staging + "/notes.txt", "the user's"); }},
        {"an application folder holding more",
         [&] { return writeAppFolder(staging, appJsonOf(appID, "120")) && writeTestFile(staging + "/notes.txt", "x"); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.lay());
        const QMap<QString, QString> before = treeOf(root.path());
        const std::optional<InstallFailure> failure = stageFailure(files.package, installer());
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, InstallFailure::foreignBeside(".aurelin.update"));
        EXPECT_TRUE(failure->systemDetail().startsWith(staging)) << failure->systemDetail().toStdString();
        EXPECT_EQ(treeOf(root.path()), before);
        QFile::remove(staging);
        QDir(staging).removeRecursively();
    }
    EXPECT_EQ(InstallFailure::foreignBeside(".aurelin.update").errorDescription(),
              QStringLiteral("「Aurelin」的安装文件夹旁边的「.aurelin.update」不是更新留下的。为了不误删它，没法自动更新："
                             "把它移走后再试。"));
}

// tar and gzip come from the system's folders, given here as a folder of the test's own. The
// user reads which one is missing or cannot be started, in Chinese; the system's words and
// paths go to the debug log.
TEST_F(AppInstallerStageTest, UnpackingToolsThatAreMissingOrCannotStartAreNamed)
{
    const QString realTar = QStandardPaths::findExecutable(QStringLiteral("tar"));
    const QString realGzip = QStandardPaths::findExecutable(QStringLiteral("gzip"));
    ASSERT_FALSE(realTar.isEmpty());
    ASSERT_FALSE(realGzip.isEmpty());
    const ReleaseFiles files = release(appJsonOf(appID, "124"), manifestOf(appID, "124", packageName));
    const auto toolFolder = [&](const char* name, const QMap<QString, QString>& links, const QByteArray& tarScript = {}) {
        const QString folder = path(QStringLiteral("tools/") + QString::fromLatin1(name));
        EXPECT_TRUE(QDir().mkpath(folder));
        for (auto it = links.cbegin(); it != links.cend(); ++it) {
            EXPECT_TRUE(QFile::link(it.value(), folder + u'/' + it.key()));
        }
        if (!tarScript.isEmpty()) {
            EXPECT_TRUE(writeTestFile(folder + "/tar", tarScript));
            EXPECT_TRUE(QFile::setPermissions(folder + "/tar", QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        return folder;
    };
    const struct {
        const char* name;
        QString folder;
        InstallFailure expected;
        QString detail; // in the debug log's words
    } cases[] = {
        {"no tar", toolFolder("none", {{"gzip", realGzip}}), InstallFailure::copy(AppInstaller::missingToolText("tar")),
         path("tools/none")},
        {"no gzip", toolFolder("tar-only", {{"tar", realTar}}), InstallFailure::copy(AppInstaller::missingToolText("gzip")),
         path("tools/tar-only")},
        // env finds the file but cannot execute it: its interpreter is missing.
        {"a tar that cannot start", toolFolder("broken", {{"gzip", realGzip}}, "#!/nonexistent/interpreter\n"),
         InstallFailure::copy(QStringLiteral("找不到“tar”。")), path("tools/broken/tar")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<InstallFailure> failure =
            stageFailure(files.package, AppInstaller(key.publicKey(), std::make_shared<ProcessToolRunner>(), c.folder));
        ASSERT_TRUE(failure);
        EXPECT_EQ(*failure, c.expected);
        EXPECT_FALSE(failure->errorDescription().contains(u'/')) << failure->errorDescription().toStdString();
        EXPECT_TRUE(failure->systemDetail().contains(c.detail)) << failure->systemDetail().toStdString();
        EXPECT_EQ(entriesOf(path("apps")), QStringList{"aurelin"});
    }
    EXPECT_EQ(InstallFailure::copy(AppInstaller::missingToolText("gzip")).errorDescription(),
              QStringLiteral("把新版拷出来时失败：这台电脑上找不到解包要用的 gzip，装上它之后再试。"));
}

// Only the application's own folder, exactly its file list, with an id and a build above 0,
// describes itself: a shared prefix, or a folder that also holds anything else, never does.
TEST(AppInstallerInstalledTest, OnlyTheApplicationsOwnFolderWithAPositiveBuildDescribesItself)
{
    QTemporaryDir root;
    const QJsonObject appJson = appJsonOf("app.aurelin.Aurelin", "1");
    QJsonObject noID = appJson;
    noID.remove("appID");
    const QMap<QString, QByteArray> notes{{"share/aurelin/BuildNotes.json", "[]"}};
    ASSERT_TRUE(writeAppFolder(root.filePath("good"), appJson, {}, notes));
    ASSERT_TRUE(writeAppFolder(root.filePath("noid"), noID));
    ASSERT_TRUE(QDir().mkpath(root.filePath("bare/bin")));
    // The prefix layout an earlier install made: the program beside everything else there.
    ASSERT_TRUE(writeInstallTree(root.filePath("prefix"), appJson));
    ASSERT_TRUE(writeTestFile(root.filePath("prefix/share/Velmora/Recordings/x.m4a"), "a recording"));
    // The prefix layout with a file list: the user's data still lies in it.
    ASSERT_TRUE(writeAppFolder(root.filePath("listedprefix"), appJson));
    ASSERT_TRUE(writeTestFile(root.filePath("listedprefix/share/Velmora/recordings.json"), "[]"));
    ASSERT_TRUE(writeAppFolder(root.filePath("unknown"), appJson));
    ASSERT_TRUE(writeTestFile(root.filePath("unknown/README"), "x"));
    ASSERT_TRUE(writeAppFolder(root.filePath("emptyfolder"), appJson));
    ASSERT_TRUE(QDir().mkpath(root.filePath("emptyfolder/cache")));
    ASSERT_TRUE(writeAppFolder(root.filePath("missing"), appJson, {}, notes));
    ASSERT_TRUE(QFile::remove(root.filePath("missing/share/aurelin/BuildNotes.json")));
    ASSERT_TRUE(writeAppFolder(root.filePath("linked"), appJson, {}, notes));
    ASSERT_TRUE(QFile::remove(root.filePath("linked/share/aurelin/BuildNotes.json")));
    ASSERT_TRUE(QFile::link(root.filePath("good/share/aurelin/BuildNotes.json"),
                            root.filePath("linked/share/aurelin/BuildNotes.json")));
    ASSERT_TRUE(QDir().mkpath(root.filePath("named/program")));
    ASSERT_TRUE(writeAppFolder(root.filePath("named"), appJson));
    const auto listed = [&](const char* folder, const QByteArray& list) {
        EXPECT_TRUE(writeAppFolder(root.filePath(folder), appJson));
        EXPECT_TRUE(writeTestFile(root.filePath(folder) + "/share/aurelin/files.txt", list));
    };
    listed("climbing", "bin/aurelin\nshare/aurelin/app.json\nshare/aurelin/files.txt\n../bin/aurelin\n");
    listed("twice", "bin/aurelin\nbin/aurelin\nshare/aurelin/app.json\nshare/aurelin/files.txt\n");
    listed("withoutjson", "bin/aurelin\nshare/aurelin/files.txt\n");
    listed("unended", "bin/aurelin\nshare/aurelin/app.json\nshare/aurelin/files.txt");

    // A real installation with one stray file: an editor's backup, a desktop's folder settings.
    ASSERT_TRUE(writeAppFolder(root.filePath("backup"), appJson));
    ASSERT_TRUE(writeTestFile(root.filePath("backup/bin/aurelin~"), "the program before an edit"));
    ASSERT_TRUE(writeAppFolder(root.filePath("dotdirectory"), appJson));
    ASSERT_TRUE(writeTestFile(root.filePath("dotdirectory/.directory"), "[Desktop Entry]\nIcon=folder-blue\n"));

    struct Case {
        const char* folder;
        const char* build;
        std::optional<QString> stray; // the stray entry the folder's own check finds, when it finds one
        InstallFailure failure;       // a folder with a list hears what keeps it from being exact
    };
    const InstallFailure notInstalled = InstallFailure::notInstalledAsBundle();
    const auto strayIn = [](const char* entry) { return InstallFailure::strayInInstallation(QString::fromLatin1(entry)); };
    const Case cases[] = {
        {"bare", "5", AppFolder::fileListPath, notInstalled},
        {"noid", "5", std::nullopt, notInstalled},
        {"good", "0", std::nullopt, notInstalled},
        {"good", "", std::nullopt, notInstalled},
        {"good", "12a", std::nullopt, notInstalled},
        {"prefix", "5", AppFolder::fileListPath, notInstalled},
        {"listedprefix", "5", QStringLiteral("share/Velmora"), strayIn("share/Velmora")},
        {"unknown", "5", QStringLiteral("README"), strayIn("README")},
        {"emptyfolder", "5", QStringLiteral("cache"), strayIn("cache")},
        {"backup", "5", QStringLiteral("bin/aurelin~"), strayIn("bin/aurelin~")},
        {"dotdirectory", "5", QStringLiteral(".directory"), strayIn(".directory")},
        {"missing", "5", QStringLiteral("share/aurelin/BuildNotes.json"),
         InstallFailure::missingFromInstallation(QStringLiteral("share/aurelin/BuildNotes.json"))},
        {"linked", "5", QStringLiteral("share/aurelin/BuildNotes.json"), strayIn("share/aurelin/BuildNotes.json")},
        {"climbing", "5", AppFolder::fileListPath, notInstalled},
        {"twice", "5", AppFolder::fileListPath, notInstalled},
        {"withoutjson", "5", AppFolder::fileListPath, notInstalled},
        {"unended", "5", AppFolder::fileListPath, notInstalled},
    };
    for (const Case& c : cases) {
        const QString folder = root.filePath(QString::fromLatin1(c.folder));
        SCOPED_TRACE(std::string(c.folder) + " " + c.build);
        try {
            (void)AppInstaller::installed(folder + "/bin", QString::fromLatin1(c.build));
            ADD_FAILURE() << "described";
        } catch (const InstallFailure& failure) {
            EXPECT_EQ(failure, c.failure);
            // The debug log has where it is.
            EXPECT_TRUE(failure.systemDetail().startsWith(QFileInfo(folder).canonicalFilePath()))
                << failure.systemDetail().toStdString();
        }
        if (c.stray) {
            EXPECT_EQ(AppFolder::strayEntry(folder), c.stray);
        }
    }
    // The executable's folder must be the application folder's bin.
    EXPECT_THROW((void)AppInstaller::installed(root.filePath("named/program"), "5"), InstallFailure);

    const QString canonical = QFileInfo(root.filePath("good")).canonicalFilePath();
    EXPECT_EQ(AppInstaller::installed(root.filePath("good/bin"), "+77"),
              (AppInstaller::Installed{canonical, "app.aurelin.Aurelin", 77}));
    EXPECT_EQ(AppFolder::strayEntry(root.filePath("good")), std::nullopt);
    EXPECT_EQ(InstallFailure::notInstalledAsBundle().errorDescription(),
              QStringLiteral("现在跑的不是一个装好的「Aurelin」（可能是开发构建），没法把自己换掉。"));
    EXPECT_EQ(strayIn(".directory").errorDescription(),
              QStringLiteral("「Aurelin」的安装文件夹里有不属于它的「.directory」。为了不误删它，没法自动更新："
                             "把它移出这个文件夹后再试，或者手动安装。"));
}

} // namespace
