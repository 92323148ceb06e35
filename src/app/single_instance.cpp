#include "app/single_instance.h"

#include "base/support_paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QThread>

namespace aurelin {

namespace {

const QByteArray showRequest = "show\n";
const QByteArray shownReply = "shown\n";

// Asks the instance listening at path to show its window; whether it answered in time.
bool askToShow(const QString& path, QDeadlineTimer deadline)
{
    // The holder may have taken the lock and not yet be listening: try until the deadline.
    while (!deadline.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(int(std::max<qint64>(1, deadline.remainingTime())))) {
            socket.write(showRequest);
            socket.flush();
            QByteArray reply;
            while (!reply.contains('\n') && !deadline.hasExpired()) {
                if (!socket.waitForReadyRead(int(std::max<qint64>(1, deadline.remainingTime())))) {
                    break;
                }
                reply += socket.readAll();
            }
            return reply == shownReply;
        }
        QThread::msleep(50);
    }
    return false;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::socketPath(const QString& supportFolder)
{
    const QString canonical = QFileInfo(supportFolder).canonicalFilePath();
    const QByteArray hash = QCryptographicHash::hash((canonical.isEmpty() ? supportFolder : canonical).toUtf8(),
                                                     QCryptographicHash::Sha256)
                                .toHex()
                                .left(16);
    return QDir(privateTempFolder()).filePath(QStringLiteral("instance-%1.sock").arg(QString::fromLatin1(hash)));
}

SingleInstance::Outcome SingleInstance::claim(const QString& supportFolder, QString* message)
{
    const auto fail = [message](const QString& why) {
        if (message) {
            *message = why;
        }
        return Outcome::failed;
    };
    if (!ensureOwnerOnlyFolder(supportFolder)) {
        return fail(QStringLiteral("cannot create the support folder %1").arg(supportFolder));
    }
    const QString path = socketPath(supportFolder);
    auto lock = std::make_unique<QLockFile>(QDir(supportFolder).filePath(QStringLiteral("instance.lock")));
    // Only a dead holder makes the lock stale, never its age: the app may run for weeks.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (lock->error() != QLockFile::LockFailedError) {
            return fail(QStringLiteral("cannot take the lock in %1").arg(supportFolder));
        }
        if (askToShow(path, QDeadlineTimer(answerTimeoutMs))) {
            return Outcome::handedOver;
        }
        return fail(QStringLiteral("another Aurelin holds %1 and does not answer").arg(supportFolder));
    }
    lock_ = std::move(lock);
    // A socket left by a holder that died.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        return fail(QStringLiteral("cannot listen on %1: %2").arg(path, server_->errorString()));
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] { answer(); });
    return Outcome::primary;
}

void SingleInstance::answer()
{
    while (QLocalSocket* socket = server_->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                return;
            }
            if (socket->readLine() == showRequest) {
                socket->write(shownReply);
                socket->flush();
                emit showRequested();
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace aurelin
