#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace aurelin::testing {

// A sound server at an address of its own, standing in front of the one PULSE_SERVER names (the
// test sound server), that behaves as the test says, for every connection at once:
// - answering: it relays each connection to the test sound server, bytes unchanged both ways;
// - silent: a server that hangs. It takes new connections and reads what their clients send,
//   and answers nothing; the connections it relayed stay open, nothing passing either way. A
//   connection taken while silent is never relayed, whatever comes later;
// - gone: a server that went away. Every connection is closed and nothing listens.
// Descriptors do not pass (see clientConfig).
class SoundServerStandIn {
public:
    enum class Behaviour { answering, silent, gone };

    explicit SoundServerStandIn(Behaviour behaviour);
    ~SoundServerStandIn();
    SoundServerStandIn(const SoundServerStandIn&) = delete;
    SoundServerStandIn& operator=(const SoundServerStandIn&) = delete;

    // Whether it runs and the server it leads to is named.
    [[nodiscard]] bool isRunning() const { return thread_.joinable() && !upstream_.isEmpty(); }
    // Its address as PULSE_SERVER takes it.
    [[nodiscard]] QByteArray address() const;
    // A client configuration as PULSE_CLIENTCONFIG takes it, for clients that connect here: they
    // share no memory with the server, whose descriptors would ride beside the bytes it relays,
    // and never start a server of their own.
    [[nodiscard]] QByteArray clientConfig() const;
    // How many connections it took so far.
    [[nodiscard]] int connections() const { return accepted_.load(); }
    // Behaves so from its return on: no byte passes once it has returned silent.
    void become(Behaviour behaviour);
    // Relays the connections it takes from now on to the server at address (as PULSE_SERVER
    // takes it, "unix:" and a path): with gone and answering, a server restarted as another.
    void leadTo(const QByteArray& address);

private:
    void run();
    [[nodiscard]] bool listen();

    QTemporaryDir folder_;
    QByteArray path_;
    QByteArray upstream_; // the socket path of the server it leads to; under lock_ once running
    int listening_ = -1;
    int wake_[2] = {-1, -1};
    std::atomic<int> accepted_{0};
    std::mutex lock_;
    std::condition_variable changed_;
    Behaviour wanted_;
    Behaviour behaving_;
    bool quitting_ = false;
    std::thread thread_;
};

} // namespace aurelin::testing
