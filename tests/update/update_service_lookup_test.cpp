#include "release_fixture.h"

#include "platform/tool_environment.h"
#include "update/update_check.h"

#include "base/atomic_file.h"
#include "support/flush_tripwire.h"

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>

using namespace aurelin;
using namespace aurelin::testing;
using namespace std::chrono_literals;

namespace {

using Release = FakeReleaseServer::Release;
using Answer = FakeReleaseServer::Answer;

Release named(const QString& tag, std::optional<QString> name, bool draft = false)
{
    Release release;
    release.tag = tag;
    release.name = std::move(name);
    release.draft = draft;
    return release;
}

class UpdateServiceLookupTest : public ReleaseFixture {};

// The build number is the text after the tag's last "-"; tags without one are left out, drafts
// never show, titles fall back to the tag, and equal builds keep gh's order.
TEST_F(UpdateServiceLookupTest, ListsPublishedBuildsByTheNumberAfterTheLastDash)
{
    Release nullName = named(QStringLiteral("v0.2-+7"), std::nullopt);
    nullName.nullName = true;
    for (Release release : {
             nullName,
             named(QStringLiteral("v0.3-57"), QStringLiteral("第五十七版")),
             named(QStringLiteral("nightly"), QStringLiteral("no dash")),
             named(QStringLiteral("v0.4-"), QStringLiteral("ends in a dash")),
             named(QStringLiteral("v0.5-12a"), QStringLiteral("letter")),
             named(QStringLiteral("v0.6-1.5"), QStringLiteral("dot")),
             named(QStringLiteral("v0.9-99"), QStringLiteral("draft"), true),
             named(QStringLiteral("v0.1-0042"), std::nullopt),
             named(QStringLiteral("v0.3.1-57"), QString()),
         }) {
        server.addRelease(std::move(release));
    }

    const UpdateService updates = service();
    const QList<AvailableBuild> builds = awaitTask(updates.published(20));
    const QList<AvailableBuild> expected{
        {QStringLiteral("v0.3-57"), QStringLiteral("第五十七版"), 57},
        {QStringLiteral("v0.3.1-57"), QString(), 57},
        {QStringLiteral("v0.1-0042"), QStringLiteral("v0.1-0042"), 42},
        {QStringLiteral("v0.2-+7"), QStringLiteral("v0.2-+7"), 7},
    };
    EXPECT_EQ(builds, expected);

    EXPECT_EQ(UpdateCheck::newest(builds, 0), expected[0]);
    EXPECT_EQ(UpdateCheck::changesSince(42, builds), expected.mid(0, 2));
    EXPECT_EQ(UpdateCheck::newest(builds, 57), std::nullopt);
    EXPECT_TRUE(UpdateCheck::changesSince(57, builds).isEmpty());
}

// Only gh's exact command lines, with prompts and update notices off, in an environment of
// nothing but what gh needs: a sign-in token passes; API keys, tar's options and anything else
// of the program's environment stay behind.
TEST_F(UpdateServiceLookupTest, RunsGhWithItsCommandLinesAndOnlyTheEnvironmentItNeeds)
{
    const ScopedEnvironment key("OPENAI_API_KEY", "sk-test-secret");
    const ScopedEnvironment marker("AURELIN_TEST_MARKER", "left behind");
    const ScopedEnvironment tarOptions("TAR_OPTIONS", "-P");
    const ScopedEnvironment token("GH_TOKEN", "gho_signed_in");
    const ScopedEnvironment home("HOME", toolFolder.path().toUtf8());
    const QByteArray package = "package bytes";
    const QByteArray digest = QCryptographicHash::hash(package, QCryptographicHash::Sha256).toHex();
    Release release = ReleaseFixture::release(QStringLiteral("v1.2.0-61"), package, digest);
    release.name = QStringLiteral("春季版");
    server.addRelease(release);
    QTemporaryDir downloads;

    const UpdateService updates = service();
    const QList<AvailableBuild> builds = awaitTask(updates.published(5));
    ASSERT_EQ(builds.size(), 1);
    const AvailableBuild build = awaitTask(updates.detail(builds[0]));
    AvailableBuild expected = detailed(QStringLiteral("v1.2.0-61"), 61);
    expected.title = QStringLiteral("春季版");
    EXPECT_EQ(build, expected);
    const QString folder = downloads.filePath(QStringLiteral("Aurelin-v1.2.0-61"));
    EXPECT_EQ(awaitTask(updates.download(build, downloads.path())), folder + QStringLiteral("/aurelin.tar.gz"));

    const std::vector<FakeReleaseServer::Received>& received = server.received();
    ASSERT_EQ(received.size(), 3u);
    EXPECT_EQ(received[0].arguments, (QStringList{"api", "repos/maker/private/releases?per_page=5"}));
    EXPECT_EQ(received[1].arguments,
              (QStringList{"release", "view", "v1.2.0-61", "--repo", "maker/private", "--json", "body,assets"}));
    EXPECT_EQ(received[2].arguments,
              (QStringList{"release", "download", "v1.2.0-61", "--repo", "maker/private",
                           "--pattern", "aurelin.tar.gz", "--pattern", "aurelin.tar.gz.sha256",
                           "--pattern", "aurelin.tar.gz.manifest", "--pattern", "aurelin.tar.gz.manifest.sig",
                           "--dir", folder, "--clobber"}));
    // The test's gh script adds the fake server's address and the sanitizers' options, and the
    // shell its working folder.
    QStringList allowed = gitHubCLIVariables();
    allowed << "GH_PROMPT_DISABLED" << "GH_NO_UPDATE_NOTIFIER" << "AURELIN_FAKE_GH_SERVER" << "ASAN_OPTIONS"
            << "UBSAN_OPTIONS" << QString::fromLatin1(aurelin::testing::childReportFolderVariable) << "PWD";
    for (const FakeReleaseServer::Received& run : received) {
        EXPECT_EQ(run.environment.value(QStringLiteral("GH_PROMPT_DISABLED")), u"1");
        EXPECT_EQ(run.environment.value(QStringLiteral("GH_NO_UPDATE_NOTIFIER")), u"1");
        EXPECT_EQ(run.environment.value(QStringLiteral("GH_TOKEN")), u"gho_signed_in");
        EXPECT_EQ(run.environment.value(QStringLiteral("HOME")), toolFolder.path());
        for (const QString& name : run.environment.keys()) {
            EXPECT_TRUE(allowed.contains(name)) << name.toStdString();
        }
    }
}

// Which failure a gh run becomes: its error output's words decide, in a fixed order.
TEST_F(UpdateServiceLookupTest, ClassifiesGhFailuresByTheirErrorOutput)
{
    Answer crashed = Answer::failure("fatal: interrupted\n");
    crashed.crash = true;
    Answer crashedQuietly;
    crashedQuietly.crash = true;
    struct Case {
        const char* name;
        Answer answer;
        Failure expected;
    };
    const Case cases[] = {
        {"an HTTP 404", Answer::failure("HTTP 404: Not Found"), Failure::gone(QStringLiteral("HTTP 404: Not Found"))},
        {"not found before sign-in words", Answer::failure("NOT FOUND, try gh auth login\n"),
         Failure::gone(QStringLiteral("NOT FOUND, try gh auth login"))},
        {"gh's sign-in request", Answer::notLoggedIn(),
         Failure::notSignedIn(QStringLiteral("To get started with GitHub CLI, please run:  gh auth login\nAlternatively, "
                                             "populate the GH_TOKEN environment variable with a GitHub API "
                                             "authentication token."))},
        {"not logged into", Answer::failure("You are not logged into any GitHub hosts."),
         Failure::notSignedIn(QStringLiteral("You are not logged into any GitHub hosts."))},
        {"anything else", Answer::failure("  rate limit exceeded \n", 2),
         Failure::queryRefused(QStringLiteral("rate limit exceeded"))},
        {"an empty error output", Answer::failure(""), Failure::query(QString())},
        {"error output that is not UTF-8", Answer::failure("HTTP 404 \xff\xfe"), Failure::query(QString())},
        {"a signal, whatever the status", crashed, Failure::queryRefused(QStringLiteral("fatal: interrupted"))},
        {"a signal with nothing said", crashedQuietly, Failure::query(QString())},
    };
    const UpdateService updates = service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        server.script(FakeReleaseServer::Command::list, c.answer);
        EXPECT_EQ(failureOf(updates.published(20)), c.expected);
    }
    EXPECT_EQ(Failure::query(QString()).errorDescription(), QStringLiteral("问 GitHub 的时候失败了："));
}

