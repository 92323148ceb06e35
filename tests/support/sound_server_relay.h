#pragma once

#include <QByteArray>
#include <QTemporaryDir>

#include <functional>
#include <thread>

namespace aurelin::testing {

// A socket of its own that leads to the sound server PULSE_SERVER names, and the thread that
// relays between the two as its owner's loop says. An owner declares it last, so that the
// thread has ended before the owner's other members go.
class SoundServerRelay {
public:
    SoundServerRelay();
    // Wakes the loop with 'q', waits for it to end and closes its sockets.
    ~SoundServerRelay();
    SoundServerRelay(const SoundServerRelay&) = delete;
    SoundServerRelay& operator=(const SoundServerRelay&) = delete;

    // Whether it listens and the server it leads to is named.
    [[nodiscard]] bool isListening() const { return listening_ >= 0 && !upstream_.isEmpty(); }
    // Its address as PULSE_SERVER takes it.
    [[nodiscard]] QByteArray address() const;
    // A client configuration as PULSE_CLIENTCONFIG takes it, for clients that connect here: they
    // share no memory with the server, so that what they exchange travels in the bytes relayed
    // (the server's descriptors would ride beside them).
    [[nodiscard]] QByteArray clientConfig() const;
    [[nodiscard]] int listening() const { return listening_; }
    // Readable once wake() was called; each call writes its byte.
    [[nodiscard]] int wakes() const { return wake_[0]; }
    void wake(char why) const;
    // A new connection to the server, or -1.
    [[nodiscard]] int connectToServer() const;
    // Runs the loop on the relay's thread; it returns once it reads 'q' from wakes().
    void start(std::function<void()> loop);

private:
    QTemporaryDir folder_;
    QByteArray upstream_; // the server's socket path
    int listening_ = -1;
    int wake_[2] = {-1, -1};
    std::thread thread_;
};

} // namespace aurelin::testing
