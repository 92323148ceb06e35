#include "platform/serial_worker.h"

#include <pthread.h>
#include <signal.h>

#include <cstdlib>

namespace aurelin {

SerialWorker::SerialWorker(QString label) : label_(std::move(label))
{
    // Whichever thread gives the first task (a library's may block every signal, as PulseAudio's
    // does), the worker's thread runs with the signals of the thread that made it.
    pthread_sigmask(SIG_SETMASK, nullptr, &signals_);
}

SerialWorker::~SerialWorker()
{
    end();
}

void SerialWorker::end()
{
    bool running = false;
    {
        std::lock_guard guard(lock_);
        if (ending_) {
            return;
        }
        ending_ = true;
        running = thread_.joinable();
        drained_ = !running;
    }
    wake_.notify_one();
    // No post replaces the thread once the end has begun, so it is read here without the lock.
    if (running) {
        thread_.join();
    }
}

bool SerialWorker::post(std::function<void()> task)
{
    return take(task);
}

bool SerialWorker::take(std::function<void()>& task)
{
    {
        std::lock_guard guard(lock_);
        if (drained_) {
            return false;
        }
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
    return true;
}

// Never destroyed: ended at exit, after every worker handed to it, and refusing from then on,
// so that a worker retired later (by another end handler, say) still finds it.
SerialWorker& SerialWorker::retiring()
{
    static SerialWorker* const thread = [] {
        auto* made = new SerialWorker(QStringLiteral("Velmora.Retire"));
        std::atexit([] { retiring().end(); });
        return made;
    }();
    return *thread;
}

void SerialWorker::retire(std::unique_ptr<SerialWorker> worker)
{
    if (!worker) {
        return;
    }
    std::function<void()> task = [gone = std::shared_ptr<SerialWorker>(std::move(worker))]() mutable { gone.reset(); };
    if (!retiring().take(task)) {
        task();
    }
}

void SerialWorker::afterRetiring(std::function<void()> task)
{
    if (!retiring().take(task)) {
        task();
    }
}

void SerialWorker::loop()
{
    for (;;) {
        std::function<void()> task;
        {
            std::unique_lock guard(lock_);
            wake_.wait(guard, [this] { return ending_ || !tasks_.empty(); });
            if (tasks_.empty()) {
                drained_ = true; // ending, and nothing is left to do
                return;
            }
            task = std::move(tasks_.front());
            tasks_.pop_front();
        }
        task();
    }
}

} // namespace aurelin
