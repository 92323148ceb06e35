/*
 * Runs a batch of programs side by side, collects what they write to standard output, and gives up
 * on those unfinished at a deadline. start() spawns a child with a pipe as its output;
 * runChildProcesses() polls the pipes, lets drain() empty those that are ready, and reaps a child
 * when its output ends. A child that finishes frees a place for the next waiting request.
 * Everything happens on the calling thread, which is held until the batch is over.
 */
#include "platform/child_process_batch.h"

#include "platform/tool_environment.h"

#include <QFile>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <deque>
#include <optional>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

namespace aurelin {
namespace {

using SteadyClock = std::chrono::steady_clock;

QString systemWords(int errorNumber)
{
    return QString::fromLocal8Bit(std::strerror(errorNumber));
}

// NUL-terminated strings as exec takes them.
class ArgumentVector {
public:
    // The pointers are taken after the strings have reached their final place in strings_, and
    // stay valid as long as this object does; it must outlive the spawn call. The null pointer
    // marks the end of the list.
    explicit ArgumentVector(std::vector<QByteArray> strings) : strings_(std::move(strings))
    {
        for (QByteArray& string : strings_) {
            pointers_.push_back(string.data());
        }
        pointers_.push_back(nullptr);
    }

    [[nodiscard]] char* const* data() { return pointers_.data(); }

private:
    std::vector<QByteArray> strings_;
    std::vector<char*> pointers_;
};

std::vector<QByteArray> environmentStrings()
{
    std::vector<QByteArray> strings;
    for (const QString& entry : toolEnvironment().toStringList()) {
        strings.push_back(entry.toLocal8Bit());
    }
    return strings;
}

// A plain record without a destructor: whoever takes a child out of the running list must both
// close its output and reap its process.
struct Child {
    std::size_t index = 0;
    pid_t pid = -1;
    int output = -1; // the read end of its standard output
};

void reap(pid_t pid, int* status)
{
    // A signal may interrupt the wait before the child is collected; giving up then would leave a
    // zombie and an unset status.
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Only for a child not yet reaped (nothing but reap() here reaps it): its number is still its
// own, whether it runs or has just ended.
void killAndReap(const Child& child)
{
    ::kill(child.pid, SIGKILL);
    reap(child.pid, nullptr);
    ::close(child.output);
}

// The child, or the system's words when it cannot be started. posix_spawn reports a program
// that cannot be executed as its own failure.
std::optional<Child> start(std::size_t index, const ChildProcessRequest& request, const std::vector<QByteArray>& environment,
                           QString& failure)
{
    int ends[2];
    // Close-on-exec keeps the pipe out of other programs started meanwhile. A stray copy of the
    // write end would hold back the end of output after the child has exited, which is also why
    // the parent closes its own copy after the spawn.
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        failure = systemWords(errno);
        return std::nullopt;
    }
    std::vector<QByteArray> argumentStrings{QFile::encodeName(request.program)};
    for (const QString& argument : request.arguments) {
        argumentStrings.push_back(argument.toLocal8Bit());
    }
    ArgumentVector arguments(std::move(argumentStrings));
    ArgumentVector variables(environment);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // The actions run in the child in the order added, so this copy must be made before the higher
    // descriptors are closed. The copy on standard output does not inherit close-on-exec and
    // survives the exec.
    posix_spawn_file_actions_adddup2(&actions, ends[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
#if defined(__GLIBC__) && (__GLIBC__ > 2 || (__GLIBC__ == 2 && __GLIBC_MINOR__ >= 34))
    // Whatever descriptor of ours was opened without close-on-exec stays ours.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
#endif
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A blocked or ignored signal would stay so across exec. The child starts with none blocked
    // and all at their defaults, so that a processor time limit's SIGXCPU, for one, reaches it.
    sigset_t none;
    sigemptyset(&none);
    sigset_t all;
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    pid_t pid = -1;
    // The program is taken as a path, without a search through PATH. The error number is the
    // return value, not errno.
    const int error = ::posix_spawn(&pid, arguments.data()[0], &actions, &attributes, arguments.data(), variables.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(ends[1]);
    if (error != 0) {
        ::close(ends[0]);
        failure = systemWords(error);
        return std::nullopt;
    }
    ::fcntl(ends[0], F_SETFL, O_NONBLOCK);
    return Child{index, pid, ends[0]};
}

// more: nothing to read for now, but the output is still open; ended: the write end is closed;
// failed: too much output or a read error.
enum class Drained { more, ended, failed };

// Reads what the child has written so far.
Drained drain(const Child& child, QByteArray& into, qsizetype maxBytes)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t read = ::read(child.output, buffer, sizeof buffer);
        if (read > 0) {
            // Checked before appending, so the limit itself is allowed: with 100 bytes allowed and
            // 90 held, 10 more are taken and 11 fail.
            if (into.size() + read > maxBytes) {
                return Drained::failed;
            }
            into.append(buffer, qsizetype(read));
            continue;
        }
        if (read < 0 && errno == EINTR) {
            continue;
        }
        // The pipe is empty for now. This relies on start() having made the read end non-blocking;
        // otherwise one silent child would hold up the whole batch.
        if (read < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return Drained::more;
        }
        return read == 0 ? Drained::ended : Drained::failed;
    }
}

} // namespace

// Results stand at the index of their request, whatever order the children finish in. A child cut
// off at the deadline may leave part of its output in its result, so the outcome must be looked at
// before the output.
std::vector<ChildProcessResult> runChildProcesses(const std::vector<ChildProcessRequest>& requests,
                                                  SteadyClock::time_point deadline, int parallel,
                                                  qsizetype maxOutputBytes)
{
    // A request is cut off unless it gets further.
    std::vector<ChildProcessResult> results(requests.size(), ChildProcessResult{ChildProcessResult::Outcome::cutOff});
    const std::vector<QByteArray> environment = environmentStrings();
    std::deque<std::size_t> waiting;
    for (std::size_t index = 0; index < requests.size(); ++index) {
        waiting.push_back(index);
    }
    std::vector<Child> running;
    for (;;) {
        // A request that fails to start takes no place, so the loop goes straight on to the next
        // one. A parallel below 1 counts as 1.
        while (int(running.size()) < std::max(parallel, 1) && !waiting.empty() && SteadyClock::now() < deadline) {
            const std::size_t index = waiting.front();
            waiting.pop_front();
            QString failure;
            if (const std::optional<Child> child = start(index, requests[index], environment, failure)) {
                running.push_back(*child);
            } else {
                results[index].outcome = ChildProcessResult::Outcome::notStarted;
                results[index].systemMessage = failure;
            }
        }
        // Rounded up, so 0.4 ms left becomes 1 and not 0, which would read as a deadline already
        // passed.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - SteadyClock::now());
        if (running.empty() && (waiting.empty() || left.count() <= 0)) {
            break; // the ones still waiting stay cut off
        }
        if (left.count() <= 0) {
            for (const Child& child : running) {
                killAndReap(child);
            }
            break;
        }
        // watched[i] belongs to running[i]; running is not changed until the results of the poll
        // have been gone through.
        std::vector<pollfd> watched;
        for (const Child& child : running) {
            // poll also reports a hang-up unasked, so a child that exits without writing is
            // noticed too.
            watched.push_back(pollfd{child.output, POLLIN, 0});
        }
        if (::poll(watched.data(), watched.size(), int(std::min<long long>(left.count(), INT_MAX))) < 0) {
            continue; // interrupted: the deadline is looked at again
        }
        std::vector<Child> stillRunning;
        for (std::size_t at = 0; at < running.size(); ++at) {
            const Child& child = running[at];
            // After a poll that timed out this holds for every child, and the next round ends them
            // at the deadline.
            if (watched[at].revents == 0) {
                stillRunning.push_back(child);
                continue;
            }
            ChildProcessResult& result = results[child.index];
            const Drained drained = drain(child, result.standardOutput, maxOutputBytes);
            if (drained == Drained::more) {
                stillRunning.push_back(child);
            } else if (drained == Drained::failed) {
                // More than it may write, or a pipe that fails: what it wrote is not taken.
                killAndReap(child);
                result.outcome = ChildProcessResult::Outcome::refused;
                result.standardOutput.clear();
            } else {
                // Its output ends as it exits.
                ::close(child.output);
                int status = 0;
                reap(child.pid, &status);
                result.outcome =
                    WIFEXITED(status) ? ChildProcessResult::Outcome::exited : ChildProcessResult::Outcome::signalled;
                // The outcome tells how to read this number: an exit with 3 gives exited and 3, a
                // death by SIGKILL gives signalled and 9.
                result.exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
            }
        }
        running = std::move(stillRunning);
    }
    return results;
}

} // namespace aurelin
