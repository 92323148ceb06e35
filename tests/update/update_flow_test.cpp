/*
 * Drives the update flow from idle through a lookup and a download to a staged build and the
 * restart, checking the step and the recorded calls along the way. Tests script an UpdateFlowScene
 * and mostly compare whole UpdateBannerStep values, so texts and build details count as well as
 * the kind of step. Calls to ask are awaited; the button calls are checked right after they
 * return, which works because the scripted parts finish without an event loop. Where a wait
 * matters, listingGate or the ManualClock holds the flow at a known point.
 */
#include "update/update_flow.h"

#include "records/app_build_metadata.h"

#include "update_flow_fixture.h"

#include "support/await_task.h"
#include "support/qstring_printer.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using aurelin::testing::describedBuild;
using aurelin::testing::publishedBuild;
using aurelin::testing::ScriptedInstaller;
using aurelin::testing::UpdateFlowScene;
using Step = UpdateBannerStep;

namespace aurelin {
// GoogleTest finds this by argument-dependent lookup, so it has to stand in the namespace of
// UpdateBannerStep. A missing note prints as "-", which keeps it apart from an empty one.
inline void PrintTo(const UpdateBannerStep& step, std::ostream* out)
{
    *out << "step " << int(step.stepCase()) << " " << step.build().tag.toStdString() << " "
         << step.message().toStdString() << " " << step.note().value_or(u"-"_s).toStdString();
}
} // namespace aurelin

