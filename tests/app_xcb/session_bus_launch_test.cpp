// The real application on the X server without a session bus (no address, no
// $XDG_RUNTIME_DIR/bus), whatever the dbus-launch it finds does.
#include "../app/app_process.h"
#include "../app/process_end.h"
#include "platform/session_bus_address.h"
#include "session/core/app_lifecycle.h"
#include "support/fake_appearance_portal.h"
#include "support/private_dbus.h"
#include "support/wait.h"
#include "x_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QScopeGuard>
#include <QScreen>
#include <QTemporaryDir>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

enum class Launcher { neverEnds, fails, missing, givesABus };
enum class Quit { sigterm, ctrlQ, closingTheWindow };

// A stand-in for dbus-launch: every run adds its process id to the launches file, then does what
// the case says. One that never ends stops only once the test has ended its case (release).
QByteArray standIn(Launcher launcher)
{
    const QByteArray noted = "echo $$ >> \"$AURELIN_TEST_STAND/launches\"\n";
    switch (launcher) {
    case Launcher::neverEnds:
        return noted + "while [ ! -e \"$AURELIN_TEST_STAND/release\" ]; do sleep 0.05; done\nexit 1\n";
    case Launcher::fails:
        return noted + "echo 'Autolaunch error: X11 initialization failed.' >&2\nexit 1\n";
    case Launcher::givesABus:
        return noted + "echo \"DBUS_SESSION_BUS_ADDRESS=$AURELIN_TEST_BUS\"\necho \"DBUS_SESSION_BUS_PID=$$\"\n";
    case Launcher::missing:
        break;
    }
    return {};
}

// The folders of path that hold no dbus-launch (the dbus-x11 package puts one in /usr/bin).
QString pathWithoutDbusLaunch(const QString& path)
{
    QStringList kept;
    for (const QString& folder : path.split(u':', Qt::SkipEmptyParts)) {
        if (!QFileInfo::exists(QDir(folder).filePath(QStringLiteral("dbus-launch")))) {
            kept << folder;
        }
    }
    return kept.join(u':');
}

// Whether a process has ended: gone, or a zombie its parent has not reaped yet.
bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() && line.at(end + 2) == 'Z';
}

// The light skin's ground turned dark, as the portal's dark preference makes it.
constexpr QRgb darkGround = 0x0F1218;

QRgb groundOnScreen(WId window)
{
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    return shown.isNull() ? 0 : shown.pixel(shown.width() - 100, shown.height() - 100) & 0xFFFFFF;
}

} // namespace

