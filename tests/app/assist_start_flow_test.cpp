#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "session/live/live_engine.h"
#include "sheet_contents.h"
#include "support/wait.h"
#include "window_scene.h"

#include <QDialog>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

// A shown window whose pre-start sheet and import guide have test contents.
struct FlowScene : aurelin::testing::WindowScene {
    explicit FlowScene(AppMode mode)
        : WindowScene([mode](TranslatorViewModel& vm) { vm.setMode(mode); })
    {
        state().setShowOnboarding(false);
        showAndSettle();
        contents.provide(window->sheets(), {Sheet::assistPreflight, Sheet::importGuide});
    }

    // The guide closed as the user closes it, with the mark set by "add material".
    void closeGuideAfterAddingMaterial()
    {
        state().setShowAssistPreflight(true);
        ASSERT_EQ(window->sheets().openSheet(), Sheet::assistPreflight);
        // The pre-start sheet closes itself, then asks for material.
        aurelin::testing::TestSheetContent* preflight = contents.built[Sheet::assistPreflight];
        preflight->close();
        bool markedFirst = false;
        QObject watch;
        QObject::connect(&state(), &WindowState::changed, &watch, [&](WindowState::Property property) {
            if (property == WindowState::Property::showImportGuide && state().showImportGuide()) {
                markedFirst = state().startPendingAfterGuide();
            }
        });
        window->onAddMaterial();
        EXPECT_TRUE(markedFirst) << "the mark is set before the guide opens";
        ASSERT_EQ(window->sheets().openSheet(), Sheet::importGuide);
        QTest::keyClick(window->sheets().dialog(), Qt::Key_Escape);
    }

    aurelin::testing::TestSheets contents;
};

TEST(AssistStartFlowTest, InAssistModeTheGuideLeadsBackToThePreStartSheet)
{
    FlowScene scene(AppMode::assist);
    scene.closeGuideAfterAddingMaterial();
    EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::assistPreflight) << "nothing was imported, yet it is back";
    EXPECT_EQ(scene.contents.buildCount[Sheet::assistPreflight], 2);
    EXPECT_FALSE(scene.state().startPendingAfterGuide());
    EXPECT_TRUE(scene.vm().recordings().empty());
}

TEST(AssistStartFlowTest, OutsideAssistTheSessionStartsOnlyWhenItMay)
{
    {
        // Interpret mode without a key may not start.
        FlowScene scene(AppMode::interpret);
        scene.closeGuideAfterAddingMaterial();
        EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
        EXPECT_FALSE(scene.state().startPendingAfterGuide());
        EXPECT_TRUE(scene.vm().recordings().empty());
        EXPECT_FALSE(scene.vm().isStartingSession());
    }
    // Record mode may: one manual recording starts on the tests' sound server.
    FlowScene scene(AppMode::record);
    scene.closeGuideAfterAddingMaterial();
    EXPECT_EQ(scene.window->sheets().openSheet(), std::nullopt);
    EXPECT_FALSE(scene.state().startPendingAfterGuide());
    ASSERT_EQ(scene.vm().recordings().size(), 1u);
    EXPECT_EQ(scene.vm().recordings()[0].kind, RecordingKind::manual);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !scene.vm().isStartingSession(); }, 10000));
    ASSERT_TRUE(scene.vm().isManualRecording());
    scene.vm().live().stopManualRecording(false);
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return !scene.vm().activeRecordingID(); }, 10000));
}

TEST(AssistStartFlowTest, ThePreStartSheetsStartIsTheSessionButton)
{
    FlowScene scene(AppMode::record);
    scene.state().setShowAssistPreflight(true);
    aurelin::testing::TestSheetContent* preflight = scene.contents.built[Sheet::assistPreflight];
    ASSERT_TRUE(preflight->onStart);
    preflight->close();
    preflight->onStart();
    ASSERT_EQ(scene.vm().recordings().size(), 1u);
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !scene.vm().isStartingSession(); }, 10000));
    ASSERT_TRUE(scene.vm().isManualRecording());
    scene.vm().live().stopManualRecording(false);
    EXPECT_TRUE(aurelin::testing::waitUntil([&] { return !scene.vm().activeRecordingID(); }, 10000));
}

} // namespace
