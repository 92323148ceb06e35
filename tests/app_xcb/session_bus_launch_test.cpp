// The real application on the X server without a session bus (no address, no
// $XDG_RUNTIME_DIR/bus), whatever the dbus-launch it finds does.
#include "../app/app_process.h"
#include "../app/bus_launch_stand.h"
#include "../app/process_end.h"
#include "platform/session_bus_address.h"
#include "session/core/app_lifecycle.h"
#include "support/fake_appearance_portal.h"
#include "support/private_dbus.h"
#include "support/run_queue_wait.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "x_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLocalSocket>
#include <QProcess>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::expectNothingLeftRunningBut;
using aurelin::testing::hasEnded;
using aurelin::testing::isGone;
using aurelin::testing::slowDisplayStandIn;
using aurelin::testing::Stand;
using aurelin::testing::standInNoted;

namespace {

enum class Launcher { neverEnds, fails, printsGarbage, missing, givesABus };
enum class Quit { sigterm, ctrlQ, closingTheWindow };

const char* named(Quit quit)
{
    return quit == Quit::sigterm ? "SIGTERM" : quit == Quit::ctrlQ ? "Ctrl+Q" : "its close button";
}

// A stand-in for dbus-launch that does what the case says. One that never ends forks a child
// that never ends either (noted in the children file), and a daemon that leaves its process group
// and session, as dbus-daemon --fork does (noted in the daemons file, by itself); all of them stop
// only once released, which the test does after its case, whatever the application left running.
QByteArray standIn(Launcher launcher)
{
    switch (launcher) {
    case Launcher::neverEnds:
        return standInNoted
               + "( while [ ! -e \"$AURELIN_TEST_STAND/release\" ]; do sleep 0.1; done ) &\n"
                 "echo $! >> \"$AURELIN_TEST_STAND/children\"\n"
                 "setsid bash -c 'echo $$ >> \"$1/daemons\"; while [ ! -e \"$1/release\" ]; do sleep 0.1; done' "
                 "daemon \"$AURELIN_TEST_STAND\" < /dev/null > /dev/null 2>&1 &\n"
                 "while [ ! -e \"$AURELIN_TEST_STAND/release\" ]; do sleep 0.1; done\nexit 1\n";
    case Launcher::fails:
        return standInNoted + "echo 'Autolaunch error: X11 initialization failed.' >&2\nexit 1\n";
    case Launcher::printsGarbage:
        // A first line of thousands of bytes (after an API key, were one in its environment),
        // with escape sequences, control and invalid bytes, and kilobytes of lines after it.
        return standInNoted
               + "printf 'garbage:%s\\033[31m\\a\\001\\377\\376' \"$OPENAI_API_KEY\"\n"
                 "head -c 3000 /dev/zero | tr '\\0' 'x'\n"
                 "printf '\\n'\n"
                 "for i in $(seq 400); do printf 'later line %d \\033[0m\\002\\377\\n' $i; done\n";
    case Launcher::givesABus:
        return standInNoted + "echo \"DBUS_SESSION_BUS_ADDRESS=$AURELIN_TEST_BUS\"\necho \"DBUS_SESSION_BUS_PID=$$\"\n";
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

// Whether a process has a thread of that name.
bool hasThreadNamed(qint64 pid, const QByteArray& name)
{
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task) + QStringLiteral("/comm"));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            return true;
        }
    }
    return false;
}

// A start of the real application on the test's X server without a session bus: a user past the
// first-run sheet (the main window alone, with the keyboard), its debug log written, and the stand
// named to the stand-in.
QProcessEnvironment pastTheFirstRun(const aurelin::testing::AppProcessFolders& folders, const Stand& stand)
{
    QProcessEnvironment env = folders.environment();
    env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the debug log is written
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
    const QString config = env.value(QStringLiteral("XDG_CONFIG_HOME")) + QStringLiteral("/Velmora");
    EXPECT_TRUE(QDir().mkpath(config));
    QFile defaults(config + QStringLiteral("/defaults.json"));
    EXPECT_TRUE(defaults.open(QIODevice::WriteOnly));
    defaults.write(R"({"finished_onboarding":true})");
    env.insert(QStringLiteral("AURELIN_TEST_STAND"), stand.path());
    return env;
}

// How late this test's look at the application may come beyond what the machine held its thread
// up by: Qt's wait looks every 10 ms, and each look reads a few files of /proc.
constexpr qint64 lookMs = 100;

