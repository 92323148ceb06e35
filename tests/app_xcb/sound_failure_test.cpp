// The real application where sound cannot be played: a machine without GStreamer's plug-ins,
// one without a sound server, and a first start whose plug-in registry the disk holds up.
#include "../app/app_process.h"
#include "recording_player_on_screen.h"
#include "support/test_paths.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "x_tools.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::waitUntil;

namespace {

bool onXServer()
{
    return QGuiApplication::platformName() == QLatin1String("xcb");
}

// The application's one window, once it shows with the recording's play button; empty (with a
// failure) when it does not.
struct ShownWindow {
    WId id = 0;
    QPoint play;
};
void showWindow(QProcess& app, const QString& display, ShownWindow& shown)
{
    const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display, app);
    ASSERT_EQ(windows.size(), 1u) << "the main window alone";
    shown.id = windows.front();
    std::optional<QPoint> play;
    ASSERT_TRUE(waitUntil([&] {
        play = aurelin::testing::playButtonIn(aurelin::testing::windowPixels(shown.id));
        return play.has_value();
    })) << "the window shows the recording's play button";
    shown.play = *play;
}

// Ctrl+Q, typed as a keyboard does once the window has the keyboard.
void typeQuit(const QString& display, WId window)
{
    ASSERT_TRUE(waitUntil([&] { return aurelin::testing::focusedWindow(display) == window; })) << "the window has the keyboard";
    ASSERT_TRUE(aurelin::testing::xToolRuns(display, QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("ctrl+q")}));
}

// The end of a quit that nothing held: the process ended by itself, not by the quit's backstop,
// whose line the debug log would hold.
void expectQuitEndedByItself(QProcess& app, const QString& support)
{
    ASSERT_TRUE(app.waitForFinished(60000)) << "still running a minute after the quit";
    EXPECT_TRUE(aurelin::testing::endedCleanly(app));
    const QByteArray logs = aurelin::testing::debugLogs(support);
    EXPECT_FALSE(logs.contains("(quit_ended_at_limit)")) << logs.toStdString();
}

} // namespace

// The user presses play where sound cannot be played: the window says why in the hint line
// ("回放失败：" and the reason, in the debug log with the system's words), the play button stays
// ready for another try, the window's thread goes on answering the X server, and Ctrl+Q quits at
// once. Without plug-ins Qt Multimedia's audio output would wait for good on the window's
// thread; without a sound server the bar would run to its end in silence.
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
        QProcessEnvironment env = folders.environment();
        env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the library as stored, the debug log written
        env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
        ASSERT_NO_FATAL_FAILURE(c.set(env, folders));
        const QString support = folders.supportFolder();

        QProcess app;
        ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));
        ShownWindow window;
        ASSERT_NO_FATAL_FAILURE(showWindow(app, display, window));
        const int redBefore = aurelin::testing::redPixels(aurelin::testing::windowPixels(window.id));
        ASSERT_TRUE(aurelin::testing::clickAt(display, window.id, window.play));

        ASSERT_TRUE(waitUntil([&] { return aurelin::testing::debugLogs(support).contains("(playback_failed)"); }, 90000))
            << aurelin::testing::debugLogs(support).toStdString();
        EXPECT_TRUE(aurelin::testing::debugLogs(support).contains(QByteArray(c.reason)));
        EXPECT_TRUE(waitUntil([&] {
            return aurelin::testing::redPixels(aurelin::testing::windowPixels(window.id)) > redBefore + 20;
        })) << "the hint line shows the error";
        EXPECT_EQ(aurelin::testing::playButtonIn(aurelin::testing::windowPixels(window.id)), window.play)
            << "the play button, ready for another try";
        EXPECT_TRUE(aurelin::testing::answersPing(display, window.id)) << "the window's thread answers";

        ASSERT_NO_FATAL_FAILURE(typeQuit(display, window.id));
        ASSERT_NO_FATAL_FAILURE(expectQuitEndedByItself(app, support));
    }
}

