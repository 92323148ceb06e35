#pragma once

#include <QtGlobal>

namespace aurelin::testing {

// Nanoseconds a thread has spent runnable but waiting for a processor (the second field of the
// kernel's schedstat): what a loaded machine held it up by, as opposed to what it did or waited
// for itself. `pid` 0: the calling thread; otherwise the thread `tid` of that process, its main
// thread when `tid` is 0. 0 where the kernel does not say (or the thread is gone). Read without
// the heap, so that a measured thread does no allocator work of the reader's own.
[[nodiscard]] qint64 runQueueWaitNs(qint64 pid = 0, qint64 tid = 0);

} // namespace aurelin::testing
