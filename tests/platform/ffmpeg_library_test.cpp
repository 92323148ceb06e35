#include "platform/ffmpeg_library.h"

#include "support/test_paths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryDir>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <cstdlib>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sched.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// A child process that does not end in this time hangs: it is killed and fails its test.
constexpr int childTimeLimitMs = 60'000;
// What a child ends with when its own check fails.
constexpr int openingCutShortStatus = 3;
constexpr int checkFailedStatus = 4;
// What the stand-in library ends the process with from inside the opening.
constexpr int exitedInsideTheOpeningStatus = 7;
// What a child forked during the opening ends with.
constexpr int forkedChildStatus = 5;
// What a child whose end took too long ends with.
constexpr int endTooLongStatus = 6;
// An end that does not wait for the opening takes far less than the five seconds one that waits
// would, on a busy machine too.
constexpr std::chrono::milliseconds quickEnd{2500};

// --- the children -------------------------------------------------------------------------------

struct Pipe {
    int read = -1;
    int write = -1;
};

Pipe makePipe()
{
    int ends[2] = {-1, -1};
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        std::abort();
    }
    return {ends[0], ends[1]};
}

// The stand-in reports on one pipe and waits on the other.
struct StandIn {
    Pipe report = makePipe();
    Pipe release = makePipe();

    StandIn()
    {
        ::setenv("AURELIN_STAND_IN_REPORT_FD", std::to_string(report.write).c_str(), 1);
        ::setenv("AURELIN_STAND_IN_RELEASE_FD", std::to_string(release.read).c_str(), 1);
    }
    // Until the stand-in's constructor has begun: the opening is under way and held there.
    [[nodiscard]] bool heldInsideTheOpening() const { return nextReport(-1) == 'h'; }
    // Whether its constructor has returned, the last step of the opening; does not wait.
    [[nodiscard]] bool returned() const { return nextReport(0) == 'd'; }
    void letGo() const
    {
        const char byte = 'r';
        (void)!::write(release.write, &byte, 1);
    }

private:
    [[nodiscard]] char nextReport(int waitMs) const
    {
        pollfd readable{report.read, POLLIN, 0};
        char byte = 0;
        if (::poll(&readable, 1, waitMs) != 1 || ::read(report.read, &byte, 1) != 1) {
            return 0;
        }
        return byte;
    }
};

// The moment the end began, in a child that judges how long its end took (steady clock).
std::atomic<bool> endLengthJudged{false};
std::atomic<std::chrono::steady_clock::rep> endBeganAt{0};

// Registered after the FFmpeg library's end handler, so it runs before it: the end's first step.
void judgeTheEndsLength()
{
    std::atexit([] { endBeganAt = std::chrono::steady_clock::now().time_since_epoch().count(); });
    endLengthJudged = true;
}

// The stand-in of the child that watches its own end.
StandIn* watchedStandIn = nullptr;
std::atomic<bool> endBegan{false};
std::atomic<bool> endWentOn{false};

// Registered before the FFmpeg library's own end handler (constructors of this priority run
// before every namespace-scope initialiser), so it runs after that handler: the end has gone on
// past its wait for the opening, and the opening must be done by then; and where the child
// judges its end's length, that step must have been quick.
__attribute__((constructor(101))) void watchTheEndGoOn()
{
    std::atexit([] {
        if (endLengthJudged) {
            const std::chrono::steady_clock::time_point began{std::chrono::steady_clock::duration(endBeganAt.load())};
            if (std::chrono::steady_clock::now() - began >= quickEnd) {
                ::_exit(endTooLongStatus);
            }
        }
        if (watchedStandIn == nullptr) {
            return;
        }
        const bool opened = watchedStandIn->returned();
        endWentOn = true;
        if (!opened) {
            ::_exit(openingCutShortStatus);
        }
    });
}

// Whether the main thread sleeps (in a wait for a lock, here). Read without Qt, whose globals the
// end may have destroyed by then.
bool mainThreadSleeps()
{
    const std::string path = "/proc/self/task/" + std::to_string(::getpid()) + "/stat";
    const int file = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char line[512];
    const ssize_t length = ::read(file, line, sizeof line - 1);
    ::close(file);
    if (length <= 0) {
        return false;
    }
    const std::string_view text(line, std::size_t(length));
    const std::size_t afterName = text.rfind(')');
    return afterName != std::string_view::npos && text.size() > afterName + 2 && text[afterName + 2] == 'S';
}

