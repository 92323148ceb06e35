#pragma once

#include <QString>
#include <QStringList>

#include <memory>

namespace aurelin {

// A file held with an exclusive lock for as long as its holder lives. The system lets go of the
// lock when the holding process ends, however it ends: a file or folder nobody holds belongs to
// no running instance and is a leftover. Main thread or any one thread; not shared between
// threads.
class FileHold {
public:
    // Creates path (0600) when missing and locks it; nothing when it cannot be opened or another
    // holder has it.
    [[nodiscard]] static std::unique_ptr<FileHold> take(const QString& path);
    // Locks the open file descriptor fd (which stays the caller's) for the caller: false when
    // another holder has it.
    [[nodiscard]] static bool lock(int fd);
    // Whether a live holder has the file at path. A file that cannot be opened counts as held:
    // nothing is removed on a guess.
    [[nodiscard]] static bool isHeld(const QString& path);
    ~FileHold();
    FileHold(const FileHold&) = delete;
    FileHold& operator=(const FileHold&) = delete;

private:
    explicit FileHold(int fd) : fd_(fd) {}
    int fd_ = -1;
};

// The owner-only (0700) folder on disk where a view model keeps its large temporary files: audio
// chunks while they are recorded, a replay's preview track and export intermediates, a
// revalidation run's worker folder. It is "tmp" in the support folder, on the library's file
// system, so that storing a finished chunk is a rename and a crash or a power loss leaves the
// chunks for launch recovery; small, short-lived things stay in the runtime folder
// (privateTempFolder()).
//
// Each instance works in a folder of its own, "tmp/<UUID>", which it holds (the lock file
// ".held" in it) from its first use until it goes; a folder of "tmp" that nobody holds is a
// leftover of an instance that ended. Main thread only.
class ScratchSpace {
public:
    static constexpr const char* folderName = "tmp";
    static constexpr const char* holdFileName = ".held";
    static constexpr const char* capturePrefix = "capture-";

    explicit ScratchSpace(QString supportFolder);
    // Lets go of the instance folder, removing it when nothing but empty folders is left in it
    // (chunks of a recording cut short stay there for the next launch).
    ~ScratchSpace();
    ScratchSpace(const ScratchSpace&) = delete;
    ScratchSpace& operator=(const ScratchSpace&) = delete;

    // This instance's folder, made owner-only and held at the first call; empty when it cannot
    // be made.
    [[nodiscard]] QString folder();
    // A folder of that name inside it, made owner-only; empty when it cannot be made.
    [[nodiscard]] QString subfolder(const QString& name);
    // The instance folder when one is held already; empty before the first use (nothing is made).
    [[nodiscard]] const QString& heldFolder() const { return folder_; }

    // <supportFolder>/tmp.
    [[nodiscard]] static QString root(const QString& supportFolder);
    // The folders of root() that no running instance holds, and loose files there: what ended
    // instances left. Links there are left out, never followed. Nothing when root() does not exist.
    [[nodiscard]] static QStringList leftovers(const QString& supportFolder);

private:
    QString supportFolder_;
    QString folder_;
    std::unique_ptr<FileHold> hold_;
};

} // namespace aurelin
