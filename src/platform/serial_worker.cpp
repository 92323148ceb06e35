#include "platform/serial_worker.h"

#include <pthread.h>
#include <signal.h>

namespace aurelin {

SerialWorker::SerialWorker(QString label) : label_(std::move(label))
{
    // Whichever thread gives the first task (a library's may block every signal, as PulseAudio's
    // does), the worker's thread runs with the signals of the thread that made it.
    pthread_sigmask(SIG_SETMASK, nullptr, &signals_);
}

SerialWorker::~SerialWorker()
{
    std::thread thread;
    {
        std::lock_guard guard(lock_);
        quit_ = true;
        thread = std::move(thread_);
    }
    wake_.notify_one();
    if (thread.joinable()) {
        thread.join();
    }
}

void SerialWorker::post(std::function<void()> task)
{
    {
        std::lock_guard guard(lock_);
        if (!thread_.joinable()) {
            thread_ = std::thread([this] {
                pthread_sigmask(SIG_SETMASK, &signals_, nullptr);
                loop();
            });
            // Thread names are at most 15 bytes.
            pthread_setname_np(thread_.native_handle(), label_.toUtf8().left(15).constData());
        }
        tasks_.push_back(std::move(task));
    }
    wake_.notify_one();
}

namespace {

// Joined at exit, after every worker handed to it.
SerialWorker& retiring()
{
    static SerialWorker thread(QStringLiteral("Velmora.Retire"));
    return thread;
}

} // namespace

void SerialWorker::retire(std::unique_ptr<SerialWorker> worker)
{
    if (!worker) {
        return;
    }
    retiring().post([gone = std::shared_ptr<SerialWorker>(std::move(worker))]() mutable { gone.reset(); });
}

void SerialWorker::afterRetiring(std::function<void()> task)
{
    retiring().post(std::move(task));
}

void SerialWorker::loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return quit_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                return; // quitting, and nothing is left to do
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace aurelin
