/*
 * Relays each client's connection to a connection of its own to the sound server, opened at once
 * or held back until release(). One thread runs run() and owns the links and their descriptors;
 * release() reaches it only through the atomic flag and a wake byte. Each round connects the held
 * links if released, then polls, accepts at most one client and passes on what has arrived. A 'q'
 * read from the wake descriptor ends the loop; another byte just starts a new round.
 */
#include "held_sound_connections.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <vector>

namespace aurelin::testing {

HeldSoundConnections::HeldSoundConnections(int passing) : passing_(passing)
{
    relay_.start([this] { run(); });
}

void HeldSoundConnections::release()
{
    // Set before the wake: the round that the byte starts must already see it, or the thread could
    // sleep in poll again with the links still held.
    released_ = true;
    relay_.wake('r');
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
                link.server = relay_.connectToServer();
            }
        }
        std::vector<pollfd> polled{{relay_.wakes(), POLLIN, 0}, {relay_.listening(), POLLIN, 0}};
        std::vector<std::size_t> relayed; // the links polled, in order
        // A held client is not polled, so what it sends waits in its socket.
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
            if (::read(relay_.wakes(), &woken, 1) == 1 && woken == 'q') {
                break;
            }
        }
        if ((polled[1].revents & POLLIN) != 0) {
            const int client = ::accept4(relay_.listening(), nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0) {
                // fetch_add gives the count before this client: with passing_ at 2, the first two
                // see 0 and 1 and pass, the third sees 2 and waits.
                const bool passes = accepted_.fetch_add(1) < passing_ || released_;
                links.push_back({client, passes ? relay_.connectToServer() : -1});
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
                // Advanced before the skip, so that events stay matched to their links when the
                // first direction has just closed both ends.
                const short events = polled[at++].revents;
                if (events == 0 || link.client < 0) {
                    continue;
                }
                std::array<char, 65536> bytes{};
                const ssize_t got = ::read(from, bytes.data(), bytes.size());
                bool open = got > 0;
                for (ssize_t sent = 0; open && sent < got;) {
                    // One send may take only part of the bytes; MSG_NOSIGNAL turns a vanished peer
                    // into an error instead of a SIGPIPE.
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
        // Erased only now, since relayed holds indices into links.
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
