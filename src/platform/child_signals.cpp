#include "platform/child_signals.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <dlfcn.h>
#include <pthread.h>
#include <spawn.h>
#include <unistd.h>

namespace aurelin {

namespace {

// Set once in main, before any thread starts; read in children, where only plain loads are safe.
std::atomic<bool> childrenUnblocked{false};
std::atomic<bool> termIgnoredAtStart{false};
std::atomic<bool> intIgnoredAtStart{false};

// The code below runs in children between fork (or vfork) and exec too, where a vfork child
// shares its parent's stack: no stack instrumentation, no calls into instrumented code.
#define AURELIN_IN_CHILD __attribute__((no_sanitize_address))

AURELIN_IN_CHILD void fillQuitSet(sigset_t* set)
{
    sigemptyset(set);
    sigaddset(set, SIGTERM);
    sigaddset(set, SIGINT);
}

// The action a child starts with: ignored where it was ignored at the start, the default
// otherwise. Before the start was seen, as exec treats it: a handler goes, an ignored signal
// stays ignored.
AURELIN_IN_CHILD void setStartAction(int signal)
{
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    bool ignored = false;
    if (childrenUnblocked.load(std::memory_order_relaxed)) {
        ignored = (signal == SIGTERM ? termIgnoredAtStart : intIgnoredAtStart).load(std::memory_order_relaxed);
    } else {
        struct sigaction current {};
        ::sigaction(signal, nullptr, &current);
        ignored = (current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_IGN;
    }
    action.sa_handler = ignored ? SIG_IGN : SIG_DFL;
    ::sigaction(signal, &action, nullptr);
}

// What an exec that fails must give back to the thread that called it.
struct BeforeExec {
    bool changed = false;
    sigset_t mask;
    struct sigaction term;
    struct sigaction interrupt;
};

AURELIN_IN_CHILD void prepareExec(BeforeExec* before)
{
    if (!childrenUnblocked.load(std::memory_order_relaxed)) {
        return;
    }
    sigset_t quit;
    fillQuitSet(&quit);
    ::sigaction(SIGTERM, nullptr, &before->term);
    ::sigaction(SIGINT, nullptr, &before->interrupt);
    setStartAction(SIGTERM);
    setStartAction(SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &quit, &before->mask);
    before->changed = true;
}

AURELIN_IN_CHILD void restoreAfterFailedExec(const BeforeExec* before)
{
    if (!before->changed) {
        return;
    }
    const int failure = errno;
    ::pthread_sigmask(SIG_SETMASK, &before->mask, nullptr);
    ::sigaction(SIGTERM, &before->term, nullptr);
    ::sigaction(SIGINT, &before->interrupt, nullptr);
    errno = failure;
}

// The C library's own functions, found before any thread starts: dlsym is not for a child.
struct Next {
    decltype(&::execve) execve = nullptr;
    decltype(&::execv) execv = nullptr;
    decltype(&::execvp) execvp = nullptr;
    decltype(&::execvpe) execvpe = nullptr;
    decltype(&::fexecve) fexecve = nullptr;
    decltype(&::execveat) execveat = nullptr;
    decltype(&::posix_spawn) posixSpawn = nullptr;
    decltype(&::posix_spawnp) posixSpawnp = nullptr;
};

Next libc;

template <typename Function>
AURELIN_IN_CHILD Function found(Function& slot, const char* name)
{
    if (slot == nullptr) {
        slot = reinterpret_cast<Function>(::dlsym(RTLD_NEXT, name));
    }
    return slot;
}

__attribute__((constructor)) void findNext()
{
    found(libc.execve, "execve");
    found(libc.execv, "execv");
    found(libc.execvp, "execvp");
    found(libc.execvpe, "execvpe");
    found(libc.fexecve, "fexecve");
    found(libc.execveat, "execveat");
    found(libc.posixSpawn, "posix_spawn");
    found(libc.posixSpawnp, "posix_spawnp");
}

// posix_spawn's child takes its mask from its attributes, or else from the calling thread: a
// copy of the caller's attributes (a plain value in glibc) with the two signals left out.
AURELIN_IN_CHILD void spawnUnblocked(const posix_spawnattr_t* given, posix_spawnattr_t* own)
{
    if (given != nullptr) {
        *own = *given;
    } else {
        posix_spawnattr_init(own);
    }
    short flags = 0;
    posix_spawnattr_getflags(own, &flags);
    sigset_t mask;
    if ((flags & POSIX_SPAWN_SETSIGMASK) != 0) {
        posix_spawnattr_getsigmask(own, &mask);
    } else {
        ::pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    }
    sigdelset(&mask, SIGTERM);
    sigdelset(&mask, SIGINT);
    posix_spawnattr_setsigmask(own, &mask);
    posix_spawnattr_setflags(own, short(flags | POSIX_SPAWN_SETSIGMASK));
}

// The C library's own exec, the started program given the two signals unblocked; they are set
// back when the exec failed.
template <typename Function, typename... Arguments>
AURELIN_IN_CHILD int execFreed(Function& slot, const char* name, Arguments... arguments)
{
    BeforeExec before;
    prepareExec(&before);
    const int result = found(slot, name)(arguments...);
    restoreAfterFailedExec(&before);
    return result;
}

// The C library's own posix_spawn or posix_spawnp, the started program given the two signals
// unblocked once children start so.
template <typename Function>
AURELIN_IN_CHILD int spawnFreed(Function& slot, const char* name, pid_t* pid, const char* program,
                                const posix_spawn_file_actions_t* actions, const posix_spawnattr_t* attributes,
                                char* const argv[], char* const envp[])
{
    const auto spawn = found(slot, name);
    if (!childrenUnblocked.load()) {
        return spawn(pid, program, actions, attributes, argv, envp);
    }
    posix_spawnattr_t own;
    spawnUnblocked(attributes, &own);
    const int result = spawn(pid, program, actions, &own, argv, envp);
    posix_spawnattr_destroy(&own);
    return result;
}

// The arguments of execl and its kind, as the array execv takes.
#define AURELIN_LIST_ARGUMENTS(first, last, into)                                                                   \
    std::size_t count = 1;                                                                                         \
    {                                                                                                              \
        va_list counting;                                                                                          \
        va_copy(counting, last);                                                                                   \
        while (va_arg(counting, char*) != nullptr) {                                                               \
            ++count;                                                                                               \
        }                                                                                                          \
        va_end(counting);                                                                                          \
    }                                                                                                              \
    char** into = static_cast<char**>(__builtin_alloca((count + 1) * sizeof(char*)));                             \
    into[0] = const_cast<char*>(first);                                                                            \
    for (std::size_t i = 1; i <= count; ++i) {                                                                     \
        into[i] = va_arg(last, char*);                                                                             \
    }

} // namespace

sigset_t quitSignalSet()
{
    sigset_t quit;
    fillQuitSet(&quit);
    return quit;
}

void startChildrenWithQuitSignalsUnblocked()
{
    findNext();
    struct sigaction term {};
    struct sigaction interrupt {};
    ::sigaction(SIGTERM, nullptr, &term);
    ::sigaction(SIGINT, nullptr, &interrupt);
    termIgnoredAtStart = (term.sa_flags & SA_SIGINFO) == 0 && term.sa_handler == SIG_IGN;
    intIgnoredAtStart = (interrupt.sa_flags & SA_SIGINFO) == 0 && interrupt.sa_handler == SIG_IGN;
    if (!childrenUnblocked.exchange(true)) {
        // A forked child that runs on without exec; one that execs passes the exec below too.
        ::pthread_atfork(nullptr, nullptr, &unblockQuitSignalsInChild);
    }
}

AURELIN_IN_CHILD void unblockQuitSignalsInChild()
{
    sigset_t quit;
    fillQuitSet(&quit);
    setStartAction(SIGTERM);
    setStartAction(SIGINT);
    ::pthread_sigmask(SIG_UNBLOCK, &quit, nullptr);
}

} // namespace aurelin

// Every exec and spawn of the C library that a library of this process may call, in the
// program itself, which comes first in the dynamic linker's order (the programs export them).
// Each gives the started program the two signals unblocked and does nothing else.
extern "C" {

AURELIN_IN_CHILD int execve(const char* path, char* const argv[], char* const envp[]) noexcept
{
    return aurelin::execFreed(aurelin::libc.execve, "execve", path, argv, envp);
}

AURELIN_IN_CHILD int execv(const char* path, char* const argv[]) noexcept
{
    return aurelin::execFreed(aurelin::libc.execv, "execv", path, argv);
}

AURELIN_IN_CHILD int execvp(const char* file, char* const argv[]) noexcept
{
    return aurelin::execFreed(aurelin::libc.execvp, "execvp", file, argv);
}

AURELIN_IN_CHILD int execvpe(const char* file, char* const argv[], char* const envp[]) noexcept
{
    return aurelin::execFreed(aurelin::libc.execvpe, "execvpe", file, argv, envp);
}

AURELIN_IN_CHILD int fexecve(int fd, char* const argv[], char* const envp[]) noexcept
{
    return aurelin::execFreed(aurelin::libc.fexecve, "fexecve", fd, argv, envp);
}

AURELIN_IN_CHILD int execveat(int dirfd, const char* path, char* const argv[], char* const envp[], int flags) noexcept
{
    return aurelin::execFreed(aurelin::libc.execveat, "execveat", dirfd, path, argv, envp, flags);
}

AURELIN_IN_CHILD int execl(const char* path, const char* arg, ...) noexcept
{
    va_list rest;
    va_start(rest, arg);
    AURELIN_LIST_ARGUMENTS(arg, rest, argv)
    va_end(rest);
    return execv(path, argv);
}

AURELIN_IN_CHILD int execlp(const char* file, const char* arg, ...) noexcept
{
    va_list rest;
    va_start(rest, arg);
    AURELIN_LIST_ARGUMENTS(arg, rest, argv)
    va_end(rest);
    return execvp(file, argv);
}

AURELIN_IN_CHILD int execle(const char* path, const char* arg, ...) noexcept
{
    va_list rest;
    va_start(rest, arg);
    AURELIN_LIST_ARGUMENTS(arg, rest, argv)
    char* const* envp = va_arg(rest, char* const*);
    va_end(rest);
    return execve(path, argv, envp);
}

AURELIN_IN_CHILD int posix_spawn(pid_t* pid, const char* path, const posix_spawn_file_actions_t* actions,
                                 const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    return aurelin::spawnFreed(aurelin::libc.posixSpawn, "posix_spawn", pid, path, actions, attributes, argv, envp);
}

AURELIN_IN_CHILD int posix_spawnp(pid_t* pid, const char* file, const posix_spawn_file_actions_t* actions,
                                  const posix_spawnattr_t* attributes, char* const argv[], char* const envp[])
{
    return aurelin::spawnFreed(aurelin::libc.posixSpawnp, "posix_spawnp", pid, file, actions, attributes, argv, envp);
}

} // extern "C"
