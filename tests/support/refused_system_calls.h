#pragma once

// A sandbox that refuses some system calls (EPERM), as seccomp filters of container runtimes
// and browsers' sandboxes do: a test installs it in a child before it runs a program, or in a
// process of its own.

#include <linux/filter.h>
#include <linux/types.h>

#include <vector>

namespace aurelin::testing {

// A system call refused always, or when one of its arguments carries a flag.
struct Refusal {
    long call;
    int argument = -1;
    __u32 flag = 0;
};

// A seccomp filter of refusals; built before a fork, installed in the child (two system calls,
// nothing else) or in this process, for good.
class RefusedSystemCalls {
public:
    explicit RefusedSystemCalls(const std::vector<Refusal>& refusals);
    RefusedSystemCalls(const RefusedSystemCalls&) = delete;
    RefusedSystemCalls& operator=(const RefusedSystemCalls&) = delete;

    // Only system calls: safe between fork and exec.
    bool install() const;

private:
    std::vector<sock_filter> filter_;
    sock_fprog program_{};
};

} // namespace aurelin::testing