// No session bus, and a dbus-launch that never ends, fails, is missing or gives a bus: the
// window shows, answers the X server's ping and quits by SIGTERM, Ctrl+Q or its close button
// within the quit's time, never at its backstop. A launch that never ends is given up within its
// limit, before the window shows (the one real-time check of that limit: at most the limit is
// what a start without a bus costs beyond one with a bus), so the window's thread never waits for
// it; no library launches a bus of its own (dbus-launch runs once); where none came up, the
// debug log says why, once. A bus the launch gives is the one the application uses: the portal
// on it is asked for the colour scheme and its dark preference shows on the screen.
TEST(SessionBusLaunchTest, TheWindowShowsAndQuitsInItsTimeWhateverDbusLaunchDoes)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    struct Case {
        const char* launch;
        Launcher launcher;
        Quit quit;
        const char* said; // what the debug log says of the missing bus; nothing where one came up
    };
    const Case cases[] = {
        {"a launch that never ends", Launcher::neverEnds, Quit::sigterm, "did not answer within"},
        {"a launch that never ends", Launcher::neverEnds, Quit::ctrlQ, "did not answer within"},
        {"a launch that never ends", Launcher::neverEnds, Quit::closingTheWindow, "did not answer within"},
        {"a launch that fails", Launcher::fails, Quit::ctrlQ,
         "failed with status 1: Autolaunch error: X11 initialization failed."},
        {"no dbus-launch", Launcher::missing, Quit::closingTheWindow, "no dbus-launch on PATH"},
        {"a launch that gives a bus", Launcher::givesABus, Quit::sigterm, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.launch) + ", quit by "
                     + (c.quit == Quit::sigterm ? "SIGTERM" : c.quit == Quit::ctrlQ ? "Ctrl+Q" : "its close button"));
        aurelin::testing::AppProcessFolders folders;
        QProcessEnvironment env = folders.environment();
        env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the debug log is written
        // A user past the first-run sheet: the main window alone, with the keyboard.
        env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
        const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora");
        ASSERT_TRUE(QDir().mkpath(config));
        {
            QFile defaults(config + QStringLiteral("/defaults.json"));
            ASSERT_TRUE(defaults.open(QIODevice::WriteOnly));
            defaults.write(R"({"finished_onboarding":true})");
        }
        QTemporaryDir stand;
        ASSERT_TRUE(stand.isValid());
        if (c.launcher == Launcher::missing) {
            env.insert(QStringLiteral("PATH"), pathWithoutDbusLaunch(env.value(QStringLiteral("PATH"))));
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        } else {
            ASSERT_TRUE(aurelin::testing::launchSessionBusWithStandIn(env, stand.path(), standIn(c.launcher)));
        }
        env.insert(QStringLiteral("AURELIN_TEST_STAND"), stand.path());
        std::optional<aurelin::testing::PrivateDBus> bus;
        std::optional<aurelin::testing::FakeAppearancePortal> portal;
        if (c.launcher == Launcher::givesABus) {
            bus.emplace();
            ASSERT_TRUE(bus->isRunning()) << bus->failure().toStdString();
            portal.emplace(bus->address());
            ASSERT_TRUE(portal->isRegistered());
            portal->setColorScheme(1);
            env.insert(QStringLiteral("AURELIN_TEST_BUS"), QString::fromUtf8(bus->address()));
        }
        const auto launches = [&] {
            QFile noted(stand.filePath(QStringLiteral("launches")));
            return noted.open(QIODevice::ReadOnly) ? noted.readAll().split('\n').size() - 1 : 0;
        };

        QProcess app;
        ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));
        const qint64 pid = app.processId();
        const auto release = qScopeGuard([&] {
            QFile(stand.filePath(QStringLiteral("release"))).open(QIODevice::WriteOnly);
            if (app.state() != QProcess::NotRunning) {
                app.kill();
                app.waitForFinished(60000);
            }
        });
        if (c.launcher == Launcher::neverEnds) {
            ASSERT_TRUE(aurelin::testing::waitUntil([&] { return launches() > 0 || app.state() != QProcess::Running; }, 60000))
                << "dbus-launch was run";
            QElapsedTimer launching; // the steady clock, from the launch seen running
            launching.start();
            QFile noted(stand.filePath(QStringLiteral("launches")));
            ASSERT_TRUE(noted.open(QIODevice::ReadOnly));
            const qint64 launch = noted.readLine().trimmed().toLongLong();
            ASSERT_GT(launch, 0);
            ASSERT_TRUE(aurelin::testing::waitUntil([&] { return hasEnded(launch); }, 60000))
                << "the application gave the launch up";
            EXPECT_LE(launching.elapsed(), qint64((sessionBus::launchLimitSeconds + 5.0) * 1000.0))
                << "ms from the launch to its end";
            std::fprintf(stderr, "the launch ended %lld ms after it was seen\n", static_cast<long long>(launching.elapsed()));
        }
        const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display, app);
        ASSERT_EQ(windows.size(), 1u) << "the window came up, the main window alone";
        const WId window = windows.front();
        EXPECT_TRUE(aurelin::testing::answersPing(display, window)) << "the window answers";
        if (portal) {
            EXPECT_TRUE(aurelin::testing::waitUntil([&] { return portal->readCount() > 0; }))
                << "the application asked the portal on the bus the launch gave";
            EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == darkGround; }))
                << std::hex << groundOnScreen(window);
        }

        QElapsedTimer sinceTheRequest; // the steady clock
        switch (c.quit) {
        case Quit::sigterm:
            sinceTheRequest.start();
            app.terminate();
            break;
        case Quit::ctrlQ:
            ASSERT_TRUE(aurelin::testing::waitUntil([&] { return aurelin::testing::focusedWindow(display) == window; }))
                << "the window has the keyboard";
            sinceTheRequest.start();
            ASSERT_TRUE(aurelin::testing::xToolRuns(display, QStringLiteral("xdotool"),
                                                    {QStringLiteral("key"), QStringLiteral("ctrl+q")}));
            break;
        case Quit::closingTheWindow:
            sinceTheRequest.start();
            ASSERT_TRUE(aurelin::testing::requestClose(display, window));
            break;
        }
        ASSERT_TRUE(aurelin::testing::waitUntil(
            [&] { return app.state() == QProcess::NotRunning || aurelin::testing::beganToEnd(pid); }, 60000))
            << "still running a minute after the request";
        const qint64 took = sinceTheRequest.elapsed();
        ASSERT_TRUE(app.state() == QProcess::NotRunning || app.waitForFinished(60000));
        EXPECT_LE(took, qint64((quitLimitSeconds + 1.0) * 1000.0)) << "ms from the request to the process's end";
        EXPECT_TRUE(aurelin::testing::endedCleanly(app));

        const QByteArray log = folders.debugLog();
        EXPECT_FALSE(log.contains("(quit_ended_at_limit)")) << "the backstop ended it:\n" << log.toStdString();
        EXPECT_FALSE(log.contains("(quit_save_cut_short)")) << log.toStdString();
        EXPECT_EQ(launches(), c.launcher == Launcher::missing ? 0 : 1) << "dbus-launch runs once, from main alone";
        if (c.said) {
            EXPECT_EQ(log.count("(session_bus_unavailable)"), 1) << log.toStdString();
            EXPECT_TRUE(log.contains(c.said)) << log.toStdString();
        } else {
            EXPECT_FALSE(log.contains("(session_bus_unavailable)")) << log.toStdString();
        }
    }
}
