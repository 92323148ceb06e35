// The real application where sound cannot be played: a machine without GStreamer's plug-ins, one
// without a sound server, a sound server that does not answer, and a first start whose plug-in
// registry the disk holds up.
#include "../app/app_process.h"
#include "../app/process_end.h"
#include "platform/media_backend.h"
#include "recording_player_on_screen.h"
#include "support/event_loop_stall.h"
#include "support/flush_spans.h"
#include "support/sound_server_stand_in.h"
#include "support/test_paths.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "window_answers.h"
#include "x_tools.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QLibraryInfo>
#include <QPoint>
#include <QProcess>
#include <QScreen>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::waitUntil;

namespace {

// What a quit asks of the application's own time at most, beyond what the machine holds it up
// by and what the disk took of the flushes it waits for (the library's index and the settings):
// it saves them and takes the window down. A quit that waited for the sound (a start or a
// question held up by the server, the disk) or a window's thread that froze would stand seconds
// above it.
constexpr double quitOwnMs = 2000;

bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The real application showing its one recording: where the play button lies, and how long the
// window goes without answering from its showing on.
struct ShownApp {
    QProcess process;
    qint64 pid = 0;
    WId window = 0;
    QPoint play;
    std::optional<aurelin::testing::WindowAnswers> answers;
};

void startShowing(ShownApp& app, const QProcessEnvironment& env, const QString& display)
{
    ASSERT_TRUE(aurelin::testing::startOnXServer(app.process, env, display));
    app.pid = app.process.processId();
    const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display, app.process);
    ASSERT_EQ(windows.size(), 1u) << "the main window alone";
    app.window = windows.front();
    std::optional<QPoint> play;
    ASSERT_TRUE(waitUntil([&] {
        play = aurelin::testing::playButtonIn(aurelin::testing::windowPixels(app.window));
        return play.has_value();
    })) << "the window shows the recording's play button";
    app.play = *play;
    app.answers.emplace(display, app.window, app.pid);
}

// Where the application notes its flushes (support/flush_spans.h).
QString flushSpanLog(const aurelin::testing::AppProcessFolders& folders)
{
    return folders.data(QStringLiteral("flush-spans.log"));
}

// The environment of a user with one saved recording and a key, whose debug log is written; the
// application notes how long each of its flushes took.
QProcessEnvironment recordingUser(const aurelin::testing::AppProcessFolders& folders)
{
    QProcessEnvironment env = folders.environment();
    env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the library as stored, the debug log written
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
    env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::flushFaultsLibrary());
    env.insert(QStringLiteral("AURELIN_FLUSH_SPAN_LOG"), flushSpanLog(folders));
    return env;
}

bool showsHourglass(const ShownApp& app)
{
    return aurelin::testing::hourglassAt(aurelin::testing::windowPixels(app.window), app.play);
}

bool showsPlay(const ShownApp& app)
{
    return aurelin::testing::playButtonIn(aurelin::testing::windowPixels(app.window)) == app.play;
}

// A press that waits for the sound shows the hourglass, and a second press calls it off.
void expectPressShownAndCalledOff(const QString& display, const ShownApp& app)
{
    ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
    EXPECT_TRUE(waitUntil([&] { return showsHourglass(app); })) << "the press shows that the sound is starting";
    ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
    EXPECT_TRUE(waitUntil([&] { return showsPlay(app); })) << "a second press called it off";
}

// A press of play fails within the bound of the wait for sound (the one real-time check of it),
// saying why in the hint line ("回放失败：" and the reason, in the debug log with the system's
// words), and the play button is back for another try.
void expectPlayToFailInItsBound(const QString& display, const ShownApp& app, const QString& support, const char* reason)
{
    const int redBefore = aurelin::testing::redPixels(aurelin::testing::windowPixels(app.window));
    const auto failures = [&] { return aurelin::testing::debugLogs(support).count("(playback_failed)"); };
    const qsizetype failedBefore = failures();
    ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
    // The failure comes by a timer of the application's: only the hold-ups at the stretch's ends
    // can have delayed it.
    aurelin::testing::HeldUpStretch sinceThePress(
        aurelin::testing::windowHoldUps(app.pid, aurelin::testing::xServerProcess(display)));
    ASSERT_TRUE(waitUntil(
        [&] {
            sinceThePress.note();
            return failures() > failedBefore;
        },
        60000))
        << aurelin::testing::debugLogs(support).toStdString();
    const double took = sinceThePress.ownMs();
    EXPECT_LT(took, mediaBackend::startWaitLimitSeconds * 1000 + aurelin::testing::noticeableStallMs)
        << "ms from the press to the failure, the machine's hold-ups left out";
    std::fprintf(stderr, "the play failed %.0f ms after the press, the machine's hold-ups left out\n", took);
    EXPECT_TRUE(aurelin::testing::debugLogs(support).contains(QByteArray(reason)))
        << aurelin::testing::debugLogs(support).toStdString();
    EXPECT_TRUE(waitUntil([&] {
        return aurelin::testing::redPixels(aurelin::testing::windowPixels(app.window)) > redBefore + 20;
    })) << "the hint line shows the error";
    EXPECT_TRUE(waitUntil([&] { return showsPlay(app); })) << "the play button, ready for another try";
}

