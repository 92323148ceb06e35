#include "app/quit_signals.h"

#include "app/sheets/sheet_host.h"
#include "base/clock.h"
#include "support/wait.h"
#include "window_scene.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <future>
#include <optional>

using namespace aurelin;
using namespace aurelin::testing;

// A real signal raised in this process: the handler writes to its pipe and the event loop,
// entered here as the application enters it, must end although the first-run sheet refuses
// to close.
TEST(QuitSignalsTest, ASignalEndsTheLoopWhileTheFirstRunSheetRefusesToClose)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        WindowScene scene({}, true);
        scene.showAndSettle();
        ASSERT_TRUE(waitUntil([&] {
            const QDialog* sheet = scene.window->sheets().dialog();
            return sheet && sheet->isVisible();
        })) << "the first-run sheet comes up once the stored key has loaded";
        QDialog* sheet = scene.window->sheets().dialog();
        EXPECT_FALSE(sheet->close()) << "the sheet refuses to close";

        QuitSignals quitSignals;
        ASSERT_TRUE(quitSignals.isInstalled());
        bool aboutToQuit = false;
        const auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
        // Only when the signal fails to end the loop does this end it, with another code.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);

        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "signal " << signal;
        QObject::disconnect(connection);
        EXPECT_TRUE(aboutToQuit) << "the steps that save before quitting still run";
    }
}

// The main thread held away from its event loop, as by a flush the disk holds up: the signal's
// own thread hears it at once, with the moment it was raised on the steady clock, and the event
// loop hears of it afterwards, with the same moment.
TEST(QuitSignalsTest, ASignalIsHeardAtOnceWhileTheMainThreadIsHeldAndByTheLoopAfterwards)
{
    std::promise<double> heard;
    std::future<double> heardAtOnce = heard.get_future();
    std::optional<double> told;
    QuitSignals quitSignals(
        [&](double moment) {
            told = moment;
            QCoreApplication::exit(0);
        },
        [&heard](double moment) { heard.set_value(moment); });
    ASSERT_TRUE(quitSignals.isInstalled());
    const double before = systemMonotonicNow();
    ASSERT_EQ(::raise(SIGTERM), 0); // the handler has run when this returns
    const double after = systemMonotonicNow();

    // This thread stays away from its event loop until the signal's thread has heard it.
    ASSERT_EQ(heardAtOnce.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the signal waited for the event loop";
    EXPECT_FALSE(told) << "the event loop has not turned";
    const double moment = heardAtOnce.get();
    EXPECT_GE(moment, before);
    EXPECT_LE(moment, after);

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(told, moment);
}
