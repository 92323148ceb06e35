#include "platform/serial_worker.h"

#include <pthread.h>

namespace aurelin {

SerialWorker::SerialWorker(const QString& label)
{
    thread_ = std::thread([this] { loop(); });
    // Thread names are at most 15 bytes.
    pthread_setname_np(thread_.native_handle(), label.toUtf8().left(15).constData());
}

SerialWorker::~SerialWorker()
{
    {
        std::lock_guard guard(lock_);
        quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

void SerialWorker::post(std::function<void()> task)
{
    {
        std::lock_guard guard(lock_);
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
