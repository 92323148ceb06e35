#include "platform/session_bus_address.h"

#include "base/text.h"
#include "platform/search_path.h"
#include "platform/tool_environment.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace aurelin::sessionBus {

namespace {

const char addressVariable[] = "DBUS_SESSION_BUS_ADDRESS";
const char markVariable[] = "AURELIN_BUS_LAUNCH";

// No file can lie under /dev/null: libdbus and GLib fail to connect at once and launch nothing,
// and so do the programs this process starts, which inherit it.
const char noBusAddress[] = "unix:path=/dev/null/no-session-bus";

double steadyNow()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

QString systemError(const char* what, int error)
{
    return QString::fromLatin1(what) + QStringLiteral(": ") + QString::fromLocal8Bit(std::strerror(error));
}

// A path as a D-Bus address value: every byte but the optionally-escaped ones as %XX.
QByteArray addressEscaped(const QByteArray& path)
{
    QByteArray escaped;
    for (const char byte : path) {
        const auto c = static_cast<unsigned char>(byte);
        if (std::isalnum(c) != 0 || c == '-' || c == '_' || c == '/' || c == '.' || c == '\\' || c == '*') {
            escaped += byte;
        } else {
            escaped += '%' + QByteArray::number(c, 16).rightJustified(2, '0');
        }
    }
    return escaped;
}

// The user's bus socket where a session manager put one, as libdbus and GLib look for it.
std::optional<QByteArray> runtimeBusSocket()
{
    const QByteArray runtime = qgetenv("XDG_RUNTIME_DIR");
    if (runtime.isEmpty()) {
        return std::nullopt;
    }
    const QByteArray path = runtime + "/bus";
    struct stat status {};
    if (::stat(path.constData(), &status) != 0 || !S_ISSOCK(status.st_mode) || status.st_uid != ::getuid()) {
        return std::nullopt;
    }
    return path;
}

// The machine's id, which names the X session's bus on the display.
QByteArray machineId()
{
    static const QRegularExpression valid(QStringLiteral("^[0-9a-f]{32}$"));
    for (const char* path : {"/var/lib/dbus/machine-id", "/etc/machine-id"}) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly)) {
            const QByteArray id = file.read(64).trimmed();
            if (valid.match(QString::fromLatin1(id)).hasMatch()) {
                return id;
            }
        }
    }
    return {};
}

QString foundOnPath(const QString& name)
{
    for (const QString& folder : absoluteSearchPath()) {
        const QFileInfo candidate(QDir(folder).filePath(name));
        if (candidate.isFile() && candidate.isExecutable()) {
            return candidate.absoluteFilePath();
        }
    }
    return {};
}

// What a launch printed on one of its outputs, read as it comes (at most a few kilobytes).
struct Output {
    int fd = -1;
    QByteArray text;

    void drain()
    {
        char chunk[1024];
        while (fd >= 0) {
            const ssize_t read = ::read(fd, chunk, sizeof chunk);
            if (read > 0) {
                if (text.size() < 8192) {
                    text.append(chunk, qsizetype(read));
                }
                continue;
            }
            if (read < 0 && errno == EINTR) {
                continue;
            }
            if (read == 0 || errno != EAGAIN) {
                close();
            }
            return; // EAGAIN: nothing more for now
        }
    }

    void close()
    {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
    }
};

// The address a launch printed ("DBUS_SESSION_BUS_ADDRESS=..." on a line of its own).
QByteArray printedAddress(const QByteArray& printed)
{
    for (const QByteArray& line : printed.split('\n')) {
        const QByteArray prefix = QByteArray(addressVariable) + '=';
        if (line.startsWith(prefix)) {
            return line.mid(prefix.size()).trimmed();
        }
    }
    return {};
}

// What a launch said, as the debug log takes it: its first line that holds anything, each code
// point that does not print as itself replaced, at most excerptLength of them and "…" where more
// followed. A launcher may print anything, kilobytes of raw bytes; code points, not characters,
// are counted, since one character of garbage may carry thousands of combining marks.
QString said(const QByteArray& text)
{
    constexpr qsizetype excerptLength = 200;
    const QByteArray trimmed = text.trimmed();
    if (trimmed.isEmpty()) {
        return {};
    }
    const qsizetype lineEnd = trimmed.indexOf('\n');
    bool cut = lineEnd >= 0;
    QByteArray line = cut ? trimmed.left(lineEnd) : trimmed;
    // At most four bytes a code point: no more is decoded than may be shown.
    if (line.size() > excerptLength * 4) {
        line.truncate(excerptLength * 4);
        cut = true;
    }
    QString shown;
    qsizetype count = 0;
    for (const char32_t scalar : text::scalars(QString::fromUtf8(line).trimmed())) {
        if (count == excerptLength) {
            cut = true;
            break;
        }
        if (QChar::isPrint(scalar)) {
            shown += QString::fromUcs4(&scalar, 1);
        } else {
            shown += QChar(QChar::ReplacementCharacter);
        }
        ++count;
    }
    return QStringLiteral(": ") + shown + (cut ? QStringLiteral("…") : QString());
}

