#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>

namespace aurelin::testing {

// Whether a process has begun to end: the kernel marks its main thread exiting (PF_EXITING in
// the flags of its stat line) as soon as the process's end is asked (exit, _exit or a fatal
// signal), before it takes the process's memory apart, which a busy machine draws out for a
// large instrumented program. A process already gone counts too.
[[nodiscard]] inline bool beganToEnd(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly)) {
        return true;
    }
    const QByteArray line = stat.readAll();
    // After the name: the state (field 3) ... the flags (field 9).
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    constexpr quint64 exiting = 0x4;
    return fields.size() > 6 && (fields.at(6).toULongLong() & exiting) != 0;
}

} // namespace aurelin::testing