namespace {

TEST(UpdateFlowTest, ABuildThatIsNotAPositiveNumberNeverLooks)
{
    // The last value goes through the metadata parser: "12a" must not come out as 12, or this flow
    // would be able to check.
    for (const std::optional<qint64> running : {std::optional<qint64>(), std::optional<qint64>(0),
                                                std::optional<qint64>(-3),
                                                AppBuildMetadata::parseBuildNumber(u"12a")}) {
        UpdateFlowScene scene;
        auto flow = scene.makeFlow(running);
        EXPECT_FALSE(flow->canCheck());
        aurelin::testing::awaitTask(flow->ask(false));
        // Forcing the lookup makes no difference; the build number is a precondition of both
        // kinds.
        aurelin::testing::awaitTask(flow->ask(true));
        EXPECT_EQ(flow->step(), Step::idle());
        EXPECT_TRUE(scene.service->limits.isEmpty());
    }
}

TEST(UpdateFlowTest, ALookupEndsInItsOutcome)
{
    // Two different kinds of failure, so the message in the final step shows which of the two
    // calls it came from.
    const auto listingDown = UpdateService::Failure::query(u"网络不通"_s);
    const auto describingDown = UpdateService::Failure::checksumMissing();
    struct Case {
        const char* name;
        QList<AvailableBuild> rows;
        std::optional<UpdateService::Failure> listingFailure;
        std::optional<UpdateService::Failure> detailFailure;
        Step expected;
    };
    // The running build is 40, so rows 40 and 12 hold nothing newer. In the last case 41, 45, 40
    // and 43 arrive unsorted: 45 is described and offered, the list runs 45, 43, 41, and 40 drops
    // out. Only the offered build carries its details; the listed ones stay as the listing gave
    // them.
    const Case cases[] = {
        {"listing fails", {}, listingDown, {}, Step::failed(listingDown.errorDescription())},
        {"nothing newer", {publishedBuild(40), publishedBuild(12)}, {}, {}, Step::upToDate()},
        {"describing the newest fails", {publishedBuild(44)}, {}, describingDown,
         Step::failed(describingDown.errorDescription())},
        {"the newest offered, every newer one listed",
         {publishedBuild(41), publishedBuild(45), publishedBuild(40), publishedBuild(43)},
         {},
         {},
         Step::available(describedBuild(45), {publishedBuild(45), publishedBuild(43), publishedBuild(41)})},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFlowScene scene;
        scene.service->rows = c.rows;
        scene.service->listingFailure = c.listingFailure;
        scene.service->detailFailure = c.detailFailure;
        auto flow = scene.makeFlow(40);
        aurelin::testing::awaitTask(flow->ask(false));
        EXPECT_EQ(flow->step(), c.expected);
        // Exactly one listing is asked for in every case, failing ones included, and with the
        // flow's own limit.
        EXPECT_EQ(scene.service->limits, QList<int>{UpdateFlow::lookupLimit});
        EXPECT_EQ(UpdateFlow::lookupLimit, 20);

        // Unforced, a second lookup waits for idle.
        aurelin::testing::awaitTask(flow->ask(false));
        EXPECT_EQ(scene.service->limits.size(), 1);
    }
}

TEST(UpdateFlowTest, CheckingAgainShowsAskingAtOnceAndEndsInAFreshOutcome)
{
    UpdateFlowScene scene;
    scene.service->listingFailure = UpdateService::Failure::noGitHubCLI();
    auto flow = scene.makeFlow(40);
    aurelin::testing::awaitTask(flow->ask(false));
    ASSERT_EQ(flow->step().stepCase(), Step::Case::failed);

    // The gate holds the second lookup after it has begun, which is the only way to see the asking
    // step here; ungated, checkAgain would return with the outcome already set.
    scene.service->listingFailure.reset();
    scene.service->gated = true;
    flow->checkAgain();
    EXPECT_EQ(flow->step(), Step::asking());
    // Firing resumes the waiting lookup inside this call. No rows are scripted yet, so it ends in
    // upToDate.
    scene.service->listingGate.fire();
    EXPECT_EQ(flow->step(), Step::upToDate());

    // gated is still true, but a fired gate lets later lookups straight through, so this one ends
    // before checkAgain returns.
    scene.service->rows = {publishedBuild(41)};
    flow->checkAgain();
    EXPECT_EQ(flow->step(), Step::available(describedBuild(41), {publishedBuild(41)}));
    // One lookup from ask and two from checkAgain.
    EXPECT_EQ(scene.service->limits.size(), 3);
}

TEST(UpdateFlowTest, ADownloadEndsInstallableOrExplainsItsFailure)
{
    const auto downloadFailure = UpdateService::Failure::checksumMismatch(u"aa"_s, u"bb"_s);
    const auto notInstalled = AppInstaller::Failure::notInstalledAsBundle().withDetail(u"/opt/aurelin: no file list"_s);
    const auto copyFailure = AppInstaller::Failure::copy(u"磁盘满了"_s).withDetail(u"/opt/x -> /opt/y: No space left"_s);
    const auto badSignature = AppInstaller::Failure::signature(AppInstaller::badSignatureText);
    const auto otherApp = AppInstaller::Failure::notThisApp(ReleaseLayout::appID, u"com.example.other"_s);
    const auto strayContent = AppInstaller::Failure::strayContent(u"aurelin/share/out"_s);
    // installable has a staged build to restart into; failed offers nothing further; ready means
    // staging broke down over the copying, so the downloaded package is kept and shown to the user
    // with the reason.
    enum class Outcome { installable, failed, ready };
    struct Case {
        const char* name;
        std::optional<UpdateService::Failure> downloadFailure;
        std::optional<AppInstaller::Failure> installedFailure;
        std::optional<AppInstaller::Failure> stageFailure;
        bool marked; // the download folder carries the updater's marker
        Outcome outcome;
        QString message;
        // Compared only when the download ran to its end, since otherwise no package was written.
        bool folderKept;
    };
    // The stage failures split in two. A copy that fails says nothing against the package, so it
    // is kept. A bad signature, another program or a stray link condemns the package, and its
    // folder is removed, but only if it carries the updater's marker: the last case repeats the
    // bad signature without the marker and the folder stays.
    const Case cases[] = {
        {"staged", {}, {}, {}, true, Outcome::installable, {}, true},
        {"the download fails", downloadFailure, {}, {}, true, Outcome::failed, downloadFailure.errorDescription(), true},
        {"the running build cannot be described", {}, notInstalled, {}, true, Outcome::failed,
         notInstalled.errorDescription(), true},
        {"staging fails to copy", {}, {}, copyFailure, true, Outcome::ready, copyFailure.errorDescription(), true},
        {"the signature does not verify", {}, {}, badSignature, true, Outcome::failed, badSignature.errorDescription(),
         false},
        {"the package is another program", {}, {}, otherApp, true, Outcome::failed, otherApp.errorDescription(), false},
        {"the package holds a link out", {}, {}, strayContent, true, Outcome::failed, strayContent.errorDescription(),
         false},
        {"a refused package in a folder the updater did not make", {}, {}, badSignature, false, Outcome::failed,
         badSignature.errorDescription(), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFlowScene scene;
        scene.service->rows = {publishedBuild(41)};
        scene.service->downloadFailure = c.downloadFailure;
        scene.service->markDownloadFolder = c.marked;
        scene.installer->installedFailure = c.installedFailure;
        scene.installer->stageFailure = c.stageFailure;
        auto flow = scene.makeFlow(40);
        aurelin::testing::awaitTask(flow->ask(false));
        ASSERT_EQ(flow->step().stepCase(), Step::Case::available);

        // Download and staging both finish within this call, so the step below is already the
        // final one.
        flow->downloadOffer();
        // An installation that may not be replaced gets nothing downloaded.
        EXPECT_EQ(scene.service->downloadedInto,
                  c.installedFailure ? QStringList{} : QStringList{scene.downloads.path()});
        // Built by hand from build 41 instead of through ReleaseLayout, so a change of the folder
        // prefix or the package name shows up here.
        const QString package = QDir(scene.downloads.path())
                                    .filePath(u"Aurelin-v1.41.0-41/Aurelin-1.41.0-41.tar.gz"_s);
        switch (c.outcome) {
        case Outcome::installable:
            // The offer stays build 41 while the staged build is 42, the scripted installer's 40 +
            // 2.
            EXPECT_EQ(flow->step(), Step::installable(describedBuild(41), ScriptedInstaller::stagedBuild(42)));
            EXPECT_EQ(scene.installer->stagedPackages, QStringList{package});
            break;
        case Outcome::failed: EXPECT_EQ(flow->step(), Step::failed(c.message)); break;
        case Outcome::ready: EXPECT_EQ(flow->step(), Step::ready(describedBuild(41), package, c.message)); break;
        }
        EXPECT_EQ(scene.revealer->revealed, c.outcome == Outcome::ready ? QStringList{package} : QStringList{});
        // Every failure is in the debug log with the words and paths behind it.
        const std::exception* failure = c.downloadFailure    ? static_cast<const std::exception*>(&*c.downloadFailure)
                                        : c.installedFailure ? &*c.installedFailure
                                        : c.stageFailure     ? &*c.stageFailure
                                                             : nullptr;
        EXPECT_EQ(scene.logged, failure ? QStringList{u"更新未完成|update_failed|"_s + debugText(*failure)} : QStringList{});
        if (!c.downloadFailure && !c.installedFailure) {
            EXPECT_EQ(QFileInfo::exists(package), c.folderKept);
        }
        if (c.outcome == Outcome::ready) {
            // Asking again shows the same package a second time and leaves the step alone, so the
            // user can repeat it.
            flow->revealAgain();
            EXPECT_EQ(scene.revealer->revealed, (QStringList{package, package}));
            EXPECT_EQ(flow->step().stepCase(), Step::Case::ready);
        }
    }
}

// A build without a public key could verify no package: it offers none to download, and says
// why; a check that finds nothing newer still says so.
TEST(UpdateFlowTest, ABuildThatCannotVerifyOffersNoDownload)
{
    UpdateFlowScene scene;
    scene.installer->hasKey = false;
    // The older of the two newer builds comes first, so the text below, which names 1.45.0, shows
    // that the newest one was picked.
    scene.service->rows = {publishedBuild(41), publishedBuild(45)};
    auto flow = scene.makeFlow(40);
    aurelin::testing::awaitTask(flow->ask(false));
    EXPECT_EQ(flow->step(), Step::failed(UpdateFlow::noKeyText(publishedBuild(45))));
    EXPECT_EQ(UpdateFlow::noKeyText(publishedBuild(45)),
              u"有新版（Aurelin 1.45.0），但这个版本没有内置更新公钥，没法确认下载下来的是不是原件，所以不下载也不装。"_s);
    // The refusal comes before the detail call, so its text can use only what the listing row
    // holds.
    EXPECT_TRUE(scene.service->describedTags.isEmpty());
    // The flow is in its failed step, where there is no offer to download.
    flow->downloadOffer();
    EXPECT_TRUE(scene.service->downloadedInto.isEmpty());

    // Build 40 is the running one, so the lack of a key is not mentioned: it only matters once
    // there is something to install.
    scene.service->rows = {publishedBuild(40)};
    flow->checkAgain();
    EXPECT_EQ(flow->step(), Step::upToDate());
}

TEST(UpdateFlowTest, TheButtonsActOnlyInTheirOwnStep)
{
    UpdateFlowScene scene;
    auto flow = scene.makeFlow(40);
    // No lookup has run, so the flow is idle and none of the three calls has a step it belongs to.
    flow->downloadOffer();
    flow->restart(false);
    flow->revealAgain();
    EXPECT_EQ(flow->step(), Step::idle());
    EXPECT_TRUE(scene.service->downloadedInto.isEmpty());
    EXPECT_TRUE(scene.installer->swapped.isEmpty());
    EXPECT_TRUE(scene.revealer->revealed.isEmpty());
}

// A flow that has staged build 42, for the restart.
std::shared_ptr<UpdateFlow> installableFlow(UpdateFlowScene& scene)
{
    scene.service->rows = {publishedBuild(41)};
    auto flow = scene.makeFlow(40);
    aurelin::testing::awaitTask(flow->ask(false));
    flow->downloadOffer();
    // An EXPECT, because ASSERT macros return without a value and can't be used in a function that
    // returns one. On a failure the caller still gets the flow.
    EXPECT_EQ(flow->step().stepCase(), Step::Case::installable);
    return flow;
}

TEST(UpdateFlowTest, ARestartWaitsForTheSessionAndReportsASwapThatCannotStart)
{
    UpdateFlowScene scene;
    scene.installer->swapFailure = AppInstaller::Failure::launch(u"没有 /bin/sh"_s);
    auto flow = installableFlow(scene);

    // With true the call does nothing and the step stays installable, so the same staged build can
    // be restarted into later, as the next call shows.
    flow->restart(true);
    EXPECT_EQ(flow->step().stepCase(), Step::Case::installable);
    EXPECT_TRUE(scene.installer->swapped.isEmpty());

    flow->restart(false);
    // The attempt is recorded although it throws, and it carries the staged value the installer
    // gave out earlier.
    EXPECT_EQ(scene.installer->swapped, QList<AppInstaller::Staged>{ScriptedInstaller::stagedBuild(42)});
    EXPECT_EQ(flow->step(), Step::failed(scene.installer->swapFailure->errorDescription()));
    EXPECT_EQ(scene.clock.pendingSleepers(), 0u) << "no watch for a swap that never started";
}

TEST(UpdateFlowTest, TheWatchdogReportsTheMarkerOfASwapThatFailed)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> marker; // nothing: no file
        std::optional<QString> failedWith; // nothing: still restarting
    };
    // The text is trimmed at both ends before it becomes the message. An empty marker still counts
    // as a failure, with an empty message, while one that can't be decoded is treated as if there
    // were none.
    const Case cases[] = {
        {"a marker", QByteArray(" 旧版还在运行，没有替换。\n\n"), u"旧版还在运行，没有替换。"_s},
        {"an empty marker", QByteArray(), u""_s},
        {"no marker", std::nullopt, std::nullopt},
        {"a marker that is not UTF-8", QByteArray("\xff\xfe\xfd"), std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UpdateFlowScene scene;
        QTemporaryDir markers;
        // Set before the restart, because swapAndRelaunch hands this path to the flow, which looks
        // there later.
        scene.installer->marker = markers.filePath(u"swap.sh.failure"_s);
        auto flow = installableFlow(scene);
        flow->restart(false);
        ASSERT_EQ(flow->step(), Step::restarting());
        // Tests for a value, not for content: the empty QByteArray still makes a file, only
        // nullopt makes none. The file is closed at the end of this block, before the clock moves.
        if (c.marker) {
            QFile file(scene.installer->marker);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(*c.marker);
        }

        // Together the two advances make 16 seconds: at 15.9 the marker must not have been read
        // yet, at 16 it must have been.
        scene.clock.advance(15.9);
        EXPECT_EQ(flow->step(), Step::restarting());
        scene.clock.advance(0.1);
        if (c.failedWith) {
            EXPECT_EQ(flow->step(), Step::failed(*c.failedWith));
            // A reported marker is removed.
            EXPECT_FALSE(QFileInfo::exists(scene.installer->marker));
        } else {
            EXPECT_EQ(flow->step(), Step::restarting());
        }
    }
}

TEST(UpdateFlowTest, ATaskOfAButtonKeepsTheFlowUntilItEnds)
{
    UpdateFlowScene scene;
    scene.service->listingFailure = UpdateService::Failure::noGitHubCLI();
    auto flow = scene.makeFlow(40);
    aurelin::testing::awaitTask(flow->ask(false));
    scene.service->listingFailure.reset();
    scene.service->gated = true;
    // This lookup stops at the gate, so its task is still unfinished when the test lets go of the
    // flow.
    flow->checkAgain();

    // A weak pointer, as a second shared one would itself keep the flow alive and hide what is
    // tested.
    const std::weak_ptr<UpdateFlow> watched = flow;
    int changes = 0;
    // Connected after checkAgain, so the change to asking is not counted and the outcome is the
    // only one left.
    QObject::connect(flow.get(), &UpdateFlow::stepChanged, [&changes] { ++changes; });
    flow.reset();
    ASSERT_FALSE(watched.expired()) << "the lookup still runs";
    // The lookup ends in here and drops the last reference, so the flow is gone when fire returns.
    scene.service->listingGate.fire();
    EXPECT_EQ(changes, 1) << "upToDate";
    EXPECT_TRUE(watched.expired());
}

} // namespace
