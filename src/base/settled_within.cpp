/*
 * Races a piece of work against a deadline on the given clock and returns whichever settles first.
 * Both post their outcome to the application object's thread, where it completes the wait the
 * coroutine is suspended on.
 */
#include "base/settled_within.h"

#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/completion.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <memory>

namespace aurelin {

QCoro::Task<std::optional<bool>> settledWithin(Clock& clock, double seconds, std::function<void(Settle)> begin)
{
    struct Wait {
        Completion done;
        std::optional<bool> succeeded;
    };
    // Shared with the posted calls, so one arriving after the coroutine has returned still finds
    // it alive.
    const auto wait = std::make_shared<Wait>();
    // Both ends settle from the event loop, never inside the other's step.
    const auto settle = [wait](std::optional<bool> succeeded) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [wait, succeeded] {
                // The first outcome stays; no lock is needed, as these calls run one after another
                // on one thread.
                if (!wait->done.isSettled()) {
                    wait->succeeded = succeeded;
                    wait->done.succeed();
                }
            },
            Qt::QueuedConnection);
    };
    begin([settle](bool succeeded) { settle(succeeded); });
    TaskHandle deadline;
    deadline.start([settle, &clock, seconds](CancelToken token) -> QCoro::Task<> {
        const bool elapsed = co_await clock.sleep(seconds, token);
        if (elapsed) {
            settle(std::nullopt);
        }
    });
    co_await wait->done;
    deadline.cancel();
    co_return wait->succeeded;
}

} // namespace aurelin
