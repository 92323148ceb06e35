#include "update/update_check.h"
#include "update/update_service.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Failure = UpdateService::Failure;

TEST(UpdateCheckTest, AssetsAreTheFirstPackageWithAllThreePartners)
{
    const ReleaseLayout::Assets a{"a.tar.gz", "a.tar.gz.sha256", "a.tar.gz.manifest", "a.tar.gz.manifest.sig"};
    struct Case {
        const char* name;
        QStringList names;
        std::optional<ReleaseLayout::Assets> expected;
    };
    const Case cases[] = {
        {"partners anywhere", {"a.tar.gz.manifest.sig", "notes.txt", "a.tar.gz", "a.tar.gz.manifest", "a.tar.gz.sha256"}, a},
        {"only the first package counts",
         {"a.tar.gz", "b.tar.gz", "b.tar.gz.sha256", "b.tar.gz.manifest", "b.tar.gz.manifest.sig"},
         std::nullopt},
        {"upper case is no package", {"a.TAR.GZ", "a.TAR.GZ.sha256", "a.TAR.GZ.manifest", "a.TAR.GZ.manifest.sig"},
         std::nullopt},
        {"no signature", {"a.tar.gz", "a.tar.gz.sha256", "a.tar.gz.manifest"}, std::nullopt},
        {"no manifest", {"a.tar.gz", "a.tar.gz.sha256", "a.tar.gz.manifest.sig"}, std::nullopt},
        {"no checksum", {"a.tar.gz", "a.tar.gz.manifest", "a.tar.gz.manifest.sig"}, std::nullopt},
        {"partners differ in case", {"a.tar.gz", "a.tar.gz.SHA256", "a.tar.gz.manifest", "a.tar.gz.manifest.sig"},
         std::nullopt},
        {"nothing", {}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(UpdateCheck::assets(c.names), c.expected);
    }
}

TEST(UpdateCheckTest, OnlyStrictlyNewerBuildsCountAndEqualsKeepTheirOrder)
{
    const AvailableBuild first{"r-9", "first nine", 9};
    const AvailableBuild second{"s-9", "second nine", 9};
    const AvailableBuild old{"r-3", "three", 3};
    const AvailableBuild middle{"r-5", "five", 5};
    const AvailableBuild negative{"r-x", "below zero", -2};
    const QList<AvailableBuild> builds{old, first, middle, second, negative};

    EXPECT_EQ(UpdateCheck::newest(builds, 4), first);
    EXPECT_EQ(UpdateCheck::newest(builds, 9), std::nullopt);
    EXPECT_EQ(UpdateCheck::newest(builds, -5), first);
    EXPECT_EQ(UpdateCheck::newest({}, 0), std::nullopt);
    EXPECT_EQ(UpdateCheck::changesSince(4, builds), (QList<AvailableBuild>{first, second, middle}));
    EXPECT_EQ(UpdateCheck::changesSince(-3, builds), (QList<AvailableBuild>{first, second, middle, old, negative}));
    EXPECT_TRUE(UpdateCheck::changesSince(9, builds).isEmpty());
}

TEST(UpdateCheckTest, DigestsMatchTrimmedAndInAnyCase)
{
    const QString digest = QStringLiteral("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    struct Case {
        QString computed;
        QString published;
        bool matches;
    };
    const Case cases[] = {
        {digest, digest.toUpper() + "\n", true},
        {" " + digest + "\n", "\t" + digest + "\r\n", true},
        {digest, digest + "  aurelin.tar.gz\n", false},
        {digest, digest.left(63), false},
        {"", "", false},
        {" \n", " \n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.published.toStdString());
        EXPECT_EQ(UpdateCheck::matches(c.computed, c.published), c.matches);
    }
}

TEST(UpdateCheckTest, FailuresDescribeThemselvesInChinese)
{
    struct Case {
        Failure failure;
        const char* description;
    };
    const Case cases[] = {
        // gh's own words come after what to do.
        {Failure::notSignedIn("please run gh auth login"),
         "gh 还没登录，或者它这个账号看不到这个私有仓库。在终端里运行 gh auth login，用能看到这个仓库的账号登录后再试。"
         "gh 的原话：please run gh auth login"},
        {Failure::notSignedIn(""), "gh 还没登录，或者它这个账号看不到这个私有仓库。"},
        {Failure::queryRefused("boom"), "问 GitHub 的时候失败了：检查网络和 gh 的设置，然后点「再查一次」。gh 的原话：boom"},
        {Failure::query("gh 运行超时，已停止"), "问 GitHub 的时候失败了：gh 运行超时，已停止"},
        {Failure::download("x"), "下载失败：x"},
        {Failure::checksumMismatch("0123456789ABCDEF", "fedcba9876543210"),
         "下载下来的文件和发布的校验和对不上（期望 0123456789AB…，实际 fedcba987654…）。已经删掉，不要装它。"},
        {Failure::checksumMismatch("abc", ""), "下载下来的文件和发布的校验和对不上（期望 abc…，实际 …）。已经删掉，不要装它。"},
        {Failure::checksumUnreadable("why"), "算不出下载文件的校验和，所以没法确认它是不是原件：why"},
        {Failure::gone("HTTP 404"),
         "这一版在 GitHub 上找不到了（可能已经被删或改了 tag）：点「再查一次」看看现在有哪些版本。gh 的原话：HTTP 404"},
        {Failure::noGitHubCLI(),
         "这台机器上没有 gh（GitHub CLI），所以查不了有没有新版。装上并 `gh auth login` 之后再试。"},
        {Failure::checksumMissing(), "这一版没有发布校验和，没法确认下载下来的是不是原件，所以不装。"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.failure.errorDescription(), QString::fromUtf8(c.description));
    }
    EXPECT_NE(Failure::gone("a"), Failure::notSignedIn("a"));
    EXPECT_NE(Failure::query("a"), Failure::queryRefused("a"));
    EXPECT_NE(Failure::checksumMismatch("a", "b"), Failure::checksumMismatch("a", "c"));
}

} // namespace