// Whether the launcher has ended, without reaping it: until it is reaped, its number and its
// group's stay its own.
bool hasEnded(pid_t pid)
{
    for (;;) {
        siginfo_t info{};
        if (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0) {
            return info.si_pid != 0;
        }
        if (errno != EINTR) {
            // ECHILD: the system reaped it itself (SIGCHLD ignored by whoever started this
            // process).
            return true;
        }
    }
}

// Reads what the launch prints until it ends (not reaped), or until deadline on the steady clock
// passes (false then). Its end wakes the wait where the system gives a descriptor for it
// (ended); elsewhere the wait looks every 10 ms.
bool readUntilEnd(pid_t pid, int ended, Output& printed, Output& complained, std::optional<double> deadline)
{
    for (;;) {
        printed.drain();
        complained.drain();
        if (hasEnded(pid)) {
            return true;
        }
        int waitMs = -1;
        if (deadline) {
            const double left = *deadline - steadyNow();
            if (left <= 0) {
                return false;
            }
            waitMs = int(left * 1000.0) + 1;
        }
        if (ended < 0) {
            waitMs = waitMs < 0 ? 10 : std::min(waitMs, 10);
        }
        pollfd watched[3] = {{printed.fd, POLLIN, 0}, {complained.fd, POLLIN, 0}, {ended, POLLIN, 0}};
        ::poll(watched, 3, waitMs);
    }
}

void reap(pid_t pid, int* status)
{
    while (::waitpid(pid, status, 0) < 0 && errno == EINTR) {
    }
}

