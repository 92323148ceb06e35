#pragma once

// A stand-in for dbus-launch and the X display it launches for, shared by the tests that meet a
// launch at a process's end, on the X server and off it.

#include "platform/session_bus_address.h"
#include "support/private_dbus.h"
#include "support/wait.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <vector>

namespace aurelin::testing {

// What every stand-in does first: adds its process id to the launches file.
inline const QByteArray standInNoted = "echo $$ >> \"$AURELIN_TEST_STAND/launches\"\n";

// A stand-in that does what dbus-launch --autolaunch does over a slow display: it gives the bus
// saved for the display (its machine id and display number) while that bus runs; otherwise it
// starts a bus (a real dbus-daemon that forks and so leaves the launch's process group, on a socket
// of its own, noted in the daemons file) and then takes its time saving it on the display (until released). The first
// launch to save owns the display's bus (as the real one owns the display's selection); one that
// comes later ends its own bus and gives the saved one.
inline const QByteArray slowDisplayStandIn = standInNoted + R"(saved="$AURELIN_TEST_STAND/session-bus/${1#--autolaunch=}-${DISPLAY#*:}"
if [ -f "$saved" ]; then
    address=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$saved")
    pid=$(sed -n 's/^DBUS_SESSION_BUS_PID=//p' "$saved")
    if kill -0 "$pid" 2>/dev/null; then
        printf 'DBUS_SESSION_BUS_ADDRESS=%s\nDBUS_SESSION_BUS_PID=%s\n' "$address" "$pid"
        exit 0
    fi
fi
started=$(dbus-daemon --config-file="$AURELIN_TEST_STAND/bus.conf" --address="unix:path=$AURELIN_TEST_STAND/bus-$$" \
    --fork --print-address=1 --print-pid=1) || exit 1
address=${started%%$'\n'*}
pid=${started##*$'\n'}
echo "$pid" >> "$AURELIN_TEST_STAND/daemons"
while [ ! -e "$AURELIN_TEST_STAND/release" ]; do sleep 0.05; done
mkdir -p "${saved%/*}"
if mkdir "$saved.owner" 2>/dev/null; then
    printf 'DBUS_SESSION_BUS_ADDRESS=%s\nDBUS_SESSION_BUS_PID=%s\n' "$address" "$pid" > "$saved.new"
    mv "$saved.new" "$saved"
else
    kill "$pid"
    while [ ! -f "$saved" ]; do sleep 0.05; done
    address=$(sed -n 's/^DBUS_SESSION_BUS_ADDRESS=//p' "$saved")
    pid=$(sed -n 's/^DBUS_SESSION_BUS_PID=//p' "$saved")
fi
printf 'DBUS_SESSION_BUS_ADDRESS=%s\nDBUS_SESSION_BUS_PID=%s\n' "$address" "$pid"
)";

// Whether a process has ended: gone, or a zombie its parent has not reaped yet.
inline bool hasEnded(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    const qsizetype end = line.lastIndexOf(')');
    return end >= 0 && end + 2 < line.size() && line.at(end + 2) == 'Z';
}

// Whether a process is gone for good: reaped, not even a zombie left.
inline bool isGone(qint64 pid)
{
    return !QFileInfo::exists(QStringLiteral("/proc/%1").arg(pid));
}

// The folder a case's stand-in runs in, which stands for the X display too: what the launches
// there start and save is the display's (a bus configuration for the stand-in's buses included).
// Whatever they left running is ended when it goes (a fault put back leaves some), so that no
// case leaves processes to the suite.
class Stand {
public:
    Stand()
    {
        EXPECT_TRUE(dir_.isValid());
        QFile config(dir_.filePath(QStringLiteral("bus.conf")));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(busConfiguration(dir_.filePath(QStringLiteral("bus")))); // each bus names its own
    }
    ~Stand()
    {
        QFile(dir_.filePath(QStringLiteral("release"))).open(QIODevice::WriteOnly);
        for (const char* file : {"launches", "children", "daemons"}) {
            for (const qint64 pid : noted(file)) {
                if (runs(pid)) {
                    ::kill(pid_t(pid), SIGKILL);
                }
            }
        }
    }
    Stand(const Stand&) = delete;
    Stand& operator=(const Stand&) = delete;

    [[nodiscard]] QString path() const { return dir_.path(); }
    [[nodiscard]] QString filePath(const QString& name) const { return dir_.filePath(name); }

    // The process ids the stand-ins noted in one of the folder's files, one a line.
    [[nodiscard]] std::vector<qint64> noted(const char* file) const
    {
        std::vector<qint64> pids;
        QFile list(dir_.filePath(QLatin1String(file)));
        if (list.open(QIODevice::ReadOnly)) {
            for (const QByteArray& line : list.readAll().split('\n')) {
                if (const qint64 pid = line.trimmed().toLongLong(); pid > 0) {
                    pids.push_back(pid);
                }
            }
        }
        return pids;
    }

    [[nodiscard]] int launches() const { return int(noted("launches").size()); }

    // Whether one of them still runs: not ended, and by its command line started here (the
    // stand-in, its children, the bus on its configuration), not another process that took its
    // number since.
    [[nodiscard]] bool runs(qint64 pid) const
    {
        QFile command(QStringLiteral("/proc/%1/cmdline").arg(pid));
        return !hasEnded(pid) && command.open(QIODevice::ReadOnly) && command.readAll().contains(dir_.path().toLocal8Bit());
    }

    // Releases a launch that takes its time, or starts the next one that takes its time.
    void release(bool released)
    {
        QFile file(dir_.filePath(QStringLiteral("release")));
        if (released) {
            file.open(QIODevice::WriteOnly);
        } else {
            file.remove();
        }
    }

    // The wardens of launches made for this stand that still run: processes named as a launch's
    // warden whose environment, the launching program's, names this stand.
    [[nodiscard]] std::vector<qint64> wardens() const
    {
        std::vector<qint64> found;
        const QByteArray named = "AURELIN_TEST_STAND=" + dir_.path().toLocal8Bit() + '\0';
        for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            bool number = false;
            const qint64 pid = entry.toLongLong(&number);
            if (!number || hasEnded(pid)) {
                continue;
            }
            QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
            QFile environment(QStringLiteral("/proc/%1/environ").arg(pid));
            if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "bus launch wait"
                && environment.open(QIODevice::ReadOnly) && ('\0' + environment.readAll()).contains('\0' + named)) {
                found.push_back(pid);
            }
        }
        return found;
    }

