#include "app/sheets/sheet_host.h"

#include "app/sidebar/recordings_sidebar.h"
#include "app/window_state.h"
#include "base/user_defaults.h"
#include "sheet_contents.h"
#include "support/wait.h"
#include "views/design/skin_scope.h"
#include "window_scene.h"

#include <QDialog>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

struct SheetScene : aurelin::testing::WindowScene {
    // firstRunSheet: a user who has not finished setup; the first-run sheet then opens with a
    // test content once the key has loaded.
    explicit SheetScene(bool firstRunSheet = false)
        : WindowScene({}, firstRunSheet)
    {
        if (firstRunSheet) {
            contents.provide(host(), {Sheet::onboarding});
        }
        showAndSettle();
        // The key load runs on a worker; onboarding waits for it.
        EXPECT_TRUE(aurelin::testing::waitUntil([&] { return !vm().isLoadingStoredKey(); }));
    }

    [[nodiscard]] SheetHost& host() const { return window->sheets(); }
    [[nodiscard]] QDialog* dialog() const { return host().dialog(); }

    aurelin::testing::TestSheets contents;
};

TEST(SheetHostTest, TheFirstRunSheetClosesOnlyFromInsideAndNeverReturnsInThisWindow)
{
    SheetScene scene(true);
    ASSERT_TRUE(scene.state().showOnboarding()) << "onboarding was never finished";
    ASSERT_EQ(scene.host().openSheet(), Sheet::onboarding);
    QDialog* dialog = scene.dialog();
    EXPECT_EQ(dialog->size(), QSize(640, 620));
    EXPECT_EQ(dialog->windowModality(), Qt::WindowModal);

    QTest::keyClick(dialog, Qt::Key_Escape);
    dialog->close(); // the window manager's close button
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.host().openSheet(), Sheet::onboarding);
    EXPECT_TRUE(dialog->isVisible());

    scene.contents.built[Sheet::onboarding]->close();
    EXPECT_EQ(scene.host().openSheet(), std::nullopt);
    EXPECT_EQ(scene.vm().defaults().boolValue(u"finished_onboarding"_s), true);
    EXPECT_FALSE(scene.state().showOnboarding());
    // No key, yet it stays closed in this window.
    scene.state().setHasFinishedOnboarding(false);
    scene.vm().editSettings([](TranslatorSettings& settings) { settings.apiKey.clear(); });
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.host().openSheet(), std::nullopt);
    EXPECT_EQ(scene.contents.buildCount[Sheet::onboarding], 1);
}

TEST(SheetHostTest, TheReCheckClosesWithEscapeAndOpensAgain)
{
    SheetScene scene;
    scene.state().setShowOnboarding(false);
    scene.contents.provide(scene.host(), {Sheet::readiness, Sheet::settings});
    scene.state().setShowReadiness(true);
    ASSERT_EQ(scene.host().openSheet(), Sheet::readiness);
    EXPECT_EQ(scene.dialog()->size(), QSize(640, 620));
    QTest::keyClick(scene.dialog(), Qt::Key_Escape);
    EXPECT_EQ(scene.host().openSheet(), std::nullopt);
    EXPECT_FALSE(scene.state().showReadiness());

    scene.state().setShowReadiness(true);
    EXPECT_EQ(scene.host().openSheet(), Sheet::readiness);
    scene.dialog()->close(); // the close button works on every other sheet
    EXPECT_FALSE(scene.state().showReadiness());

    // Other sheets take their content's size.
    scene.state().setShowSettings(true);
    ASSERT_EQ(scene.host().openSheet(), Sheet::settings);
    EXPECT_EQ(scene.dialog()->size(), scene.dialog()->sizeHint());
    EXPECT_GE(scene.dialog()->width(), 320);
}

TEST(SheetHostTest, ASheetAskedForWhileAnotherIsOpenOpensAfterIt)
{
    SheetScene scene;
    scene.state().setShowOnboarding(false);
    scene.contents.provide(scene.host(), {Sheet::settings, Sheet::materials});
    scene.host().registerFactory(Sheet::debugPanel, {}); // the window's content taken away
    scene.state().setShowDebugPanel(true); // no content for it: it never opens
    scene.state().setShowSettings(true);
    scene.state().setShowMaterials(true);
    EXPECT_EQ(scene.host().openSheet(), Sheet::settings);
    EXPECT_EQ(scene.contents.buildCount[Sheet::materials], 0);

    scene.contents.built[Sheet::settings]->close();
    EXPECT_FALSE(scene.state().showSettings());
    EXPECT_EQ(scene.host().openSheet(), Sheet::materials);
    EXPECT_TRUE(scene.state().showMaterials());

    // Cleared from elsewhere, the open sheet closes.
    scene.state().setShowMaterials(false);
    EXPECT_EQ(scene.host().openSheet(), std::nullopt);
}

