/*
 * Builds a classic BPF program that compares a system call with the refusals in turn, answers
 * EPERM on a match and otherwise lets the call through. The constructor lays out one block of
 * instructions for each refusal, and install hands the finished program to the kernel.
 */
#include "support/refused_system_calls.h"

#include <cerrno>
#include <cstddef>
#include <linux/audit.h>
#include <linux/seccomp.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace aurelin::testing {

namespace {

#if defined(__x86_64__)
constexpr __u32 thisArchitecture = AUDIT_ARCH_X86_64;
#elif defined(__aarch64__)
constexpr __u32 thisArchitecture = AUDIT_ARCH_AARCH64;
#else
#error "the architecture's seccomp name"
#endif

} // namespace

RefusedSystemCalls::RefusedSystemCalls(const std::vector<Refusal>& refusals)
{
    // A call of another architecture's numbering is allowed.
    filter_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)));
    filter_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, thisArchitecture, 1, 0));
    filter_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    for (const Refusal& refusal : refusals) {
        // Loaded anew for each refusal, as the block before may have left an argument in the
        // accumulator.
        filter_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)));
        if (refusal.argument < 0) {
            filter_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(refusal.call), 0, 1));
        } else {
            // Jump counts are instructions to skip: any other call passes over the argument load,
            // the flag test and the refusal.
            filter_.push_back(BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __u32(refusal.call), 0, 3));
            // The argument's low half, on a little-endian machine.
            filter_.push_back(BPF_STMT(BPF_LD | BPF_W | BPF_ABS,
                                       __u32(offsetof(struct seccomp_data, args) + refusal.argument * sizeof(__u64))));
            // JSET matches when any bit is shared: a flag of 6 refuses an argument of 2 and lets 8
            // pass.
            filter_.push_back(BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, refusal.flag, 0, 1));
        }
        filter_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (EPERM & SECCOMP_RET_DATA)));
    }
    filter_.push_back(BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW));
    // program_ points into filter_, so nothing may be added to filter_ after this.
    program_.len = static_cast<unsigned short>(filter_.size());
    program_.filter = filter_.data();
}

bool RefusedSystemCalls::install() const
{
    // Without no_new_privs the kernel turns down a filter from an unprivileged process.
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0
           && ::syscall(SYS_seccomp, SECCOMP_SET_MODE_FILTER, 0, &program_) == 0;
}

} // namespace aurelin::testing
