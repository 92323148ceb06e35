#include "app/quit_signals.h"

#include "app/sheets/sheet_host.h"
#include "app_process.h"
#include "base/clock.h"
#include "process_end.h"
#include "session/core/app_lifecycle.h"
#include "platform/process_tool_runner.h"
#include "support/await_task.h"
#include "support/refused_system_calls.h"
#include "support/test_paths.h"
#include "support/wait.h"
#include "window_scene.h"

#include <QCoreApplication>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTimer>

#include <gtest/gtest.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// One of the signal sets of a thread's or process's status file ("SigBlk", "SigIgn", "SigCgt").
std::optional<quint64> signalsIn(const QByteArray& status, const char* field = "SigBlk")
{
    const QRegularExpression line(QStringLiteral("^%1:\\s*([0-9a-f]+)$").arg(QLatin1String(field)),
                                  QRegularExpression::MultilineOption);
    const QRegularExpressionMatch found = line.match(QString::fromLatin1(status));
    if (!found.hasMatch()) {
        return std::nullopt;
    }
    bool ok = false;
    const quint64 mask = found.captured(1).toULongLong(&ok, 16);
    return ok ? std::optional(mask) : std::nullopt;
}

std::optional<quint64> blockedIn(const QByteArray& status)
{
    return signalsIn(status, "SigBlk");
}

constexpr quint64 quitBits = (quint64(1) << (SIGTERM - 1)) | (quint64(1) << (SIGINT - 1));

bool blocksQuitSignals(quint64 mask)
{
    return (mask & quitBits) == quitBits;
}

QByteArray fileText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The process has its quit signals' taker: their handler is in place, which the application
// installs with the QuitSignals that turns them into its quit.
bool takesQuitSignals(qint64 pid)
{
    const std::optional<quint64> caught = signalsIn(fileText(QStringLiteral("/proc/%1/status").arg(pid)), "SigCgt");
    return caught && (*caught & quitBits) == quitBits;
}

// What one quit signal is in a started program's report: "blocked", "ignored" or "free".
std::string quitSignalOfReport(const QByteArray& report, int signal)
{
    const std::optional<quint64> blocked = signalsIn(report, "SigBlk");
    const std::optional<quint64> ignored = signalsIn(report, "SigIgn");
    if (!blocked || !ignored) {
        return "no report: " + report.toStdString();
    }
    const quint64 bit = quint64(1) << (signal - 1);
    return (*blocked & bit) != 0 ? "blocked" : (*ignored & bit) != 0 ? "ignored" : "free";
}

// What a started program reports of both: "free", or what each is.
std::string quitSignalsOfReport(const QByteArray& report)
{
    const std::string term = quitSignalOfReport(report, SIGTERM);
    const std::string interrupt = quitSignalOfReport(report, SIGINT);
    return term == "free" && interrupt == "free" ? "free" : "SIGTERM " + term + ", SIGINT " + interrupt;
}

// A child of the test that starts a program whose masks are its own: both quit signals
// unblocked and at their default action, whatever this process does with them; or SIGINT
// ignored, as a shell without job control starts a job in the background ("aurelin &").
void startFree(QProcess& process, bool interruptIgnored = false)
{
    process.setChildProcessModifier([interruptIgnored] {
        struct sigaction byDefault {};
        byDefault.sa_handler = SIG_DFL;
        ::sigaction(SIGTERM, &byDefault, nullptr);
        struct sigaction interrupt {};
        interrupt.sa_handler = interruptIgnored ? SIG_IGN : SIG_DFL;
        ::sigaction(SIGINT, &interrupt, nullptr);
        sigset_t quit;
        sigemptyset(&quit);
        sigaddset(&quit, SIGTERM);
        sigaddset(&quit, SIGINT);
        ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
    });
}

// Making a signalfd, as this architecture's system calls do it.
std::vector<Refusal> noSignalfd()
{
#if defined(SYS_signalfd)
    return {{SYS_signalfd4}, {SYS_signalfd}};
#else
    return {{SYS_signalfd4}};
#endif
}

