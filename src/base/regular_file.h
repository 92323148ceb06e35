#pragma once

#include <QByteArray>
#include <QString>

namespace aurelin {

// What reading a file the user named gave.
struct RegularFileRead {
    enum class Outcome {
        read,       // bytes holds the whole file
        missing,    // nothing at the path
        notRegular, // a folder, a FIFO, a socket or a device
        tooLarge,   // more bytes than allowed, found before they were all read
        unreadable, // refused or failing; systemMessage holds the system's words
    };
    Outcome outcome = Outcome::unreadable;
    QByteArray bytes;
    QString systemMessage;
};

// Reads the file at path whole, up to maxBytes, without ever waiting on a FIFO, a socket or a
// device: anything but a regular file (after following links) is refused before a byte is read.
// A file larger than maxBytes, by its stated size or by what it turns out to hold, is refused
// without reading the rest. Blocks on the file system: keep it off the main thread.
[[nodiscard]] RegularFileRead readRegularFile(const QString& path, qint64 maxBytes);
// The first count bytes of a regular file (all of a shorter one), refused as above when it is
// not a regular file; never tooLarge.
[[nodiscard]] RegularFileRead readRegularFileHead(const QString& path, qint64 count);

} // namespace aurelin
