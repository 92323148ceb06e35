#include "app/single_instance.h"

#include "base/support_paths.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

namespace aurelin {

namespace {

const QByteArray showRequest = "show\n";
const QByteArray shownReply = "shown\n";

// Asks the instance listening at path to show its window; whether it answered in time.
bool askToShow(const QString& path, QDeadlineTimer connecting)
{
    // The holder may have taken the lock and not yet be listening: try until the deadline.
    while (!connecting.hasExpired()) {
        QLocalSocket socket;
        socket.connectToServer(path);
        if (socket.waitForConnected(int(std::max<qint64>(1, connecting.remainingTime())))) {
            socket.write(showRequest);
            socket.flush();
            // It listens, so it runs; it answers once its window is built, which takes a while
            // on a busy machine.
            const QDeadlineTimer answering(SingleInstance::replyTimeoutMs);
            QByteArray reply;
            while (!reply.contains('\n') && !answering.hasExpired()) {
                if (!socket.waitForReadyRead(int(std::max<qint64>(1, answering.remainingTime())))) {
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

// The holder a lock file names.
SingleInstance::Holder holderOf(const QLockFile& lock)
{
    SingleInstance::Holder holder;
    qint64 pid = 0;
    QString host;
    QString application;
    if (!lock.getLockInfo(&pid, &host, &application)) {
        return holder;
    }
    if (pid > 0) {
        holder.pid = pid;
    }
    if (!host.isEmpty()) {
        holder.host = host;
        holder.onThisHost = host == QSysInfo::machineHostName();
    }
    return holder;
}

} // namespace

SingleInstance::SingleInstance(QObject* parent)
    : QObject(parent)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::lockPath(const QString& supportFolder)
{
    return QDir(supportFolder).filePath(QStringLiteral("instance.lock"));
}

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
    const auto tell = [message](Outcome outcome, const QString& why) {
        if (message) {
            *message = why;
        }
        return outcome;
    };
    holder_.reset();
    if (!ensureOwnerOnlyFolder(supportFolder)) {
        return tell(Outcome::failed, QStringLiteral("cannot create the support folder %1").arg(supportFolder));
    }
    auto lock = std::make_unique<QLockFile>(lockPath(supportFolder));
    // Only a dead holder of this machine makes the lock stale, never its age: the app may run
    // for weeks.
    lock->setStaleLockTime(0);
    if (lock->tryLock(0)) {
        return hold(std::move(lock), supportFolder, message);
    }
    if (lock->error() != QLockFile::LockFailedError) {
        return tell(Outcome::failed, QStringLiteral("cannot take the lock in %1").arg(supportFolder));
    }
    const Holder holder = holderOf(*lock);
    // The socket is this machine's: a holder elsewhere cannot answer it. A file that names no
    // host may be one a launch here is still writing.
    if (!holder.host || holder.onThisHost) {
        if (askToShow(socketPath(supportFolder), QDeadlineTimer(answerTimeoutMs))) {
            return Outcome::handedOver;
        }
    }
    holder_ = holder;
    return tell(Outcome::locked, holder.host && !holder.onThisHost
                                     ? QStringLiteral("Aurelin on %1 holds %2").arg(*holder.host, supportFolder)
                                     : QStringLiteral("another Aurelin holds %1 and does not answer").arg(supportFolder));
}

SingleInstance::Outcome SingleInstance::takeOver(const QString& supportFolder, QString* message)
{
    QLockFile lock(lockPath(supportFolder));
    // The removal takes the file's own lock first, which its holder keeps while it runs (on
    // this machine, or on a share whose server passes locks on).
    if (!lock.removeStaleLockFile() && QFileInfo::exists(lock.fileName())) {
        if (message) {
            *message = QStringLiteral("the lock in %1 is still held").arg(supportFolder);
        }
        return Outcome::locked;
    }
    return claim(supportFolder, message);
}

SingleInstance::Outcome SingleInstance::hold(std::unique_ptr<QLockFile> lock, const QString& supportFolder,
                                             QString* message)
{
    lock_ = std::move(lock);
    const QString path = socketPath(supportFolder);
    // A socket left by a holder that died.
    QLocalServer::removeServer(path);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(path)) {
        if (message) {
            *message = QStringLiteral("cannot listen on %1: %2").arg(path, server_->errorString());
        }
        return Outcome::failed;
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