// Neither a signalfd nor this program's pipes, which it asks to close at exec; the sanitizers'
// runtime asks for its own without flags, to tell readable memory, and keeps them.
std::vector<Refusal> noSignalfdNorPipe()
{
    std::vector<Refusal> refusals = noSignalfd();
    refusals.push_back({SYS_pipe2, 1, __u32(O_CLOEXEC)});
    return refusals;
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

// The real application, from its first thread to its end: every thread it runs, read again and
// again while it starts, runs and quits, leaves the quit signals to the one that takes them
// (through a signalfd, where all of them stay blocked), and SIGTERM still ends it as a quit. It
// is started with the signals free, so that what it blocks is its own doing; a thread is judged
// from the moment the taking thread is there (before, the main thread has not yet blocked them).
TEST(QuitSignalsTest, EveryThreadOfTheApplicationLeavesTheQuitSignalsToTheOneThatTakesThem)
{
    AppProcessFolders folders;
    QProcess app;
    app.setProcessEnvironment(folders.environment());
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    startFree(app);
    app.start(applicationExecutable(), QStringList());
    ASSERT_TRUE(app.waitForStarted(30000));
    const qint64 pid = app.processId();

    struct Seen {
        QString name;
        std::optional<quint64> unblocking; // a mask seen without both signals blocked
    };
    std::mutex lock;
    std::map<QString, Seen> threads;
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        const QString tasks = QStringLiteral("/proc/%1/task").arg(pid);
        while (!stop) {
            std::map<QString, QByteArray> statuses;
            for (const QString& thread : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                const QByteArray status = fileText(tasks + u'/' + thread + QStringLiteral("/status"));
                if (!status.isEmpty()) {
                    statuses.emplace(thread, status);
                }
            }
            const bool taken = std::any_of(statuses.begin(), statuses.end(), [](const auto& entry) {
                return entry.second.contains("Name:\tVelmora.Signals");
            });
            if (!taken) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1)); // paces the reading only
                continue;
            }
            const std::lock_guard held(lock);
            for (const auto& [thread, status] : statuses) {
                Seen& seen = threads[thread];
                seen.name = QString::fromLatin1(status.left(status.indexOf('\n')));
                const std::optional<quint64> mask = blockedIn(status);
                if (mask && !blocksQuitSignals(*mask) && !seen.unblocking) {
                    seen.unblocking = mask;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // paces the reading only
        }
    });
    const auto stopReading = qScopeGuard([&] {
        stop = true;
        reader.join();
    });

    ASSERT_TRUE(waitUntil([&] { return takesQuitSignals(pid) || app.state() != QProcess::Running; }))
        << "the application installs its quit signals' taker";
    ASSERT_TRUE(waitUntil([&] { return !folders.sockets().isEmpty() || app.state() != QProcess::Running; }))
        << "the application listens once its window is up";
    ASSERT_EQ(app.state(), QProcess::Running);
    app.terminate();
    ASSERT_TRUE(app.waitForFinished(60000));
    EXPECT_TRUE(endedCleanly(app)) << "SIGTERM ends it as a quit";
    stop = true;

    const std::lock_guard held(lock);
    EXPECT_GT(threads.size(), 2u);
    for (const auto& [thread, seen] : threads) {
        EXPECT_FALSE(seen.unblocking) << seen.name.toStdString() << " (" << thread.toStdString()
                                      << ") had SigBlk " << std::hex << seen.unblocking.value_or(0);
    }
}