// QProcess reads both pipes while gh runs, so a megabyte of error output does not stall it.
TEST_F(UpdateServiceLookupTest, ALargeErrorOutputDoesNotStallTheRun)
{
    const QByteArray megabyte(1 << 20, 'e');
    server.script(FakeReleaseServer::Command::list, Answer::failure(megabyte));
    const UpdateService updates = service();
    EXPECT_EQ(failureOf(updates.published(20)), Failure::queryRefused(QString::fromLatin1(megabyte)));
}

TEST_F(UpdateServiceLookupTest, AListThatIsNotTheExpectedJsonFailsWithItsSize)
{
    struct Case {
        const char* name;
        QByteArray output;
    };
    const Case cases[] = {
        {"not JSON", "Showing 2 releases"},
        {"an object", R"({"tag_name":"v-1","draft":false})"},
        {"a row without draft", R"([{"tag_name":"v-1"}])"},
        {"a number as name", R"([{"tag_name":"v-1","draft":false,"name":3}])"},
        {"a row that is no object", R"([{"tag_name":"v-1","draft":false},7])"},
    };
    const UpdateService updates = service();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Answer answer;
        answer.standardOutput = c.output;
        server.script(FakeReleaseServer::Command::list, answer);
        const std::optional<Failure> failure = failureOf(updates.published(20));
        ASSERT_TRUE(failure);
        EXPECT_EQ(failure->errorDescription(), QStringLiteral("问 GitHub 的时候失败了：读不出 release 列表（gh 返回了 ")
                                                   + QString::number(c.output.size())
                                                   + QStringLiteral(" 字节，但不是预期的 JSON）。"));
    }
}

