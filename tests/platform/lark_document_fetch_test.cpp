/*
 * Fetches documents through MaterialImport with a fake lark-cli, a script that the tests install
 * in a temporary home. A test sets the script's body or its JSON output, calls fetch and compares
 * the Outcome, in which either the text, the import failure or another error is set. The fake
 * notes the arguments and environment of its run, and fetch drops the old notes first, so toolRan
 * and noted speak of the latest fetch.
 */
#include "platform/outside_tool_runner.h"
#include "platform/system_material_readers.h"
#include "records/material_import.h"

#include "base/atomic_file.h"
#include "support/fake_lark_cli.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <QCoroTask>

#include <optional>

using namespace aurelin;
using namespace std::chrono_literals;

namespace {

using Failure = MaterialImport::Failure;

// What one fetch gave: the text, the import failure or another error's description.
struct Outcome {
    std::optional<QString> text;
    std::optional<Failure> failure;
    std::optional<QString> otherError;
};

// Turns exceptions into values that the tests can compare; Failure is caught first so that it
// keeps its own field. The link is taken by value because a coroutine copies it into its frame,
// while the import is only pointed to and must outlive the task. fetch sees to that by blocking
// until the task is done.
QCoro::Task<Outcome> fetchCatching(const MaterialImport* import, QString link)
{
    try {
        QString text = co_await import->textOfLarkDocument(std::move(link));
        co_return Outcome{std::move(text), std::nullopt, std::nullopt};
    } catch (const Failure& failure) {
        co_return Outcome{std::nullopt, failure, std::nullopt};
    } catch (const AppError& error) {
        co_return Outcome{std::nullopt, std::nullopt, error.errorDescription()};
    }
}

// A shell would act on the ampersand and on $(id), so finding this link unchanged among the tool's
// arguments shows that it went there without one.
const QString link = QStringLiteral("https://example.feishu.cn/docx/AbCd123?from=copy&x=$(id)");

// The fetch through a fake lark-cli in a temporary home (HOME and PATH point into it).
class LarkDocumentFetchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // GTEST_SKIP returns from SetUp and leaves lark empty. TearDown still runs, and resetting
        // an empty optional does nothing.
        if (const auto fixed = aurelin::testing::FakeLarkCli::installedAtFixedPlace()) {
            GTEST_SKIP() << fixed->toStdString() << " is installed on this machine and would be found first";
        }
        lark.emplace();
    }

    void TearDown() override
    {
        lark.reset();
        // qputenv changes the whole test process, so the variables are taken out again before the
        // next test.
        for (const char* name : {"OPENAI_API_KEY", "GEMINI_API_KEY", "Zor-Api-Key", "AURELIN_TEST_MARKER"}) {
            qunsetenv(name);
        }
    }

    [[nodiscard]] QString inHome(const QString& relative) const { return lark->inHome(relative); }
    void installTool(const QString& relativePath, const QByteArray& body, const QByteArray& interpreter = "/bin/sh")
    {
        lark->install(relativePath, body, interpreter);
    }
    void installTool(const QByteArray& body) { lark->install(body); }
    void setOutput(const QByteArray& json) { lark->setOutput(json); }

    Outcome fetch(const QString& documentLink = link, std::chrono::milliseconds timeLimit = 10s)
    {
        // Must come before the run: notes of an earlier one would make a refused link look as if
        // it had started the tool.
        lark->forgetRun();
        const MaterialImport import(systemMaterialReaders(), timeLimit);
        return QCoro::waitFor(fetchCatching(&import, documentLink));
    }
    [[nodiscard]] bool toolRan() const { return lark->ran(); }
    [[nodiscard]] QStringList noted(const char* file) const { return lark->noted(file); }

    std::optional<aurelin::testing::FakeLarkCli> lark;
};

