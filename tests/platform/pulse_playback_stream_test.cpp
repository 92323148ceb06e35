#include "platform/pulse_playback_stream.h"

#include "platform/platform_error.h"
#include "support/await_task.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

// The user sees why the recording cannot be heard in Chinese; the server's words stay in the log.
TEST(PulsePlaybackStreamTest, AnUnreachableServerFailsTheOpeningWithAChineseText)
{
    QTemporaryDir dir;
    support::ScopedEnvironment server("PULSE_SERVER", "unix:" + dir.filePath(QStringLiteral("no-server")).toUtf8());
    PulsePlaybackStream stream(QStringLiteral("Aurelin test"), QStringLiteral("test playback"));
    try {
        support::awaitTask(stream.open([](std::int64_t, std::size_t, float*) {}));
        FAIL() << "opened without a server";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorDescription(), QStringLiteral("连不上声音服务器，无法播放原声。"));
    }
    stream.stop();
}

// Before its start the stream asks its renderer for nothing; once started it renders the
// timeline from where it is heard, in order without gaps; stop() ends its playback on the server,
// calls no renderer any more, and may come again.
TEST(PulsePlaybackStreamTest, RendersTheTimelineInOrderOnceStartedAndEndsAtStop)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    std::atomic<int> calls{0};
    std::atomic<bool> inOrder{true};
    std::atomic<std::int64_t> next{std::numeric_limits<std::int64_t>::min()};
    PulsePlaybackStream stream(QStringLiteral("Aurelin test"), QStringLiteral("test playback"));
    support::awaitTask(stream.open([&](std::int64_t firstSample, std::size_t count, float*) {
        const std::int64_t expected = next.load();
        if (expected != std::numeric_limits<std::int64_t>::min() && firstSample != expected) {
            inOrder = false;
        }
        next = firstSample + static_cast<std::int64_t>(count);
        ++calls;
    }));
    const qint64 pid = QCoreApplication::applicationPid();
    ASSERT_TRUE(support::waitUntil([&] { return support::playbackStreamOfProcess(pid) >= 0; }));
    EXPECT_EQ(calls.load(), 0);

    // Started for now: what it writes first is heard a latency later, past sample 0.
    stream.start(std::nullopt);
    ASSERT_TRUE(support::waitUntil([&] { return calls.load() >= 5; }));
    EXPECT_TRUE(inOrder.load());
    EXPECT_GT(next.load(), 0);

    stream.stop();
    const int afterStop = calls.load();
    stream.stop();
    ASSERT_TRUE(support::waitUntil([&] { return support::playbackStreamOfProcess(pid) < 0; }));
    EXPECT_EQ(calls.load(), afterStop);
}

} // namespace
