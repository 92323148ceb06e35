#include "platform/sound_thread.h"

#include <QDeadlineTimer>
#include <QMetaObject>
#include <QObject>
#include <QThread>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>

namespace aurelin::soundThread {

namespace {

// Made on the main thread at the first post and never destroyed: a job still held by the sound
// server when the process ends must find its thread and its context there.
struct Thread {
    QThread* thread = nullptr;
    QObject* context = nullptr; // lives on the thread: jobs are queued calls on it
    QObject* mainReceiver = nullptr; // lives on the main thread
};

Thread& made()
{
    static Thread* const once = [] {
        auto* thread = new QThread;
        thread->setObjectName(QStringLiteral("Velmora.Sound"));
        auto* context = new QObject;
        context->moveToThread(thread);
        thread->start();
        return new Thread{thread, context, new QObject};
    }();
    return *once;
}

std::atomic<bool> wasMade{false};
std::atomic<int> jobsNotEnded{0};
std::once_flag finishing;
bool finishedInTime = true;

} // namespace

void post(std::function<void()> job)
{
    Thread& sound = made();
    wasMade = true;
    ++jobsNotEnded;
    QMetaObject::invokeMethod(
        sound.context,
        [job = std::move(job)] {
            job();
            --jobsNotEnded;
        },
        Qt::QueuedConnection);
}

void toMainThread(std::function<void()> fn)
{
    QMetaObject::invokeMethod(made().mainReceiver, std::move(fn), Qt::QueuedConnection);
}

bool isBusy()
{
    return jobsNotEnded.load() > 0;
}

bool finish(double limitSeconds)
{
    std::call_once(finishing, [limitSeconds] {
        if (!wasMade.load()) {
            return;
        }
        QThread* thread = made().thread;
        // After the jobs already posted: the thread's loop ends once they have.
        QMetaObject::invokeMethod(made().context, [thread] { thread->quit(); }, Qt::QueuedConnection);
        finishedInTime = thread->wait(QDeadlineTimer(std::chrono::milliseconds(qint64(limitSeconds * 1000))));
    });
    return finishedInTime;
}

void finishAtExit()
{
    static std::once_flag registering;
    std::call_once(registering, [] { std::atexit([] { (void)finish(); }); });
}

} // namespace aurelin::soundThread