// What a loaded machine held the application's main thread and this test's own thread up by
// since it was made: their waits for a processor (schedstat). Sampled at each look of a wait, so
// that the application's is read as close to its end as the look comes.
class HeldUp {
public:
    explicit HeldUp(qint64 pid)
        : pid_(pid)
        , appFirst_(aurelin::testing::runQueueWaitNs(pid))
        , appLast_(appFirst_)
        , ownFirst_(aurelin::testing::runQueueWaitNs())
    {
    }

    void sample()
    {
        if (const qint64 now = aurelin::testing::runQueueWaitNs(pid_); now > 0) {
            appLast_ = now;
        }
    }

    [[nodiscard]] qint64 ms() const
    {
        return (appLast_ - appFirst_ + aurelin::testing::runQueueWaitNs() - ownFirst_) / 1'000'000;
    }

private:
    qint64 pid_;
    qint64 appFirst_;
    qint64 appLast_;
    qint64 ownFirst_;
};

// A launch that has not answered is given up within its limit: main hands it, still running,
// to a thread of its own and goes on to the window. Measured from the launch seen running to that
// thread seen, against the limit and what the machine held the two threads up by meanwhile; a
// launch waited for longer fails it, however busy the machine.
void expectGivenUpWithinTheLimit(const Stand& stand, QProcess& app)
{
    const qint64 pid = app.processId();
    ASSERT_TRUE(aurelin::testing::waitUntil([&] { return stand.launches() > 0 || app.state() != QProcess::Running; }, 60000))
        << "dbus-launch was run";
    HeldUp heldUp(pid);
    QElapsedTimer launching; // the steady clock, from the launch seen running
    launching.start();
    aurelin::testing::waitUntil([&] {
        heldUp.sample();
        return hasThreadNamed(pid, "bus launch") || app.state() != QProcess::Running;
    });
    const qint64 took = launching.elapsed();
    if (!hasThreadNamed(pid, "bus launch")) {
        ADD_FAILURE() << "the launch was not left to a thread of its own; " << aurelin::testing::howItEnded(app);
        return;
    }
    EXPECT_LE(took, qint64(sessionBus::launchLimitSeconds * 1000.0) + heldUp.ms() + lookMs)
        << "ms from the launch seen running to its end, the machine holding the threads up by " << heldUp.ms()
        << " ms";
    std::fprintf(stderr, "the launch was given up %lld ms after it was seen, %lld ms of it held up\n",
                 static_cast<long long>(took), static_cast<long long>(heldUp.ms()));
}

// A quit that nothing holds (no recording, nothing to wait for) begins the process's end within
// this, beyond what the machine held the application's main thread and this test's up by: the
// window's teardown, the last writes of the settings and the index.
constexpr qint64 quitUsualMs = 2000;

// Quits the application the case's way and checks that it began to end in a quit's usual time,
// by itself and cleanly, not at the backstop.
void expectQuitInItsUsualTime(QProcess& app, const QString& display, WId window, Quit quit,
                              const aurelin::testing::AppProcessFolders& folders)
{
    const qint64 pid = app.processId();
    if (quit == Quit::ctrlQ) {
        ASSERT_TRUE(aurelin::testing::waitUntil([&] { return aurelin::testing::focusedWindow(display) == window; }))
            << "the window has the keyboard";
    }
    HeldUp heldUp(pid);
    QElapsedTimer sinceTheRequest; // the steady clock
    sinceTheRequest.start();
    switch (quit) {
    case Quit::sigterm:
        app.terminate();
        break;
    case Quit::ctrlQ:
        ASSERT_TRUE(aurelin::testing::xToolRuns(display, QStringLiteral("xdotool"),
                                                {QStringLiteral("key"), QStringLiteral("ctrl+q")}));
        // From the key's end: how long the tool took to start is not the application's.
        sinceTheRequest.restart();
        break;
    case Quit::closingTheWindow:
        ASSERT_TRUE(aurelin::testing::requestClose(display, window));
        break;
    }
    ASSERT_TRUE(aurelin::testing::waitUntil(
        [&] {
            heldUp.sample();
            return app.state() == QProcess::NotRunning || aurelin::testing::beganToEnd(pid);
        },
        60000))
        << "still running a minute after the request";
    const qint64 took = sinceTheRequest.elapsed();
    ASSERT_TRUE(app.state() == QProcess::NotRunning || app.waitForFinished(60000));
    EXPECT_LE(took, quitUsualMs + heldUp.ms() + lookMs)
        << "ms from the request to the process's end, the machine holding the threads up by " << heldUp.ms() << " ms";
    std::fprintf(stderr, "quit by %s began to end %lld ms after the request, %lld ms of it held up\n", named(quit),
                 static_cast<long long>(took), static_cast<long long>(heldUp.ms()));
    EXPECT_TRUE(aurelin::testing::endedCleanly(app));
    const QByteArray log = folders.debugLog();
    EXPECT_FALSE(log.contains("(quit_ended_at_limit)")) << "the backstop ended it:\n" << log.toStdString();
    EXPECT_FALSE(log.contains("(quit_save_cut_short)")) << log.toStdString();
}

