#include "app/quit_signals.h"

#include "app/sheets/sheet_host.h"
#include "support/wait.h"
#include "window_scene.h"

#include <QCoreApplication>
#include <QDialog>
#include <QTimer>

#include <gtest/gtest.h>

#include <csignal>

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
