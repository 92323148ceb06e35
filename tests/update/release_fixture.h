#pragma once

// The fake release server with the fake gh installed as the only gh candidate, for the tests of
// the updater's lookup and download.

#include "platform/process_tool_runner.h"
#include "update/update_service.h"

#include "support/await_task.h"
#include "support/fake_release_server.h"
#include "support/scoped_environment.h"

#include <gtest/gtest.h>

#include <QFileInfo>
#include <QTemporaryDir>

#include <memory>
#include <ostream>
#include <optional>
#include <variant>

namespace aurelin {

// Failures read as their description in test output.
inline void PrintTo(const UpdateService::Failure& failure, std::ostream* out)
{
    *out << failure.errorDescription().toStdString();
}

} // namespace aurelin

namespace aurelin::testing {

using Failure = UpdateService::Failure;

// A task's result or the Failure it threw.
template <class T>
std::variant<T, Failure> outcomeOf(QCoro::Task<T>&& task)
{
    try {
        return awaitTask(std::move(task));
    } catch (const Failure& failure) {
        return failure;
    }
}

template <class T>
std::optional<Failure> failureOf(QCoro::Task<T>&& task)
{
    auto outcome = outcomeOf(std::move(task));
    if (const Failure* failure = std::get_if<Failure>(&outcome)) {
        return *failure;
    }
    return std::nullopt;
}

class ReleaseFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(toolFolder.isValid());
        ASSERT_TRUE(server.listen());
        serverAddress.emplace("AURELIN_FAKE_GH_SERVER", server.address());
        gh = FakeReleaseServer::installFakeGh(toolFolder.path());
        ASSERT_TRUE(QFileInfo(gh).isExecutable()) << gh.toStdString();
    }

    [[nodiscard]] UpdateService service(UpdateService::TimeLimits limits = {}) const
    {
        return UpdateService(repository, std::make_shared<ProcessToolRunner>(), {gh}, limits);
    }

    // A release whose package and three partners hold consistent bytes.
    static FakeReleaseServer::Release release(const QString& tag, const QByteArray& package,
                                              const QByteArray& checksumText)
    {
        FakeReleaseServer::Release made;
        made.tag = tag;
        made.body = QStringLiteral("  修复了字幕闪烁。\n\n");
        made.assets = {
            {QStringLiteral("aurelin.tar.gz"), package},
            {QStringLiteral("aurelin.tar.gz.sha256"), checksumText},
            {QStringLiteral("aurelin.tar.gz.manifest"), QByteArrayLiteral(R"({"appID":"app.aurelin.Aurelin"})")},
            {QStringLiteral("aurelin.tar.gz.manifest.sig"), QByteArrayLiteral("c2lnbmF0dXJl\n")},
        };
        return made;
    }

    // The build detail() gives for release().
    static AvailableBuild detailed(const QString& tag, qint64 build)
    {
        return {tag,
                tag,
                build,
                QStringLiteral("修复了字幕闪烁。"),
                QStringLiteral("aurelin.tar.gz"),
                QStringLiteral("aurelin.tar.gz.sha256"),
                QStringLiteral("aurelin.tar.gz.manifest"),
                QStringLiteral("aurelin.tar.gz.manifest.sig")};
    }

    const QString repository = QStringLiteral("maker/private");
    FakeReleaseServer server{repository};
    QTemporaryDir toolFolder;
    QString gh;
    std::optional<ScopedEnvironment> serverAddress;
};

} // namespace aurelin::testing
