/*
 * Relays clients of a Unix socket to an upstream sound server from one poll loop, and can stall or
 * drop them on request. Callers on other threads set wanted_ or upstream_ under lock_; become()
 * and the destructor also write a byte to the wake pipe. The loop applies the wanted behaviour at
 * the top of its next pass, publishes it in behaving_ and notifies changed_, which is what
 * become() waits for. The loop alone uses the connections, so they need no lock.
 */
#include "sound_server_stand_in.h"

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

sockaddr_un addressOf(const QByteArray& path)
{
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, path.constData(), sizeof address.sun_path - 1);
    return address;
}

void closeOnce(int& descriptor)
{
    if (descriptor >= 0) {
        ::close(descriptor);
        descriptor = -1;
    }
}

} // namespace

// Wanted and actual behaviour start equal, so the loop finds no change to apply on its first pass;
// that is why the constructor itself listens, unless it starts as gone.
SoundServerStandIn::SoundServerStandIn(Behaviour behaviour) : wanted_(behaviour), behaving_(behaviour)
{
    const QByteArray server = qgetenv("PULSE_SERVER");
    if (server.startsWith("unix:")) {
        upstream_ = server.mid(5);
    }
    path_ = folder_.filePath(QStringLiteral("native")).toLocal8Bit();
    if (!folder_.isValid() || upstream_.isEmpty() || ::pipe2(wake_, O_CLOEXEC) != 0) {
        return;
    }
    if (behaviour != Behaviour::gone && !listen()) {
        return;
    }
    thread_ = std::thread([this] { run(); });
}

SoundServerStandIn::~SoundServerStandIn()
{
    if (thread_.joinable()) {
        {
            // Set before the byte is written, so the pass that the byte wakes already finds it.
            const std::lock_guard guard(lock_);
            quitting_ = true;
        }
        const char wake = 'q';
        [[maybe_unused]] const auto written = ::write(wake_[1], &wake, 1);
        thread_.join();
    }
    closeOnce(listening_);
    closeOnce(wake_[0]);
    closeOnce(wake_[1]);
}

QByteArray SoundServerStandIn::address() const
{
    return "unix:" + path_;
}

