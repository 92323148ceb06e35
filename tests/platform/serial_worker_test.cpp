#include "platform/serial_worker.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <set>
#include <thread>
#include <vector>

using namespace aurelin;

namespace {

// The threads of this process that carry name.
int threadsNamed(const QByteArray& name)
{
    int count = 0;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + QStringLiteral("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == name) {
            ++count;
        }
    }
    return count;
}

// Whether thread tid of this process sleeps (state S in /proc: a join, a lock, a wait). Read with
// the system's calls alone: it is asked at the process's exit too.
bool asleep(pid_t tid)
{
    char path[64];
    std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", int(tid));
    const int file = ::open(path, O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        return false;
    }
    char text[512];
    const ssize_t read = ::read(file, text, sizeof text - 1);
    ::close(file);
    if (read <= 0) {
        return false;
    }
    text[read] = '\0';
    // The state follows the name, which is in parentheses and may hold any character.
    const char* close = std::strrchr(text, ')');
    return close != nullptr && close[1] == ' ' && close[2] == 'S';
}

// Waits until ending is set and then until the thread tid sleeps: the only wait of an end that
// has begun is its join, so from then on the end has begun and is waiting for the worker's thread.
// False when that did not come in the time a real thread is given.
bool waitUntilTheEndWaits(const std::atomic<bool>& ending, pid_t tid)
{
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!(ending.load() && asleep(tid))) {
        if (std::chrono::steady_clock::now() > limit) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// A worker has no thread until its first task, so that one never given a task (a recorder that
// never records) leaves its owner's end nothing to join; from then on its tasks run in order on
// its one thread, and its end returns once every task posted before it has run.
TEST(SerialWorkerTest, ItsThreadStartsWithTheFirstTaskAndItsEndRunsEveryTaskPosted)
{
    const QByteArray name = "serial-probe";
    std::vector<int> ran;
    std::set<std::thread::id> ranOn;
    {
        SerialWorker worker{QString::fromLatin1(name)};
        EXPECT_EQ(threadsNamed(name), 0) << "a thread before any task";

        std::promise<void> gate;
        worker.post([opened = gate.get_future().share()] { opened.wait(); });
        EXPECT_EQ(threadsNamed(name), 1);
        for (int task = 0; task < 4; ++task) {
            worker.post([&ran, &ranOn, task] {
                ran.push_back(task);
                ranOn.insert(std::this_thread::get_id());
            });
        }
        gate.set_value();
    }
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(ranOn.size(), 1u);
}

// The first task may come from a library's thread that blocks every signal (PulseAudio's): the
// worker's thread still runs with the signals of the thread that made the worker, so that a
// fault on it reaches the sanitizer's handler as on the program's other threads.
TEST(SerialWorkerTest, ItsThreadRunsWithTheSignalsOfTheThreadThatMadeIt)
{
    sigset_t maker;
    ASSERT_EQ(pthread_sigmask(SIG_BLOCK, nullptr, &maker), 0);
    ASSERT_EQ(sigismember(&maker, SIGUSR2), 0) << "the test needs a signal its main thread leaves open";

    SerialWorker worker{QStringLiteral("serial-signals")};
    std::promise<bool> blocked;
    std::thread library([&] {
        sigset_t every;
        sigfillset(&every);
        pthread_sigmask(SIG_BLOCK, &every, nullptr);
        worker.post([&blocked] {
            sigset_t own;
            pthread_sigmask(SIG_BLOCK, nullptr, &own);
            blocked.set_value(sigismember(&own, SIGUSR2) == 1);
        });
    });
    library.join();
    EXPECT_FALSE(blocked.get_future().get());
}

// A task posted while the worker's end drains its queue, by one of the worker's own tasks or by
// another thread, runs on the worker's one thread before the end returns: no second thread is
// started on the worker that is going, and the process goes on.
TEST(SerialWorkerTest, ATaskPostedWhileItsEndDrainsTheQueueRunsOnItsThread)
{
    enum class Poster { itsOwnTask, anotherThread };
    struct Case {
        const char* name;
        Poster poster;
    };
    const Case cases[] = {{"posted by its own task", Poster::itsOwnTask}, {"posted by another thread", Poster::anotherThread}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray name = "serial-ending";
        auto* worker = new SerialWorker{QString::fromLatin1(name)};
        const pid_t ender = ::gettid();
        std::atomic<bool> ending{false};
        std::atomic<bool> endWaited{false};
        std::atomic<bool> accepted{false};
        std::atomic<int> threadsThen{-1};
        std::thread::id firstOn;
        std::thread::id postedOn;
        const auto postLate = [&] {
            endWaited = waitUntilTheEndWaits(ending, ender);
            accepted = worker->post([&postedOn] { postedOn = std::this_thread::get_id(); });
            threadsThen = threadsNamed(name);
        };
        std::promise<void> gate;
        std::thread other;
        if (c.poster == Poster::itsOwnTask) {
            worker->post([&] {
                firstOn = std::this_thread::get_id();
                postLate();
            });
        } else {
            worker->post([&firstOn, opened = gate.get_future().share()] {
                opened.wait();
                firstOn = std::this_thread::get_id();
            });
            other = std::thread([&] {
                postLate();
                gate.set_value();
            });
        }
        ending = true;
        delete worker;
        if (other.joinable()) {
            other.join();
        }
        EXPECT_TRUE(endWaited) << "the end never waited for the worker's thread";
        EXPECT_TRUE(accepted);
        EXPECT_EQ(threadsThen, 1) << "threads of the worker as the task was posted";
        EXPECT_NE(postedOn, std::thread::id()) << "the task posted during the end did not run";
        EXPECT_EQ(postedOn, firstOn);
        EXPECT_EQ(threadsNamed(name), 0);
    }
}

// What the child below writes, each once it has happened.
constexpr char secondRan[] = "the worker retired during the retiring thread's end ran its task\n";
constexpr char lateRan[] = "a task after the retiring thread's end ran on the exiting thread\n";

void say(const char* text)
{
    [[maybe_unused]] const auto written = ::write(STDOUT_FILENO, text, std::strlen(text));
}

std::atomic<bool> retiringEnds{false};

// The process's exit ends the retiring thread while it still destroys a worker whose last task
// retires another worker: that one is destroyed there too, and the exit goes on. A task handed
// to the retiring thread after its end runs on the thread that hands it.
TEST(SerialWorkerChild, DISABLED_ExitsWhileARetiredWorkersTaskRetiresAnother)
{
    // Runs after the retiring thread's end (registered before that thread is made).
    std::atexit([] {
        SerialWorker::afterRetiring([] {
            if (::gettid() == ::getpid()) {
                say(lateRan);
            }
        });
    });
    auto first = std::make_unique<SerialWorker>(QStringLiteral("serial-first"));
    first->post([] {
        if (!waitUntilTheEndWaits(retiringEnds, ::getpid())) {
            return;
        }
        auto second = std::make_unique<SerialWorker>(QStringLiteral("serial-second"));
        second->post([] { say(secondRan); });
        SerialWorker::retire(std::move(second));
    });
    SerialWorker::retire(std::move(first));
    // Runs just before the retiring thread's end, which then waits for the first worker's task.
    std::atexit([] { retiringEnds = true; });
}

TEST(SerialWorkerTest, TheRetiringThreadsEndTakesTheWorkersItsLastTasksRetire)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SerialWorkerChild.DISABLED_ExitsWhileARetiredWorkersTaskRetiresAnother"),
                 QStringLiteral("--gtest_also_run_disabled_tests")});
    ASSERT_TRUE(child.waitForFinished(120'000)) << "the child did not end";
    const QByteArray output = child.readAllStandardOutput();
    EXPECT_EQ(child.exitStatus(), QProcess::NormalExit) << output.toStdString();
    EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
    EXPECT_TRUE(output.contains(secondRan)) << output.toStdString();
    EXPECT_TRUE(output.contains(lateRan)) << output.toStdString();
}

} // namespace
