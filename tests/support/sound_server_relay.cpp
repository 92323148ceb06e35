/*
 * Opens a listening Unix socket in a temporary folder plus a wake pipe, and runs the owner's loop
 * on one thread. The constructor takes the upstream path from PULSE_SERVER; if any step fails,
 * listening_ stays -1 and start() does nothing. The destructor depends on the loop returning after
 * 'q', since it joins the thread before closing the descriptors that the loop can poll.
 */
#include "sound_server_relay.h"

#include <QFile>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

namespace aurelin::testing {

SoundServerRelay::SoundServerRelay()
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    if (server.startsWith("unix:")) {
        upstream_ = server.mid(5);
    }
    if (!folder_.isValid() || upstream_.isEmpty() || ::pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = folder_.filePath(QStringLiteral("native")).toLocal8Bit();
    // One byte short of the array, so the zeroed address keeps its terminating null.
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (listening_ < 0 || ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listening_, 16) != 0) {
        if (listening_ >= 0) {
            ::close(listening_);
        }
        listening_ = -1;
    }
}

SoundServerRelay::~SoundServerRelay()
{
    if (thread_.joinable()) {
        wake('q');
        thread_.join();
    }
    for (const int descriptor : {listening_, wake_[0], wake_[1]}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

QByteArray SoundServerRelay::address() const
{
    return "unix:" + folder_.filePath(QStringLiteral("native")).toLocal8Bit();
}

QByteArray SoundServerRelay::clientConfig() const
{
    const QString path = folder_.filePath(QStringLiteral("client.conf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("enable-shm = no\nenable-memfd = no\n");
    }
    return path.toLocal8Bit();
}

void SoundServerRelay::wake(char why) const
{
    [[maybe_unused]] const auto written = ::write(wake_[1], &why, 1);
}

int SoundServerRelay::connectToServer() const
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, upstream_.constData(), sizeof address.sun_path - 1);
    // When socket() itself failed, the connect is skipped and its -1 is what the caller gets.
    if (socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

void SoundServerRelay::start(std::function<void()> loop)
{
    // A second call is ignored: assigning to a std::thread that is still joinable would terminate
    // the program.
    if (isListening() && !thread_.joinable()) {
        thread_ = std::thread(std::move(loop));
    }
}

} // namespace aurelin::testing