TEST_F(LarkDocumentFetchTest, RunsTheToolWithItsArgumentsAndWithoutKeys)
{
    // The third name has mixed case and hyphens, so a filter for upper-case names with underscores
    // would let it through. The check for API_KEY would miss it as well, which is why the values
    // are searched for too. The marker shows that the rest of the environment is passed on.
    qputenv("OPENAI_API_KEY", "sk-secret-1");
    qputenv("GEMINI_API_KEY", "secret-2");
    qputenv("Zor-Api-Key", "secret-3");
    qputenv("AURELIN_TEST_MARKER", "kept");
    installTool("cat \"$HOME/out.json\"");
    setOutput(R"({"ok":true,"data":{"title":"周报","markdown":"\n# 周报\n本周完成 API 设计。 "}})");

    const Outcome outcome = fetch();
    // The line break in front and the space at the end are kept: a document's text is not trimmed.
    EXPECT_EQ(outcome.text, QStringLiteral("\n# 周报\n本周完成 API 设计。 "));
    EXPECT_EQ(noted("args.txt"), (QStringList{"docs", "+fetch", "--doc", link, "--doc-format", "markdown", "--as", "user",
                                             "--format", "json"}));
    const QString environment = noted("env.txt").join(u'\n');
    EXPECT_FALSE(environment.contains(QStringLiteral("secret"))) << environment.toStdString();
    EXPECT_FALSE(environment.contains(QStringLiteral("API_KEY")));
    EXPECT_TRUE(environment.contains(QStringLiteral("AURELIN_TEST_MARKER=kept")));
    EXPECT_TRUE(environment.contains(QStringLiteral("HOME=") + lark->home()));
}

TEST_F(LarkDocumentFetchTest, FindsTheTextAnywhereInTheOutput)
{
    installTool("cat \"$HOME/out.json\"");
    struct Case {
        const char* name;
        QByteArray output;
        Outcome expected;
    };
    // In the third case the two ideographs take four UTF-16 code units but are two characters, so
    // the three letters of abc win; counting code units would choose the other text. An empty
    // string does not count as a text found, whereas white space does and then fails as an empty
    // document.
    const Case cases[] = {
        {"member names in any case, one level down", R"({"data":{"Title":"短","Markdown":"长一些的正文"}})",
         {QStringLiteral("长一些的正文")}},
        {"the longer of text and content", R"({"text":"短的","content":"更长的那一段"})", {QStringLiteral("更长的那一段")}},
        {"length in characters, not code units", R"({"text":"𠮷𠮷","content":"abc"})", {QStringLiteral("abc")}},
        {"inside arrays and under other names", R"([{"items":[{"blocks":{"BODY":"段落"}}]}])", {QStringLiteral("段落")}},
        {"an object under a text name is searched", R"({"document":{"md":"正文"}})", {QStringLiteral("正文")}},
        {"the tool's error message", R"({"error":{"code":99,"message":"no permission"}})",
         {std::nullopt, Failure::larkFailed(QStringLiteral("no permission"))}},
        {"not JSON", "Fetching...\ndone", {std::nullopt, Failure::larkFailed(QStringLiteral("返回的内容里没有找到正文"))}},
        {"only empty texts", R"({"markdown":"","text":""})",
         {std::nullopt, Failure::larkFailed(QStringLiteral("返回的内容里没有找到正文"))}},
        {"white space only", R"({"markdown":" \n\t "})", {std::nullopt, Failure::empty()}},
    };
    for (const auto& c : cases) {
        setOutput(c.output);
        const Outcome outcome = fetch();
        EXPECT_EQ(outcome.text, c.expected.text) << c.name;
        EXPECT_EQ(outcome.failure, c.expected.failure) << c.name;
    }
}

TEST_F(LarkDocumentFetchTest, FailedRunsReportTheToolsMessage)
{
    struct Case {
        const char* name;
        QByteArray body;
        Outcome expected;
    };
    // An error message in JSON on standard output goes before standard error, which is used,
    // trimmed, when the output is not JSON. The octal escapes are the bytes D6 and D0: D6 opens a
    // two-byte UTF-8 sequence that D0 cannot continue, so the message stays empty instead of
    // garbled.
    const Case cases[] = {
        {"message on standard output wins", R"(echo '{"error":{"message":"token expired"}}'; echo boom >&2; exit 2)",
         {std::nullopt, Failure::larkFailed(QStringLiteral("token expired"))}},
        {"standard error, trimmed", "echo 'not json'; printf '  need login \\n' >&2; exit 1",
         {std::nullopt, Failure::larkFailed(QStringLiteral("need login"))}},
        {"exit 1 with nothing said", "exit 1", {std::nullopt, Failure::larkFailed(QString())}},
        {"standard error that is not UTF-8", "printf '\\326\\320' >&2; exit 1", {std::nullopt, Failure::larkFailed(QString())}},
        {"ended by a signal", "echo killed >&2; kill -9 $$", {std::nullopt, Failure::larkFailed(QStringLiteral("killed"))}},
        {"text on standard error does not spoil a success", R"(echo warning >&2; echo '{"md":"正文"}')",
         {QStringLiteral("正文")}},
    };
    for (const auto& c : cases) {
        installTool(c.body);
        const Outcome outcome = fetch();
        EXPECT_EQ(outcome.text, c.expected.text) << c.name;
        EXPECT_EQ(outcome.failure, c.expected.failure) << c.name;
    }
    EXPECT_EQ(Failure::larkFailed(QString()).errorDescription(), QStringLiteral("飞书文档读取失败："));
}

TEST_F(LarkDocumentFetchTest, DrainsBothPipesOfALargeDocument)
{
    // Far more than a pipe holds on either side: a reader that waited for the end before
    // reading would leave the tool stuck on standard error.
    installTool("head -c 1500000 /dev/zero | tr '\\0' 'e' >&2\n"
                "printf '{\"markdown\":\"'; head -c 1500000 /dev/zero | tr '\\0' 'x'; printf '\"}'");
    const Outcome outcome = fetch();
    ASSERT_TRUE(outcome.text);
    // Both numbers agree only if nothing was lost and no e from standard error got into the text.
    EXPECT_EQ(outcome.text->size(), 1500000);
    EXPECT_EQ(outcome.text->count(u'x'), 1500000);
}

TEST_F(LarkDocumentFetchTest, LooksForTheToolInItsInstallPlaces)
{
    // The steps build on each other: tools put in place earlier stay there, so each result shows
    // which place is preferred. The order that comes out is .local/bin, then the folders in
    // .local/opt, then PATH.
    EXPECT_EQ(fetch().failure, Failure::larkCLIMissing());

    // A file that cannot be run does not count.
    ASSERT_FALSE(writeFileAtomically(inHome(QStringLiteral(".local/bin/lark-cli")), "#!/bin/sh\necho '{\"md\":\"home\"}'\n"));
    // The empty folder and the file that cannot be run both stay for the next step, where the
    // search has to go on past them.
    ASSERT_TRUE(QDir().mkpath(inHome(QStringLiteral(".local/opt/empty"))));
    EXPECT_EQ(fetch().failure, Failure::larkCLIMissing());

    installTool(QStringLiteral(".local/opt/lark-cli-1.2/bin/lark-cli"), "echo '{\"md\":\"opt\"}'");
    EXPECT_EQ(fetch().text, QStringLiteral("opt"));

    installTool(QStringLiteral("path-bin/lark-cli"), "echo '{\"md\":\"path\"}'");
    EXPECT_EQ(fetch().text, QStringLiteral("opt")) << "the search path comes after the install places";

    installTool(QStringLiteral(".local/bin/lark-cli"), "echo '{\"md\":\"home\"}'");
    EXPECT_EQ(fetch().text, QStringLiteral("home"));
}

TEST_F(LarkDocumentFetchTest, SearchPathTakesOnlyAbsoluteFolders)
{
    installTool(QStringLiteral("path-bin/lark-cli"), "echo '{\"md\":\"path\"}'");
    // Shows that an absolute folder in PATH is searched at all; without this the missing tool at
    // the end would prove little.
    EXPECT_EQ(fetch().text, QStringLiteral("path"));

    QFile::remove(inHome(QStringLiteral("path-bin/lark-cli")));
    installTool(QStringLiteral("lark-cli"), "echo '{\"md\":\"relative\"}'");
    const QString before = QDir::currentPath();
    // With the home as current folder, the dot in PATH names the very folder that holds the tool,
    // so finding it would mean that a relative entry was followed.
    ASSERT_TRUE(QDir::setCurrent(lark->home()));
    qputenv("PATH", ".:/usr/bin:/bin");
    const Outcome outcome = fetch();
    // Put back before the check, as the home is removed when the test ends.
    QDir::setCurrent(before);
    EXPECT_EQ(outcome.failure, Failure::larkCLIMissing());
}

TEST_F(LarkDocumentFetchTest, OnlyPlainWebLinksReachTheTool)
{
    installTool("echo '{\"md\":\"x\"}'");
    // Refused are an empty link, white space at either end or inside, a leading dash that the tool
    // could read as an option, other schemes, a missing host and a missing scheme.
    const char* const links[] = {
        "",
        " https://example.feishu.cn/docx/a",
        "https://example.feishu.cn/docx/a\n",
        "-https://example.feishu.cn/docx/a",
        "--output=/tmp/x",
        "file:///etc/passwd",
        "ftp://example.feishu.cn/a",
        "https://",
        "example.feishu.cn/docx/a",
        "https://exa mple.feishu.cn/docx/a",
    };
    for (const char* bad : links) {
        const Outcome outcome = fetch(QString::fromUtf8(bad));
        ASSERT_TRUE(outcome.failure) << bad;
        EXPECT_EQ(outcome.failure->failureCase(), Failure::Case::larkFailed) << bad;
        EXPECT_FALSE(toolRan()) << bad;
    }
    // The scheme is compared without regard to case, and http is accepted as well as https.
    EXPECT_EQ(fetch(QStringLiteral("HTTP://example.feishu.cn/wiki/b")).text, QStringLiteral("x"));
}

TEST_F(LarkDocumentFetchTest, AToolThatCannotStartGivesTheSystemsError)
{
    // The script is found and may be run, but its interpreter does not exist, so the failure comes
    // only at the start. It has to be reported as a system error and not as a missing tool.
    installTool(QStringLiteral(".local/bin/lark-cli"), "echo never", "/nonexistent/interpreter");
    const Outcome outcome = fetch();
    EXPECT_FALSE(outcome.failure);
    ASSERT_TRUE(outcome.otherError);
    EXPECT_FALSE(outcome.otherError->isEmpty());
}

TEST_F(LarkDocumentFetchTest, AToolThatNeverEndsIsStoppedAtTheTimeLimit)
{
    // The one real-time wait of these tests, kept short by a small limit.
    installTool("exec sleep 30");
    QElapsedTimer elapsed;
    elapsed.start();
    const Outcome outcome = fetch(link, 300ms);
    EXPECT_EQ(outcome.failure, Failure::larkFailed(QStringLiteral("lark-cli 运行超时，已停止")));
    // The lower bound shows that the limit was waited for, the upper one that the 30 seconds of
    // sleep were not. The exec in the script puts sleep in the shell's place, so stopping the
    // tool's process stops the sleep itself.
    EXPECT_GE(elapsed.elapsed(), 300);
    EXPECT_LT(elapsed.elapsed(), 5000);
}

} // namespace