// The light skin's ground turned dark, as the portal's dark preference makes it.
constexpr QRgb darkGround = 0x0F1218;

QRgb groundOnScreen(WId window)
{
    const QImage shown = QGuiApplication::primaryScreen()->grabWindow(window).toImage();
    return shown.isNull() ? 0 : shown.pixel(shown.width() - 100, shown.height() - 100) & 0xFFFFFF;
}

// What the debug log says after "printed no bus address: ", up to the entry's code.
QString saidOfThePrint(const QByteArray& log)
{
    static const QRegularExpression said(QStringLiteral("printed no bus address: (.*) \\(session_bus_unavailable\\)"));
    return said.match(QString::fromUtf8(log)).captured(1);
}

// The real application started on the test's X server; killed when it goes if it still runs
// then (a case that failed).
class AppOnXServer {
public:
    AppOnXServer(const QProcessEnvironment& env, const QString& display)
        : started_(aurelin::testing::startOnXServer(process, env, display))
    {
    }
    ~AppOnXServer()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(60000);
        }
    }
    AppOnXServer(const AppOnXServer&) = delete;
    AppOnXServer& operator=(const AppOnXServer&) = delete;

    [[nodiscard]] bool started() const { return started_; }

    QProcess process;

private:
    bool started_;
};

class SessionBusLaunchTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QGuiApplication::platformName() != QLatin1String("xcb")) {
            GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
        }
    }

    const QString display_ = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
};

} // namespace

// No session bus, and a dbus-launch that never ends, fails, prints garbage, is missing or gives a
// bus: the window shows, answers the X server's ping and quits by SIGTERM, Ctrl+Q or its close
// button in a quit's usual time, never at its backstop. A launch that never ends is given up
// within its limit, before the window shows (the one real-time check of that limit: at most the
// limit is what a start without a bus costs beyond one with a bus), so the window's thread never
// waits for it; once the application has ended, it is ended within its time to finish with
// everything it started, its child and a daemon that left its group too. No library launches a bus of its own (dbus-launch runs once); where none came up, the
// debug log says why, once, with no more of what the launch printed than a short printable
// excerpt of its first line, and no key of the application's environment. A bus the launch gives
// is the one the application uses: the portal on it is asked for the colour scheme and its dark
// preference shows on the screen.
TEST_F(SessionBusLaunchTest, TheWindowShowsAndQuitsInItsTimeWhateverDbusLaunchDoes)
{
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
        {"a launch that prints garbage", Launcher::printsGarbage, Quit::sigterm, "printed no bus address: garbage:"},
        {"no dbus-launch", Launcher::missing, Quit::closingTheWindow, "no dbus-launch on PATH"},
        {"a launch that gives a bus", Launcher::givesABus, Quit::sigterm, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.launch) + ", quit by " + named(c.quit));
        aurelin::testing::AppProcessFolders folders;
        Stand stand;
        QProcessEnvironment env = pastTheFirstRun(folders, stand);
        if (c.launcher == Launcher::missing) {
            env.insert(QStringLiteral("PATH"), pathWithoutDbusLaunch(env.value(QStringLiteral("PATH"))));
            env.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        } else {
            ASSERT_TRUE(aurelin::testing::launchSessionBusWithStandIn(env, stand.path(), standIn(c.launcher)));
        }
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

        AppOnXServer started(env, display_);
        ASSERT_TRUE(started.started());
        QProcess& app = started.process;
        if (c.launcher == Launcher::neverEnds) {
            ASSERT_NO_FATAL_FAILURE(expectGivenUpWithinTheLimit(stand, app));
        }
        const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display_, app);
        ASSERT_EQ(windows.size(), 1u) << "the window came up, the main window alone";
        const WId window = windows.front();
        EXPECT_TRUE(aurelin::testing::answersPing(display_, window)) << "the window answers";
        if (portal) {
            EXPECT_TRUE(aurelin::testing::waitUntil([&] { return portal->readCount() > 0; }))
                << "the application asked the portal on the bus the launch gave";
            EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == darkGround; }))
                << std::hex << groundOnScreen(window);
        }
        ASSERT_NO_FATAL_FAILURE(expectQuitInItsUsualTime(app, display_, window, c.quit, folders));
        expectNothingLeftRunningBut(stand, 0);

        const QByteArray log = folders.debugLog();
        EXPECT_EQ(stand.launches(), c.launcher == Launcher::missing ? 0 : 1) << "dbus-launch runs once, from main alone";
        EXPECT_FALSE(log.contains("sk-test")) << log.toStdString();
        if (c.said) {
            EXPECT_EQ(log.count("(session_bus_unavailable)"), 1) << log.toStdString();
            EXPECT_TRUE(log.contains(c.said)) << log.toStdString();
        } else {
            EXPECT_FALSE(log.contains("(session_bus_unavailable)")) << log.toStdString();
        }
        if (c.launcher == Launcher::printsGarbage) {
            const QString said = saidOfThePrint(log);
            EXPECT_LE(said.toUcs4().size(), 201) << said.toStdString();
            EXPECT_TRUE(said.endsWith(u'…')) << said.toStdString();
            for (const char32_t scalar : said.toUcs4()) {
                EXPECT_TRUE(QChar::isPrint(scalar)) << "U+" << std::hex << unsigned(scalar) << " in " << said.toStdString();
            }
            EXPECT_FALSE(log.contains("later line")) << log.toStdString();
        }
    }
}

