#include "app/sidebar/recordings_list_model.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_start_button.h"
#include "session/core/translator_view_model.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "views/controls/primary_action.h"
#include "views/controls/recording_row_view.h"
#include "window_scene.h"

#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::waitUntil;
using aurelin::testing::WindowScene;

// A manual recording from the window on the test sound server: it needs a second or so of real
// capture before it is stopped and saved.
TEST(SessionWindowTest, ARecordingStartedAndSavedFromTheSidebarIsListedFirstAwaitingTranscription)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    WindowScene scene([](TranslatorViewModel& vm) {
        vm.setMode(AppMode::record);
        vm.editSettings([](TranslatorSettings& settings) { settings.captureMode = AudioCaptureMode::microphone; });
    });
    scene.state().setShowOnboarding(false);
    scene.showAndSettle();
    ASSERT_TRUE(QTest::qWaitForWindowActive(scene.window.get()));
    SessionStartButton& button = scene.window->sidebar().sessionStartButton();
    ASSERT_TRUE(waitUntil([&] { return button.startButton().isEnabled(); }));
    ASSERT_EQ(button.startButton().text(), QStringLiteral("开始录音"));

    QTest::mouseClick(&button.startButton(), Qt::LeftButton);
    ASSERT_TRUE(waitUntil([&] { return scene.vm().isManualRecording() && !scene.vm().isStartingSession(); }, 10000));
    EXPECT_TRUE(button.finishButton().isVisible());
    EXPECT_EQ(button.finishButton().text(), QStringLiteral("结束并整理"));
    EXPECT_TRUE(button.saveOnlyButton().isVisible());
    EXPECT_FALSE(button.startButton().isVisible());
    EXPECT_FALSE(scene.window->sidebar().listArea().isVisible()) << "the status panel stands in for the list";

    QTest::mouseClick(&button.saveOnlyButton(), Qt::LeftButton);
    EXPECT_TRUE(button.progressButton().isVisible());
    EXPECT_EQ(button.progressButton().text(), QStringLiteral("正在保存录音…"));
    EXPECT_FALSE(button.progressButton().isEnabled());
    ASSERT_TRUE(waitUntil([&] { return button.startButton().isVisible(); }, 10000));
    EXPECT_EQ(button.startButton().text(), QStringLiteral("开始录音"));
    EXPECT_FALSE(scene.vm().isTranscribingSelectedRecording()) << "saved only";

    const RecordingsListModel& model = scene.window->sidebar().listModel();
    ASSERT_TRUE(scene.window->sidebar().listArea().isVisible());
    ASSERT_GE(model.rowCount(), 2);
    EXPECT_EQ(model.sectionTitleAt(0), QStringLiteral("今天"));
    const auto row = model.rowViewAt(1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->recording.id, scene.vm().recordings().front().id);
    EXPECT_TRUE(row->metaText().contains(QStringLiteral("待转写"))) << row->metaText().toStdString();
}