// The window answered all along, and Ctrl+Q, typed as a keyboard does once the window has the
// keyboard, ends the application at once: by itself, not by the quit's backstop, whose line the
// debug log would hold. The quit waits for the flushes of what it saves, which a busy disk may
// take seconds over: that time is the disk's, not the application's.
void expectAnswersAndQuitAtOnce(const QString& display, ShownApp& app,
                                const aurelin::testing::AppProcessFolders& folders)
{
    const QString support = folders.supportFolder();
    const QStringList saved{support, folders.environment().value(QStringLiteral("XDG_CONFIG_HOME"))};
    ASSERT_GT(app.answers->answered(), 0) << "no ping was answered";
    const double longestGap = app.answers->longestGapMs();
    EXPECT_LT(longestGap, aurelin::testing::noticeableStallMs)
        << "ms the window went without answering, the machine's hold-ups left out";
    std::fprintf(stderr, "the window went %.0f ms at most without answering, the machine's hold-ups left out\n",
                 longestGap);
    ASSERT_TRUE(waitUntil([&] { return aurelin::testing::focusedWindow(display) == app.window; }))
        << "the window has the keyboard";
    ASSERT_TRUE(aurelin::testing::xToolRuns(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}));
    // Sampled all along: the machine's hold-ups of each stretch between two samples are left out
    // only for the part of it no flush covers, which is left out whole.
    const std::function<qint64()> holdUps = aurelin::testing::windowHoldUps(app.pid, aurelin::testing::xServerProcess(display));
    struct Sample {
        qint64 atNs;
        qint64 heldUpNs;
    };
    std::vector<Sample> samples{{aurelin::testing::steadyNowNs(), holdUps()}};
    ASSERT_TRUE(waitUntil(
        [&] {
            samples.push_back({aurelin::testing::steadyNowNs(), holdUps()});
            return app.process.state() == QProcess::NotRunning || aurelin::testing::beganToEnd(app.pid);
        },
        60000))
        << "still running a minute after the quit";
    samples.push_back({aurelin::testing::steadyNowNs(), holdUps()});
    const std::vector<aurelin::testing::FlushSpan> flushes = aurelin::testing::flushSpans(flushSpanLog(folders), saved);
    const qint64 flushedNs = aurelin::testing::flushedNsWithin(flushes, samples.front().atNs, samples.back().atNs);
    double heldUpNs = 0;
    for (std::size_t i = 1; i < samples.size(); ++i) {
        const qint64 stretchNs = samples[i].atNs - samples[i - 1].atNs;
        if (stretchNs > 0) {
            const qint64 unflushedNs =
                stretchNs - aurelin::testing::flushedNsWithin(flushes, samples[i - 1].atNs, samples[i].atNs);
            heldUpNs += double(samples[i].heldUpNs - samples[i - 1].heldUpNs) * double(unflushedNs) / double(stretchNs);
        }
    }
    const double took = (double(samples.back().atNs - samples.front().atNs - flushedNs) - heldUpNs) / 1e6;
    EXPECT_LT(took, quitOwnMs)
        << "ms from Ctrl+Q to the process's end, the machine's hold-ups and the disk's flushes of what it saved left out";
    std::fprintf(stderr, "the quit took %.0f ms, the machine's hold-ups and the flushes of what it saved (%.0f ms) left out\n",
                 took, double(flushedNs) / 1e6);
    app.answers.reset();
    ASSERT_TRUE(app.process.state() == QProcess::NotRunning || app.process.waitForFinished(60000));
    EXPECT_TRUE(aurelin::testing::endedCleanly(app.process));
    const QByteArray logs = aurelin::testing::debugLogs(support);
    EXPECT_FALSE(logs.contains("(quit_ended_at_limit)")) << logs.toStdString();
}

