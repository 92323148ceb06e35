#pragma once

#include <QString>

#include <signal.h>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace aurelin {

// A thread of its own that runs posted tasks one at a time, in the order they were posted: work
// taken off a capture queue's thread so that the next buffers are not held up (finishing a chunk
// file), and still done in order.
//
// The thread starts with the first task: a worker never given one (a recorder that never
// records, a revalidation worker's file writer) has no thread, and its end waits for nothing.
//
// Threads: post() from any thread. The destructor runs every task still waiting, then joins the
// thread; destroy it from any thread but its own (so a task must never own its worker).
class SerialWorker {
public:
    // label names the thread.
    explicit SerialWorker(QString label);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    void post(std::function<void()> task);

    // Destroys worker on a thread kept for that, so that the caller never waits for what is
    // still running on it (work that was cancelled, ending at its next step, or a write the disk
    // holds up): the window's thread never joins a thread that may be flushing.
    static void retire(std::unique_ptr<SerialWorker> worker);
    // Runs task on that thread once every worker retired before it has ended (removing the
    // folder their last writes went to). Any thread.
    static void afterRetiring(std::function<void()> task);

private:
    void loop();

    const QString label_;
    sigset_t signals_; // the mask of the thread that made the worker
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool quit_ = false;
    std::thread thread_; // started by the first post()
};

} // namespace aurelin
