#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace aurelin::testing {

// A way to the sound server that PULSE_SERVER names, on a socket of its own, that lets its first
// `passing` connections through at once and holds every later one until release(): a recorder
// whose start waits for the sound server as long as the test wants (a headset switching its
// profile). Bytes go both ways unchanged (descriptors are not: see clientConfig); a held
// connection's client waits as for a slow server.
class HeldSoundConnections {
public:
    explicit HeldSoundConnections(int passing);
    ~HeldSoundConnections();
    HeldSoundConnections(const HeldSoundConnections&) = delete;
    HeldSoundConnections& operator=(const HeldSoundConnections&) = delete;

    // Whether it listens and the server it leads to is named.
    [[nodiscard]] bool isRunning() const { return listening_ >= 0 && !upstream_.isEmpty(); }
    // Its address as PULSE_SERVER takes it.
    [[nodiscard]] QByteArray address() const;
    // A client configuration as PULSE_CLIENTCONFIG takes it, for clients that connect here: they
    // share no memory with the server, whose descriptors would ride beside the bytes it relays.
    [[nodiscard]] QByteArray clientConfig() const;
    // How many connections came so far.
    [[nodiscard]] int connections() const { return accepted_.load(); }
    // Lets the held connections through, and every later one.
    void release();

private:
    void run();

    QTemporaryDir folder_;
    QByteArray upstream_; // the server's socket path
    int listening_ = -1;
    int wake_[2] = {-1, -1};
    const int passing_;
    std::atomic<int> accepted_{0};
    std::atomic<bool> released_{false};
    std::thread thread_;
};

} // namespace aurelin::testing
