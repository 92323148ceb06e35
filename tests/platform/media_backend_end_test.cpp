// The process's end while the media backend's start still runs: GStreamer's registry write held
// up by the disk, through the tests' preload library, in a child process of this program.
#include "platform/media_backend.h"

#include "support/media_backend.h"
#include "support/test_paths.h"

#include <QCoreApplication>
#include <QProcess>
#include <QProcessEnvironment>

#include <atomic>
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

} // namespace