TEST_F(UpdateServiceLookupTest, DetailReadsNotesAndAssetsOrFailsWithoutAllFourAssets)
{
    Release complete = release(QStringLiteral("v2-70"), "p", "d");
    std::swap(complete.assets[0], complete.assets[3]); // the partners may come first
    complete.assets.insert(complete.assets.begin(), {QStringLiteral("README.md"), "r"});
    server.addRelease(complete);
    Release noBody = release(QStringLiteral("v2-71"), "p", "d");
    noBody.body.reset();
    server.addRelease(noBody);
    Release unsigned_ = release(QStringLiteral("v2-72"), "p", "d");
    unsigned_.assets.pop_back();
    server.addRelease(unsigned_);

    const UpdateService updates = service();
    AvailableBuild expected = detailed(QStringLiteral("v2-70"), 70);
    EXPECT_EQ(awaitTask(updates.detail({QStringLiteral("v2-70"), QStringLiteral("v2-70"), 70})), expected);
    expected = detailed(QStringLiteral("v2-71"), 71);
    expected.notes.clear();
    EXPECT_EQ(awaitTask(updates.detail({QStringLiteral("v2-71"), QStringLiteral("v2-71"), 71})), expected);

    const std::optional<Failure> missing = failureOf(updates.detail({QStringLiteral("v2-72"), QString(), 72}));
    EXPECT_EQ(missing, Failure::checksumMissing());
    EXPECT_EQ(missing->errorDescription(), QStringLiteral("这一版没有发布校验和，没法确认下载下来的是不是原件，所以不装。"));

    EXPECT_EQ(failureOf(updates.detail({QStringLiteral("v2-73"), QString(), 73})),
              Failure::gone(QStringLiteral("release not found")));

    Answer garbled;
    garbled.standardOutput = R"({"body":"x","assets":[{"size":3}]})";
    server.script(FakeReleaseServer::Command::view, garbled);
    EXPECT_EQ(failureOf(updates.detail({QStringLiteral("v2-70"), QString(), 70})),
              Failure::query(QStringLiteral("读不出 v2-70 的内容。")));
}