// A content that is busy for as long as the test says.
class BusyContent : public aurelin::testing::TestSheetContent, public SheetCloseGuard {
public:
    using TestSheetContent::TestSheetContent;
    [[nodiscard]] bool canClose() const override { return !busy; }
    bool busy = false;
};

TEST(SheetHostTest, ASourceOpensItsSheetAndABusyContentRefusesToBeDismissed)
{
    SheetScene scene;
    scene.state().setShowOnboarding(false);
    BusyContent* content = nullptr;
    for (const Sheet sheet : {Sheet::replay, Sheet::revalidation}) {
        scene.host().registerFactory(sheet, [&content](const SheetContext& context) {
            content = new BusyContent(context);
            return content;
        });
    }
    RecordingReplaySource replay;
    replay.recording.id = QUuid::createUuid();
    scene.state().setReplaySource(replay);
    ASSERT_EQ(scene.host().openSheet(), Sheet::replay);
    BusyContent* first = content;

    // Another snapshot of the same recording is the same sheet.
    scene.state().setReplaySource(replay);
    EXPECT_EQ(content, first);

    content->busy = true;
    QTest::keyClick(scene.dialog(), Qt::Key_Escape);
    scene.dialog()->close(); // the window manager's close button
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.host().openSheet(), Sheet::replay);
    EXPECT_TRUE(scene.state().replaySource().has_value());

    content->busy = false;
    QTest::keyClick(scene.dialog(), Qt::Key_Escape);
    EXPECT_EQ(scene.host().openSheet(), std::nullopt);
    EXPECT_FALSE(scene.state().replaySource().has_value());

    // The content's own button closes it even while busy, and writes the source back.
    HistoryRevalidationSource revalidation;
    revalidation.recording.id = QUuid::createUuid();
    scene.state().setRevalidationSource(revalidation);
    ASSERT_EQ(scene.host().openSheet(), Sheet::revalidation);
    content->busy = true;
    content->close();
    EXPECT_EQ(scene.host().openSheet(), std::nullopt);
    EXPECT_FALSE(scene.state().revalidationSource().has_value());

    // So does clearing the source elsewhere.
    scene.state().setRevalidationSource(revalidation);
    ASSERT_EQ(scene.host().openSheet(), Sheet::revalidation);
    content->busy = true;
    scene.state().setRevalidationSource(std::nullopt);
    EXPECT_EQ(scene.host().openSheet(), std::nullopt);
}

TEST(SheetHostTest, AnOpenSheetTakesTheWindowsSkinAndFollowsItsChanges)
{
    SheetScene scene;
    scene.state().setShowOnboarding(false);
    scene.contents.provide(scene.host(), {Sheet::settings});
    scene.state().setShowSettings(true);
    ASSERT_EQ(scene.host().openSheet(), Sheet::settings);
    QWidget* content = scene.contents.built[Sheet::settings];
    const auto ground = [](const QWidget* widget) { return widget->palette().color(QPalette::Window); };
    EXPECT_EQ(ground(content), ground(scene.window.get()));

    // The skin changed from the open settings sheet reaches the sheet's own standard widgets.
    const QColor before = ground(content);
    scene.vm().editSettings([](TranslatorSettings& settings) { settings.skin = Skin::night; });
    QCoreApplication::processEvents();
    EXPECT_NE(ground(scene.window.get()), before);
    EXPECT_EQ(ground(content), ground(scene.window.get()));
    EXPECT_EQ(skinOf(content), Skin::night);
}

TEST(SheetHostTest, BuildNotesOpenFromTheFooterAndFollowTheSession)
{
    SheetScene scene;
    scene.state().setShowOnboarding(false);
    RecordingsSidebar& sidebar = scene.window->sidebar();
    // The window provides the build notes sheet itself; a test's content replaces it.
    EXPECT_TRUE(sidebar.buildNotesAvailable());
    EXPECT_FALSE(sidebar.footer().testAttribute(Qt::WA_TransparentForMouseEvents));

    scene.contents.provide(scene.host(), {Sheet::buildNotes});
    ASSERT_TRUE(sidebar.buildNotesAvailable());
    QTest::mouseClick(&sidebar.footer(), Qt::LeftButton);
    ASSERT_EQ(scene.host().openSheet(), Sheet::buildNotes);
    QWidget* content = scene.contents.built[Sheet::buildNotes];
    EXPECT_EQ(content->property("sessionBusy"), QVariant(false));
    scene.vm().setIsManualRecording(true);
    EXPECT_EQ(content->property("sessionBusy"), QVariant(true));
    scene.vm().setIsManualRecording(false);
    EXPECT_EQ(content->property("sessionBusy"), QVariant(false));
}

} // namespace
