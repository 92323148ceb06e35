#pragma once

// The fake release server with the fake gh installed as the only gh candidate, for the tests of
// the updater's lookup and download.
//
// The updater starts gh with only the variables gh needs, so the fake tool cannot learn its
// server from the test's environment: its gh is a small script that sets the address and
// starts the fake tool.

#include "platform/process_tool_runner.h"
#include "update/update_service.h"

#include "support/await_task.h"
#include "support/fake_release_server.h"
#include "support/sanitizer_reports.h"
#include "support/scoped_environment.h"

#include <QFile>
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
        gh = installGh(server);
        ASSERT_TRUE(QFileInfo(gh).isExecutable()) << gh.toStdString();
    }

    // An executable script in the tool folder that runs the fake gh against releases.
    [[nodiscard]] QString installGh(const FakeReleaseServer& releases, const QString& name = QStringLiteral("gh")) const
    {
        const auto quoted = [](QString text) { return "'" + text.replace("'", "'\\''").toUtf8() + "'"; };
        const QString path = toolFolder.filePath(name);
        QFile script(path);
        EXPECT_TRUE(script.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // The sanitizers' options and report folder too, which gh's own environment leaves out: a report of the fake
        // gh fails its test as any program's does.
        QByteArray assignments = "AURELIN_FAKE_GH_SERVER=" + quoted(QString::fromUtf8(releases.address()));
        for (const char* options : {"ASAN_OPTIONS", "UBSAN_OPTIONS", childReportFolderVariable}) {
            if (qEnvironmentVariableIsSet(options)) {
                assignments += ' ' + QByteArray(options) + '=' + quoted(qEnvironmentVariable(options));
            }
        }
        script.write("#!/bin/sh\n" + assignments + " exec " + quoted(FakeReleaseServer::fakeGhProgram()) + " \"$@\"\n");
        script.close();
        EXPECT_TRUE(QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        return path;
    }

    [[nodiscard]] UpdateService service(UpdateService::TimeLimits limits = {}, std::optional<QString> ghPath = {}) const
    {
        return UpdateService(repository, std::make_shared<ProcessToolRunner>(), {ghPath.value_or(gh)}, limits);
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
};

} // namespace aurelin::testing
