#pragma once

#include "platform/pcm_playback_stream.h"

#include <QString>

#include <memory>

namespace aurelin {

// A PcmPlaybackStream on the sound server's default sink, over a connection of its own, asking
// for a small target latency (about 40 ms) so that what it renders is heard close to its time.
//
// Timing: the write callback asks the stream how long a sample written now takes to be heard and
// places timeline sample 0 at the start instant on Clock::monotonicNow()'s clock (CLOCK_BOOTTIME);
// until then it writes silence. Afterwards it keeps writing the timeline in order: the stream does
// not prebuffer, so an underrun drops what came too late instead of delaying the rest, and only a
// lasting drift (a sound card's clock against the monotonic one) moves it back onto the timeline.
//
// Threads and locks: the renderer runs in the write callback on the connection's loop thread with
// the loop lock held. start() only stores the instant in atomics, so the callback never waits for
// the main thread; open() and stop() take the loop lock to create and to tear down the stream.
class PulsePlaybackStream final : public PcmPlaybackStream {
public:
    // clientName and streamName are what the server's mixer shows.
    PulsePlaybackStream(QString clientName, QString streamName, double targetLatencySeconds = 0.04);
    ~PulsePlaybackStream() override;
    PulsePlaybackStream(const PulsePlaybackStream&) = delete;
    PulsePlaybackStream& operator=(const PulsePlaybackStream&) = delete;

    // Throws PlatformError("连不上声音服务器，无法播放原声。") when the server cannot be reached or
    // refuses the stream; the server's own words go to the debug log.
    [[nodiscard]] QCoro::Task<> open(Renderer renderer) override;
    void start(std::optional<std::uint64_t> startNanoseconds) override;
    void stop() override;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace aurelin