// Lets a launch given up finish on a thread of its own, which reads what it prints (so that it
// never blocks on a full pipe) and reaps it at its end: it goes on to save the bus it starts on
// the display, for the display's later programs and this program's next start. Its warden leaves
// once it has ended (its link closed). False where no thread could be made.
bool leaveToFinish(pid_t pid, int ended, int warden, Output printed, Output complained)
{
    try {
        std::thread keeper([pid, ended, warden, printed, complained]() mutable {
            readUntilEnd(pid, ended, printed, complained, std::nullopt);
            reap(pid, nullptr);
            ::close(ended);
            ::close(warden);
            printed.close();
            complained.close();
        });
        pthread_setname_np(keeper.native_handle(), "bus launch");
        keeper.detach();
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

// The launch's mark: a variable of its environment, unique to it, that everything it starts
// inherits (dbus-launch's babysitter, the bus, what the bus starts), whatever group or session it
// moves to. No process of this program carries it.
struct Mark {
    char entry[96] = {};
    std::size_t length = 0;
};

Mark launchMark()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    quint64 random = 0;
    if (::getrandom(&random, sizeof random, GRND_NONBLOCK) != ssize_t(sizeof random)) {
        random = 0; // the process and the moment tell launches apart on their own
    }
    Mark mark;
    const int length = std::snprintf(mark.entry, sizeof mark.entry, "%s=%d-%lld%09ld-%016llx", markVariable,
                                     int(::getpid()), static_cast<long long>(now.tv_sec), now.tv_nsec,
                                     static_cast<unsigned long long>(random));
    mark.length = length > 0 ? std::min(std::size_t(length), sizeof mark.entry - 1) : 0;
    return mark;
}

// What follows runs in the launch's warden, a process forked from this one while its other
// thread (the quit signals' taker) runs: system calls only, nothing of the heap or of a lock.

// Whether the process named (its number, as /proc lists it) carries the mark, a whole entry of
// the environment it was started with.
bool carriesMark(int proc, const char* name, const Mark& mark)
{
    char path[64];
    std::size_t used = 0;
    for (const char* c = name; *c != '\0' && used < sizeof path - 9; ++c) {
        path[used++] = *c;
    }
    std::memcpy(path + used, "/environ", 9);
    int fd = -1;
    do {
        fd = ::openat(proc, path, O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        return false;
    }
    char chunk[4096];
    std::size_t matched = 0; // of the entry being read
    bool differs = false;
    bool found = false;
    for (;;) {
        const ssize_t read = ::read(fd, chunk, sizeof chunk);
        if (read < 0 && errno == EINTR) {
            continue;
        }
        if (read <= 0) {
            break;
        }
        for (ssize_t i = 0; i < read && !found; ++i) {
            if (chunk[i] == '\0') {
                found = !differs && matched == mark.length;
                matched = 0;
                differs = false;
            } else if (!differs && matched < mark.length && chunk[i] == mark.entry[matched]) {
                ++matched;
            } else {
                differs = true;
            }
        }
        if (found) {
            break;
        }
    }
    ::close(fd);
    return found || (!differs && matched == mark.length);
}

// Kills every process that carries the mark but the caller; how many there were.
int killMarked(const Mark& mark)
{
    const int proc = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (proc < 0) {
        return 0;
    }
    const pid_t self = ::getpid();
    int killed = 0;
    alignas(dirent64) char entries[8192];
    for (;;) {
        const long read = ::syscall(SYS_getdents64, proc, entries, sizeof entries);
        if (read <= 0) {
            break;
        }
        for (long offset = 0; offset < read;) {
            const auto* entry = reinterpret_cast<const dirent64*>(entries + offset);
            offset += entry->d_reclen;
            pid_t pid = 0;
            bool number = entry->d_name[0] != '\0';
            for (const char* c = entry->d_name; *c != '\0' && number; ++c) {
                number = *c >= '0' && *c <= '9';
                pid = pid * 10 + (*c - '0');
            }
            if (number && pid != self && carriesMark(proc, entry->d_name, mark)) {
                ::kill(pid, SIGKILL);
                ++killed;
            }
        }
    }
    ::close(proc);
    return killed;
}

// Ends a launch with everything it started: its process group, then every process that carries
// its mark (the bus that left the group, what it started), again while a look still finds one
// (one forked meanwhile), a few times at most.
void endEverythingStarted(pid_t launcher, const Mark& mark)
{
    ::kill(-launcher, SIGKILL);
    for (int round = 0; round < 20 && killMarked(mark) > 0; ++round) {
        const timespec pause{0, 10'000'000};
        ::nanosleep(&pause, nullptr);
    }
}

// What the warden is told of the launch once it runs: its process, and its pidfd alongside.
struct Launcher {
    pid_t pid = 0;
};

// The warden's life. It waits to be told of the launch (link, a socket whose other end only this
// program holds), then watches it (its pidfd) and this program (link's other end closed: the
// program has ended). It leaves when the launch ends, however the program fares, or when it is
// told of none; once the program has gone, a launch still running launchFinishLimitSeconds later
// is ended with everything it started.
[[noreturn]] void watchOver(int link, const Mark& mark)
{
    Launcher launcher;
    iovec part{&launcher, sizeof launcher};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr told{};
    told.msg_iov = &part;
    told.msg_iovlen = 1;
    told.msg_control = control;
    told.msg_controllen = sizeof control;
    ssize_t received = -1;
    do {
        received = ::recvmsg(link, &told, MSG_CMSG_CLOEXEC);
    } while (received < 0 && errno == EINTR);
    const cmsghdr* attached = received == ssize_t(sizeof launcher) ? CMSG_FIRSTHDR(&told) : nullptr;
    if (attached == nullptr || attached->cmsg_level != SOL_SOCKET || attached->cmsg_type != SCM_RIGHTS
        || launcher.pid <= 0) {
        ::_exit(0); // no launch to watch
    }
    int ended = -1;
    std::memcpy(&ended, CMSG_DATA(attached), sizeof ended);
    pollfd watched[2] = {{ended, POLLIN, 0}, {link, POLLIN, 0}};
    std::optional<double> deadline;
    for (;;) {
        int waitMs = -1;
        if (deadline) {
            const double left = *deadline - steadyNow();
            if (left <= 0) {
                break;
            }
            waitMs = int(left * 1000.0) + 1;
        }
        const int ready = ::poll(watched, deadline ? 1 : 2, waitMs);
        if (ready < 0) {
            if (errno != EINTR) {
                const timespec pause{0, 10'000'000};
                ::nanosleep(&pause, nullptr);
            }
            continue;
        }
        if (watched[0].revents != 0) {
            ::_exit(0); // it has finished: what it started is the display's, or nothing
        }
        if (!deadline && watched[1].revents != 0) {
            deadline = steadyNow() + launchFinishLimitSeconds;
        }
    }
    pollfd last{ended, POLLIN, 0};
    if (::poll(&last, 1, 0) == 0) {
        endEverythingStarted(launcher.pid, mark);
    }
    ::_exit(0);
}

// Starts the launch's warden before the launch, so that making it costs the launch nothing: a
// grandchild (never this program's child to reap, it outlives the program) in a session of its own
// (the terminal's signals to this program's group do not reach it), holding no descriptor of this
// program's but its end of the link. This program's end of it, -1 where none could be made.
int startWarden(const Mark& mark)
{
    int link[2] = {-1, -1};
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, link) != 0) {
        return -1;
    }
    const pid_t between = ::fork();
    if (between == 0) {
        // Out of the way of the descriptors set below, then at 3; nothing else stays open.
        const int kept = ::fcntl(link[1], F_DUPFD, 10);
        const int nothing = ::open("/dev/null", O_RDWR);
        if (kept < 0 || nothing < 0 || ::dup2(nothing, STDIN_FILENO) < 0 || ::dup2(nothing, STDOUT_FILENO) < 0
            || ::dup2(nothing, STDERR_FILENO) < 0 || ::dup2(kept, 3) < 0) {
            ::_exit(1);
        }
        if (::syscall(SYS_close_range, 4u, ~0u, 0u) != 0) {
            rlimit files{};
            const rlim_t limit = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                                     ? std::min<rlim_t>(files.rlim_cur, 1 << 20)
                                     : 1 << 16;
            for (rlim_t fd = 4; fd < limit; ++fd) {
                ::close(int(fd));
            }
        }
        ::setsid();
        const pid_t warden = ::fork();
        if (warden == 0) {
            ::prctl(PR_SET_NAME, "bus launch wait", 0, 0, 0);
            watchOver(3, mark);
        }
        ::_exit(warden > 0 ? 0 : 1);
    }
    ::close(link[1]);
    bool started = between > 0;
    if (started) {
        int status = 0;
        while (::waitpid(between, &status, 0) < 0) {
            if (errno != EINTR) {
                status = 0; // ECHILD: reaped by the system (SIGCHLD ignored), its word lost
                break;
            }
        }
        started = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }
    if (!started) {
        ::close(link[0]);
        return -1;
    }
    return link[0];
}

