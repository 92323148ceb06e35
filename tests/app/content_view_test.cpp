/*
 * Drives the main window through a WindowScene and checks what it shows, how it resizes and
 * paints, and what its first showing does. A test can hand the scene a function that prepares the
 * view model. Whatever is set before showAndSettle plays the part of stored state, and edits after
 * it are changes the window has to follow. That split matters: the first showing opens the panel
 * for a coach scene, yet leaves an answer focus alone that a later selection change clears.
 * Results are read from the window state, the view model, the sidebar's list model or grabbed
 * pixels.
 */
#include "app/content_view.h"

#include "app/sidebar/recordings_list_model.h"
#include "app/sidebar/recordings_sidebar.h"
#include "list_fixture.h"
#include "platform/system_appearance.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "transcript/preview_transcript.h"
#include "views/controls/recording_row_view.h"
#include "window_scene.h"

#include <QAbstractAnimation>
#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QSplitter>
#include <QTimer>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::WindowScene;

namespace {

// mkpath makes missing parents and also succeeds when the folder is already there, so callers can
// ask for the path again and again.
QString artefactsFolder()
{
    const QString folder = aurelin::testing::testArtefactsFolder();
    QDir().mkpath(folder);
    return folder;
}

} // namespace

TEST(ContentViewTest, DemoRecordingIsListedSelectedUnderToday)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        // The demo recording as the preview mode's loader provides it.
        const RecordingEntry demo = PreviewTranscript::makeRecording(vm.clock().now());
        vm.setRecordings({demo});
        vm.setSelectedRecordingID(demo.id);
    });
    scene.showAndSettle();
    const RecordingsListModel& model = scene.window->sidebar().listModel();
    // Section titles take up rows of their own: row 0 is the title and row 1 the recording, so one
    // recording counts as two rows.
    ASSERT_EQ(model.rowCount(), 2);
    EXPECT_EQ(model.sectionTitleAt(0), QStringLiteral("今天"));
    const auto row = model.rowViewAt(1);
    ASSERT_TRUE(row.has_value());
    EXPECT_EQ(row->recording.title, QStringLiteral("预览 · 中日混说"));
    EXPECT_EQ(row->durationText, QStringLiteral("0:26"));
    EXPECT_EQ(row->metaText(), QStringLiteral("0:26"));
    EXPECT_TRUE(row->isSelected);

    // Both pictures are taken in the light appearance; the night skin is dark by itself.
    for (const auto& [skin, dark, name] :
         {std::tuple{Skin::indigo, false, "main-window-indigo-light.png"}, std::tuple{Skin::night, false, "main-window-night.png"}}) {
        // The init-capture copies the structured binding into a variable of the lambda, since some
        // compilers refuse to capture the binding itself.
        scene.vm().editSettings([skin = skin](TranslatorSettings& settings) { settings.skin = skin; });
        scene.appearance.setDark(dark);
        const QImage shot = scene.window->grab().toImage();
        EXPECT_TRUE(shot.save(QDir(artefactsFolder()).filePath(QLatin1String(name))));
    }
}

TEST(ContentViewTest, WindowFrameLimits)
{
    WindowScene scene;
    scene.showAndSettle();
    // Nothing selected in interpret mode: the work layout names the mode.
    EXPECT_EQ(scene.window->windowTitle(), QStringLiteral("同传"));
    EXPECT_EQ(scene.window->minimumSize(), QSize(720, 520));
    // Both sides are below the minimum, so the window has to stop at 720 x 520.
    scene.window->resize(300, 200);
    EXPECT_EQ(scene.window->size(), QSize(720, 520));

    QSplitter& splitter = scene.window->splitter();
    scene.window->resize(1180, 760);
    QCoreApplication::processEvents();
    EXPECT_EQ(scene.window->sidebar().width(), ContentView::sidebarInitialWidth);
    // The two sizes share out the window's 1180, for example 260 and 920. Whatever is asked for,
    // the sidebar must stay between its limits; 10 and 900 push towards either end.
    for (const int wanted : {10, 260, 900}) {
        splitter.setSizes({wanted, 1180 - wanted});
        QCoreApplication::processEvents();
        const int width = scene.window->sidebar().width();
        EXPECT_GE(width, ContentView::sidebarMinimumWidth) << wanted;
        EXPECT_LE(width, ContentView::sidebarMaximumWidth) << wanted;
    }
}