// No session bus, and a display so slow that dbus-launch gives its bus only after the launch's
// limit: the first start goes on without one, and its launch is left to finish by itself. Once
// it has saved its bus on the display and ended, it is reaped while the application runs (no
// zombie of it). Three starts: the second and the third get that bus (the portal on it is asked,
// and its dark preference shows), and after each start nothing of its launch is left running but
// the one bus the display's next programs find.
TEST_F(SessionBusLaunchTest, ALaunchGivenUpFinishesByItselfAndTheNextStartsUseItsBus)
{
    Stand stand;
    std::optional<aurelin::testing::FakeAppearancePortal> portal;
    for (int start = 1; start <= 3; ++start) {
        SCOPED_TRACE("start " + std::to_string(start));
        aurelin::testing::AppProcessFolders folders;
        QProcessEnvironment env = pastTheFirstRun(folders, stand);
        ASSERT_TRUE(aurelin::testing::launchSessionBusWithStandIn(env, stand.path(), slowDisplayStandIn));
        stand.release(false);
        const int launchesBefore = stand.launches();
        const int readsBefore = portal ? portal->readCount() : 0;

        AppOnXServer started(env, display_);
        ASSERT_TRUE(started.started());
        QProcess& app = started.process;
        if (start == 1) {
            ASSERT_NO_FATAL_FAILURE(expectGivenUpWithinTheLimit(stand, app));
        }
        const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display_, app);
        ASSERT_EQ(windows.size(), 1u) << "the window came up, the main window alone";
        const WId window = windows.front();
        EXPECT_TRUE(aurelin::testing::answersPing(display_, window)) << "the window answers";
        ASSERT_EQ(stand.launches(), launchesBefore + 1);
        const qint64 launcher = stand.noted("launches").back();
        if (start == 1) {
            stand.release(true);
            EXPECT_TRUE(aurelin::testing::waitUntil([&] { return isGone(launcher) || app.state() != QProcess::Running; }))
                << "the launch's end was reaped while the application runs";
            ASSERT_EQ(app.state(), QProcess::Running) << aurelin::testing::howItEnded(app);
            EXPECT_TRUE(isGone(launcher)) << "the launcher is left a zombie";
            ASSERT_FALSE(stand.savedBus("DBUS_SESSION_BUS_ADDRESS").isEmpty()) << "the launch saved its bus on the display";
            portal.emplace(stand.savedBus("DBUS_SESSION_BUS_ADDRESS"));
            ASSERT_TRUE(portal->isRegistered());
            portal->setColorScheme(1);
        } else {
            EXPECT_TRUE(aurelin::testing::waitUntil([&] { return portal->readCount() > readsBefore; }))
                << "the application asked the portal on the display's bus";
            EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(window) == darkGround; }))
                << std::hex << groundOnScreen(window);
        }
        ASSERT_NO_FATAL_FAILURE(expectQuitInItsUsualTime(app, display_, window, Quit::ctrlQ, folders));

        const QByteArray log = folders.debugLog();
        if (start == 1) {
            EXPECT_EQ(log.count("(session_bus_unavailable)"), 1) << log.toStdString();
            EXPECT_TRUE(log.contains("did not answer within")) << log.toStdString();
        } else {
            EXPECT_FALSE(log.contains("(session_bus_unavailable)")) << log.toStdString();
        }
        EXPECT_EQ(stand.noted("daemons").size(), 1u) << "one bus for the display in all";
        expectNothingLeftRunningBut(stand, stand.savedBus("DBUS_SESSION_BUS_PID").toLongLong());
    }
}

