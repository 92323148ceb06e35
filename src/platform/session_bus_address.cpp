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
#include <atomic>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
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

// The launch given up and left to finish by itself, while it runs: its process, the leader of a
// process group of its own. Taken (set to 0) once, by whichever comes first: the thread that
// reaps it at its end, or this process's end, which ends it with its group.
std::atomic<pid_t> launchLeftRunning{0};

// Whether the launcher has ended, without reaping it: until it is reaped, its number and its
// group's stay its own. Only what a process's end may call.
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
// the display, for the display's later programs and this program's next start. False where no
// thread could be made.
bool leaveToFinish(pid_t pid, int ended, Output printed, Output complained)
{
    launchLeftRunning = pid;
    static const int endedAtExit = std::atexit(&endLaunchLeftRunning);
    (void)endedAtExit;
    try {
        std::thread keeper([pid, ended, printed, complained]() mutable {
            readUntilEnd(pid, ended, printed, complained, std::nullopt);
            pid_t expected = pid;
            if (launchLeftRunning.compare_exchange_strong(expected, 0)) {
                reap(pid, nullptr);
            }
            if (ended >= 0) {
                ::close(ended);
            }
            printed.close();
            complained.close();
        });
        pthread_setname_np(keeper.native_handle(), "bus launch");
        keeper.detach();
        return true;
    } catch (const std::system_error&) {
        launchLeftRunning = 0;
        return false;
    }
}

// The launch's environment: this process's without any variable that may hold an API key (the
// bus it starts lives on with the display, and what the bus starts in turn inherits it).
std::vector<QByteArray> launchEnvironment()
{
    std::vector<QByteArray> kept;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const QByteArray variable(*entry);
        if (!isApiKeyVariable(QString::fromLocal8Bit(variable.left(variable.indexOf('='))))) {
            kept.push_back(variable);
        }
    }
    return kept;
}

// Runs dbus-launch for the X session's bus: its address, or why there is none.
struct Launched {
    QByteArray address;
    QString failure;
};

Launched launch(const QString& program, const QByteArray& machine)
{
    int out[2] = {-1, -1};
    int err[2] = {-1, -1};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        return {{}, systemError("pipe2", errno)};
    }
    if (::pipe2(err, O_CLOEXEC) != 0) {
        const int error = errno;
        ::close(out[0]);
        ::close(out[1]);
        return {{}, systemError("pipe2", error)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    // A process group of its own: a launch still running at this process's end is ended with
    // every process of it that stayed in its group.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const QByteArray path = QFile::encodeName(program);
    QByteArray autolaunch = "--autolaunch=" + machine;
    // The bus and its keeper do not hold this process's standard error open.
    char closeStderr[] = "--close-stderr";
    char* const arguments[] = {const_cast<char*>(path.constData()), autolaunch.data(), closeStderr, nullptr};
    std::vector<QByteArray> environment = launchEnvironment();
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
        return {{}, systemError("cannot run dbus-launch", spawned)};
    }
    for (Output* output : {&printed, &complained}) {
        ::fcntl(output->fd, F_SETFL, ::fcntl(output->fd, F_GETFL) | O_NONBLOCK);
    }
    const int ended = int(::syscall(SYS_pidfd_open, pid, 0));
    const bool answered = readUntilEnd(pid, ended, printed, complained, steadyNow() + launchLimitSeconds);
    const QString late = QStringLiteral("dbus-launch (%1) did not answer within %2 s")
                             .arg(program, text::formatDouble(launchLimitSeconds));
    if (!answered && leaveToFinish(pid, ended, printed, complained)) {
        return {{}, late
                        + QStringLiteral("; it goes on by itself, and a bus it starts is the display's, for the next start")};
    }
    if (!answered) {
        // Nothing to reap it with later: it may not go on to start a bus nobody here uses.
        ::kill(-pid, SIGKILL);
    }
    int status = 0;
    reap(pid, &status);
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

void endLaunchLeftRunning()
{
    const int error = errno;
    const pid_t pid = launchLeftRunning.exchange(0);
    // A launch that ended has handed what it started to the display, or started nothing.
    if (pid > 0 && !hasEnded(pid)) {
        ::kill(-pid, SIGKILL);
    }
    errno = error;
}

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
