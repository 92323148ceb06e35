/*
 * Reads a thread's total wait on the run queue from the kernel's schedstat text, giving 0 whenever
 * it cannot be read.
 */
#include "run_queue_wait.h"

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace aurelin::testing {

qint64 runQueueWaitNs(qint64 pid, qint64 tid)
{
    char path[64];
    if (pid == 0) {
        std::snprintf(path, sizeof path, "/proc/thread-self/schedstat");
    } else {
        // A tid of 0 means the main thread, whose id equals the pid.
        std::snprintf(path, sizeof path, "/proc/%lld/task/%lld/schedstat", static_cast<long long>(pid),
                      static_cast<long long>(tid == 0 ? pid : tid));
    }
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return 0;
    }
    char text[128];
    const ssize_t got = ::read(fd, text, sizeof text - 1);
    ::close(fd);
    if (got <= 0) {
        return 0;
    }
    text[got] = '\0';
    char* afterFirst = nullptr;
    (void)std::strtoll(text, &afterFirst, 10);
    // For "500 120 7" the first number ends at the space after 500, and the second, 120, is the
    // result.
    return afterFirst != text && *afterFirst == ' ' ? std::strtoll(afterFirst, nullptr, 10) : 0;
}

} // namespace aurelin::testing
