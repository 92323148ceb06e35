// The real application's first sound on a machine that never played any: GStreamer's plug-in
// registry does not exist yet, and the media backend's start scans the plug-ins and writes it.
#include "recording_player_on_screen.h"
#include "support/event_loop_stall.h"
#include "support/flush_tripwire.h"
#include "support/test_paths.h"
#include "support/test_sound.h"
#include "support/wait.h"
#include "window_answers.h"
#include "x_tools.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QPoint>
#include <QProcess>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Whether a file in the folder has a name that starts with prefix.
bool anyFileStartingWith(const QString& folder, const QString& prefix)
{
    return !QDir(folder).entryList({prefix + u'*'}, QDir::Files | QDir::Hidden).isEmpty();
}

} // namespace

// The application starts the media backend on a thread of its own as its window shows. At the
// first start on this machine (no registry) the disk holds the registry's flush for a while, and
// the user presses the play button of the recording the window shows meanwhile; at the next
// start the registry is there. Either way the recording plays (its stream reaches the test sound
// server), the window's thread answers the X server while the start is held, never going
// noticeably long without answering, and made no flush (the preload's tripwire log stays empty),
// and the next start writes no registry again.
TEST(FirstSoundTest, ARecordingPlaysWithoutTheWindowsThreadFlushingAtTheFirstStartAndTheNext)
{
    if (QGuiApplication::platformName() != QLatin1String("xcb")) {
        GTEST_SKIP() << "no test X server (AURELIN_TEST_DISPLAY is set by scripts/test)";
    }
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    const QString display = qEnvironmentVariable("AURELIN_TEST_DISPLAY");

    aurelin::testing::AppProcessFolders folders;
    ASSERT_NO_FATAL_FAILURE(aurelin::testing::layOutOneSilentRecording(folders));
    const QString cache = folders.data(QStringLiteral("cache"));
    const QString registry = cache + QStringLiteral("/gstreamer-1.0/registry.bin");

    struct Case {
        const char* start;
        bool registryThere;
    };
    const Case cases[] = {{"the first start on a machine that never played sound", false},
                          {"the next start", true}};
    std::optional<QDateTime> writtenAt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        ASSERT_EQ(QFileInfo::exists(registry), c.registryThere);
        QProcessEnvironment env = folders.environment();
        env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the library as stored
        env.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-test"));
        env.insert(QStringLiteral("PULSE_SERVER"), qEnvironmentVariable("PULSE_SERVER"));
        env.insert(QStringLiteral("GST_REGISTRY"), registry);
        const QString tripwireLog = folders.data(QStringLiteral("tripwire-%1.log").arg(int(c.registryThere)));
        env.insert(QStringLiteral("AURELIN_FLUSH_TRIPWIRE_LOG"), tripwireLog);
        env.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::flushFaultsLibrary());
        // The registry's folder is made by its write; the preload knows it by the system's name.
        env.insert(QStringLiteral("AURELIN_FLUSH_FAULT_PREFIX"),
                   QFileInfo(QFileInfo(cache).absolutePath()).canonicalFilePath() + QStringLiteral("/cache/"));
        env.insert(QStringLiteral("AURELIN_FLUSH_FAULT"), QStringLiteral("hold:8"));

        QProcess app;
        ASSERT_TRUE(aurelin::testing::startOnXServer(app, env, display));
        const qint64 pid = app.processId();
        const std::vector<WId> windows = aurelin::testing::windowsOnceShown(display, app);
        ASSERT_EQ(windows.size(), 1u) << "the main window alone";
        if (!c.registryThere) {
            // The start is writing the registry, its flush held.
            ASSERT_TRUE(aurelin::testing::waitUntil(
                [&] { return QFileInfo::exists(registry) || anyFileStartingWith(QFileInfo(registry).absolutePath(), QStringLiteral("registry.bin.tmp")); },
                90000));
        }
        // How long the window goes without answering, from here on.
        std::optional<aurelin::testing::WindowAnswers> answers;
        answers.emplace(display, windows.front(), pid);
        std::optional<QPoint> play;
        ASSERT_TRUE(aurelin::testing::waitUntil([&] {
            play = aurelin::testing::playButtonIn(aurelin::testing::windowPixels(windows.front()));
            return play.has_value();
        })) << "the window shows the recording's play button";
        ASSERT_TRUE(aurelin::testing::clickAt(display, windows.front(), *play));
        if (!c.registryThere) {
            // The press is taken before the pings that follow it (the application takes its X
            // events in order), and the window's thread answers them while the start still
            // holds the backend's lock.
            const int answeredBefore = answers->answered();
            ASSERT_TRUE(aurelin::testing::waitUntil(
                [&] { return answers->answered() >= answeredBefore + 10 || QFileInfo::exists(registry); }, 90000));
            EXPECT_LT(answers->longestGapMs(), aurelin::testing::noticeableStallMs)
                << "ms the window went without answering, the machine's hold-ups left out";
            EXPECT_FALSE(QFileInfo::exists(registry)) << "the window's thread answered only once the start had ended";
            answers.reset();
        }
        EXPECT_TRUE(aurelin::testing::waitUntil(
            [&] { return aurelin::testing::playbackStreamOfProcess(pid) >= 0 || app.state() != QProcess::Running; },
            90000))
            << "the recording's stream reached the sound server";
        EXPECT_GE(aurelin::testing::playbackStreamOfProcess(pid), 0);
        ASSERT_TRUE(QFileInfo::exists(registry));
        const QDateTime modified = QFileInfo(registry).lastModified();
        if (writtenAt) {
            EXPECT_EQ(modified, *writtenAt) << "the registry was written again";
        }
        writtenAt = modified;

        app.terminate();
        ASSERT_TRUE(app.waitForFinished(60000));
        EXPECT_TRUE(aurelin::testing::endedCleanly(app));
        QFile noted(tripwireLog);
        EXPECT_FALSE(noted.exists()) << "the window's thread flushed:\n"
                                     << (noted.open(QIODevice::ReadOnly) ? noted.readAll().toStdString() : std::string());
    }
}
