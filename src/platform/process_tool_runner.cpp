/*
 * Runs an outside program as a coroutine around a local QProcess. One wait covers the start and a
 * second covers the run, and both draw on the same time limit; a tool that is still there
 * afterwards is killed and its result marked as timed out. Each wait is a LeaveState, which
 * listens for the process's state change and a timer and resumes the coroutine through the
 * application object's event queue. The coroutine therefore goes on in the application's thread,
 * so run() has to be called there, with the event loop running.
 */
#include "platform/process_tool_runner.h"

#include "platform/tool_environment.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <algorithm>
#include <coroutine>
#include <memory>

namespace aurelin {
namespace {

// Suspends until the process leaves `from` (Starting: started or failed; Running: ended) or
// the time limit passes. The wake-up is posted to the event loop, so the coroutine never goes
// on, and never destroys the process, inside one of the process's own signals.
class LeaveState {
public:
    LeaveState(QProcess& process, QProcess::ProcessState from, std::chrono::milliseconds limit)
        : watch_(std::make_unique<Watch>(process, from, limit))
    {
    }

    // A process that has already left the state is not waited for at all. No state change would
    // follow to end the wait, so suspending here would last until the time limit.
    [[nodiscard]] bool await_ready() const { return watch_->process.state() != watch_->from; }
    void await_suspend(std::coroutine_handle<> handle) { watch_->start(handle); }
    void await_resume() const {}

private:
    // Kept in one place however often the awaiter is moved.
    struct Watch {
        Watch(QProcess& process, QProcess::ProcessState from, std::chrono::milliseconds limit)
            : process(process), from(from), limit(limit)
        {
        }
        // The lambda on the connection holds a pointer to this object, so the connection must not
        // outlive it.
        ~Watch() { QObject::disconnect(stateConnection); }

        void start(std::coroutine_handle<> awaiting)
        {
            handle = awaiting;
            stateConnection = QObject::connect(&process, &QProcess::stateChanged, &timer,
                                               [this](QProcess::ProcessState state) {
                                                   if (state != from) {
                                                       wake();
                                                   }
                                               });
            timer.setSingleShot(true);
            timer.setTimerType(Qt::PreciseTimer);
            QObject::connect(&timer, &QTimer::timeout, &timer, [this] { wake(); });
            // A negative limit counts as zero, which lets the timer fire on the next turn of the
            // event loop.
            timer.start(std::max(limit, std::chrono::milliseconds(0)));
        }

        void wake()
        {
            // State change and timeout can both come; only the first may post a resume, since
            // resuming the same suspension twice is undefined.
            if (woken) {
                return;
            }
            woken = true;
            timer.stop();
            QObject::disconnect(stateConnection);
            // The application object outlives every run, and the frame lives until this resume.
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [resume = handle] { resume.resume(); }, Qt::QueuedConnection);
        }

        QProcess& process;
        QProcess::ProcessState from;
        std::chrono::milliseconds limit;
        QTimer timer;
        QMetaObject::Connection stateConnection;
        std::coroutine_handle<> handle;
        bool woken = false;
    };

    std::unique_ptr<Watch> watch_;
};

// What is left of the limit, never below zero: with a limit of 30 s, 2 s spent on starting leave
// 28 s, and 31 s leave 0.
std::chrono::milliseconds remainingOf(std::chrono::milliseconds limit, const QElapsedTimer& elapsed)
{
    return std::max(std::chrono::milliseconds(0), limit - std::chrono::milliseconds(elapsed.elapsed()));
}

} // namespace

QCoro::Task<ToolRun> ProcessToolRunner::run(QString program, QStringList arguments,
                                            std::chrono::milliseconds timeLimit,
                                            QMap<QString, QString> setEnvironment)
{
    QProcess process;
    QProcessEnvironment environment = toolEnvironment();
    // The caller's entries go in last, so they replace inherited ones of the same name.
    for (auto it = setEnvironment.cbegin(); it != setEnvironment.cend(); ++it) {
        environment.insert(it.key(), it.value());
    }
    process.setProcessEnvironment(environment);
    process.setProcessChannelMode(QProcess::SeparateChannels);
    // The tool never waits for input it will not get.
    process.setStandardInputFile(QProcess::nullDevice());

    QElapsedTimer elapsed;
    elapsed.start();
    process.start(program, arguments, QIODevice::ReadOnly);
    co_await LeaveState(process, QProcess::Starting, timeLimit);

    ToolRun result;
    // The error is checked as well as the state, because a short tool may already have run and
    // ended here, which is also NotRunning.
    if (process.state() == QProcess::NotRunning && process.error() == QProcess::FailedToStart) {
        throw ToolStartError(QStringLiteral("未能启动“%1”。").arg(QFileInfo(program).fileName()),
                             program + QStringLiteral(": ") + process.errorString());
    }
    // If the limit passed while the process was still Starting, this returns at once, and the
    // check below treats it as a timeout.
    co_await LeaveState(process, QProcess::Running, remainingOf(timeLimit, elapsed));
    if (process.state() != QProcess::NotRunning) {
        result.timedOut = true;
        process.kill();
        // The wait starts from the current state, Starting or Running, so it ends when the kill
        // takes effect, or after 5 s.
        co_await LeaveState(process, process.state(), std::chrono::seconds(5));
    }
    result.exitCode = process.exitCode();
    result.crashed = process.exitStatus() == QProcess::CrashExit;
    // Output is collected after a timeout too, so the caller gets what the tool wrote before it
    // was killed.
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    co_return result;
}

} // namespace aurelin