// Tells the warden of the launch: whether it watches it now.
bool tellWarden(int link, pid_t pid, int ended)
{
    Launcher launcher{pid};
    iovec part{&launcher, sizeof launcher};
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
    msghdr told{};
    told.msg_iov = &part;
    told.msg_iovlen = 1;
    told.msg_control = control;
    told.msg_controllen = sizeof control;
    cmsghdr* attached = CMSG_FIRSTHDR(&told);
    attached->cmsg_level = SOL_SOCKET;
    attached->cmsg_type = SCM_RIGHTS;
    attached->cmsg_len = CMSG_LEN(sizeof(int));
    std::memcpy(CMSG_DATA(attached), &ended, sizeof ended);
    ssize_t sent = -1;
    do {
        sent = ::sendmsg(link, &told, MSG_NOSIGNAL);
    } while (sent < 0 && errno == EINTR);
    return sent == ssize_t(sizeof launcher);
}

// The launch's environment: this process's without any variable that may hold an API key (the
// bus it starts lives on with the display, and what the bus starts in turn inherits it), and with
// the launch's mark.
std::vector<QByteArray> launchEnvironment(const Mark& mark)
{
    std::vector<QByteArray> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const QByteArray variable(*entry);
        const QByteArray name = variable.left(variable.indexOf('='));
        if (!isApiKeyVariable(QString::fromLocal8Bit(name)) && name != markVariable) {
            kept.push_back(variable);
        }
    }
    kept.emplace_back(mark.entry, qsizetype(mark.length));
    return kept;
}

// Runs dbus-launch for the X session's bus: its address, or why there is none.
struct Launched {
    QByteArray address;
    QString failure;
};

