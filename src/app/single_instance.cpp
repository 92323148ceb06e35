#include "app/single_instance.h"

#include "base/support_paths.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

#include <cerrno>
#include <limits>
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The file name of the program running as pid, as QLockFile names it; "/ERROR/" once it is gone.
QString processNameByPid(qint64 pid)
{
    QByteArray exe = QFile::encodeName(QFileInfo(QStringLiteral("/proc/%1/exe").arg(pid)).symLinkTarget());
    if (exe.isEmpty()) {
        return QStringLiteral("/ERROR/");
    }
    constexpr QByteArrayView deleted = " (deleted)";
    if (exe.endsWith(deleted)) {
        exe.chop(deleted.size());
    }
    return QFileInfo(QFile::decodeName(exe)).fileName();
}

bool isProcessRunning(qint64 pid, const QString& program)
{
    // A number no process can have names nobody; cut to pid_t, it could name a process group
    // or this process's own group (0).
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) {
        return false;
    }
    if (::kill(pid_t(pid), 0) == -1 && errno == ESRCH) {
        return false;
    }
    const QString name = processNameByPid(pid);
    if (!name.isEmpty()) {
        QFileInfo named(program);
        if (named.isSymLink()) {
            named.setFile(named.symLinkTarget());
        }
        if (name != named.fileName()) {
            return false; // the pid went to another program
        }
    }
    return true;
}

// Writes all of bytes to fd; false when the disk took less.
bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t wrote = ::write(fd, bytes.constData() + done, std::size_t(bytes.size() - done));
        if (wrote < 0 && errno == EINTR) {
            continue;
        }
        if (wrote <= 0) {
            return false;
        }
        done += wrote;
    }
    return true;
}

} // namespace

// The lock file, held while this lives and removed when it goes: created whole and exclusively,
// locked with flock() before its content is written, never flushed.
class SingleInstance::LockFile {
public:
    enum class Taken { held, busy, failed };

    explicit LockFile(QString path) : path_(std::move(path)) {}
    ~LockFile()
    {
        if (fd_ >= 0) {
            ::close(fd_);
            ::unlink(QFile::encodeName(path_).constData());
        }
    }
    LockFile(const LockFile&) = delete;
    LockFile& operator=(const LockFile&) = delete;

    // Takes the lock, first removing one whose holder of this machine no longer runs (only a
    // dead holder makes it stale, never its age: the app may run for weeks).
    Taken tryLock()
    {
        const QByteArray native = QFile::encodeName(path_);
        // A stale lock removed, another launch may still take it first: then it is busy.
        for (int attempt = 0; attempt < 2; ++attempt) {
            const int fd = ::open(native.constData(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
            if (fd >= 0) {
                // Nobody removes it as stale while it is held, whatever its content.
                (void)::flock(fd, LOCK_EX | LOCK_NB);
                if (!writeAll(fd, contents())) {
                    ::close(fd);
                    ::unlink(native.constData());
                    return Taken::failed;
                }
                fd_ = fd;
                return Taken::held;
            }
            if (errno != EEXIST) {
                return Taken::failed;
            }
            if (!isApparentlyStale() || !removeStale()) {
                return Taken::busy;
            }
        }
        return Taken::busy;
    }

    // Removes the lock file when no process holds its flock (a holder that runs keeps it,
    // on this machine or on a share whose server passes locks on). Whether it is gone.
    bool removeStale() const
    {
        const QByteArray native = QFile::encodeName(path_);
        const int fd = ::open(native.constData(), O_WRONLY | O_CLOEXEC);
        if (fd < 0) {
            return errno == ENOENT;
        }
        bool removed = false;
        struct stat opened {};
        struct stat named {};
        // The same file still: another launch may have replaced a stale one meanwhile.
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &opened) == 0 && ::stat(native.constData(), &named) == 0
            && opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
            removed = ::unlink(native.constData()) == 0;
        }
        ::close(fd);
        return removed;
    }

private:
    // What QLockFile writes: pid, program, host name, machine id, boot id, a line each.
    static QByteArray contents()
    {
        const qint64 pid = QCoreApplication::applicationPid();
        return QByteArray::number(pid) + '\n' + processNameByPid(pid).toUtf8() + '\n'
            + QSysInfo::machineHostName().toUtf8() + '\n' + QSysInfo::machineUniqueId() + '\n'
            + QSysInfo::bootUniqueId() + '\n';
    }

    // As QLockFile judges it with no stale time: a holder of this machine (by its machine id
    // when the file has one) that booted before or no longer runs. A file that names nobody
    // may be one a launch is still writing: not stale.
    bool isApparentlyStale() const
    {
        QFile file(path_);
        if (!file.open(QIODevice::ReadOnly | QIODevice::Text)) {
            return false;
        }
        QList<QByteArray> lines;
        for (int i = 0; i < 5; ++i) {
            QByteArray line = file.readLine();
            line.chop(1);
            lines.append(line);
        }
        bool ok = false;
        const qint64 pid = lines[0].toLongLong(&ok);
        if (!ok || pid <= 0) {
            return false;
        }
        const QString host = QString::fromUtf8(lines[2]);
        bool sameHost = host.isEmpty() || host == QSysInfo::machineHostName();
        if (!lines[3].isEmpty()) {
            if (const QByteArray ours = QSysInfo::machineUniqueId(); !ours.isEmpty()) {
                sameHost = ours == lines[3];
            }
        }
        if (!sameHost) {
            return false;
        }
        if (!lines[4].isEmpty() && lines[4] != QSysInfo::bootUniqueId()) {
            return true;
        }
        return !isProcessRunning(pid, QString::fromUtf8(lines[1]));
    }

    QString path_;
    int fd_ = -1;
};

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
    auto lock = std::make_unique<LockFile>(lockPath(supportFolder));
    switch (lock->tryLock()) {
    case LockFile::Taken::held:
        return hold(std::move(lock), supportFolder, message);
    case LockFile::Taken::failed:
        return tell(Outcome::failed, QStringLiteral("cannot take the lock in %1").arg(supportFolder));
    case LockFile::Taken::busy:
        break;
    }
    const Holder holder = holderOf(QLockFile(lockPath(supportFolder)));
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
    const LockFile lock(lockPath(supportFolder));
    // The removal takes the file's own lock first, which its holder keeps while it runs (on
    // this machine, or on a share whose server passes locks on).
    if (!lock.removeStale() && QFileInfo::exists(lockPath(supportFolder))) {
        if (message) {
            *message = QStringLiteral("the lock in %1 is still held").arg(supportFolder);
        }
        return Outcome::locked;
    }
    return claim(supportFolder, message);
}

SingleInstance::Outcome SingleInstance::hold(std::unique_ptr<LockFile> lock, const QString& supportFolder,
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
