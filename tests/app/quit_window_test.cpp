#include "app/content_view.h"
#include "app/quit_signals.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_start_button.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "support/clock_pump.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "views/controls/primary_action.h"
#include "window_scene.h"

#include <QCoreApplication>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// The event loop as the application runs it, until a quit ends it; 1 when nothing did.
int runUntilQuit()
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    return QCoreApplication::exec();
}

} // namespace

// A recording stopped and quit at once (or, by a signal, quit while it records), from each input
// and by each way of quitting: the window waits for its audio to be stored, saying so on the
// session button, and the next launch lists the recording with its audio and without a note.
TEST(QuitWindowTest, AQuitRightAfterARecordingStopsWaitsUntilItsAudioIsStored)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    struct Case {
        const char* way;
        AudioCaptureMode input;
        bool stopFirst; // a signal reaches the loop later: it comes while the recorder still runs
        std::function<void(ContentView&)> quit;
    };
    const Case cases[] = {
        {"closing the window", AudioCaptureMode::microphone, true, [](ContentView& window) { window.close(); }},
        {"Ctrl+Q", AudioCaptureMode::mixed, true,
         [](ContentView& window) { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); }},
        {"SIGTERM", AudioCaptureMode::microphone, false, [](ContentView&) { ASSERT_EQ(::raise(SIGTERM), 0); }},
        {"the update's exit", AudioCaptureMode::mixed, true, [](ContentView&) { QCoreApplication::quit(); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        WindowScene scene([&](TranslatorViewModel& vm) {
            vm.setMode(AppMode::record);
            vm.editSettings([&](TranslatorSettings& settings) { settings.captureMode = c.input; });
        });
        ContentView& window = *scene.window;
        TranslatorViewModel& vm = scene.vm();
        // As the application's entry wires them.
        QuitSignals quitSignals([&window] { window.requestQuit(); });
        const QMetaObject::Connection saving = QObject::connect(
            qApp, &QCoreApplication::aboutToQuit, scene.fixture.lifecycle.get(), &AppLifecycle::willTerminate);
        scene.showAndSettle();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        // The mixed capture hands its sound on as the clock moves; the quit's wait does not
        // need it, and its limit never passes here.
        auto pump = std::make_unique<ClockPump>(scene.fixture.clock);
        vm.toggleSession();
        ASSERT_TRUE(waitUntil([&] { return vm.isManualRecording(); }, 10000));
        const QUuid id = vm.activeRecordingID().value();
        ASSERT_TRUE(waitUntil([&] { return vm.levelSampleCount() > 2; }, 10000)) << "some sound came in";
        pump.reset();

        // The stop and the quit in one turn of the loop, as a quick "仅保存" and quit would be.
        QTimer::singleShot(0, &window, [&] {
            if (c.stopFirst) {
                vm.stopManualRecording(false);
            }
            c.quit(window);
        });
        EXPECT_EQ(runUntilQuit(), 0);
        QObject::disconnect(saving);
        const PrimaryAction& progress = window.sidebar().sessionStartButton().progressButton();
        EXPECT_TRUE(vm.isQuitting()) << "the quit waited";
        EXPECT_TRUE(progress.isVisible());
        EXPECT_EQ(progress.text(), QStringLiteral("正在保存，完成后退出…"));
        EXPECT_FALSE(vm.activeRecordingID());

        scene.window.reset();
        const auto next = scene.fixture.makeViewModel();
        const RecordingEntry& listed = recordingWithID(*next, id);
        EXPECT_EQ(listed.status, RecordingStatus::ready);
        EXPECT_EQ(listed.errorMessage, std::nullopt);
        ASSERT_TRUE(listed.relativeAudioPath);
        EXPECT_GT(QFile(scene.fixture.supportPath(*listed.relativeAudioPath)).size(), 0);
    }
}
