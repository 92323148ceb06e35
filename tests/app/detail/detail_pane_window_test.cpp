/*
 * Drives the detail pane inside a window scene: changes go in through the view model or a mouse
 * click, and the outcome is read from the window title, the pane's layout, the window state and
 * the sheet host. Each test builds its own scene and lets it settle first. The tests that click
 * also wait for the stored key to finish loading, since the empty pane's buttons and hint depend
 * on it.
 */
#include "app/detail/detail_pane.h"
#include "app/sheets/sheet_host.h"
#include "app/window_state.h"
#include "session/library/recordings_library.h"
#include "views/controls/filled_action_button.h"
#include "support/wait.h"
#include "../window_scene.h"

#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::WindowScene;
using aurelin::testing::waitUntil;
using namespace Qt::Literals::StringLiterals;

namespace {

TEST(DetailPaneWindowTest, TitleFollowsSelectionAndLayout)
{
    WindowScene scene;
    scene.showAndSettle();
    EXPECT_EQ(scene.window->windowTitle(), u"同传"_s);
    scene.vm().setMode(AppMode::record);
    EXPECT_EQ(scene.window->windowTitle(), u"录音"_s);
    scene.vm().setMode(AppMode::coach);
    EXPECT_EQ(scene.window->detailPane().layout(), DetailPane::Layout::coach);
    EXPECT_EQ(scene.window->windowTitle(), u"Aurelin"_s);

    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = u"客户会议"_s;
    entry.mode = SessionLabel::interpret;
    entry.createdAt = scene.vm().clock().now();
    scene.vm().editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(entry); });
    // The mode is still coach here, so the work layout and the new title can only come from the
    // selection.
    scene.vm().recordingsLibrary().selectRecording(entry);
    EXPECT_EQ(scene.window->detailPane().layout(), DetailPane::Layout::work);
    EXPECT_EQ(scene.window->windowTitle(), u"客户会议"_s);
}

TEST(DetailPaneWindowTest, StartWithoutKeyOpensTheSettings)
{
    WindowScene scene;
    scene.showAndSettle();
    // The stored key loads at the first showing; there is none here.
    ASSERT_TRUE(waitUntil([&] { return !scene.vm().isLoadingStoredKey(); }));
    EmptyDetailPane* empty = scene.window->detailPane().emptyPane();
    ASSERT_TRUE(empty);
    // A missing key does not disable the button once loading is over; the click is accepted and
    // leads to the settings instead of a session.
    ASSERT_TRUE(empty->startButton().isEnabled());
    QTest::mouseClick(&empty->startButton(), Qt::LeftButton);
    EXPECT_TRUE(scene.state().showSettings());
    EXPECT_FALSE(scene.vm().isSessionActive());
}

TEST(DetailPaneWindowTest, TheHintsSettingsButtonOpensTheSettingsSheet)
{
    WindowScene scene;
    scene.showAndSettle();
    ASSERT_TRUE(waitUntil([&] { return !scene.vm().isLoadingStoredKey(); }));
    EmptyDetailPane* empty = scene.window->detailPane().emptyPane();
    ASSERT_TRUE(empty);
    ASSERT_TRUE(empty->hintColumn().isVisible());
    EXPECT_EQ(empty->hint().text(), u"同传需要 OpenAI API Key。"_s);
    ASSERT_TRUE(empty->settingsButton().isVisible());
    EXPECT_EQ(empty->settingsButton().text(), u"打开设置填写"_s);
    QTest::mouseClick(&empty->settingsButton(), Qt::LeftButton);
    // The flag shows that the settings were asked for, the sheet host that the window answered by
    // opening them.
    EXPECT_TRUE(scene.state().showSettings());
    EXPECT_EQ(scene.window->sheets().openSheet(), Sheet::settings);
}

} // namespace
