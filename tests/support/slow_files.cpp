#include "slow_files.h"

#include <QDir>
#include <QFile>

#include <sys/stat.h>
#include <sys/types.h>

#include <algorithm>
#include <cmath>

namespace aurelin::testing {

bool writeHeaderlessMp3(const QString& path, double seconds)
{
    // MPEG-1 layer III, 32 kbit/s, 44100 Hz, mono, no CRC: 144 * 32000 / 44100 = 104 bytes a
    // frame of 1152 samples. All-zero side information decodes as silence.
    QByteArray frame(104, '\0');
    frame[0] = char(0xFF);
    frame[1] = char(0xFB);
    frame[2] = char(0x10);
    frame[3] = char(0xC0);
    const auto frames = static_cast<qint64>(std::ceil(seconds * 44100.0 / 1152.0));
    const QByteArray block = frame.repeated(1000);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        return false;
    }
    for (qint64 written = 0; written < frames; written += 1000) {
        const qint64 count = std::min<qint64>(1000, frames - written);
        const QByteArray part = count == 1000 ? block : block.left(count * frame.size());
        if (file.write(part) != part.size()) {
            return false;
        }
    }
    return file.flush();
}

bool writeSparseFile(const QString& path, qint64 bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.resize(bytes);
}

bool makeFifo(const QString& path)
{
    return ::mkfifo(QFile::encodeName(path).constData(), 0600) == 0;
}

ProgramOnPath::ProgramOnPath(const QString& name, const QByteArray& body)
{
    const QString program = QDir(dir_.path()).filePath(name);
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write("#!/bin/sh\n" + body + "\n") < 0) {
        return;
    }
    file.close();
    installed_ = QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    path_ = std::make_unique<ScopedEnvironment>("PATH", QFile::encodeName(dir_.path()) + ':' + qgetenv("PATH"));
}

} // namespace aurelin::testing
