#pragma once

#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QLocalServer;

namespace aurelin {

// One running instance per support folder: two processes over one folder would each save their
// own recordings index and drop the other's recordings. The first launch holds a lock file in
// the support folder (so that it guards a folder shared between machines too) and listens on a
// local socket in the private runtime folder; a later launch on this machine asks it to show
// its window and leaves.
//
// The lock file holds what QLockFile writes (pid, program, host, machine and boot ids) and is
// locked with flock() as QLockFile locks it, so either reads the other's, but it is taken
// without a flush: the lock is the open file and its flock, and a lock file a crash left short
// or empty names nobody alive, which the next launch takes over. The window's thread never
// waits for the disk, even before the window shows.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        primary,    // this process owns the folder and listens
        handedOver, // the running instance answered; this process should exit 0
        locked,     // another host holds the lock, or its holder does not answer: ask the user
        failed,     // the folder cannot be used; this process should exit 1
    };

    // Who holds the lock, as its file tells (a file cut short names nobody).
    struct Holder {
        std::optional<qint64> pid;
        std::optional<QString> host; // absent when the file names no host
        bool onThisHost = false;
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Creates supportFolder owner-only and claims it. A lock left by a process of this machine
    // that no longer runs is taken over and its socket removed. message: why a claim failed or
    // was refused (for stderr).
    Outcome claim(const QString& supportFolder, QString* message = nullptr);
    // After `locked`: the holder the lock names.
    [[nodiscard]] const std::optional<Holder>& holder() const { return holder_; }
    // After `locked`, once the user has said the holder is gone: removes its lock and claims the
    // folder. Refused (`locked`) while a process still holds the lock file open under its lock.
    Outcome takeOver(const QString& supportFolder, QString* message = nullptr);

    // The lock file of a support folder.
    [[nodiscard]] static QString lockPath(const QString& supportFolder);
    // The socket of a support folder: in the private runtime folder, named from a hash of the
    // folder's canonical path.
    [[nodiscard]] static QString socketPath(const QString& supportFolder);
    // How long a later launch tries to reach the running instance's socket, and how long it
    // then waits for its answer.
    static constexpr int answerTimeoutMs = 2000;
    static constexpr int replyTimeoutMs = 15000;

signals:
    // A later launch asked for the window.
    void showRequested();

private:
    class LockFile;

    Outcome hold(std::unique_ptr<LockFile> lock, const QString& supportFolder, QString* message);
    void answer();

    std::unique_ptr<LockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
    std::optional<Holder> holder_;
};

} // namespace aurelin