// The first start on a machine that never played sound, whose registry's flush the disk holds for
// two minutes: a press of play shows that the sound is starting (an hourglass in the button's
// place), a second press calls it off (the play button again), a third waits again and fails once
// the start has taken longer than its bound, saying so; the window's thread answers all along, and
// a quit while the start still runs ends by itself, not waiting for it.
TEST(SoundFailureTest, APressWhileTheSoundStartsShowsItAndASecondCallsItOff)
{
    if (!onXServer()) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");
    aurelin::testing::AppProcessFolders folders;
    ASSERT_NO_FATAL_FAILURE(aurelin::testing::layOutOneSilentRecording(folders));
    const QString support = folders.supportFolder();
    const QString cache = folders.data(QStringLiteral("cache"));
    const QString registry = cache + QStringLiteral("/gstreamer-1.0/registry.bin");
    QProcessEnvironment env = folders.environment();
    env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT"));
    env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
    env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
    env.insert(QStringLiteral("GST_REGISTRY"), registry);
    env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::flushFaultsLibrary());
    // The registry's folder is made by its write; the preload knows it by the system's name.
    ASSERT_TRUE(QDir().mkpath(cache));
    env.insert(QStringLiteral("AURELIN_FLUSH_FAULT_PREFIX"), QFileInfo(cache).canonicalFilePath() + u'/');
    env.insert(QStringLiteral("AURELIN_FLUSH_FAULT"), QStringLiteral("hold:120"));

    QProcess app;
    ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));
    ShownWindow window;
    ASSERT_NO_FATAL_FAILURE(showWindow(app, display, window));
    ASSERT_TRUE(waitUntil(
        [&] {
            return QFileInfo::exists(registry)
                   || !QDir(QFileInfo(registry).absolutePath())
                           .entryList({QStringLiteral("registry.bin.tmp*")}, QDir::Files | QDir::Hidden)
                           .isEmpty();
        },
        90000));
    ASSERT_FALSE(QFileInfo::exists(registry)) << "the registry's write is held";

    const auto showsHourglass = [&] {
        return aurelin::testing::hourglassAt(aurelin::testing::windowPixels(window.id), window.play);
    };
    const auto showsPlay = [&] {
        return aurelin::testing::playButtonIn(aurelin::testing::windowPixels(window.id)) == window.play;
    };
    ASSERT_TRUE(aurelin::testing::clickAt(display, window.id, window.play));
    EXPECT_TRUE(waitUntil(showsHourglass)) << "the press shows that the sound is starting";
    ASSERT_TRUE(aurelin::testing::clickAt(display, window.id, window.play));
    EXPECT_TRUE(waitUntil(showsPlay)) << "a second press called it off";
    EXPECT_TRUE(aurelin::testing::answersPing(display, window.id)) << "the window's thread answers";

    // The one real-time check of the start's bound.
    const int redBefore = aurelin::testing::redPixels(aurelin::testing::windowPixels(window.id));
    ASSERT_TRUE(aurelin::testing::clickAt(display, window.id, window.play));
    EXPECT_TRUE(waitUntil(showsHourglass)) << "the third press waits again";
    ASSERT_TRUE(waitUntil([&] { return aurelin::testing::debugLogs(support).contains("(playback_failed)"); }, 90000))
        << aurelin::testing::debugLogs(support).toStdString();
    EXPECT_TRUE(aurelin::testing::debugLogs(support).contains("播放组件启动超时"));
    EXPECT_TRUE(waitUntil([&] {
        return aurelin::testing::redPixels(aurelin::testing::windowPixels(window.id)) > redBefore + 20;
    })) << "the hint line shows the error";
    EXPECT_TRUE(waitUntil(showsPlay));
    ASSERT_FALSE(QFileInfo::exists(registry)) << "the start still runs";

    ASSERT_NO_FATAL_FAILURE(typeQuit(display, window.id));
    ASSERT_NO_FATAL_FAILURE(expectQuitEndedByItself(app, support));
    EXPECT_FALSE(QFileInfo::exists(registry)) << "the end did not wait for the start";
}
