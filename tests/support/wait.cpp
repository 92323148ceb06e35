#include "wait.h"

#include "platform/serial_worker.h"

#include <QCoreApplication>
#include <QTest>

#include <future>

namespace aurelin::testing {

bool waitUntil(const std::function<bool()>& condition, int timeoutMs)
{
    // Qt's own wait sleeps between rounds of events instead of spinning a core, which would
    // starve the sound server and the capture threads of tests running beside this one.
    return QTest::qWaitFor(condition, timeoutMs);
}

void runQueuedCalls()
{
    for (int round = 0; round < 10; ++round) {
        QCoreApplication::sendPostedEvents();
    }
}

void settle()
{
    runQueuedCalls();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    runQueuedCalls();
}

void waitForRetiredWorkers()
{
    std::promise<void> ended;
    SerialWorker::afterRetiring([&ended] { ended.set_value(); });
    ended.get_future().wait();
}

} // namespace aurelin::testing
