#pragma once

#include <QCoreApplication>
#include <QMetaObject>

#include <coroutine>

namespace aurelin {

// Awaited, suspends the calling coroutine and resumes it from the main event loop, so that
// whatever the caller is in the middle of (a constructor, a submission) finishes first.
struct EventLoopHop {
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) const
    {
        QMetaObject::invokeMethod(QCoreApplication::instance(), [handle] { handle.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

} // namespace aurelin