TEST(ContentViewTest, SkinAndAppearancePaintTheWindow)
{
    WindowScene scene;
    scene.showAndSettle();
    // Each call grabs the window afresh, so it sees the latest skin and appearance. The mask drops
    // the alpha byte of the pixel: 0xFFEEF1F6 compares as 0xEEF1F6.
    const auto ground = [&] { return scene.window->grab().toImage().pixel(900, 600) & 0xFFFFFF; };
    EXPECT_EQ(ground(), 0xEEF1F6u);
    scene.appearance.setDark(true);
    EXPECT_EQ(ground(), 0x0F1218u) << "the appearance changed";
    scene.vm().editSettings([](TranslatorSettings& settings) { settings.skin = Skin::night; });
    // Dark is switched off while night is chosen, so the dark ground can only come from the skin.
    // It also means that the next skin finds a light appearance to follow.
    scene.appearance.setDark(false);
    EXPECT_EQ(ground(), 0x0B0E13u) << "night stays dark";
    scene.vm().editSettings([](TranslatorSettings& settings) { settings.skin = Skin::vermilion; });
    EXPECT_EQ(ground(), 0xF3EDE4u) << "leaving night follows the appearance again";
    // The sidebar draws on the skin's surface.
    const QImage shot = scene.window->grab().toImage();
    EXPECT_EQ(shot.pixel(100, 700) & 0xFFFFFF, 0xFAF6EFu);
}

TEST(ContentViewTest, SceneWatcherOpensThePanelForAssistAndCoachOnly)
{
    {
        WindowScene scene([](TranslatorViewModel& vm) { vm.setMode(AppMode::coach); });
        EXPECT_FALSE(scene.state().showAssistant());
        scene.showAndSettle();
        // The mode alone did not open the panel above; it takes the showing to do so.
        EXPECT_TRUE(scene.state().showAssistant()) << "a stored coach scene at the first showing";
    }
    WindowScene scene([](TranslatorViewModel& vm) { vm.setSceneToReturnTo(ConversationScene::general); });
    scene.showAndSettle();
    EXPECT_FALSE(scene.state().showAssistant());

    scene.vm().setMode(AppMode::assist);
    EXPECT_TRUE(scene.state().showAssistant());
    scene.vm().setMode(AppMode::interpret);
    EXPECT_TRUE(scene.state().showAssistant()) << "leaving assist does not hide the panel";

    // Leaving assist left the panel open, so it is closed here first. Only then can the next
    // checks tell whether a mode change opens it again.
    scene.state().setShowAssistant(false);
    scene.vm().setSceneToReturnTo(ConversationScene::general);
    scene.vm().setMode(AppMode::record);
    scene.vm().setMode(AppMode::interpret);
    EXPECT_FALSE(scene.state().showAssistant()) << "record and back to the same scene is no change";
    // While recording, the scene to return to is the one that counts. With general there, the
    // round trip above was no change; with coach, the same switch to record opens the panel.
    scene.vm().setSceneToReturnTo(ConversationScene::coach);
    scene.vm().setMode(AppMode::record);
    EXPECT_TRUE(scene.state().showAssistant()) << "record returns to coach";
    // An open panel is not the same as assisting: the mode is still record.
    EXPECT_FALSE(scene.window->isAssisting());
}

