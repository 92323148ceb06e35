// The process's end while the media backend's start still runs, in a child process of this
// program: GStreamer's registry write held up by the disk, through the tests' preload library, or
// Qt Multimedia's list of sound devices held by a sound server that never answers.
#include "platform/library_opening.h"
#include "platform/media_backend.h"

#include "support/media_backend.h"
#include "support/sound_server_stand_in.h"
#include "support/test_paths.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include <unistd.h>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

constexpr int childTimeLimitMs = 60'000;
// What the child ends with when its end went on while the start still ran, or its own set-up failed.
constexpr int startCutShortStatus = 3;
constexpr int checkFailedStatus = 4;

std::atomic<bool> watchingTheEnd{false};

// Registered before every namespace-scope initialiser's end handlers (the end's wait for the
// openings among them), so it runs after them, before the libraries' own finalisers: the end has
// gone on past its wait, and the start must be over by then.
__attribute__((constructor(101))) void watchTheEndGoOn()
{
    std::atexit([] {
        if (watchingTheEnd && mediaBackend::isStarting()) {
            ::_exit(startCutShortStatus);
        }
    });
}

// The start writes the registry with its flush held for two seconds, less than the end waits at
// most; the process ends meanwhile.
TEST(MediaBackendChild, DISABLED_EndsWhileTheStartIsHeld)
{
    aurelin::testing::HeldMediaBackendStart start;
    if (!start.begin(2)) {
        ::_exit(checkFailedStatus);
    }
    watchingTheEnd = true;
    std::exit(0);
}

// The end finalises the libraries loaded so far (GStreamer's, Qt Multimedia's, GLib's type
// system) under a start that may still load and use them: it waits for the start first.
TEST(MediaBackendEndTest, AProcessEndingWhileTheStartRunsWaitsForIt)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedChannels);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LD_PRELOAD"), aurelin::testing::flushFaultsLibrary());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MediaBackendChild.DISABLED_EndsWhileTheStartIsHeld"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(childTimeLimitMs)) << "the child did not end";
    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(child.exitCode(), 0);
}

// What the child below says before it waits: the registry of its own, and whether the start
// counted itself as running as soon as it was asked for.
constexpr char registryNote[] = "registry: ";
constexpr char countedNote[] = "counted at once: ";
constexpr char endingNote[] = "the child ends\n";

// The start reaches the sound server for its list of devices, which a server that takes the
// connection and never answers holds for libpulse's half a minute; the test program ends
// meanwhile, through main's return and exit, once the test that started it says so.
TEST(MediaBackendChild, DISABLED_EndsWhileTheDeviceListWaitsForTheServer)
{
    mediaBackend::startAhead();
    const bool counted = mediaBackend::isStarting();
    std::printf("%s%s\n%s%s\n", registryNote, qgetenv("GST_REGISTRY").constData(), countedNote, counted ? "yes" : "no");
    std::fflush(stdout);
    char line[16];
    [[maybe_unused]] const auto read = ::read(STDIN_FILENO, line, sizeof line);
    // Written by an end handler into stdio's buffer (standard output is a pipe), after
    // GoogleTest's last flush: the end writes it out.
    std::atexit([] { std::printf("%s", endingNote); });
}

// Past the end's wait the start still waits for the server: the destructors and the libraries'
// finalisers would delete Qt Multimedia's list of devices under it. The process ends without
// them, once the wait is over, with the status it ended with (the test's pass), what stdio still
// held written out and its own media registry removed.
TEST(MediaBackendEndTest, AProcessEndingWhileTheDeviceListWaitsForAMuteServerEndsWithoutItsDestructors)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    aurelin::testing::SoundServerStandIn server(aurelin::testing::SoundServerStandIn::Behaviour::silent);
    ASSERT_TRUE(server.isRunning());
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PULSE_SERVER"), QString::fromLocal8Bit(server.address()));
    environment.insert(QStringLiteral("PULSE_CLIENTCONFIG"), QString::fromLocal8Bit(server.clientConfig()));
    child.setProcessEnvironment(environment);
    QElapsedTimer sinceLaunch;
    sinceLaunch.start();
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=MediaBackendChild.DISABLED_EndsWhileTheDeviceListWaitsForTheServer"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForStarted());
    ASSERT_TRUE(aurelin::testing::waitUntil(
        [&] { return server.connections() > 0 || child.state() == QProcess::NotRunning; }, childTimeLimitMs));
    ASSERT_GT(server.connections(), 0) << "the child ended before its start asked the sound server";
    // How long this machine took, as loaded as it is now, to start the child and the backend (the
    // plug-ins' scan and the registry's write): the margin the end is given beyond its wait.
    const qint64 startedMs = sinceLaunch.elapsed();

    QByteArray output;
    ASSERT_TRUE(aurelin::testing::waitUntil([&] {
        output += child.readAllStandardOutput();
        return output.contains(countedNote) && output.endsWith('\n');
    })) << output.toStdString();
    const int at = output.indexOf(registryNote);
    ASSERT_GE(at, 0) << output.toStdString();
    const qsizetype from = at + qsizetype(sizeof registryNote) - 1;
    const QString registry = QString::fromLocal8Bit(output.mid(from, output.indexOf('\n', from) - from));
    const QString registryFolder = QFileInfo(registry).absolutePath();
    ASSERT_TRUE(QFileInfo::exists(registry)) << "the start wrote no registry of the child's own: " << registry.toStdString();

    QElapsedTimer sinceEnd;
    sinceEnd.start();
    child.write("end\n");
    ASSERT_TRUE(child.waitForFinished(childTimeLimitMs)) << "the child did not end";
    const qint64 endedMs = sinceEnd.elapsed();
    output += child.readAllStandardOutput();
    const std::string shown = output.toStdString();

    ASSERT_EQ(child.exitStatus(), QProcess::NormalExit) << shown;
    EXPECT_EQ(child.exitCode(), 0) << shown;
    EXPECT_LT(endedMs, qint64(endWaitLimitSeconds * 1000) + startedMs)
        << "the end took " << endedMs << " ms; the start took " << startedMs << " ms";
    EXPECT_TRUE(output.contains(endingNote)) << "what stdio held at the end was lost:\n" << shown;
    EXPECT_TRUE(output.contains(QByteArray(countedNote) + "yes")) << shown;
    EXPECT_FALSE(QFileInfo::exists(registryFolder)) << "the child's registry was left behind";
}

} // namespace
