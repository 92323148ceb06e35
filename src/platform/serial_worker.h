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
//
// Its end: a task posted while the destructor drains the queue (by one of its own tasks, or by
// another thread) joins the queue and runs on the thread that drains it, in order; the end returns
// once the queue is empty. No thread is ever started once the end has begun: one would run on an
// object that is going. So a post comes back refused (false; the task is destroyed on the caller's
// thread, unrun) where no thread will drain it: the end found the queue empty and its thread is
// ending, or the worker never had a thread (it was never given a task) and its end has begun.
class SerialWorker {
public:
    // label names the thread.
    explicit SerialWorker(QString label);
    ~SerialWorker();
    SerialWorker(const SerialWorker&) = delete;
    SerialWorker& operator=(const SerialWorker&) = delete;

    // True once task will run on the worker's thread; false where it is refused (above).
    bool post(std::function<void()> task);

    // Destroys worker on a thread kept for that, so that the caller never waits for what is
    // still running on it (work that was cancelled, ending at its next step, or a write the disk
    // holds up): the window's thread never joins a thread that may be flushing. That thread
    // ends at the process's exit, once every worker handed to it has ended, those that its
    // workers' last tasks retire meanwhile too; a worker retired after that ends on the caller's
    // thread.
    static void retire(std::unique_ptr<SerialWorker> worker);
    // Runs task on that thread once every worker retired before it has ended (removing the
    // folder their last writes went to). Any thread; after that thread has ended at the
    // process's exit, on the caller's thread (every worker retired before has ended).
    static void afterRetiring(std::function<void()> task);

private:
    // Takes task (moved from) unless it is refused, where task is left as it was.
    bool take(std::function<void()>& task);
    // Lets the tasks waiting run, then joins the thread; posts then are refused. Once.
    void end();
    void loop();
    // The thread retire() hands workers to.
    static SerialWorker& retiring();

    const QString label_;
    sigset_t signals_; // the mask of the thread that made the worker
    std::mutex lock_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    bool ending_ = false; // the end has begun
    bool drained_ = false; // no thread takes tasks any more: the end found the queue empty
    std::thread thread_; // started by the first post(), never once the end has begun
};

} // namespace aurelin
