#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

#include <csignal>

namespace aurelin::testing {

// Whether a process has begun to end: the kernel marks its main thread exiting (PF_EXITING in
// the flags of its stat line) as soon as the process's end is asked (exit, _exit or a fatal
// signal), before it takes the process's memory apart, which a busy machine draws out for a
// large instrumented program. When another thread asks (the quit's backstop), the kernel first
// puts SIGKILL in the main thread's pending signals, and the main thread marks itself only once
// the busy machine gives it a turn: that counts as begun too. A process already gone counts too.
[[nodiscard]] inline bool beganToEnd(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!stat.open(QIODevice::ReadOnly) || !status.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    // After the name: the state (field 3) ... the flags (field 9).
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr quint64 exiting = 0x4;
    if (fields.size() > 6 && (fields.at(6).toULongLong() & exiting) != 0) {
        return true;
    }
    constexpr quint64 kill = quint64(1) << (SIGKILL - 1);
    for (const QByteArray& entry : status.readAll().split('\n')) {
        if (entry.startsWith("SigPnd:") || entry.startsWith("ShdPnd:")) {
            bool read = false;
            const quint64 pending = entry.mid(7).trimmed().toULongLong(&read, 16);
            if (read && (pending & kill) != 0) {
                return true;
            }
        }
    }
    return false;
}

} // namespace aurelin::testing
