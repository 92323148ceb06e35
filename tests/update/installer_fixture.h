#pragma once

// A running installation "apps/aurelin" at build 123 in a temporary folder, a fresh signing key
// and an installer that trusts it, for the tests of staging and swapping; with the helpers
// those tests share: application folders with their file list, snapshots of whole trees, and
// a switch to an ordinary user for refusals that rest on permissions.

#include "platform/process_tool_runner.h"
#include "update/app_folder.h"
#include "update/app_installer.h"

#include "support/await_task.h"
#include "support/qstring_printer.h"
#include "support/signed_release.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <ostream>

#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

namespace aurelin {

inline void PrintTo(const AppInstaller::Failure& failure, std::ostream* out)
{
    *out << failure.errorDescription().toStdString();
}

} // namespace aurelin

namespace aurelin::testing {

inline QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

inline bool writeTestFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

// An application folder as cmake --install lays it out: writeInstallTree's bin/aurelin and
// app.json, the extra files given (relative path and contents), and share/aurelin/files.txt
// naming all of them and itself.
inline bool writeAppFolder(const QString& folder, const QJsonObject& appJson, const QString& startedLog = {},
                           const QMap<QString, QByteArray>& extraFiles = {})
{
    if (!writeInstallTree(folder, appJson, startedLog)) {
        return false;
    }
    QStringList listed{AppFolder::executablePath, AppFolder::appJsonPath, AppFolder::fileListPath};
    for (auto it = extraFiles.cbegin(); it != extraFiles.cend(); ++it) {
        if (!writeTestFile(folder + u'/' + it.key(), it.value())) {
            return false;
        }
        listed.append(it.key());
    }
    listed.sort();
    return writeTestFile(folder + u'/' + AppFolder::fileListPath, listed.join(u'\n').toUtf8() + '\n');
}

// Every entry under folder, links never followed: its relative path and what it is ("folder",
// a file's contents, "link to" its target, "other").
inline QMap<QString, QString> treeOf(const QString& folder)
{
    QMap<QString, QString> tree;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        const QString path = QDir(folder).relativeFilePath(entry.filePath());
        struct stat status {};
        ::lstat(QFile::encodeName(entry.filePath()).constData(), &status);
        if (S_ISLNK(status.st_mode)) {
            tree.insert(path, QStringLiteral("link to ") + entry.symLinkTarget());
        } else if (S_ISDIR(status.st_mode)) {
            tree.insert(path, QStringLiteral("folder"));
        } else if (S_ISREG(status.st_mode)) {
            QFile file(entry.filePath());
            tree.insert(path, file.open(QIODevice::ReadOnly) ? QString::fromLatin1(file.readAll().toHex())
                                                             : QStringLiteral("unreadable"));
        } else {
            tree.insert(path, QStringLiteral("other"));
        }
    }
    return tree;
}

// For the rest of its scope the process acts as the ordinary user "nobody" when it runs as
// root (as CI does), with tree handed to that user first: root may write into and move out of
// any folder, so a refusal that rests on permissions needs a user they bind. Children started
// meanwhile run as that user too. Does nothing for an ordinary user. The saved user stays root,
// so the process becomes root again when the scope ends.
class OrdinaryUser {
public:
    explicit OrdinaryUser(const QString& tree)
    {
        if (::geteuid() != 0) {
            return;
        }
        wasRoot_ = true;
        handOver(tree);
        const gid_t group = nobody;
        const bool dropped = ::setgroups(1, &group) == 0 && ::setresgid(nobody, nobody, 0) == 0
                             && ::setresuid(nobody, nobody, 0) == 0;
        EXPECT_TRUE(dropped) << "cannot act as an ordinary user";
    }
    ~OrdinaryUser()
    {
        if (wasRoot_) {
            const gid_t group = 0;
            EXPECT_EQ(::setresuid(0, 0, 0), 0);
            EXPECT_EQ(::setresgid(0, 0, 0), 0);
            EXPECT_EQ(::setgroups(1, &group), 0);
        }
    }
    OrdinaryUser(const OrdinaryUser&) = delete;
    OrdinaryUser& operator=(const OrdinaryUser&) = delete;

private:
    static constexpr uid_t nobody = 65534;

    static void handOver(const QString& tree)
    {
        ::lchown(QFile::encodeName(tree).constData(), nobody, nobody);
        QDirIterator it(tree, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            ::lchown(QFile::encodeName(it.next()).constData(), nobody, nobody);
        }
    }

    bool wasRoot_ = false;
};

// The installation, key and installer; also for fixtures of other kinds.
class InstallerFixtureBase {
public:
    void setUp()
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(path("downloads")));
        ASSERT_TRUE(writeAppFolder(path("apps/aurelin"), appJsonOf(appID, "123")));
        over = AppInstaller::installed(path("apps/aurelin/bin"), QStringLiteral("123"));
    }

    [[nodiscard]] QString path(const QString& relative) const { return root.filePath(relative); }
    [[nodiscard]] AppInstaller installer(std::optional<QByteArray> publicKey = {}) const
    {
        return AppInstaller(publicKey.value_or(key.publicKey()), std::make_shared<ProcessToolRunner>());
    }

    // The failure staging package ends with, or nothing when it stages.
    std::optional<AppInstaller::Failure> stageFailure(const QString& package, const AppInstaller& with)
    {
        try {
            (void)awaitTask(with.stage(package, over));
        } catch (const AppInstaller::Failure& failure) {
            return failure;
        }
        return std::nullopt;
    }

    // A signed release of a new application folder "aurelin" whose app.json and manifest are
    // given.
    ReleaseFiles release(const QJsonObject& appJson, const QJsonObject& manifest,
                         const QString& name = QStringLiteral("aurelin-1.3.0-124-linux-x86_64.tar.gz"))
    {
        const QString tree = path(QStringLiteral("trees/%1/aurelin").arg(++trees_));
        EXPECT_TRUE(writeAppFolder(tree, appJson));
        return writeSignedRelease(key, tree, path("downloads"), name, manifest);
    }

    const QString appID = QStringLiteral("app.aurelin.Aurelin");
    const QString packageName = QStringLiteral("aurelin-1.3.0-124-linux-x86_64.tar.gz");
    QTemporaryDir root;
    Ed25519TestKey key;
    AppInstaller::Installed over;

private:
    int trees_ = 0;
};

class InstallerFixture : public ::testing::Test, public InstallerFixtureBase {
protected:
    void SetUp() override { setUp(); }
};

} // namespace aurelin::testing
