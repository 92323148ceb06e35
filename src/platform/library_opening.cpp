#include "platform/library_opening.h"

#include <QMetaObject>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <pthread.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace aurelin {

namespace {

constexpr std::chrono::seconds endWaitLimit{5};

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

void waitForOpeningsAtEnd()
{
    if (openingsOnThisThread > 0 || ::getpid() != startingProcess) {
        return;
    }
    Openings& state = openings();
    std::unique_lock lock(state.lock);
    state.ending = true;
    (void)state.changed.wait_for(lock, endWaitLimit, [&state] { return state.running == 0; });
}

// Registered at the program's start, after the dynamic linker's own end, so it runs before that.
[[maybe_unused]] const int endWaitsForOpenings = std::atexit(waitForOpeningsAtEnd);

// Where an opening's thread hands its result to the main thread: made there by the first
// openAhead(), before any such thread starts, and never destroyed, so that a thread ending while
// the application object is being destroyed never reads it.
QObject& mainThreadReceiver()
{
    static auto* const receiver = new QObject;
    return *receiver;
}

} // namespace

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