// No session bus, and a display so slow that dbus-launch is still saving the bus it started (a
// dbus-daemon that left the launch's process group) when the application ends: quit by Ctrl+Q,
// by SIGTERM, or a second start that hands over to the first and ends, each while its launch
// waits. The launch outlives the application that gave it up, finishes once the display lets it
// (after that end), and hands its bus to the display, where two launches leave one bus; the next
// start uses that bus (the portal on it is asked, and its dark preference shows), and nothing else
// of the launches is left running.
TEST_F(SessionBusLaunchTest, ALaunchRunningAtTheApplicationsEndFinishesByItselfAndTheNextStartUsesItsBus)
{
    enum class End { ctrlQ, sigterm, handedOver };
    struct Case {
        const char* end;
        End how;
    };
    const Case cases[] = {
        {"quit by Ctrl+Q", End::ctrlQ},
        {"quit by SIGTERM", End::sigterm},
        {"a second start handed over to the first", End::handedOver},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        Stand stand;
        aurelin::testing::AppProcessFolders folders;
        QProcessEnvironment env = pastTheFirstRun(folders, stand);
        ASSERT_TRUE(aurelin::testing::launchSessionBusWithStandIn(env, stand.path(), slowDisplayStandIn));
        stand.release(false);

        AppOnXServer first(env, display_);
        ASSERT_TRUE(first.started());
        ASSERT_NO_FATAL_FAILURE(expectGivenUpWithinTheLimit(stand, first.process));
        const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display_, first.process);
        ASSERT_EQ(windows.size(), 1u) << "the window came up, the main window alone";
        if (c.how == End::handedOver) {
            AppOnXServer second(env, display_);
            ASSERT_TRUE(second.started());
            ASSERT_TRUE(second.process.waitForFinished(60000)) << "the second start did not end";
            EXPECT_TRUE(aurelin::testing::endedCleanly(second.process)) << "it handed over to the first";
            ASSERT_TRUE(aurelin::testing::waitUntil([&] { return stand.launches() == 2; }))
                << "the second start launched too";
        } else {
            ASSERT_NO_FATAL_FAILURE(expectQuitInItsUsualTime(first.process, display_, windows.front(),
                                                             c.how == End::ctrlQ ? Quit::ctrlQ : Quit::sigterm, folders));
        }
        const qint64 saved = aurelin::testing::expectTheLaunchFinishesAndHandsItsBusOver(stand);
        if (saved == 0) {
            continue; // no bus for a next start to use, as told above
        }
        if (c.how == End::handedOver) {
            ASSERT_NO_FATAL_FAILURE(
                expectQuitInItsUsualTime(first.process, display_, windows.front(), Quit::ctrlQ, folders));
        }

        aurelin::testing::FakeAppearancePortal portal(stand.savedBus("DBUS_SESSION_BUS_ADDRESS"));
        ASSERT_TRUE(portal.isRegistered());
        portal.setColorScheme(1);
        aurelin::testing::AppProcessFolders nextFolders;
        QProcessEnvironment nextEnv = pastTheFirstRun(nextFolders, stand);
        ASSERT_TRUE(aurelin::testing::launchSessionBusWithStandIn(nextEnv, stand.path(), slowDisplayStandIn));
        AppOnXServer next(nextEnv, display_);
        ASSERT_TRUE(next.started());
        const std::vector<WId> nextWindows = aurelin::testing::windowsOnceShown(display_, next.process);
        ASSERT_EQ(nextWindows.size(), 1u) << "the next start's window came up";
        EXPECT_TRUE(aurelin::testing::waitUntil([&] { return portal.readCount() > 0; }))
            << "the next start asked the portal on the display's bus";
        EXPECT_TRUE(aurelin::testing::waitUntil([&] { return groundOnScreen(nextWindows.front()) == darkGround; }))
            << std::hex << groundOnScreen(nextWindows.front());
        ASSERT_NO_FATAL_FAILURE(
            expectQuitInItsUsualTime(next.process, display_, nextWindows.front(), Quit::ctrlQ, nextFolders));
        EXPECT_FALSE(nextFolders.debugLog().contains("(session_bus_unavailable)")) << nextFolders.debugLog().toStdString();
        expectNothingLeftRunningBut(stand, saved);
    }
}