// A child started while this process blocks the quit signals starts with them unblocked, so
// that it can be asked to end, whoever starts it and however: the application's own tools and
// detached programs through QProcess, and the ways the libraries it loads start theirs (libdbus
// forks, sets back the mask it had before the fork and execs; GLib spawns; posix_spawn with or
// without a mask of its own). Each child reports its own signal sets.
TEST(QuitSignalsTest, AChildStartsWithTheQuitSignalsUnblockedWhoeverStartsIt)
{
    takeQuitSignals();
    const std::optional<quint64> own = blockedIn(fileText(QStringLiteral("/proc/thread-self/status")));
    ASSERT_TRUE(own);
    ASSERT_TRUE(blocksQuitSignals(*own));
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QByteArray reportPath = QFile::encodeName(folder.filePath(QStringLiteral("report")));
    char grep[] = "/bin/grep";
    char pattern[] = "^Sig(Blk|Ign):";
    char extended[] = "-E";
    char status[] = "/proc/self/status";
    char* const arguments[] = {grep, extended, pattern, status, nullptr};
    // The file a child writes its report to, as its standard output.
    const auto reportActions = [&](posix_spawn_file_actions_t* actions) {
        posix_spawn_file_actions_init(actions);
        posix_spawn_file_actions_addopen(actions, STDOUT_FILENO, reportPath.constData(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    };
    // A child forked as libdbus forks one: the mask the parent had before the fork is set back in
    // the child before it runs exec.
    const auto forkedWithTheMaskSetBack = [&](const auto& exec) {
        sigset_t before;
        ::pthread_sigmask(SIG_SETMASK, nullptr, &before);
        const int out = ::open(reportPath.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        const pid_t child = ::fork();
        if (child == 0) {
            ::sigprocmask(SIG_SETMASK, &before, nullptr);
            ::dup2(out, STDOUT_FILENO);
            exec();
            ::_exit(127);
        }
        ::close(out);
        ::waitpid(child, nullptr, 0);
        return fileText(folder.filePath(QStringLiteral("report")));
    };
    const auto spawned = [&](bool searchPath, bool ownMask) {
        posix_spawn_file_actions_t actions;
        reportActions(&actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (ownMask) {
            sigset_t quit;
            sigemptyset(&quit);
            sigaddset(&quit, SIGTERM);
            sigaddset(&quit, SIGINT);
            posix_spawnattr_setsigmask(&attributes, &quit);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK);
        }
        pid_t child = 0;
        const int failed = searchPath
            ? ::posix_spawnp(&child, "grep", &actions, ownMask ? &attributes : nullptr, arguments, environ)
            : ::posix_spawn(&child, grep, &actions, ownMask ? &attributes : nullptr, arguments, environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (failed == 0) {
            ::waitpid(child, nullptr, 0);
        }
        return fileText(folder.filePath(QStringLiteral("report")));
    };
    struct Way {
        const char* name;
        std::function<QByteArray()> start;
    };
    const Way ways[] = {
        {"a tool the application runs (QProcess)",
         [&] {
             ProcessToolRunner runner;
             return awaitTask(runner.run(QStringLiteral("/bin/grep"),
                                         {QStringLiteral("-E"), QString::fromLatin1(pattern), QString::fromLatin1(status)},
                                         std::chrono::seconds(30)))
                 .standardOutput;
         }},
        {"a plain QProcess",
         [&] {
             QProcess process;
             process.start(QStringLiteral("/bin/grep"),
                           {QStringLiteral("-E"), QString::fromLatin1(pattern), QString::fromLatin1(status)});
             process.waitForFinished(30000);
             return process.readAllStandardOutput();
         }},
        {"a detached QProcess",
         [&] {
             QFile::remove(folder.filePath(QStringLiteral("report")));
             QProcess detached;
             detached.setProgram(QStringLiteral("/bin/grep"));
             detached.setArguments({QStringLiteral("-E"), QString::fromLatin1(pattern), QString::fromLatin1(status)});
             detached.setStandardOutputFile(folder.filePath(QStringLiteral("report")));
             if (!detached.startDetached()) {
                 return QByteArray();
             }
             waitUntil([&] { return signalsIn(fileText(folder.filePath(QStringLiteral("report"))), "SigIgn").has_value(); });
             return fileText(folder.filePath(QStringLiteral("report")));
         }},
        {"fork, the mask before the fork set back, execv (libdbus's autolaunch)",
         [&] { return forkedWithTheMaskSetBack([&] { ::execv(grep, arguments); }); }},
        {"fork, the mask set back, execvp", [&] { return forkedWithTheMaskSetBack([&] { ::execvp("grep", arguments); }); }},
        {"posix_spawn, no attributes", [&] { return spawned(false, false); }},
        {"posix_spawnp, a mask of its own that blocks them", [&] { return spawned(true, true); }},
        {"GLib's spawn", [&] {
             gchar* out = nullptr;
             gint waitStatus = 0;
             const gboolean ran = g_spawn_sync(nullptr, const_cast<gchar**>(arguments), nullptr, G_SPAWN_DEFAULT, nullptr,
                                               nullptr, &out, nullptr, &waitStatus, nullptr);
             const QByteArray report = ran && out ? QByteArray(out) : QByteArray();
             g_free(out);
             return report;
         }},
    };
    for (const Way& way : ways) {
        QFile::remove(folder.filePath(QStringLiteral("report")));
        EXPECT_EQ(quitSignalsOfReport(way.start()), "free") << way.name;
    }
}

// The children the real application causes to start as it starts, each a stand-in that
// reports its own signal sets: the dbus-launch main asks for the X session's bus (no session bus,
// a stand-in first on the PATH), and a library's, GStreamer's plug-in scanner (GST_PLUGIN_SCANNER),
// which GLib forks and execs on the media backend's thread as its first start scans a registry
// that does not exist yet; GStreamer scans in the process itself once the stand-in has failed it.
// Each child must be free to end and the application must still quit on SIGTERM, whether it was
// started with both signals free or with SIGINT ignored (a shell's background job), which every
// child then keeps ignored. The stand-ins run under bash, which keeps the mask it was given (dash
// clears it): shown first by starting one blocked.
TEST(QuitSignalsTest, ALibrarysChildStartsWithTheQuitSignalsUnblocked)
{
    struct Case {
        const char* start;
        bool interruptIgnored;
    };
    const Case cases[] = {{"started with both signals free", false}, {"started with SIGINT ignored", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.start);
        AppProcessFolders folders;
        QTemporaryDir stand;
        ASSERT_TRUE(stand.isValid());
        const QString reports = stand.filePath(QStringLiteral("reports"));
        ASSERT_TRUE(QDir().mkpath(reports));
        QProcessEnvironment env = folders.environment();
        const QByteArray report = "exec /bin/grep -E '^Sig(Blk|Ign):' /proc/self/status > \"$AURELIN_TEST_REPORTS/";
        ASSERT_TRUE(launchSessionBusWithStandIn(env, stand.path(), report + "dbus-launch-$$\"\n"));
        const QString scanner = stand.filePath(QStringLiteral("scanner"));
        {
            QFile script(scanner);
            ASSERT_TRUE(script.open(QIODevice::WriteOnly));
            script.write("#!/bin/bash\n" + report + "scanner-$$\"\n");
            script.close();
            ASSERT_TRUE(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        env.insert(QStringLiteral("AURELIN_TEST_REPORTS"), reports);
        env.insert(QStringLiteral("GST_PLUGIN_SCANNER"), scanner);
        env.insert(QStringLiteral("GST_REGISTRY"), stand.filePath(QStringLiteral("registry.bin")));

        const auto reportsOf = [&](const QString& child) {
            return QDir(reports).entryList({child + QStringLiteral("-*")}, QDir::Files);
        };
        if (!c.interruptIgnored) {
            QProcess blocked;
            blocked.setProcessEnvironment(env);
            blocked.setChildProcessModifier([] {
                sigset_t quit;
                sigemptyset(&quit);
                sigaddset(&quit, SIGTERM);
                sigaddset(&quit, SIGINT);
                ::pthread_sigmask(SIG_BLOCK, &quit, nullptr);
            });
            blocked.start(scanner, QStringList());
            ASSERT_TRUE(blocked.waitForFinished(30000));
            ASSERT_EQ(reportsOf(QStringLiteral("scanner")).size(), 1);
            const QString control = QDir(reports).filePath(reportsOf(QStringLiteral("scanner")).front());
            ASSERT_EQ(quitSignalOfReport(fileText(control), SIGTERM), "blocked")
                << "the stand-in reports the mask it was started with";
            QFile::remove(control);
        }

        QProcess app;
        app.setProcessEnvironment(env);
        app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        startFree(app, c.interruptIgnored);
        app.start(applicationExecutable(), QStringList());
        ASSERT_TRUE(app.waitForStarted(30000));
        ASSERT_TRUE(waitUntil([&] { return !folders.sockets().isEmpty() || app.state() != QProcess::Running; }))
            << "the application listens once its window is up";
        ASSERT_TRUE(waitUntil([&] {
            return (!reportsOf(QStringLiteral("dbus-launch")).isEmpty() && !reportsOf(QStringLiteral("scanner")).isEmpty())
                   || app.state() != QProcess::Running;
        })) << "the application ran dbus-launch and GStreamer its plug-in scanner";
        ASSERT_TRUE(waitUntil([&] { return takesQuitSignals(app.processId()) || app.state() != QProcess::Running; }));
        app.terminate();
        ASSERT_TRUE(app.waitForFinished(60000));
        EXPECT_TRUE(endedCleanly(app));
        for (const QString& child : {QStringLiteral("dbus-launch"), QStringLiteral("scanner")}) {
            const QStringList made = reportsOf(child);
            ASSERT_FALSE(made.isEmpty()) << child.toStdString();
            for (const QString& name : made) {
                const QByteArray said = fileText(QDir(reports).filePath(name));
                EXPECT_EQ(quitSignalOfReport(said, SIGTERM), "free") << name.toStdString();
                EXPECT_EQ(quitSignalOfReport(said, SIGINT), c.interruptIgnored ? "ignored" : "free") << name.toStdString();
            }
        }
    }
}

// A forked child that has not called exec yet has this process's handler and pipe: a signal
// meant for it must end it as the signal's default action does, not reach this process's quit.
// The child waits on a pipe this process then closes, which ends it cleanly only if the signal
// did not.
TEST(QuitSignalsTest, AForkedChildThatHasNotCalledExecEndsAtTheSignalSentToIt)
{
    takeQuitSignals();
    QuitSignals quitSignals([](double) {}, [](double) {});
    ASSERT_TRUE(quitSignals.isInstalled());
    for (const int signal : {SIGTERM, SIGINT}) {
        int gate[2] = {-1, -1};
        ASSERT_EQ(::pipe2(gate, O_CLOEXEC), 0);
        const pid_t child = ::fork();
        if (child == 0) {
            ::close(gate[1]);
            char byte = 0;
            while (::read(gate[0], &byte, 1) < 0 && errno == EINTR) {
            }
            ::_exit(0);
        }
        ASSERT_GT(child, 0);
        ::close(gate[0]);
        ASSERT_EQ(::kill(child, signal), 0);
        ::close(gate[1]);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal)
            << "signal " << signal << ": the child " << (WIFEXITED(status) ? "exited with " : "ended by signal ")
            << (WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status));
    }
}

// Where the taking thread cannot be made (a sandbox that refuses signalfd, no descriptors left),
// the signals must not stay blocked for good. The real application with signalfd refused still
// quits on SIGTERM, through the handler, and says once why; a process where neither a signalfd
// nor a pipe can be made leaves them at their own action, which ends it.
TEST(QuitSignalsTest, WhereSignalfdIsRefusedTheSignalsAreLeftFreeAndTheLogSaysSo)
{
    AppProcessFolders folders;
    const RefusedSystemCalls signalfdRefused(noSignalfd());
    QProcessEnvironment env = folders.environment();
    env.remove(QStringLiteral("VLM_PREVIEW_TRANSCRIPT")); // the debug log is written
    QProcess app;
    app.setProcessEnvironment(env);
    app.setChildProcessModifier([&signalfdRefused] {
        if (!signalfdRefused.install()) {
            ::_exit(121);
        }
    });
    app.start(applicationExecutable(), QStringList());
    ASSERT_TRUE(app.waitForStarted(30000));
    ASSERT_TRUE(waitUntil([&] { return !folders.sockets().isEmpty() || app.state() != QProcess::Running; }))
        << "the application listens once its window is up";
    ASSERT_TRUE(waitUntil([&] { return takesQuitSignals(app.processId()) || app.state() != QProcess::Running; }));
    ASSERT_EQ(app.state(), QProcess::Running) << howItEnded(app);
    app.terminate();
    const bool ended = app.waitForFinished(60000);
    if (!ended) {
        app.kill();
        app.waitForFinished(30000);
    }
    ASSERT_TRUE(ended) << "SIGTERM stayed pending a minute";
    EXPECT_TRUE(endedCleanly(app)) << "SIGTERM ends it as a quit";
    const QString said = QString::fromLocal8Bit(app.readAllStandardError());
    EXPECT_EQ(said.count(QStringLiteral("quit_signals_not_taken")), 1) << said.toStdString();
    const QString log = QString::fromUtf8(folders.debugLog());
    EXPECT_EQ(log.count(QStringLiteral("(quit_signals_not_taken)")), 1) << log.toStdString();
    EXPECT_TRUE(log.contains(QStringLiteral("signalfd"))) << log.toStdString();
}

TEST(QuitSignalsTest, WhereNeitherASignalfdNorAPipeCanBeMadeTheSignalsKeepTheirOwnAction)
{
    // A process of its own, which the refusals and the taken signals would outlive otherwise.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const std::vector<Refusal> nothingToTakeThemWith = noSignalfdNorPipe();
    EXPECT_EXIT(
        {
            if (!RefusedSystemCalls(nothingToTakeThemWith).install()) {
                std::_Exit(121);
            }
            takeQuitSignals();
            const QuitSignals quitSignals;
            if (quitSignals.isInstalled()) {
                std::_Exit(122);
            }
            ::raise(SIGTERM);
            std::_Exit(0);
        },
        ::testing::KilledBySignal(SIGTERM), "quit_signals_not_taken");
}

// The real application with its window's thread held for good past its event loop (a preload
// holds it at its next wait for events, where no signal reaches it, as a read on a stalled disk
// holds it): a SIGTERM arms the quit's backstop from the signal's own thread, so the process
// begins to end by the quit's limit and a second from the signal, although the event loop never
// hears of it. The one real-time check of that limit for a signal.
TEST(QuitSignalsTest, ASignalEndsTheApplicationByTheLimitWhileItsWindowsThreadIsHeld)
{
    AppProcessFolders folders;
    QTemporaryDir holding;
    ASSERT_TRUE(holding.isValid());
    QProcessEnvironment env = folders.environment();
    env.insert(QStringLiteral("LD_PRELOAD"), mainThreadHoldLibrary());
    env.insert(QStringLiteral("AURELIN_HOLD_MAIN_THREAD"), holding.path());
    QProcess app;
    app.setProcessEnvironment(env);
    app.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    app.start(applicationExecutable(), QStringList());
    ASSERT_TRUE(app.waitForStarted(30000));
    const qint64 pid = app.processId();
    ASSERT_TRUE(waitUntil([&] {
        return (!folders.sockets().isEmpty() && takesQuitSignals(pid)) || app.state() != QProcess::Running;
    })) << "the application's window and quit signals are up";
    ASSERT_EQ(app.state(), QProcess::Running) << howItEnded(app);

    {
        QFile hold(holding.filePath(QStringLiteral("hold")));
        ASSERT_TRUE(hold.open(QIODevice::WriteOnly));
        hold.write(QByteArray::number(pid));
    }
    // A connection to the instance socket wakes the window's thread out of its wait, into the next.
    QLocalSocket wake;
    wake.connectToServer(QDir(folders.runtime() + QStringLiteral("/Velmora")).filePath(folders.sockets().front()));
    ASSERT_TRUE(waitUntil([&] { return QFile::exists(holding.filePath(QStringLiteral("held"))) || app.state() != QProcess::Running; }))
        << "the window's thread is held";
    ASSERT_EQ(app.state(), QProcess::Running) << howItEnded(app);

    QElapsedTimer sinceTheSignal; // the steady clock
    sinceTheSignal.start();
    app.terminate();
    const bool began = waitUntil([&] { return app.state() == QProcess::NotRunning || beganToEnd(pid); }, 60000);
    const qint64 took = sinceTheSignal.elapsed();
    if (!began) {
        app.kill();
    }
    ASSERT_TRUE(app.waitForFinished(60000));
    ASSERT_TRUE(began) << "still running a minute after the signal";
    // The backstop ends it quitEndMarginSeconds past the limit; a busy machine may take seconds
    // more to wake its thread and this one's polling. What is shown is that the end comes at
    // all although the window's thread never returns, not to the millisecond.
    EXPECT_LE(took, qint64((quitLimitSeconds + quitEndMarginSeconds + 5.0) * 1000.0))
        << "ms from the signal to the process's end";
    std::fprintf(stderr, "began to end %lld ms after the signal\n", static_cast<long long>(took));
    EXPECT_TRUE(endedCleanly(app)) << "the backstop ends it";
}