QByteArray SoundServerStandIn::clientConfig() const
{
    const QString path = folder_.filePath(QStringLiteral("client.conf"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        file.write("enable-shm = no\nenable-memfd = no\nautospawn = no\n");
    }
    return path.toLocal8Bit();
}

// Needs the running thread, since nothing else updates behaving_. The loop cannot read wanted_
// until the wait releases the lock.
void SoundServerStandIn::become(Behaviour behaviour)
{
    std::unique_lock guard(lock_);
    wanted_ = behaviour;
    const char wake = 'b';
    [[maybe_unused]] const auto written = ::write(wake_[1], &wake, 1);
    changed_.wait(guard, [&] { return behaving_ == behaviour || quitting_; });
}

void SoundServerStandIn::leadTo(const QByteArray& address)
{
    const std::lock_guard guard(lock_);
    upstream_ = address.startsWith("unix:") ? address.mid(5) : address;
}

// Removes any socket file left at the path first, because bind fails on an existing one; this lets
// the same address come back after gone.
bool SoundServerStandIn::listen()
{
    ::unlink(path_.constData());
    listening_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const sockaddr_un address = addressOf(path_);
    if (listening_ < 0 || ::bind(listening_, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0
        || ::listen(listening_, 16) != 0) {
        closeOnce(listening_);
        return false;
    }
    return true;
}

void SoundServerStandIn::run()
{
    // Each connection: its client's socket and, once relayed, the server's; one taken while
    // silent never gets one.
    struct Link {
        int client = -1;
        int server = -1;
    };
    std::vector<Link> links;
    for (;;) {
        Behaviour now = Behaviour::answering;
        {
            const std::lock_guard guard(lock_);
            if (quitting_) {
                break;
            }
            now = wanted_;
        }
        // Read without the lock: once the thread runs, it is the only writer of behaving_.
        if (now != behaving_) {
            if (now == Behaviour::gone) {
                for (Link& link : links) {
                    closeOnce(link.client);
                    closeOnce(link.server);
                }
                links.clear();
                closeOnce(listening_);
                ::unlink(path_.constData());
            } else if (listening_ < 0) {
                (void)listen();
            }
            {
                // Published only after the links and the listening socket have been changed, so
                // become() cannot return while the old behaviour still holds.
                const std::lock_guard guard(lock_);
                behaving_ = now;
            }
            changed_.notify_all();
        }

        // What each polled descriptor is: the link it belongs to, and whether it is the client's end.
        struct Polled {
            std::size_t link;
            bool client;
        };
        // Slots 0 and 1 are fixed, so ends[i] describes polled[i + 2]. While gone, listening_ is
        // -1 and poll skips a negative descriptor, which keeps the numbering intact.
        std::vector<pollfd> polled{{wake_[0], POLLIN, 0}, {listening_, POLLIN, 0}};
        std::vector<Polled> ends;
        // A relayed link is left out while silent: its bytes wait in the socket buffers and move
        // on once answering returns.
        for (std::size_t i = 0; i < links.size(); ++i) {
            if (links[i].server < 0) {
                polled.push_back({links[i].client, POLLIN, 0}); // read and dropped
                ends.push_back({i, true});
            } else if (now == Behaviour::answering) {
                polled.push_back({links[i].client, POLLIN, 0});
                ends.push_back({i, true});
                polled.push_back({links[i].server, POLLIN, 0});
                ends.push_back({i, false});
            }
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            // The bytes carry no meaning here; several wakes may be drained at once, as the state
            // to apply is in wanted_ and quitting_.
            std::array<char, 64> woken{};
            [[maybe_unused]] const auto drained = ::read(wake_[0], woken.data(), woken.size());
            continue; // the behaviour may have changed: apply it before anything passes
        }
        if (listening_ >= 0 && (polled[1].revents & POLLIN) != 0) {
            const int client = ::accept4(listening_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                accepted_.fetch_add(1);
                Link link{client, -1};
                if (now == Behaviour::answering) {
                    link.server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
                    sockaddr_un upstream{};
                    {
                        // Copied under the lock because leadTo() may replace it; the connect then
                        // runs without holding the lock.
                        const std::lock_guard guard(lock_);
                        upstream = addressOf(upstream_);
                    }
                    if (link.server < 0
                        || ::connect(link.server, reinterpret_cast<const sockaddr*>(&upstream), sizeof upstream) != 0) {
                        closeOnce(link.server);
                        closeOnce(link.client); // the server is gone: so is the connection
                    }
                }
                if (link.client >= 0) {
                    // Appending leaves the indices in ends valid; the new link is first polled on
                    // the next pass.
                    links.push_back(link);
                }
            }
        }
        // Bytes from either end of a relayed link go to the other; those of a link never relayed
        // go nowhere. An end that closes closes the link.
        for (std::size_t i = 0; i < ends.size(); ++i) {
            Link& link = links[ends[i].link];
            // The link's other end may have closed it earlier in this same pass.
            if (polled[i + 2].revents == 0 || link.client < 0) {
                continue;
            }
            const int from = ends[i].client ? link.client : link.server;
            // For a link never relayed this is -1, so the send loop below is skipped and the bytes
            // are dropped.
            const int to = ends[i].client ? link.server : link.client;
            std::array<char, 65536> bytes{};
            const ssize_t got = ::read(from, bytes.data(), bytes.size());
            bool open = got > 0;
            // send may take only part: with 65536 bytes read and 40000 taken, the next call starts
            // at 40000 with 25536 left. MSG_NOSIGNAL turns a closed peer into an error instead of
            // a SIGPIPE that would end the test program.
            for (ssize_t sent = 0; open && to >= 0 && sent < got;) {
                const ssize_t put = ::send(to, bytes.data() + sent, std::size_t(got - sent), MSG_NOSIGNAL);
                open = put > 0;
                sent += put > 0 ? put : 0;
            }
            if (!open) {
                closeOnce(link.client);
                closeOnce(link.server);
            }
        }
        // Erased only after the loop, since ends refers to links by index.
        std::erase_if(links, [](const Link& link) { return link.client < 0; });
    }
    for (Link& link : links) {
        closeOnce(link.client);
        closeOnce(link.server);
    }
}

} // namespace aurelin::testing
