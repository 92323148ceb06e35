/*
 * Starts a detached, named thread once per flag and queues the function its work returns onto the
 * application object's thread.
 */
#include "platform/once_ahead.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <pthread.h>
#include <thread>
#include <utility>

namespace aurelin {

void runOnceAhead(std::once_flag& once, const char* name, std::function<std::function<void()>()> work)
{
    std::call_once(once, [name, &work] {
        // Only the pointer name is copied, so its characters must outlive this call.
        std::thread([name, work = std::move(work)] {
            pthread_setname_np(pthread_self(), name);
            std::function<void()> then = work();
            if (QCoreApplication* application = QCoreApplication::instance()) {
                QMetaObject::invokeMethod(application, std::move(then), Qt::QueuedConnection);
            }
        }).detach();
    });
}

} // namespace aurelin
