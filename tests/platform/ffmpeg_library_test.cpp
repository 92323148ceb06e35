#include "platform/ffmpeg_library.h"

#include <QCoreApplication>
#include <QProcess>

#include <cstdlib>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// Run as a child process by the test below: it ends while FFmpeg's libraries are still opening on
// their own thread, as the application does when it quits right after its start.
TEST(FFmpegLibraryChild, DISABLED_EndsWhileTheLibrariesOpen)
{
    ffmpeg::openLibrariesAhead();
    std::exit(0);
}

// The process's end finalises the libraries loaded so far; one that the opening loaded after that
// would be started again over its finalised state and abort the process. Each end of a child
// races the opening anew.
TEST(FFmpegLibraryTest, AProcessEndingWhileTheLibrariesOpenEndsCleanly)
{
    for (int run = 1; run <= 20; ++run) {
        SCOPED_TRACE(run);
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FFmpegLibraryChild.DISABLED_EndsWhileTheLibrariesOpen"),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        ASSERT_TRUE(child.waitForFinished(60000));
        EXPECT_EQ(child.exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(child.exitCode(), 0);
    }
}

} // namespace