// The process ends while the opening is held inside its last library. The stand-in is let go
// once the end has begun and either waits (the main thread sleeps) or has gone on past where it
// would have waited; only in the first case may the opening finish before the end goes on.
TEST(FFmpegLibraryChild, DISABLED_EndsWhileTheLibrariesOpen)
{
    static StandIn standIn;
    watchedStandIn = &standIn;
    ffmpeg::openLibrariesAhead();
    if (!standIn.heldInsideTheOpening()) {
        ::_exit(checkFailedStatus);
    }
    std::thread([] {
        endBegan.wait(false);
        while (!endWentOn && !mainThreadSleeps()) {
            sched_yield();
        }
        standIn.letGo();
    }).detach();
    // Registered after the FFmpeg library's end handler: runs before it.
    std::atexit([] {
        endBegan = true;
        endBegan.notify_all();
    });
    std::exit(0);
}

// A library's constructor ends the process on the thread that opens the libraries.
TEST(FFmpegLibraryChild, DISABLED_ExitsInsideTheOpening)
{
    ::setenv("AURELIN_STAND_IN_EXIT_STATUS", std::to_string(exitedInsideTheOpeningStatus).c_str(), 1);
    judgeTheEndsLength();
    ffmpeg::openLibraries();
    ::_exit(checkFailedStatus); // not reached
}

// A child forked while the libraries open ends at once; the opening then finishes.
TEST(FFmpegLibraryChild, DISABLED_AChildForkedDuringTheOpeningEnds)
{
    const pid_t parent = ::getpid();
    static StandIn standIn;
    std::thread opener([] { ffmpeg::openLibraries(); });
    ASSERT_TRUE(standIn.heldInsideTheOpening());
    judgeTheEndsLength();
    const pid_t child = ::fork();
    if (child == 0) {
        // Killed with this process, should it be killed for waiting too long for the child.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent) {
            ::_exit(checkFailedStatus);
        }
        std::exit(forkedChildStatus);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0) {
    }
    standIn.letGo();
    opener.join();
    EXPECT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), forkedChildStatus);
}

// --- the tests ----------------------------------------------------------------------------------

class FFmpegLibraryTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(standInFolder.isValid());
        // The stand-in on the loader's path under the name of the last library the opening loads.
        const QString name = QStringLiteral("libswscale.so.%1").arg(LIBSWSCALE_VERSION_MAJOR);
        ASSERT_TRUE(QFile::link(aurelin::testing::ffmpegStandInLibrary(), QDir(standInFolder.path()).filePath(name)));
    }

    // Runs the child test; its exit code, or nothing when it did not end normally in time.
    std::optional<int> runChild(const char* test)
    {
        QProcess child;
        child.setProcessChannelMode(QProcess::ForwardedChannels);
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("LD_LIBRARY_PATH"), standInFolder.path());
        child.setProcessEnvironment(environment);
        child.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--gtest_filter=FFmpegLibraryChild.") + QLatin1String(test),
                     QStringLiteral("--gtest_also_run_disabled_tests")});
        if (!child.waitForFinished(childTimeLimitMs)) {
            ADD_FAILURE() << test << " did not end";
            child.kill();
            child.waitForFinished(childTimeLimitMs);
            return std::nullopt;
        }
        if (child.exitStatus() != QProcess::NormalExit) {
            ADD_FAILURE() << test << " crashed";
            return std::nullopt;
        }
        return child.exitCode();
    }

    QTemporaryDir standInFolder;
};

// The process's end finalises the libraries loaded so far; one that the opening loaded after that
// would be started again over its finalised state and abort the process. So the end waits until
// the opening is done, and only then goes on.
TEST_F(FFmpegLibraryTest, AProcessEndingWhileTheLibrariesOpenEndsCleanly)
{
    EXPECT_EQ(runChild("DISABLED_EndsWhileTheLibrariesOpen"), 0);
}

// Where the end could never have the opening's lock, it does not wait for it: on the thread that
// holds it, and in a child forked while another thread held it. Each child judges the length of
// its end's step past the wait on the steady clock: a wait of its full limit would end it with
// another status.
TEST_F(FFmpegLibraryTest, AnEndTheOpeningCannotFinishBeforeDoesNotWaitForIt)
{
    EXPECT_EQ(runChild("DISABLED_ExitsInsideTheOpening"), exitedInsideTheOpeningStatus);
    EXPECT_EQ(runChild("DISABLED_AChildForkedDuringTheOpeningEnds"), 0);
}

} // namespace
