#include "sound_server_hole.h"

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <vector>

namespace aurelin::testing {
namespace {

// Every frame of the native protocol starts with five big-endian 32-bit words: the length of
// what follows, the channel (all ones for a command; else a stream's sound), a 64-bit seek
// offset in two words and flags, whose low byte is the seek mode (0: relative).
constexpr std::size_t headerBytes = 20;
constexpr std::uint32_t commandChannel = 0xffffffffU;

bool sendAll(int socket, const char* bytes, std::size_t size)
{
    for (std::size_t sent = 0; sent < size;) {
        const ssize_t put = ::send(socket, bytes + sent, size - sent, MSG_NOSIGNAL);
        if (put <= 0) {
            return false;
        }
        sent += std::size_t(put);
    }
    return true;
}

std::uint32_t word(const std::array<char, headerBytes>& header, int index)
{
    std::uint32_t value = 0;
    std::memcpy(&value, header.data() + 4 * index, 4);
    return ntohl(value);
}

void setWord(std::array<char, headerBytes>& header, int index, std::uint32_t value)
{
    const std::uint32_t raw = htonl(value);
    std::memcpy(header.data() + 4 * index, &raw, 4);
}

} // namespace

SoundServerHole::SoundServerHole(std::size_t before, std::int64_t hole) : before_(before), hole_(hole)
{
    relay_.start([this] { run(); });
}

SoundServerHole::Relayed SoundServerHole::relayed() const
{
    std::lock_guard guard(lock_);
    return relayed_;
}

void SoundServerHole::run()
{
    // Each connection: its two sockets, and where the server's side stands in its frames.
    struct Link {
        int client = -1;
        int server = -1;
        std::array<char, headerBytes> header{};
        std::size_t headerHave = 0;
        std::size_t bodyLeft = 0; // bytes of the current frame's body still to come
        bool sound = false; // the current frame carries recorded sound
    };
    std::vector<Link> links;
    std::vector<char> out;
    for (;;) {
        std::vector<pollfd> polled{{relay_.wakes(), POLLIN, 0}, {relay_.listening(), POLLIN, 0}};
        for (const Link& link : links) {
            polled.push_back({link.client, POLLIN, 0});
            polled.push_back({link.server, POLLIN, 0});
        }
        if (::poll(polled.data(), polled.size(), -1) < 0) {
            continue;
        }
        if (polled[0].revents != 0) {
            break;
        }
        const std::size_t polledLinks = links.size();
        if ((polled[1].revents & POLLIN) != 0) {
            const int client = ::accept4(relay_.listening(), nullptr, nullptr, SOCK_CLOEXEC);
            const int server = client >= 0 ? relay_.connectToServer() : -1;
            if (server >= 0) {
                links.push_back({client, server});
            } else if (client >= 0) {
                ::close(client);
            }
        }
        for (std::size_t i = 0; i < polledLinks; ++i) {
            Link& link = links[i];
            for (const bool fromServer : {false, true}) {
                if (polled[2 + 2 * i + (fromServer ? 1 : 0)].revents == 0 || link.client < 0) {
                    continue;
                }
                std::array<char, 65536> bytes{};
                const ssize_t got = ::read(fromServer ? link.server : link.client, bytes.data(), bytes.size());
                bool open = got > 0;
                if (open && !fromServer) {
                    open = sendAll(link.server, bytes.data(), std::size_t(got));
                } else if (open) {
                    // Frame by frame: a header is sent once whole, after any change to it.
                    out.clear();
                    std::unique_lock guard(lock_);
                    for (std::size_t at = 0; at < std::size_t(got);) {
                        if (link.bodyLeft == 0) {
                            const std::size_t take = std::min(headerBytes - link.headerHave, std::size_t(got) - at);
                            std::memcpy(link.header.data() + link.headerHave, bytes.data() + at, take);
                            link.headerHave += take;
                            at += take;
                            if (link.headerHave < headerBytes) {
                                break;
                            }
                            link.headerHave = 0;
                            link.bodyLeft = word(link.header, 0);
                            link.sound = word(link.header, 1) != commandChannel;
                            if (link.sound && !relayed_.holeAt && std::size_t(relayed_.sound.size()) >= before_) {
                                const auto offset = static_cast<std::uint64_t>(hole_);
                                setWord(link.header, 2, std::uint32_t(offset >> 32));
                                setWord(link.header, 3, std::uint32_t(offset));
                                setWord(link.header, 4, word(link.header, 4) & ~0xffU);
                                relayed_.holeAt = std::size_t(relayed_.sound.size());
                                relayed_.pieceAfterHole = link.bodyLeft;
                            }
                            out.insert(out.end(), link.header.begin(), link.header.end());
                            continue;
                        }
                        const std::size_t take = std::min(link.bodyLeft, std::size_t(got) - at);
                        out.insert(out.end(), bytes.data() + at, bytes.data() + at + take);
                        if (link.sound) {
                            relayed_.sound.append(bytes.data() + at, qsizetype(take));
                        }
                        link.bodyLeft -= take;
                        at += take;
                    }
                    guard.unlock();
                    open = sendAll(link.client, out.data(), out.size());
                }
                if (!open) {
                    ::close(link.client);
                    ::close(link.server);
                    link.client = -1;
                    link.server = -1;
                }
            }
        }
        std::erase_if(links, [](const Link& link) { return link.client < 0; });
    }
    for (const Link& link : links) {
        ::close(link.client);
        ::close(link.server);
    }
}

} // namespace aurelin::testing