// The folder of the machine's GStreamer plug-ins, as Debian lays them out beside Qt's libraries.
QString systemPluginFolder()
{
    return QLibraryInfo::path(QLibraryInfo::LibrariesPath) + QStringLiteral("/gstreamer-1.0");
}

// A machine without GStreamer's PulseAudio element (its package not installed): the launch sees
// the machine's plug-ins but that one, and scans them into a registry of its own.
void withoutPulseAudioElement(QProcessEnvironment& env, const aurelin::testing::AppProcessFolders& folders)
{
    const QString system = systemPluginFolder();
    ASSERT_TRUE(QFileInfo::exists(system + QStringLiteral("/libgstpulseaudio.so"))) << system.toStdString();
    const QString plugins = folders.data(QStringLiteral("plugins-but-pulseaudio"));
    ASSERT_TRUE(QDir().mkpath(plugins));
    for (const QString& name : QDir(system).entryList({QStringLiteral("*.so")}, QDir::Files)) {
        if (name != QLatin1String("libgstpulseaudio.so")) {
            ASSERT_TRUE(QFile::link(system + u'/' + name, plugins + u'/' + name));
        }
    }
    for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"}) {
        env.insert(QLatin1String(name), plugins);
    }
    env.insert(QStringLiteral("GST_REGISTRY_1_0"), folders.data(QStringLiteral("registry.bin")));
}

} // namespace

// The user presses play where sound cannot be played: the window says why in the hint line
// ("回放失败：" and the reason, in the debug log with the system's words) within the bound of the
// wait for sound, the play button stays ready for another try, the window's thread goes on
// answering the X server, and Ctrl+Q quits at once. Without plug-ins Qt Multimedia's audio
// output would wait for good on the window's thread; without a sound server the bar would run to
// its end in silence.
TEST(SoundFailureTest, SoundThatCannotPlaySaysWhyAndTheWindowAnswersAndQuits)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    struct Case {
        const char* machine;
        std::function<void(QProcessEnvironment&, const aurelin::testing::AppProcessFolders&)> set;
        const char* reason;
    };
    const Case cases[] = {
        {"no GStreamer plug-ins (the sound server there)",
         [](QProcessEnvironment& env, const aurelin::testing::AppProcessFolders& folders) {
             const QString none = folders.data(QStringLiteral("no-plugins"));
             QDir().mkpath(none);
             // An empty system path scans none; the registry is the launch's own.
             for (const char* name : {"GST_PLUGIN_SYSTEM_PATH_1_0", "GST_PLUGIN_SYSTEM_PATH"}) {
                 env.insert(QLatin1String(name), QString());
             }
             env.insert(QStringLiteral("GST_PLUGIN_PATH_1_0"), none);
             env.insert(QStringLiteral("GST_REGISTRY_1_0"), folders.data(QStringLiteral("registry.bin")));
             env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
         },
         "系统缺少播放声音所需的 GStreamer 插件。"},
        {"no sound server",
         [](QProcessEnvironment& env, const aurelin::testing::AppProcessFolders& folders) {
             // PULSE_SERVER names a socket nobody listens on (AppProcessFolders), and the client
             // may not start a server of its own.
             const QString config = folders.data(QStringLiteral("pulse-client.conf"));
             QFile file(config);
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
             file.write("autospawn = no\n");
             env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), config);
         },
         "连不上声音服务器，没有可以播放的声音输出。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        aurelin::testing::AppProcessFolders folders;
        ASSERT_NO_FATAL_FAILURE(aurelin::testing::layOutOneSilentRecording(folders));
        QProcessEnvironment env = recordingUser(folders);
        ASSERT_NO_FATAL_FAILURE(c.set(env, folders));

        ShownApp app;
        ASSERT_NO_FATAL_FAILURE(startShowing(app, env, display));
        ASSERT_NO_FATAL_FAILURE(expectPlayToFailInItsBound(display, app, folders.supportFolder(), c.reason));
        ASSERT_NO_FATAL_FAILURE(expectAnswersAndQuitAtOnce(display, app, folders));
    }
}

