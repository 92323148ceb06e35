#pragma once

#include "revalidation/history_revalidation_controller.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>

namespace aurelin::testing {

// Waits until every file write the sheet's controller was asked for so far has run and what
// came back of it (a failure, a run's next step) has reached the main thread: both are queued
// before the call that ends the wait.
[[nodiscard]] inline bool revalidationWritesLanded(const HistoryRevalidationController& controller)
{
    const auto landed = std::make_shared<std::atomic<bool>>(false);
    controller.whenWritesSettled([landed](bool) {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [landed] { *landed = true; }, Qt::QueuedConnection);
    });
    return waitUntil([&] { return landed->load(); });
}

// Blocks until every file write asked for so far has run, without running the event loop, so
// that a test driving a run step by step lets nothing else move meanwhile; what came back of the
// writes is queued by then, for the test's next runQueuedCalls().
[[nodiscard]] inline bool revalidationWritesRan(const HistoryRevalidationController& controller)
{
    const auto ran = std::make_shared<std::promise<void>>();
    std::future<void> settled = ran->get_future();
    controller.whenWritesSettled([ran](bool) { ran->set_value(); });
    return settled.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
}

} // namespace aurelin::testing