// Names from the release become a folder, file names and gh arguments: only plain ones pass.
TEST_F(UpdateServiceLookupTest, DetailRefusesNamesThatAreNotSafeAsFileNames)
{
    Release hidden = release(QStringLiteral("v3-80"), "p", "d");
    for (FakeReleaseServer::Asset& asset : hidden.assets) {
        asset.name.prepend(u'.');
    }
    server.addRelease(hidden);
    const UpdateService updates = service();

    EXPECT_EQ(failureOf(updates.detail({QStringLiteral("v3-80"), QString(), 80})),
              Failure::query(QStringLiteral("这一版的名字不能安全地用作文件名：.aurelin.tar.gz")));
    for (const QString& tag : {QStringLiteral("v1/../../x"), QStringLiteral("-R-1"), QStringLiteral("v 1-1"),
                              QStringLiteral("版本-1"), QString()}) {
        SCOPED_TRACE(tag.toStdString());
        const std::optional<Failure> failure = failureOf(updates.detail({tag, tag, 1}));
        EXPECT_EQ(failure, Failure::query(QStringLiteral("这一版的名字不能安全地用作文件名：") + tag));
    }
    EXPECT_EQ(server.received().size(), 1u); // the unsafe tags never reach gh
}

TEST_F(UpdateServiceLookupTest, WithoutARunnableGhEveryCallFailsWithNoGitHubCLI)
{
    QTemporaryDir folder;
    const QString plain = folder.filePath(QStringLiteral("plain-gh"));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_FALSE(writeFileAtomically(plain, "#!/bin/sh\nexit 0\n"));
    }
    const QString directory = folder.filePath(QStringLiteral("dir-gh"));
    ASSERT_TRUE(QDir().mkpath(directory));
    const QString broken = folder.filePath(QStringLiteral("broken-gh"));
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        ASSERT_FALSE(writeFileAtomically(broken, QByteArray("\x7f" "ELF not really", 14),
                                         QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    }

    struct Case {
        const char* name;
        QStringList candidates;
    };
    const Case cases[] = {
        {"nothing at any candidate", {folder.filePath(QStringLiteral("missing"))}},
        {"a file that is not executable", {plain}},
        {"a folder", {directory}},
        {"an executable that cannot start", {broken}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const UpdateService updates(repository, std::make_shared<ProcessToolRunner>(), c.candidates);
        EXPECT_EQ(failureOf(updates.published(20)), Failure::noGitHubCLI());
    }
    EXPECT_TRUE(server.received().empty());

    // The first executable candidate is the one run.
    EXPECT_EQ(UpdateService::locateGitHubCLI({plain, directory, gh, broken}), gh);
    EXPECT_EQ(UpdateService::gitHubCLICandidates(),
              (QStringList{"/home/linuxbrew/.linuxbrew/bin/gh", "/usr/local/bin/gh", "/usr/bin/gh",
                           QDir::homePath() + "/.local/bin/gh"}));
}

// The one real-time check of the time limit: gh never answers and is stopped.
TEST_F(UpdateServiceLookupTest, AGhThatNeverEndsIsStoppedAtTheTimeLimit)
{
    Answer never;
    never.hold = true;
    server.script(FakeReleaseServer::Command::list, never);
    const UpdateService updates = service({300ms, 300ms});
    QElapsedTimer elapsed;
    elapsed.start();
    const std::optional<Failure> failure = failureOf(updates.published(20));
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->errorDescription(), QStringLiteral("问 GitHub 的时候失败了：gh 运行超时，已停止"));
    EXPECT_GE(elapsed.elapsed(), 300);
}

} // namespace
