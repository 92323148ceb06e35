#pragma once

#include <QString>

namespace aurelin {

// Copying and moving whole files, as the file system does them. A failure is a PlatformError in
// FileError's texts (a copy names the file copied, a move the place it was to go), with the file
// system's words and the paths for the debug log. Stateless; safe from any thread.
class FileMoves {
public:
    FileMoves() = delete;

    // Copies from to a new file at to, byte for byte; never replaces a file there. Throws
    // PlatformError.
    static void copyToNew(const QString& from, const QString& to);

    // Moves from to to in one step; fails when a file is already at to. Throws PlatformError.
    static void moveToNew(const QString& from, const QString& to);

    // Puts from at to in one step, replacing whatever file is there: a reader of to sees the old
    // file or the new one, never a mix. Both lie on the same file system. Throws PlatformError.
    static void replace(const QString& from, const QString& to);
};

} // namespace aurelin
