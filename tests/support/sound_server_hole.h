#pragma once

#include "sound_server_relay.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>

namespace aurelin::testing {

// A way to the sound server that PULSE_SERVER names, on a socket of its own, that opens one hole
// in the recorded sound it relays: once `before` bytes of recorded sound went to the client, the
// next piece of it is sent with a seek of `hole` bytes ahead, which the client's library keeps as
// a hole of that size, named but with no sound in it, before the piece. Everything else goes
// both ways unchanged. Its clients must share no memory with the server (clientConfig), so that
// the recorded sound travels in the bytes it relays.
class SoundServerHole {
public:
    SoundServerHole(std::size_t before, std::int64_t hole);
    SoundServerHole(const SoundServerHole&) = delete;
    SoundServerHole& operator=(const SoundServerHole&) = delete;

    // Whether it listens and the server it leads to is named.
    [[nodiscard]] bool isRunning() const { return relay_.isListening(); }
    // Its address as PULSE_SERVER takes it.
    [[nodiscard]] QByteArray address() const { return relay_.address(); }
    // A client configuration as PULSE_CLIENTCONFIG takes it: no shared memory.
    [[nodiscard]] QByteArray clientConfig() const { return relay_.clientConfig(); }

    struct Relayed {
        QByteArray sound; // the recorded sound sent to clients, in order
        std::optional<std::size_t> holeAt; // bytes of it sent before the hole, once it opened
        std::size_t pieceAfterHole = 0; // bytes of the piece sent with the seek
    };
    [[nodiscard]] Relayed relayed() const;

private:
    void run();

    const std::size_t before_;
    const std::int64_t hole_;
    mutable std::mutex lock_;
    Relayed relayed_;
    SoundServerRelay relay_; // last: its thread ends before the rest goes
};

} // namespace aurelin::testing
