#pragma once

#include <QObject>
#include <QString>

#include <memory>

class QLocalServer;
class QLockFile;

namespace aurelin {

// One running instance per support folder: two processes over one folder would each save their
// own recordings index and drop the other's recordings. The first launch holds a lock file in
// the support folder and listens on a local socket in the private temporary folder; a later
// launch for the same folder asks it to show its window and leaves.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        primary,    // this process owns the folder and listens
        handedOver, // the running instance answered; this process should exit 0
        failed,     // the folder is locked and nobody answered; this process should exit 1
    };

    explicit SingleInstance(QObject* parent = nullptr);
    ~SingleInstance() override;

    // Creates supportFolder owner-only and claims it. A lock left by a process that no longer
    // runs is taken over and its socket removed. message: why a claim failed (for stderr).
    Outcome claim(const QString& supportFolder, QString* message = nullptr);

    // The socket of a support folder: in the private temporary folder, named from a hash of
    // the folder's canonical path.
    [[nodiscard]] static QString socketPath(const QString& supportFolder);
    // How long a later launch waits for the running instance's answer.
    static constexpr int answerTimeoutMs = 2000;

signals:
    // A later launch asked for the window.
    void showRequested();

private:
    void answer();

    std::unique_ptr<QLockFile> lock_;
    std::unique_ptr<QLocalServer> server_;
};

} // namespace aurelin
