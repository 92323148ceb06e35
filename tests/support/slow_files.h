#pragma once

// Files and programs that take long to read, made at test time: what a window must not wait for.

#include "scoped_environment.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

#include <memory>

namespace aurelin::testing {

// An MP3 of the given length without a header that counts its frames (Xing/Info), so that its
// length can only be estimated from its size and measuring it exactly means decoding it to the
// end: silent 32 kbit/s mono frames at 44100 Hz, about 14 MB an hour. False when not written.
bool writeHeaderlessMp3(const QString& path, double seconds);

// A file of the given size whose bytes are never written (the file system keeps it sparse):
// a large file made at once. False when not made.
bool writeSparseFile(const QString& path, qint64 bytes);

// A FIFO at path that nobody writes to: reading it waits for ever. False when not made.
bool makeFifo(const QString& path);

// A program of the given name first on PATH for the scope: a shell script with the given body,
// in a folder of its own.
class ProgramOnPath {
public:
    ProgramOnPath(const QString& name, const QByteArray& body);

    [[nodiscard]] bool isInstalled() const { return installed_; }

private:
    QTemporaryDir dir_;
    bool installed_ = false;
    std::unique_ptr<ScopedEnvironment> path_;
};

} // namespace aurelin::testing
