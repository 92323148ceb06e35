#include "app/content_view.h"

#include "app/sheets/sheet_host.h"
#include "app/sidebar/recordings_sidebar.h"
#include "update/build_notes_view.h"
#include "update/update_banner.h"
#include "update/update_flow_fixture.h"
#include "views/design/sheet_chrome.h"
#include "views/file_revealer.h"
#include "window_scene.h"

#include "support/qstring_printer.h"
#include "support/test_paths.h"
#include "support/wait.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

const BuildNote note45{45, u"1.2.3"_s, u"2026-04-01 08:00"_s, u"更稳的字幕"_s, u"细节"_s};

struct FooterScene : aurelin::testing::WindowScene {
    FooterScene()
    {
        window->setUpdateServices(updates.services());
        showAndSettle();
        state().setShowOnboarding(false);
        EXPECT_TRUE(aurelin::testing::waitUntil([&] { return !vm().isLoadingStoredKey(); }));
    }

    aurelin::testing::UpdateFlowScene updates;
};

TEST(BuildNotesSheetTest, TheFooterShowsTheBuildAndOpensTheSheetThatFollowsTheSession)
{
    FooterScene scene;
    RecordingsSidebar& sidebar = scene.window->sidebar();
    auto* date = sidebar.footer().findChildren<QLabel*>().value(1);
    ASSERT_NE(date, nullptr);

    scene.window->setBuildInfo(BuildInfo::withNotes(u"1.2.3"_s, u"45"_s, {}));
    EXPECT_EQ(sidebar.footerVersionLabel().text(), u"v1.2.3 (45)"_s);
    EXPECT_TRUE(date->isHidden()) << "no note, no date";

    scene.window->setBuildInfo(BuildInfo::withNotes(u"1.2.3"_s, u"45"_s, {note45}));
    EXPECT_EQ(sidebar.footerVersionLabel().text(), u"v1.2.3 (45)"_s);
    EXPECT_EQ(date->text(), u"2026-04-01 08:00"_s);
    EXPECT_FALSE(date->isHidden());
    EXPECT_EQ(date->font(), sidebar.footerVersionLabel().font());

    scene.vm().setIsManualRecording(true);
    QTest::mouseClick(&sidebar.footer(), Qt::LeftButton);
    ASSERT_EQ(scene.window->sheets().openSheet(), Sheet::buildNotes);
    auto* view = scene.window->sheets().dialog()->findChild<BuildNotesView*>();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->chrome().subtitleLabel()->text(), u"这个包打于 2026-04-01 08:00"_s);
    EXPECT_TRUE(view->banner().sessionBusy());
    EXPECT_EQ(view->banner().flow()->step(), UpdateBannerStep::upToDate()) << "it checked once on opening";
    scene.vm().setIsManualRecording(false);
    EXPECT_FALSE(view->banner().sessionBusy());
    QCoreApplication::processEvents(); // lays out what the check's outcome showed
    const QString folder = aurelin::testing::testArtefactsFolder();
    ASSERT_TRUE(QDir().mkpath(folder));
    EXPECT_TRUE(scene.window->grab().save(QDir(folder).filePath(u"window-build-footer.png"_s)));
    EXPECT_TRUE(scene.window->sheets().dialog()->grab().save(QDir(folder).filePath(u"window-build-notes-sheet.png"_s)));

    view->chrome().doneButton().click();
    EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    EXPECT_FALSE(scene.state().showBuildNotes());
    EXPECT_EQ(scene.updates.service->limits.size(), 1);
}

// The window's revealer shows the package; the window's debug log keeps why it was not
// installed, with the paths behind it.
TEST(BuildNotesSheetTest, ADownloadThatCannotBeInstalledIsShownThroughTheWindowsRevealerAndDebugLog)
{
    FooterScene scene;
    auto revealer = std::make_shared<aurelin::testing::RecordingRevealer>();
    UpdateFlowServices services = scene.updates.services();
    services.revealer = nullptr; // the window's
    services.debug = nullptr;    // the window's
    scene.window->setUpdateServices(services);
    scene.window->setFileRevealer(revealer);
    scene.window->setBuildInfo(BuildInfo::withNotes(u"1.2.3"_s, u"45"_s, {}));
    scene.updates.service->rows = {aurelin::testing::publishedBuild(46)};
    scene.updates.installer->stageFailure =
        AppInstaller::Failure::copy(u"磁盘满了"_s).withDetail(u"/opt/aurelin-scratch -> /opt/.aurelin.update"_s);

    scene.state().setShowBuildNotes(true);
    auto* view = scene.window->sheets().dialog()->findChild<BuildNotesView*>();
    ASSERT_NE(view, nullptr);
    view->banner().actionButton().click();
    EXPECT_EQ(view->banner().flow()->step().stepCase(), UpdateBannerStep::Case::ready);
    EXPECT_EQ(revealer->revealed.size(), 1);
    const std::vector<DebugEvent> logged = aurelin::testing::debugEntries(scene.vm(), u"update_failed"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::error);
    EXPECT_EQ(logged.front().title, u"更新未完成"_s);
    EXPECT_EQ(logged.front().details, u"把新版拷出来时失败：磁盘满了\n/opt/aurelin-scratch -> /opt/.aurelin.update"_s);
}

} // namespace
