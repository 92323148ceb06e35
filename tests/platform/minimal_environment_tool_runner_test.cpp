/*
 * Starts programs that cannot run through a MinimalEnvironmentToolRunner over a real
 * ProcessToolRunner, and checks the ToolStartError that comes back. Script files in a temporary
 * folder set up the failures, and a table pairs each path with the description expected.
 */
#include "platform/tool_environment.h"

#include "platform/process_tool_runner.h"

#include "support/await_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>

using namespace aurelin;

namespace {

bool writeProgram(const QString& path, const QByteArray& text, QFile::Permissions permissions)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(text) == text.size() && file.setPermissions(permissions);
}

// A tool that env cannot execute is named in Chinese, by what went wrong; env's own words and
// the path go to the debug log only.
TEST(MinimalEnvironmentToolRunnerTest, AToolThatCannotStartIsNamedInChinese)
{
    QTemporaryDir folder;
    const QFile::Permissions executable = QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner;
    // The first line is good here and only the execute permission is absent, so the refusal can
    // come from nothing else.
    ASSERT_TRUE(writeProgram(folder.filePath("plain/tool"), "#!/bin/sh\n", QFile::ReadOwner | QFile::WriteOwner));
    // The kernel reports a missing interpreter as a missing file (ENOENT), though the script
    // itself exists; hence the same description as for a path with nothing there.
    ASSERT_TRUE(writeProgram(folder.filePath("orphan/tool"), "#!/nonexistent/interpreter\n", executable));
    // env takes leading arguments that hold an equals sign as variable assignments, so this
    // folder's name turns the whole path into one.
    ASSERT_TRUE(writeProgram(folder.filePath("a=b/tool"), "#!/bin/sh\n", executable));
    const struct {
        const char* name;
        QString program;
        QString description;
    } cases[] = {
        {"nothing there", folder.filePath("missing/tool"), QStringLiteral("找不到“tool”。")},
        {"its interpreter missing", folder.filePath("orphan/tool"), QStringLiteral("找不到“tool”。")},
        {"not executable", folder.filePath("plain/tool"), QStringLiteral("未能启动“tool”。")},
        {"a path env would read as a variable", folder.filePath("a=b/tool"), QStringLiteral("未能启动“tool”。")},
    };
    MinimalEnvironmentToolRunner runner(std::make_shared<ProcessToolRunner>(), localeVariables());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::optional<ToolStartError> failure;
        try {
            (void)aurelin::testing::awaitTask(runner.run(c.program, {}, std::chrono::seconds(30)));
        } catch (const ToolStartError& error) {
            // Copied out so that the checks run after the handler; still empty if the run returned
            // normally.
            failure = error;
        }
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->errorDescription(), c.description);
        EXPECT_TRUE(failure->systemDetail().contains(c.program)) << failure->systemDetail().toStdString();
    }
}

} // namespace