// A launch that never ends is still running when the application ends where exit's own end does
// not come: at the quit's backstop (the window's thread held for good, as a stalled disk holds
// it), and in a quit cut short at its limit (the disk holding every flush of the quit's saves).
// It too is ended within its time to finish after the application's end, with its child and a
// daemon that left its group.
TEST_F(SessionBusLaunchTest, ALaunchThatNeverEndsIsEndedAfterAnEndAtTheLimit)
{
    struct Case {
        const char* end;
        bool windowsThreadHeld; // otherwise the disk holds the flushes
        const char* said;
    };
    const Case cases[] = {
        {"the quit's backstop", true, "(quit_ended_at_limit)"},
        {"a quit cut short", false, "(quit_save_cut_short)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.end);
        aurelin::testing::AppProcessFolders folders;
        Stand stand;
        QProcessEnvironment env = pastTheFirstRun(folders, stand);
        ASSERT_TRUE(aurelin::testing::launchSessionBusWithStandIn(env, stand.path(), standIn(Launcher::neverEnds)));
        QTemporaryDir holding;
        ASSERT_TRUE(holding.isValid());
        if (c.windowsThreadHeld) {
            env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::mainThreadHoldLibrary());
            env.insert(QStringLiteral("AURELIN_HOLD_MAIN_THREAD"), holding.path());
        } else {
            env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::flushFaultsLibrary());
            env.insert(QStringLiteral("AURELIN_FLUSH_FAULT_PREFIX"),
                       QFileInfo(QFileInfo(folders.data()).absolutePath()).canonicalFilePath() + u'/');
            env.insert(QStringLiteral("AURELIN_FLUSH_FAULT"), QStringLiteral("hold:40"));
        }

        AppOnXServer started(env, display_);
        ASSERT_TRUE(started.started());
        QProcess& app = started.process;
        const qint64 pid = app.processId();
        ASSERT_NO_FATAL_FAILURE(expectGivenUpWithinTheLimit(stand, app));
        ASSERT_EQ(aurelin::testing::windowsOnceShown(display_, app).size(), 1u) << "the window came up";
        if (c.windowsThreadHeld) {
            {
                QFile hold(holding.filePath(QStringLiteral("hold")));
                ASSERT_TRUE(hold.open(QIODevice::WriteOnly));
                hold.write(QByteArray::number(pid));
            }
            // A connection to the instance socket wakes the window's thread into its next wait.
            ASSERT_TRUE(aurelin::testing::waitUntil([&] { return !folders.sockets().isEmpty(); }));
            QLocalSocket wake;
            wake.connectToServer(QDir(folders.runtime() + QStringLiteral("/Velmora")).filePath(folders.sockets().front()));
            ASSERT_TRUE(aurelin::testing::waitUntil(
                [&] { return QFile::exists(holding.filePath(QStringLiteral("held"))) || app.state() != QProcess::Running; }))
                << "the window's thread is held";
        }
        ASSERT_EQ(app.state(), QProcess::Running) << aurelin::testing::howItEnded(app);
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(60000)) << "still running a minute after the request";
        EXPECT_TRUE(aurelin::testing::endedCleanly(app));
        EXPECT_TRUE(folders.debugLog().contains(c.said)) << folders.debugLog().toStdString();
        expectNothingLeftRunningBut(stand, 0);
    }
}