// Sound that cannot start: a press shows that it is starting (an hourglass in the button's place),
// a second press calls it off (the play button again), a third waits again and fails once the
// wait has taken its bound, saying why; a fourth waits again, and the window's thread answers all
// along. A quit while the sound still waits ends at once, not waiting for it. The rows:
// - the first start on a machine that never played sound, whose registry's flush the disk holds
//   for two minutes; the end does not wait for that start either;
// - a sound server that takes connections and never answers, where GStreamer has no PulseAudio
//   element (the backend starts, and its list of sound devices waits for the server) and where
//   it has one (the backend's own start waits for the server);
// - a sound server that stops answering once the application has started: each sound asks it
//   anew, and that question waits.
TEST(SoundFailureTest, APressWhileTheSoundCannotStartShowsItASecondCallsItOffAndItFailsInItsBound)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    enum class Hold { registryFlush, silentServerWithoutPulseElement, silentServer, serverSilentOnceStarted };
    struct Case {
        const char* machine;
        Hold hold;
        const char* reason;
    };
    const Case cases[] = {
        {"the first start, its registry's flush held", Hold::registryFlush, "播放组件启动超时"},
        {"a sound server that never answers, GStreamer without its PulseAudio element",
         Hold::silentServerWithoutPulseElement, "声音服务器没有应答"},
        {"a sound server that never answers", Hold::silentServer, "播放组件启动超时"},
        {"a sound server that stops answering once the application has started", Hold::serverSilentOnceStarted,
         "声音服务器没有应答"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.machine);
        aurelin::testing::AppProcessFolders folders;
        ASSERT_NO_FATAL_FAILURE(aurelin::testing::layOutOneSilentRecording(folders));
        const QString support = folders.supportFolder();
        QProcessEnvironment env = recordingUser(folders);
        const QString cache = folders.data(QStringLiteral("cache"));
        const QString registry = c.hold == Hold::registryFlush ? cache + QStringLiteral("/gstreamer-1.0/registry.bin")
                                                               : folders.data(QStringLiteral("registry.bin"));
        std::optional<aurelin::testing::SoundServerStandIn> server;
        if (c.hold == Hold::registryFlush) {
            env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
            env.insert(QStringLiteral("GST_REGISTRY"), registry);
            // The registry's folder is made by its write; the preload (recordingUser) knows it by
            // the system's name.
            ASSERT_TRUE(QDir().mkpath(cache));
            env.insert(QStringLiteral("AURELIN_FLUSH_FAULT_PREFIX"), QFileInfo(cache).canonicalFilePath() + u'/');
            env.insert(QStringLiteral("AURELIN_FLUSH_FAULT"), QStringLiteral("hold:120"));
        } else {
            using Behaviour = aurelin::testing::SoundServerStandIn::Behaviour;
            server.emplace(c.hold == Hold::serverSilentOnceStarted ? Behaviour::answering : Behaviour::silent);
            ASSERT_TRUE(server->isRunning());
            env.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(server->address()));
            env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QString::fromLocal8Bit(server->clientConfig()));
            if (c.hold == Hold::silentServerWithoutPulseElement) {
                ASSERT_NO_FATAL_FAILURE(withoutPulseAudioElement(env, folders));
            }
        }

        ShownApp app;
        ASSERT_NO_FATAL_FAILURE(startShowing(app, env, display));
        const auto registryBeingWritten = [&] {
            return QFileInfo::exists(registry)
                   || !QDir(QFileInfo(registry).absolutePath())
                           .entryList({QFileInfo(registry).fileName() + QStringLiteral(".tmp*")}, QDir::Files | QDir::Hidden)
                           .isEmpty();
        };
        switch (c.hold) {
        case Hold::registryFlush:
            ASSERT_TRUE(waitUntil(registryBeingWritten, 90000));
            ASSERT_FALSE(QFileInfo::exists(registry)) << "the registry's write is held";
            break;
        case Hold::silentServerWithoutPulseElement:
            // Past the plug-ins' scan: the start asks the server for its devices.
            ASSERT_TRUE(waitUntil([&] { return QFileInfo::exists(registry); }, 90000));
            break;
        case Hold::silentServer:
            break;
        case Hold::serverSilentOnceStarted:
            // Qt Multimedia's list of sound devices, the start's last step, has reached the server.
            ASSERT_TRUE(waitUntil(
                [&] { return aurelin::testing::hasSoundServerClient(app.pid, QStringLiteral("QtPulseAudio:")); }, 90000));
            server->become(aurelin::testing::SoundServerStandIn::Behaviour::silent);
            break;
        }

        ASSERT_NO_FATAL_FAILURE(expectPressShownAndCalledOff(display, app));
        ASSERT_NO_FATAL_FAILURE(expectPlayToFailInItsBound(display, app, support, c.reason));
        ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
        EXPECT_TRUE(waitUntil([&] { return showsHourglass(app); })) << "a fourth press waits again";
        if (c.hold == Hold::registryFlush) {
            ASSERT_FALSE(QFileInfo::exists(registry)) << "the start still runs";
        }
        ASSERT_NO_FATAL_FAILURE(expectAnswersAndQuitAtOnce(display, app, folders));
        if (c.hold == Hold::registryFlush) {
            EXPECT_FALSE(QFileInfo::exists(registry)) << "the end did not wait for the start";
        }
    }
}

