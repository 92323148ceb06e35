#pragma once

// A running installation "apps/aurelin" at build 123 in a temporary folder, a fresh signing key
// and an installer that trusts it, for the tests of staging and swapping.

#include "platform/process_tool_runner.h"
#include "update/app_installer.h"

#include "support/await_task.h"
#include "support/signed_release.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <optional>
#include <ostream>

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

// The installation, key and installer; also for fixtures of other kinds.
class InstallerFixtureBase {
public:
    void setUp()
    {
        ASSERT_TRUE(root.isValid());
        ASSERT_TRUE(QDir().mkpath(path("downloads")));
        ASSERT_TRUE(writeInstallTree(path("apps/aurelin"), appJsonOf(appID, "123")));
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

    // A signed release of a new tree "aurelin-<build>" whose app.json and manifest are given.
    ReleaseFiles release(const QJsonObject& appJson, const QJsonObject& manifest,
                         const QString& name = QStringLiteral("aurelin-1.3.0-124-linux-x86_64.tar.gz"))
    {
        const QString tree = path(QStringLiteral("trees/aurelin-") + QString::number(++trees_));
        EXPECT_TRUE(writeInstallTree(tree, appJson));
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
