#pragma once

#include <QDBusConnection>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace aurelin {

class FolderOpener;

// Shows one file selected in the desktop's file manager, behind an interface so that tests see
// which file was asked for without a file manager opening.
class FileRevealer {
public:
    virtual ~FileRevealer() = default;

    // Returns at once; the file manager starts on its own.
    virtual void revealFile(const QString& path) = 0;
};

// The file manager's org.freedesktop.FileManager1 service on the session bus, asked to show the
// file's URI; when nothing answers there, the containing folder through the folder opener.
class DesktopFileRevealer : public FileRevealer {
public:
    DesktopFileRevealer(QDBusConnection bus, std::shared_ptr<FolderOpener> folders);
    // bus: the session bus as it is at each request; one not connected yet opens the folder.
    DesktopFileRevealer(std::function<QDBusConnection()> bus, std::shared_ptr<FolderOpener> folders);

    void revealFile(const QString& path) override;

private:
    std::function<QDBusConnection()> bus_;
    std::shared_ptr<FolderOpener> folders_;
    // Owns the pending calls: an answer that arrives after this revealer has gone is dropped.
    QObject calls_;
};

} // namespace aurelin