    // A variable of the bus saved for the display (DBUS_SESSION_BUS_ADDRESS, DBUS_SESSION_BUS_PID);
    // empty while none is saved.
    [[nodiscard]] QByteArray savedBus(const QByteArray& variable) const
    {
        const QDir saved(dir_.filePath(QStringLiteral("session-bus")));
        for (const QString& file : saved.entryList(QDir::Files)) {
            QFile text(saved.filePath(file));
            if (text.open(QIODevice::ReadOnly)) {
                for (const QByteArray& line : text.readAll().split('\n')) {
                    if (line.startsWith(variable + '=')) {
                        return line.mid(variable.size() + 1);
                    }
                }
            }
        }
        return {};
    }

private:
    QTemporaryDir dir_;
};

// Once the process that launched has ended, nothing the stand's launches started is left running
// (the launcher, its children, a bus it started), but for the bus saved for the display (none
// where saved is 0), which runs on; nor their wardens, once nothing is left to watch. A launch
// still running then is given sessionBus::launchFinishLimitSeconds to finish before it is ended,
// and a process a kill reached ends as soon as the machine gets to it: the wait is a generous
// time-out beyond that.
inline void expectNothingLeftRunningBut(const Stand& stand, qint64 saved)
{
    std::vector<qint64> started;
    for (const char* file : {"launches", "children", "daemons"}) {
        for (const qint64 pid : stand.noted(file)) {
            if (pid != saved) {
                started.push_back(pid);
            }
        }
    }
    waitUntil(
        [&] {
            return std::none_of(started.begin(), started.end(), [&](qint64 pid) { return stand.runs(pid); })
                   && stand.wardens().empty();
        },
        int(sessionBus::launchFinishLimitSeconds * 1000.0) + waitTimeoutMs);
    for (const qint64 pid : started) {
        EXPECT_FALSE(stand.runs(pid)) << "process " << pid << " of the launch outlived it";
    }
    for (const qint64 pid : stand.wardens()) {
        ADD_FAILURE() << "the launch's warden " << pid << " outlived what it watches";
    }
    if (saved != 0) {
        EXPECT_TRUE(stand.runs(saved)) << "the display's bus runs on";
    }
}

// A launch that was still running when the process that launched it ended, and is released only
// now: it finishes by itself and hands its bus to the display (saved there, its launcher ended),
// and nothing else of it is left running. The saved bus's process, 0 where there is none.
inline qint64 expectTheLaunchFinishesAndHandsItsBusOver(Stand& stand)
{
    const std::vector<qint64> launchers = stand.noted("launches");
    for (const qint64 launcher : launchers) {
        EXPECT_TRUE(stand.runs(launcher)) << "launch " << launcher << " was ended with the process that launched it";
    }
    stand.release(true);
    EXPECT_TRUE(waitUntil([&] {
        return !stand.savedBus("DBUS_SESSION_BUS_PID").isEmpty()
               && std::none_of(launchers.begin(), launchers.end(), [&](qint64 pid) { return stand.runs(pid); });
    })) << "the launch finished and saved its bus on the display";
    const qint64 saved = stand.savedBus("DBUS_SESSION_BUS_PID").toLongLong();
    EXPECT_NE(saved, 0) << "no bus was saved on the display";
    if (saved != 0) {
        const std::vector<qint64> daemons = stand.noted("daemons");
        EXPECT_NE(std::find(daemons.begin(), daemons.end(), saved), daemons.end()) << "the saved bus is one a launch started";
    }
    expectNothingLeftRunningBut(stand, saved);
    return saved;
}

} // namespace aurelin::testing
