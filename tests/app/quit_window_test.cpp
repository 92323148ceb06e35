#include "app/content_view.h"
#include "app/quit_signals.h"
#include "app/sidebar/recordings_sidebar.h"
#include "app/sidebar/session_start_button.h"
#include "session/core/app_lifecycle.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "support/clock_pump.h"
#include "support/disk_flush_faults.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "views/controls/primary_action.h"
#include "window_scene.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <functional>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// The event loop as the application runs it, until a quit ends it; 1 when nothing did. step,
// when given, runs between the loop's events.
int runUntilQuit(const std::function<void()>& step = {})
{
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    QTimer stepper;
    if (step) {
        QObject::connect(&stepper, &QTimer::timeout, step);
        stepper.start(1);
    }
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
        // The signal's moment is on the system's clock; the window's quit here runs on the test's.
        QuitSignals quitSignals([&window](double) { window.requestQuit(); });
        const QMetaObject::Connection saving = QObject::connect(
            qApp, &QCoreApplication::aboutToQuit, scene.fixture.lifecycle.get(), &AppLifecycle::willTerminate);
        scene.showAndSettle();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));

        // The mixed capture hands its sound on as the clock moves; the quit's wait does not
        // need it, and its limit never passes here.
        auto pump = std::make_unique<ClockPump>(scene.fixture.clock);
        vm.toggleSession();
        ASSERT_TRUE(waitUntil([&] { return vm.isManualRecording(); }));
        const QUuid id = vm.activeRecordingID().value();
        ASSERT_TRUE(waitUntil([&] { return vm.levelSampleCount() > 2; })) << "some sound came in";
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

// The last save of a quit that the disk holds up, by each way of quitting (a second SIGTERM
// while it waits included): the window goes on painting and says it is saving, the loop ends
// once the one limit has passed on the clock from the request, not before, and the index file
// is still the one saved before, whole, with the end in the debug log and its file.
TEST(QuitWindowTest, ALastSaveTheDiskHoldsUpEndsTheQuitAtItsLimitWithThePreviousIndexWhole)
{
    struct Case {
        const char* way;
        std::function<void(WindowScene&)> quit;
        std::function<void()> whileWaiting;
    };
    const Case cases[] = {
        {"closing the window", [](WindowScene& scene) { scene.window->close(); }, {}},
        {"SIGTERM, twice", [](WindowScene&) { ASSERT_EQ(::raise(SIGTERM), 0); },
         [] { ASSERT_EQ(::raise(SIGTERM), 0); }},
        {"the update's exit",
         [](WindowScene& scene) {
             emit scene.fixture.lifecycle->willExitForUpdate();
             QCoreApplication::quit();
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        RecordingEntry before = recordingAt(QStringLiteral("保存过的"), pinnedMidday());
        WindowScene scene([&](TranslatorViewModel& vm) {
            vm.editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(before); });
            (void)vm.recordingsLibrary().persistRecordingsNow();
            vm.recordingsLibrary().waitForPendingWrites();
        });
        ContentView& window = *scene.window;
        TranslatorViewModel& vm = scene.vm();
        const QByteArray saved = scene.fixture.supportFile(QStringLiteral("recordings.json"));
        ASSERT_TRUE(saved.contains("保存过的"));
        // The signal's moment is on the system's clock; the window's quit here runs on the test's.
        QuitSignals quitSignals([&window](double) { window.requestQuit(); });
        const QMetaObject::Connection ending = QObject::connect(
            qApp, &QCoreApplication::aboutToQuit, scene.fixture.lifecycle.get(), &AppLifecycle::willTerminate);
        scene.showAndSettle();
        // A change only the last save would write.
        vm.editRecordings([](std::vector<RecordingEntry>& list) { list.front().title = QStringLiteral("没存上的"); });
        DiskFlushFaults faults;
        faults.stall(DiskFlushFaults::endingWith(QStringLiteral("/recordings.json")), std::chrono::hours(1));

        enum class Stage { quitting, nearTheLimit, pastTheLimit } stage = Stage::quitting;
        int turnsNearTheLimit = 0;
        QString saying;
        QTimer::singleShot(0, &window, [&] { c.quit(scene); });
        const int status = runUntilQuit([&] {
            if (stage == Stage::quitting && !faults.held().empty()) {
                saying = window.sidebar().sessionStartButton().progressButton().text();
                window.repaint();
                if (c.whileWaiting) {
                    c.whileWaiting();
                }
                scene.fixture.clock.advance(quitLimitSeconds - 0.1);
                stage = Stage::nearTheLimit;
            } else if (stage == Stage::nearTheLimit && ++turnsNearTheLimit == 20) {
                scene.fixture.clock.advance(0.1);
                stage = Stage::pastTheLimit;
            }
        });
        QObject::disconnect(ending);
        EXPECT_EQ(status, 0);
        EXPECT_EQ(stage, Stage::pastTheLimit) << "the loop ended before the limit";
        EXPECT_EQ(saying, QStringLiteral("正在保存，完成后退出…"));
        EXPECT_TRUE(window.quitCutShort());
        EXPECT_EQ(faults.held().size(), 1u) << "the write is still held, and nothing wrote again";
        EXPECT_EQ(scene.fixture.supportFile(QStringLiteral("recordings.json")), saved);
        EXPECT_EQ(debugEntries(vm, QStringLiteral("quit_save_cut_short")).size(), 1u);
        const QStringList logs =
            QDir(scene.fixture.supportPath(QStringLiteral("logs"))).entryList({QStringLiteral("session-*.log")});
        ASSERT_EQ(logs.size(), 1);
        EXPECT_TRUE(scene.fixture.supportFile(QStringLiteral("logs/") + logs.front()).contains("quit_save_cut_short"));

        // The window's end joins the index worker: the disk lets the write go first.
        faults.release();
        scene.window.reset();
    }
}

// Closing the window and Ctrl+Q tell the application of the request at once (it arms the
// quit's backstop there), with the request's moment, before the quit has begun; once however
// often it is asked.
TEST(QuitWindowTest, ClosingTheWindowAndCtrlQTellTheRequestBeforeTheQuitBegins)
{
    struct Case {
        const char* way;
        std::function<void(ContentView&)> quit;
    };
    const Case cases[] = {
        {"closing the window", [](ContentView& window) { window.close(); }},
        {"Ctrl+Q", [](ContentView& window) { QTest::keyClick(&window, Qt::Key_Q, Qt::ControlModifier); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.way);
        WindowScene scene;
        ContentView& window = *scene.window;
        TranslatorViewModel& vm = scene.vm();
        scene.showAndSettle();
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
        struct Told {
            double moment;
            bool quitting;
        };
        std::vector<Told> told;
        window.onQuitRequested([&](double moment) { told.push_back({moment, vm.isQuitting()}); });

        scene.fixture.clock.advance(3.0);
        const double asked = scene.fixture.clock.monotonicNow();
        c.quit(window);
        ASSERT_EQ(told.size(), 1u) << "told as it was asked";
        EXPECT_EQ(told.front().moment, asked);
        EXPECT_FALSE(told.front().quitting) << "told before the quit began";
        EXPECT_TRUE(vm.isQuitting());
        c.quit(window);
        EXPECT_EQ(runUntilQuit(), 0);
        EXPECT_EQ(told.size(), 1u) << "told once";
    }
}