// The sound server stops answering (it hangs) once the recording has played: the window's thread,
// which never talks to the server, goes on answering whatever the user does with the recording's
// player, and Ctrl+Q quits at once. The rows: the player paused, then pressed to play on (the press
// fails within the bound of the wait for sound, saying why); the player playing, then paused (the
// play button is back at once).
TEST(SoundFailureTest, AServerThatStopsAnsweringUnderALoadedPlayerLeavesTheWindowAnsweringAndQuitting)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    struct Case {
        const char* player;
        bool pausedFirst;
    };
    const Case cases[] = {{"paused, pressed to play on", true}, {"playing, paused", false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.player);
        aurelin::testing::AppProcessFolders folders;
        ASSERT_NO_FATAL_FAILURE(aurelin::testing::layOutOneSilentRecording(folders));
        const QString support = folders.supportFolder();
        QProcessEnvironment env = recordingUser(folders);
        using Behaviour = aurelin::testing::SoundServerStandIn::Behaviour;
        aurelin::testing::SoundServerStandIn server(Behaviour::answering);
        ASSERT_TRUE(server.isRunning());
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(server.address()));
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QString::fromLocal8Bit(server.clientConfig()));

        ShownApp app;
        ASSERT_NO_FATAL_FAILURE(startShowing(app, env, display));
        // The stand-in relays to the test sound server, where the stream shows.
        ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
        ASSERT_TRUE(waitUntil([&] { return aurelin::testing::playbackStreamOfProcess(app.pid) >= 0; }, 60000))
            << aurelin::testing::debugLogs(support).toStdString();
        if (c.pausedFirst) {
            ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
            ASSERT_TRUE(waitUntil([&] { return aurelin::testing::playbackStreamIsCorked(app.pid); }))
                << "the pause reached the server";
            ASSERT_TRUE(waitUntil([&] { return showsPlay(app); }));
        }

        server.become(Behaviour::silent);
        if (c.pausedFirst) {
            ASSERT_NO_FATAL_FAILURE(expectPlayToFailInItsBound(display, app, support, "声音服务器没有应答"));
        } else {
            ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
            EXPECT_TRUE(waitUntil([&] { return showsPlay(app); })) << "the pause shows at once";
        }
        ASSERT_NO_FATAL_FAILURE(expectAnswersAndQuitAtOnce(display, app, folders));
    }
}

