#pragma once

// Ownership of the sound server's handles: each pa_* object is released by exactly one owner,
// whatever path a function leaves by.

#include <pulse/context.h>
#include <pulse/operation.h>
#include <pulse/proplist.h>
#include <pulse/stream.h>
#include <pulse/thread-mainloop.h>

#include <memory>

namespace aurelin::pulse {

struct MainloopFree {
    void operator()(pa_threaded_mainloop* loop) const { pa_threaded_mainloop_free(loop); }
};
struct ContextUnref {
    void operator()(pa_context* context) const { pa_context_unref(context); }
};
struct StreamUnref {
    void operator()(pa_stream* stream) const { pa_stream_unref(stream); }
};
struct OperationUnref {
    void operator()(pa_operation* operation) const { pa_operation_unref(operation); }
};
struct ProplistFree {
    void operator()(pa_proplist* list) const { pa_proplist_free(list); }
};

using MainloopPtr = std::unique_ptr<pa_threaded_mainloop, MainloopFree>;
using ContextPtr = std::unique_ptr<pa_context, ContextUnref>;
using StreamPtr = std::unique_ptr<pa_stream, StreamUnref>;
using OperationPtr = std::unique_ptr<pa_operation, OperationUnref>;
using ProplistPtr = std::unique_ptr<pa_proplist, ProplistFree>;

// Holds the main loop's lock for a scope. Every pa_* call from outside the loop's own thread
// needs it; callbacks already run with it held and must not take it again.
class LoopLock {
public:
    explicit LoopLock(pa_threaded_mainloop* loop) : loop_(loop) { pa_threaded_mainloop_lock(loop_); }
    ~LoopLock() { pa_threaded_mainloop_unlock(loop_); }
    LoopLock(const LoopLock&) = delete;
    LoopLock& operator=(const LoopLock&) = delete;

private:
    pa_threaded_mainloop* loop_;
};

} // namespace aurelin::pulse
