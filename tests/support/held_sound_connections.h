#pragma once

#include "sound_server_relay.h"

#include <QByteArray>

#include <atomic>

namespace aurelin::testing {

// A way to the sound server that PULSE_SERVER names, on a socket of its own, that lets its first
// `passing` connections through at once and holds every later one until release(): a recorder
// whose start waits for the sound server as long as the test wants (a headset switching its
// profile). Bytes go both ways unchanged (descriptors are not: see clientConfig); a held
// connection's client waits as for a slow server.
class HeldSoundConnections {
public:
    explicit HeldSoundConnections(int passing);
    HeldSoundConnections(const HeldSoundConnections&) = delete;
    HeldSoundConnections& operator=(const HeldSoundConnections&) = delete;

    // Whether it listens and the server it leads to is named.
    [[nodiscard]] bool isRunning() const { return relay_.isListening(); }
    // Its address as PULSE_SERVER takes it.
    [[nodiscard]] QByteArray address() const { return relay_.address(); }
    // A client configuration as PULSE_CLIENTCONFIG takes it, for clients that connect here: they
    // share no memory with the server, whose descriptors would ride beside the bytes it relays.
    [[nodiscard]] QByteArray clientConfig() const { return relay_.clientConfig(); }
    // How many connections came so far.
    [[nodiscard]] int connections() const { return accepted_.load(); }
    // Lets the held connections through, and every later one.
    void release();

private:
    void run();

    const int passing_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> released_{false};
    SoundServerRelay relay_; // last: its thread ends before the rest goes
};

} // namespace aurelin::testing