// The sound server stops taking the sound of the recording that plays: it hangs (its connections
// stand still), or it goes away. The window says so in the hint line ("回放失败：" and the
// server's reason, in the debug log with the system's words; the hung one once the position stood
// still for the wait for sound, the one gone at once), and the bar stays where the sound stopped,
// short of the end; once the server answers again, the next press plays on from there, not from
// the start. The window answers all along and Ctrl+Q quits at once.
TEST(SoundFailureTest, SoundThatStopsWhilePlayingSaysSoWhereItStoppedAndTheNextPressPlaysOnFromThere)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    using Behaviour = aurelin::testing::SoundServerStandIn::Behaviour;
    struct Case {
        const char* server;
        Behaviour stops;
        const char* reason;
    };
    const Case cases[] = {
        {"hangs", Behaviour::silent, "声音服务器没有应答，暂时无法播放。"},
        {"goes away", Behaviour::gone, "与声音服务器的连接断开了。"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        aurelin::testing::AppProcessFolders folders;
        ASSERT_NO_FATAL_FAILURE(aurelin::testing::layOutOneSilentRecording(folders));
        const QString support = folders.supportFolder();
        QProcessEnvironment env = recordingUser(folders);
        aurelin::testing::SoundServerStandIn server(Behaviour::answering);
        ASSERT_TRUE(server.isRunning());
        env.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(server.address()));
        env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QString::fromLocal8Bit(server.clientConfig()));

        ShownApp app;
        ASSERT_NO_FATAL_FAILURE(startShowing(app, env, display));
        // Where the bar stands, as a share of the recording's five seconds: read from the strip of
        // the window it lies in, about as often as the bar moves (every 0.15 s). Reading it all the
        // time keeps the X server from the window's own requests, which the pings then wait for.
        QElapsedTimer sinceRead;
        std::optional<double> lastRead;
        const auto share = [&] {
            if (!sinceRead.isValid() || sinceRead.elapsed() >= 200) {
                sinceRead.start();
                const QImage strip = QGuiApplication::primaryScreen()
                                         ->grabWindow(app.window, 0, app.play.y() - 8, -1, 17)
                                         .toImage()
                                         .convertToFormat(QImage::Format_RGB32);
                lastRead = aurelin::testing::sliderShare(strip, QPoint(app.play.x(), 8));
            }
            return lastRead;
        };
        const auto failures = [&] { return aurelin::testing::debugLogs(support).count("(playback_failed)"); };
        ASSERT_TRUE(share()) << "the bar shows its slider";
        ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
        ASSERT_TRUE(waitUntil([&] { return share().value_or(0) > 0.1 || failures() > 0; }, 60000))
            << aurelin::testing::debugLogs(support).toStdString();
        ASSERT_EQ(failures(), 0);
        const int redBefore = aurelin::testing::redPixels(aurelin::testing::windowPixels(app.window));

        server.become(c.stops);
        // Where the bar stands, and since when as the test saw it (the application saw the
        // position stand first): a failure by the application's timer, due the wait for sound
        // after the position last moved, can have been delayed only by the hold-ups at the
        // stretch's ends.
        double stood = -1;
        std::optional<aurelin::testing::HeldUpStretch> standing;
        ASSERT_TRUE(waitUntil(
            [&] {
                if (failures() > 0) {
                    return true;
                }
                if (const std::optional<double> at = share(); at && *at != stood) {
                    stood = *at;
                    standing.emplace(aurelin::testing::windowHoldUps(app.pid, aurelin::testing::xServerProcess(display)));
                }
                if (standing) {
                    standing->note();
                }
                return false;
            },
            60000))
            << aurelin::testing::debugLogs(support).toStdString();
        if (c.stops == Behaviour::silent) {
            ASSERT_TRUE(standing);
            const double took = standing->ownMs();
            EXPECT_LT(took, mediaBackend::startWaitLimitSeconds * 1000 + aurelin::testing::noticeableStallMs)
                << "ms from the bar's last move to the failure, the machine's hold-ups left out";
            std::fprintf(stderr, "the play failed %.0f ms after the bar last moved, the machine's hold-ups left out\n", took);
        }
        const QByteArray logs = aurelin::testing::debugLogs(support);
        EXPECT_TRUE(logs.contains(QByteArray(c.reason))) << logs.toStdString();
        EXPECT_FALSE(logs.contains("音频文件无法播放")) << "the server, not the file";
        EXPECT_TRUE(waitUntil([&] { return aurelin::testing::redPixels(aurelin::testing::windowPixels(app.window)) > redBefore + 20; }))
            << "the hint line shows the error";
        EXPECT_TRUE(waitUntil([&] { return showsPlay(app); })) << "the play button, ready for another try";
        const std::optional<double> stoppedAt = share();
        ASSERT_TRUE(stoppedAt);
        EXPECT_GT(*stoppedAt, 0.1);
        EXPECT_LT(*stoppedAt, 0.8) << "the bar stays where the sound stopped, short of the end";
        std::fprintf(stderr, "the bar stopped at %.3f of the recording\n", *stoppedAt);

        server.become(Behaviour::answering);
        ASSERT_TRUE(aurelin::testing::clickAt(display, app.window, app.play));
        double lowest = *stoppedAt;
        ASSERT_TRUE(waitUntil(
            [&] {
                const std::optional<double> at = share();
                lowest = std::min(lowest, at.value_or(lowest));
                return failures() > 1 || at.value_or(0) > *stoppedAt + 0.06;
            },
            60000))
            << aurelin::testing::debugLogs(support).toStdString();
        EXPECT_EQ(failures(), 1) << aurelin::testing::debugLogs(support).toStdString();
        EXPECT_GE(lowest, *stoppedAt - 0.01) << "played on from where it stopped, not from the start";
        ASSERT_NO_FATAL_FAILURE(expectAnswersAndQuitAtOnce(display, app, folders));
    }
}
