#include "app/quit_signals.h"

#include "app/sheets/sheet_host.h"
#include "app_process.h"
#include "base/clock.h"
#include "platform/process_tool_runner.h"
#include "support/await_task.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "window_scene.h"

#include <QCoreApplication>
#include <QDialog>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <optional>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// The signals a thread or process blocks, from the SigBlk line of its status file.
std::optional<quint64> blockedIn(const QByteArray& status)
{
    static const QRegularExpression line(QStringLiteral("^SigBlk:\\s*([0-9a-f]+)$"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = line.match(QString::fromLatin1(status));
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 mask = found.captured(1).toULongLong(&ok, 16);
    return ok ? std::optional(mask) : std::nullopt;
}

bool blocksQuitSignals(quint64 mask)
{
    return (mask & (quint64(1) << (SIGTERM - 1))) != 0 && (mask & (quint64(1) << (SIGINT - 1))) != 0;
}

bool blocksEitherQuitSignal(quint64 mask)
{
    return (mask & ((quint64(1) << (SIGTERM - 1)) | (quint64(1) << (SIGINT - 1)))) != 0;
}

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The state letter of this process's main thread ('D' while it is in a wait no signal but a
// fatal one ends).
char mainThreadState()
{
    const QByteArray stat = fileText(QStringLiteral("/proc/self/task/%1/stat").arg(::getpid()));
    const qsizetype end = stat.lastIndexOf(')');
    return end >= 0 && end + 2 < stat.size() ? stat.at(end + 2) : '?';
}

// Holds the calling thread in vfork's wait until the child can open fifo for reading; the child
// then ends. Only system calls in the child, which shares this thread's memory and stack.
__attribute__((no_sanitize_address)) pid_t heldInVfork(const char* fifo)
{
    const pid_t child = ::vfork();
    if (child == 0) {
        ::syscall(SYS_openat, AT_FDCWD, fifo, O_RDONLY | O_CLOEXEC);
        ::syscall(SYS_exit_group, 0);
    }
    return child;
}

} // namespace

// A real signal raised in this process: the handler writes to its pipe and the event loop,
// entered here as the application enters it, must end although the first-run sheet refuses
// to close.
TEST(QuitSignalsTest, ASignalEndsTheLoopWhileTheFirstRunSheetRefusesToClose)
{
    for (const int signal : {SIGTERM, SIGINT}) {
        WindowScene scene({}, true);
        scene.showAndSettle();
        ASSERT_TRUE(waitUntil([&] {
            const QDialog* sheet = scene.window->sheets().dialog();
            return sheet && sheet->isVisible();
        })) << "the first-run sheet comes up once the stored key has loaded";
        QDialog* sheet = scene.window->sheets().dialog();
        EXPECT_FALSE(sheet->close()) << "the sheet refuses to close";

        QuitSignals quitSignals;
        ASSERT_TRUE(quitSignals.isInstalled());
        bool aboutToQuit = false;
        const auto connection = QObject::connect(qApp, &QCoreApplication::aboutToQuit, [&] { aboutToQuit = true; });
        // Only when the signal fails to end the loop does this end it, with another code.
        QTimer watchdog;
        watchdog.setSingleShot(true);
        QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(10000);

        ASSERT_EQ(::raise(signal), 0);
        EXPECT_EQ(QCoreApplication::exec(), 0) << "signal " << signal;
        QObject::disconnect(connection);
        EXPECT_TRUE(aboutToQuit) << "the steps that save before quitting still run";
    }
}

// The main thread held away from its event loop, as by a flush the disk holds up: the signal's
// own thread hears it at once, with the moment it was raised on the steady clock, and the event
// loop hears of it afterwards, with the same moment.
TEST(QuitSignalsTest, ASignalIsHeardAtOnceWhileTheMainThreadIsHeldAndByTheLoopAfterwards)
{
    std::promise<double> heard;
    std::future<double> heardAtOnce = heard.get_future();
    std::optional<double> told;
    QuitSignals quitSignals(
        [&](double moment) {
            told = moment;
            QCoreApplication::exit(0);
        },
        [&heard](double moment) { heard.set_value(moment); });
    ASSERT_TRUE(quitSignals.isInstalled());
    const double before = systemMonotonicNow();
    ASSERT_EQ(::raise(SIGTERM), 0); // the handler has run when this returns
    const double after = systemMonotonicNow();

    // This thread stays away from its event loop until the signal's thread has heard it.
    ASSERT_EQ(heardAtOnce.wait_for(std::chrono::seconds(30)), std::future_status::ready)
        << "the signal waited for the event loop";
    EXPECT_FALSE(told) << "the event loop has not turned";
    const double moment = heardAtOnce.get();
    EXPECT_GE(moment, before);
    EXPECT_LE(moment, after);

    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    watchdog.start(30000);
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(told, moment);
}

// The main thread held in a wait the kernel does not interrupt for a signal with a handler, as a
// read or a page fault on a stalled disk holds it: vfork's, while the child waits to open a FIFO
// nobody writes to. The signal is heard while the main thread is still held, dated between its
// sending and its hearing on the steady clock.
TEST(QuitSignalsTest, ASignalIsHeardWhileTheMainThreadIsHeldInAWaitNoSignalInterrupts)
{
    takeQuitSignals();
    std::promise<double> heard;
    std::future<double> heardAtOnce = heard.get_future();
    QuitSignals quitSignals([](double) {}, [&heard](double moment) { heard.set_value(moment); });
    ASSERT_TRUE(quitSignals.isInstalled());
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray fifo = QFile::encodeName(folder.filePath(QStringLiteral("held")));
    ASSERT_EQ(::mkfifo(fifo.constData(), 0600), 0);

    bool sawItHeld = false;
    double sent = 0;
    double seen = 0;
    std::optional<double> moment;
    std::thread sender([&] {
        for (int i = 0; i < 3000 && mainThreadState() != 'D'; ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        sawItHeld = mainThreadState() == 'D';
        sent = systemMonotonicNow();
        ::kill(::getpid(), SIGTERM);
        if (heardAtOnce.wait_for(std::chrono::seconds(30)) == std::future_status::ready) {
            seen = systemMonotonicNow();
            moment = heardAtOnce.get();
        }
        // Lets the main thread go: the child's open returns and it ends.
        const int writer = ::open(fifo.constData(), O_WRONLY | O_CLOEXEC);
        if (writer >= 0) {
            ::close(writer);
        }
    });
    const pid_t child = heldInVfork(fifo.constData());
    sender.join();
    ASSERT_GT(child, 0);
    ::waitpid(child, nullptr, 0);

    ASSERT_TRUE(sawItHeld) << "the main thread was held in vfork";
    ASSERT_TRUE(moment) << "the signal was not heard while the main thread was held";
    EXPECT_GE(*moment, sent);
    EXPECT_LE(*moment, seen);
    std::fprintf(stderr, "heard %.1f ms after it was sent\n", (*moment - sent) * 1000.0);
}

// The real application, from its first thread on: every thread it runs leaves the quit signals
// to the one that takes them (through a signalfd, where all of them stay blocked), and SIGTERM
// still ends it as a quit.
TEST(QuitSignalsTest, EveryThreadOfTheApplicationLeavesTheQuitSignalsToTheOneThatTakesThem)
{
    AppProcessFolders folders;
    QProcess app;
    app.setProcessEnvironment(folders.environment());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(applicationExecutable(), QStringList());
    ASSERT_TRUE(app.waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return !folders.sockets().isEmpty() || app.state() != QProcess::Running; }))
        << "the application listens once its window is up";
    ASSERT_EQ(app.state(), QProcess::Running);

    const QString tasks = QStringLiteral("/proc/%1/task").arg(app.processId());
    const QStringList threads = QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    EXPECT_GT(threads.size(), 1);
    for (const QString& thread : threads) {
        const QByteArray status = fileText(tasks + u'/' + thread + QStringLiteral("/status"));
        if (status.isEmpty()) {
            continue; // ended meanwhile
        }
        const std::optional<quint64> mask = blockedIn(status);
        ASSERT_TRUE(mask) << status.toStdString();
        EXPECT_TRUE(blocksQuitSignals(*mask)) << status.left(status.indexOf('\n')).toStdString() << " (" << thread.toStdString() << ")";
    }

    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_EQ(app.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(app.exitCode(), 0);
}

// A child started while this process blocks the quit signals starts with them unblocked, so
// that it can be asked to end: a tool run through QProcess (which Qt starts without the fork
// handlers) and a detached child (started through fork).
TEST(QuitSignalsTest, AChildStartsWithTheQuitSignalsUnblocked)
{
    takeQuitSignals();
    const std::optional<quint64> own = blockedIn(fileText(QStringLiteral("/proc/thread-self/status")));
    ASSERT_TRUE(own);
    ASSERT_TRUE(blocksQuitSignals(*own));

    ProcessToolRunner runner;
    const ToolRun run = awaitTask(runner.run(QStringLiteral("/bin/cat"), {QStringLiteral("/proc/self/status")},
                                             std::chrono::seconds(30)));
    const std::optional<quint64> tool = blockedIn(run.standardOutput);
    ASSERT_TRUE(tool) << run.standardOutput.toStdString();
    EXPECT_FALSE(blocksEitherQuitSignal(*tool)) << "a tool run through QProcess";

    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString written = folder.filePath(QStringLiteral("status"));
    QProcess detached;
    detached.setProgram(QStringLiteral("/bin/grep"));
    detached.setArguments({QStringLiteral("SigBlk"), QStringLiteral("/proc/self/status")});
    detached.setStandardOutputFile(written);
    ASSERT_TRUE(detached.startDetached());
    ASSERT_TRUE(waitUntil([&] { return blockedIn(fileText(written)).has_value(); }));
    EXPECT_FALSE(blocksEitherQuitSignal(*blockedIn(fileText(written)))) << "a detached child";
}
