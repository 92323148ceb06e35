#include "held_sound_connections.h"

#include <QFile>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace aurelin::testing {
namespace {

int connectTo(const QByteArray& path)
{
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (socket >= 0 && ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(socket);
        return -1;
    }
    return socket;
}

} // namespace

HeldSoundConnections::HeldSoundConnections(int passing) : passing_(passing)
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
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    if (listening_ < 0 || ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listening_, 16) != 0) {
        if (listening_ >= 0) {
            ::close(listening_);
        }
        listening_ = -1;
        return;
    }
    thread_ = std::thread([this] { run(); });
}

HeldSoundConnections::~HeldSoundConnections()
{
    if (thread_.joinable()) {
        const char quit = 'q';
        [[maybe_unused]] const auto written = ::write(wake_[1], &quit, 1);
        thread_.join();
    }
    for (const int descriptor : {listening_, wake_[0], wake_[1]}) {
        if (descriptor >= 0) {
            ::close(descriptor);
        }
    }
}

QByteArray HeldSoundConnections::address() const
{
    return "unix:" + folder_.filePath(QStringLiteral("native")).toLocal8Bit();
}

QByteArray HeldSoundConnections::clientConfig() const
{
    const QString path = folder_.filePath(QStringLiteral("client.conf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("enable-shm = no\nenable-memfd = no\n");
    }
    return path.toLocal8Bit();
}

void HeldSoundConnections::release()
{
    released_ = true;
    const char wake = 'r';
    [[maybe_unused]] const auto written = ::write(wake_[1], &wake, 1);
}

void HeldSoundConnections::run()
{
    // Each connection: the client's socket and, once let through, the server's.
    struct Link {
        int client = -1;
        int server = -1;
    };
    std::vector<Link> links;
    for (;;) {
        for (Link& link : links) {
            if (link.server < 0 && link.client >= 0 && released_) {
                link.server = connectTo(upstream_);
            }
        }
        std::vector<pollfd> polled{{wake_[0], POLLIN, 0}, {listening_, POLLIN, 0}};
        std::vector<std::size_t> relayed; // the links polled, in order
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i].server >= 0) {
                relayed.push_back(i);
                polled.push_back({links[i].client, POLLIN, 0});
                polled.push_back({links[i].server, POLLIN, 0});
            }
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            char woken = 0;
            if (::read(wake_[0], &woken, 1) == 1 && woken == 'q') {
                break;
            }
        }
        if ((polled[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                const bool passes = accepted_.fetch_add(1) < passing_ || released_;
                links.push_back({client, passes ? connectTo(upstream_) : -1});
                if (passes && links.back().server < 0) {
                    ::close(client); // the server is gone: so is the connection
                    links.back().client = -1;
                }
            }
        }
        // Bytes from either end go to the other; an end that closes closes both.
        std::size_t at = 2;
        for (const std::size_t index : relayed) {
            Link& link = links[index];
            for (const auto& [from, to] : {std::pair{link.client, link.server}, std::pair{link.server, link.client}}) {
                const short events = polled[at++].revents;
                if (events == 0 || link.client < 0) {
                    continue;
                }
                std::array<char, 65536> bytes{};
                const ssize_t got = ::read(from, bytes.data(), bytes.size());
                bool open = got > 0;
                for (ssize_t sent = 0; open && sent < got;) {
                    const ssize_t put = ::send(to, bytes.data() + sent, std::size_t(got - sent), MSG_NOSIGNAL);
                    open = put > 0;
                    sent += put > 0 ? put : 0;
                }
                if (!open) {
                    ::close(link.client);
                    ::close(link.server);
                    link.client = -1;
                    link.server = -1;
                }
            }
        }
        std::erase_if(links, [](const Link& link) { return link.client < 0 && link.server < 0; });
    }
    for (const Link& link : links) {
        for (const int descriptor : {link.client, link.server}) {
            if (descriptor >= 0) {
                ::close(descriptor);
            }
        }
    }
}

} // namespace aurelin::testing