TEST(ContentViewTest, SelectionChangesClearTheAnswerFocusAndRenewTheScrollRequest)
{
    const QUuid first = QUuid::createUuid();
    WindowScene scene([&](TranslatorViewModel& vm) { vm.setSelectedRecordingID(first); });
    scene.state().setFocusedAnswerRoundID(QUuid::createUuid());
    // The request is an id, so a renewed one shows as a value that differs from the one before.
    const QUuid initial = scene.state().answerScrollRequest();
    scene.showAndSettle();
    EXPECT_TRUE(scene.state().focusedAnswerRoundID().has_value()) << "the first showing is no change";
    EXPECT_EQ(scene.state().answerScrollRequest(), initial);

    QUuid previous = initial;
    // The first pass goes to another recording, the second to none, and both count as a change.
    // The focus is set anew in each pass because the pass before cleared it. No events are
    // processed before the checks, so the clearing must happen within setSelectedRecordingID.
    for (const std::optional<QUuid>& next : {std::optional<QUuid>(QUuid::createUuid()), std::optional<QUuid>()}) {
        scene.state().setFocusedAnswerRoundID(QUuid::createUuid());
        scene.vm().setSelectedRecordingID(next);
        EXPECT_FALSE(scene.state().focusedAnswerRoundID().has_value());
        EXPECT_NE(scene.state().answerScrollRequest(), previous);
        previous = scene.state().answerScrollRequest();
    }
}

TEST(ContentViewTest, NoFieldHasTheFocusAfterTheFirstShowing)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        std::vector<RecordingEntry> many;
        // Nine recordings are enough for the search row to be visible, which is asserted below;
        // without that row the focus checks would prove little.
        for (int i = 0; i < 9; ++i) {
            many.push_back(aurelin::testing::recordingAt(QStringLiteral("r%1").arg(i), vm.clock().now() - i));
        }
        vm.setRecordings(many);
    });
    scene.state().setFocusedField(WindowState::FocusedField::search);
    scene.showAndSettle();
    scene.window->activateWindow();
    QCoreApplication::processEvents();
    ASSERT_TRUE(scene.window->sidebar().searchRow().isVisible());
    EXPECT_FALSE(scene.state().focusedField().has_value());
    // The window's focusWidget is the child that holds its focus even while the window is
    // inactive, the application's is the one with the keyboard now. Another kind of widget may
    // have either; only a line edit may not.
    EXPECT_EQ(qobject_cast<QLineEdit*>(scene.window->focusWidget()), nullptr);
    EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
}

TEST(ContentViewTest, TheStoredKeyLoadsOnceAtTheFirstShowing)
{
    WindowScene scene({}, true);
    EXPECT_TRUE(scene.vm().isLoadingStoredKey());
    EXPECT_FALSE(scene.state().showOnboarding()) << "no sheet while the key loads";
    scene.showAndSettle();
    // The key store is read on a worker thread.
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !scene.vm().isLoadingStoredKey(); }));
    EXPECT_TRUE(scene.state().showOnboarding()) << "onboarding was never finished";

    // Later showings do not load again.
    scene.vm().setIsLoadingStoredKey(true);
    scene.window->hide();
    scene.showAndSettle();
    QCoreApplication::processEvents();
    EXPECT_TRUE(scene.vm().isLoadingStoredKey());
}

TEST(ContentViewTest, AShownIdleWindowRunsNoTimerAndNoAnimation)
{
    WindowScene scene([](TranslatorViewModel& vm) {
        vm.setRecordings({aurelin::testing::recordingAt(QStringLiteral("a"), vm.clock().now())});
    });
    scene.showAndSettle();
    scene.window->windowState().setPanelWidth(330);
    scene.window->windowState().setPanelWidth(340); // waits for its turn, then is written
    // Lets the waiting width 340 be written; until then its wait would count as a pending sleeper
    // below.
    scene.fixture.clock.advance(0.25);
    QCoreApplication::processEvents();

    // findChildren reaches only QObject descendants, so the view model and the window state are
    // searched as roots of their own.
    std::vector<QObject*> roots{scene.window.get(), &scene.vm(), &scene.state()};
    for (QObject* root : roots) {
        for (const QTimer* timer : root->findChildren<QTimer*>()) {
            EXPECT_FALSE(timer->isActive()) << timer->objectName().toStdString();
        }
        for (const QAbstractAnimation* animation : root->findChildren<QAbstractAnimation*>()) {
            EXPECT_NE(animation->state(), QAbstractAnimation::Running);
        }
    }
    // Waits on the fixture's clock are counted apart from the timers and animations found above.
    EXPECT_EQ(scene.fixture.clock.pendingSleepers(), 0u);
    EXPECT_EQ(qobject_cast<QLineEdit*>(QApplication::focusWidget()), nullptr);
}