Launched launch(const QString& program, const QByteArray& machine)
{
    const Mark mark = launchMark();
    // Its warden first: the process may end any time once the launch runs.
    const int warden = startWarden(mark);
    const auto unwarded = [warden] {
        if (warden >= 0) {
            ::close(warden);
        }
    };
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        const int error = errno;
        unwarded();
        return {{}, systemError("pipe2", error)};
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        unwarded();
        return {{}, systemError("pipe2", error)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // A process group of its own, the first thing its warden ends should it hang.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const QByteArray path = QFile::encodeName(program);
    QByteArray autolaunch = "--autolaunch=" + machine;
    // The bus and its keeper do not hold this process's standard error open.
    char closeStderr[] = "--close-stderr";
    char* const arguments[] = {const_cast<char*>(path.constData()), autolaunch.data(), closeStderr, nullptr};
    std::vector<QByteArray> environment = launchEnvironment(mark);
    std::vector<char*> variables;
    for (QByteArray& variable : environment) {
        variables.push_back(variable.data());
    }
    variables.push_back(nullptr);
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, path.constData(), &actions, &attributes, arguments, variables.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    ::close(err[1]);
    Output printed{out[0]};
    Output complained{err[0]};
    if (spawned != 0) {
        printed.close();
        complained.close();
        unwarded();
        return {{}, systemError("cannot run dbus-launch", spawned)};
    }
    for (Output* output : {&printed, &complained}) {
        ::fcntl(output->fd, F_SETFL, ::fcntl(output->fd, F_GETFL) | O_NONBLOCK);
    }
    const double deadline = steadyNow() + launchLimitSeconds;
    const int ended = int(::syscall(SYS_pidfd_open, pid, 0));
    const bool warded = warden >= 0 && ended >= 0 && tellWarden(warden, pid, ended);
    if (!warded) {
        unwarded();
    }
    const bool answered = readUntilEnd(pid, ended, printed, complained, deadline);
    const QString late = QStringLiteral("dbus-launch (%1) did not answer within %2 s")
                             .arg(program, text::formatDouble(launchLimitSeconds));
    if (!answered && warded && leaveToFinish(pid, ended, warden, printed, complained)) {
        return {{}, late
                        + QStringLiteral("; it goes on by itself, and a bus it starts is the display's, for the next start")};
    }
    if (!answered) {
        // Nothing to reap it with later, or nothing to bound it once this process has gone: it
        // may not go on to start a bus nobody here uses.
        endEverythingStarted(pid, mark);
    }
    int status = 0;
    reap(pid, &status);
    if (warded) {
        ::close(warden); // the warden leaves: the launch has ended
    }
    if (ended >= 0) {
        ::close(ended);
    }
    printed.drain();
    complained.drain();
    printed.close();
    complained.close();
    if (!answered) {
        return {{}, late + QStringLiteral("; it was ended")};
    }
    if (WIFSIGNALED(status)) {
        return {{}, QStringLiteral("dbus-launch (%1) was ended by signal %2%3")
                        .arg(program, QString::number(WTERMSIG(status)), said(complained.text))};
    }
    if (WEXITSTATUS(status) != 0) {
        return {{}, QStringLiteral("dbus-launch (%1) failed with status %2%3")
                        .arg(program, QString::number(WEXITSTATUS(status)), said(complained.text))};
    }
    const QByteArray address = printedAddress(printed.text);
    if (address.isEmpty()) {
        return {{}, QStringLiteral("dbus-launch (%1) printed no bus address%2")
                        .arg(program, said(printed.text + complained.text))};
    }
    return {address, {}};
}

std::optional<QString> withoutBus(const QString& why)
{
    qputenv(addressVariable, noBusAddress);
    return why;
}

} // namespace

std::optional<QString> settleAddress()
{
    if (!qgetenv(addressVariable).isEmpty()) {
        return std::nullopt;
    }
    if (const std::optional<QByteArray> socket = runtimeBusSocket()) {
        qputenv(addressVariable, "unix:path=" + addressEscaped(*socket));
        return std::nullopt;
    }
    const QString none = QStringLiteral("no DBUS_SESSION_BUS_ADDRESS and no $XDG_RUNTIME_DIR/bus");
    if (qgetenv("DISPLAY").isEmpty()) {
        return withoutBus(none + QStringLiteral(", and no X display to launch one for"));
    }
    const QString program = foundOnPath(QStringLiteral("dbus-launch"));
    if (program.isEmpty()) {
        return withoutBus(none + QStringLiteral(", and no dbus-launch on PATH to launch one"));
    }
    const QByteArray machine = machineId();
    if (machine.isEmpty()) {
        return withoutBus(none + QStringLiteral(", and no machine id (/etc/machine-id) to launch one with"));
    }
    const Launched launched = launch(program, machine);
    if (!launched.failure.isEmpty()) {
        return withoutBus(none + QStringLiteral("; ") + launched.failure);
    }
    qputenv(addressVariable, launched.address);
    return std::nullopt;
}

} // namespace aurelin::sessionBus
