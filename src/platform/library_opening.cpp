#include "platform/library_opening.h"

#include <QMetaObject>
#include <QObject>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace aurelin {

namespace {

// Never destroyed: a thread whose opening would begin after the end began waits on it for good.
struct Openings {
    std::mutex lock;
    std::condition_variable changed;
    int running = 0;
    bool ending = false;
};

Openings& openings()
{
    static auto* const state = new Openings;
    return *state;
}

thread_local int openingsOnThisThread = 0;
const pid_t startingProcess = ::getpid();

// Plain data, set before any initialiser runs: a constructor function may add to it.
constinit std::atomic<int> endStepsAdded{0};
constinit std::atomic<void (*)()> endSteps[endStepsLimit]{};

[[noreturn]] void endWithoutDestructors(int status)
{
    std::fputs("A library opening still runs past the end's wait: the process ends without its destructors.\n",
               stderr);
    for (int step = std::min(endStepsAdded.load(), endStepsLimit) - 1; step >= 0; --step) {
        if (void (*const fn)() = endSteps[step].load()) {
            fn();
        }
    }
    std::fflush(nullptr);
    ::_exit(status);
}

void waitForOpeningsAtEnd(int status, void*)
{
    if (openingsOnThisThread > 0 || ::getpid() != startingProcess) {
        return;
    }
    Openings& state = openings();
    bool over = false;
    {
        std::unique_lock lock(state.lock);
        state.ending = true;
        over = state.changed.wait_for(lock, std::chrono::duration<double>(endWaitLimitSeconds),
                                      [&state] { return state.running == 0; });
    }
    if (!over) {
        endWithoutDestructors(status);
    }
}

// Registered at the program's start, after the dynamic linker's own end, so it runs before that;
// on_exit, since an end without the destructors keeps the status exit was given.
[[maybe_unused]] const int endWaitsForOpenings = ::on_exit(waitForOpeningsAtEnd, nullptr);

// Where an opening's thread hands its result to the main thread: made there by the first
// openAhead(), before any such thread starts, and never destroyed, so that a thread ending while
// the application object is being destroyed never reads it.
QObject& mainThreadReceiver()
{
    static auto* const receiver = new QObject;
    return *receiver;
}

} // namespace

bool atEndWithoutDestructors(void (*fn)())
{
    const int step = endStepsAdded.fetch_add(1);
    if (step >= endStepsLimit) {
        return false;
    }
    endSteps[step].store(fn);
    return true;
}

LibraryOpening::LibraryOpening()
{
    Openings& state = openings();
    std::unique_lock lock(state.lock);
    state.changed.wait(lock, [&state] { return !state.ending; });
    ++state.running;
    ++openingsOnThisThread;
}

LibraryOpening::~LibraryOpening()
{
    Openings& state = openings();
    {
        const std::lock_guard guard(state.lock);
        --state.running;
        --openingsOnThisThread;
    }
    state.changed.notify_all();
}

void openAhead(std::once_flag& once, const char* name, std::function<std::function<void()>()> open)
{
    std::call_once(once, [name, &open] {
        QObject* receiver = &mainThreadReceiver();
        std::thread([name, receiver, open = std::move(open)] {
            pthread_setname_np(pthread_self(), name);
            std::function<void()> then = open();
            if (then) {
                QMetaObject::invokeMethod(receiver, std::move(then), Qt::QueuedConnection);
            }
        }).detach();
    });
}

} // namespace aurelin
