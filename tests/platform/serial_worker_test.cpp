#include "platform/serial_worker.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <pthread.h>
#include <signal.h>

#include <future>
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

} // namespace
