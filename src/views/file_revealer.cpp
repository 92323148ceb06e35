/*
 * Asks the desktop's file manager over D-Bus to show a file, and opens the containing folder
 * instead when the bus is not connected or the call fails. The call is asynchronous, so the
 * fallback after an error runs later, from the event loop.
 */
#include "views/file_revealer.h"

#include "views/folder_opener.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QFileInfo>
#include <QUrl>

namespace aurelin {

namespace {

const QString service = QStringLiteral("org.freedesktop.FileManager1");
const QString objectPath = QStringLiteral("/org/freedesktop/FileManager1");
// Long enough for a file manager that D-Bus has to start first.
constexpr int answerTimeoutMs = 10'000;

} // namespace

// Wraps the one connection in a function, so both constructors share the same path.
DesktopFileRevealer::DesktopFileRevealer(QDBusConnection bus, std::shared_ptr<FolderOpener> folders)
    : DesktopFileRevealer([bus = std::move(bus)] { return bus; }, std::move(folders))
{
}

DesktopFileRevealer::DesktopFileRevealer(std::function<QDBusConnection()> bus, std::shared_ptr<FolderOpener> folders)
    : bus_(std::move(bus))
    , folders_(std::move(folders))
{
}

void DesktopFileRevealer::revealFile(const QString& path)
{
    // A file URI needs an absolute path; a relative one is resolved against the working directory.
    const QString absolute = QFileInfo(path).absoluteFilePath();
    const QString folder = QFileInfo(absolute).absolutePath();
    QDBusConnection bus = bus_();
    if (!bus.isConnected()) {
        folders_->openFolder(folder);
        return;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(service, objectPath, service, QStringLiteral("ShowItems"));
    // FullyEncoded percent-encodes spaces and non-ASCII characters. The empty string is the
    // startup id that ShowItems takes second.
    call << QStringList{QUrl::fromLocalFile(absolute).toString(QUrl::FullyEncoded)} << QString();
    auto* watcher = new QDBusPendingCallWatcher(bus.asyncCall(call, answerTimeoutMs), &calls_);
    // The lambda holds its own copies of folder and folders_, not this.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, watcher,
                     [watcher, folder, folders = folders_] {
                         const QDBusPendingReply<> reply = *watcher;
                         if (reply.isError()) {
                             qDebug() << "file manager did not answer:" << reply.error().message();
                             folders->openFolder(folder);
                         }
                         // Deferred, because the watcher is still emitting finished here.
                         watcher->deleteLater();
                     });
}

} // namespace aurelin
