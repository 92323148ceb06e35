#pragma once

#include <QCoroTask>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace aurelin {

// One output stream of 32-bit float mono samples at 24,000 Hz, whose sound comes from a
// renderer that fills it stretch by stretch on a timeline: sample 0 is heard at the instant the
// stream is started for, everything before it is silence.
//
// Threads: open(), start() and stop() belong to the main thread. The renderer runs on the stream's
// own real-time thread; it must not lock anything the main thread holds, allocate or wait.
class PcmPlaybackStream {
public:
    static constexpr int sampleRate = 24000;

    // Adds timeline samples [firstSample, firstSample + count) into out, which holds silence.
    // firstSample is negative while the start instant lies ahead.
    using Renderer = std::function<void(std::int64_t firstSample, std::size_t count, float* out)>;

    virtual ~PcmPlaybackStream() = default;

    // Opens the stream with renderer as its sound; it plays silence until started. Throws
    // PlatformError with a text for the user when the stream cannot be opened. Await it once.
    [[nodiscard]] virtual QCoro::Task<> open(Renderer renderer) = 0;

    // Whether the stream is rendered by its owner's calls rather than played in real time; it then
    // starts at once, whatever instant it is given.
    [[nodiscard]] virtual bool rendersManually() const { return false; }

    // Places sample 0 of the timeline at startNanoseconds (Clock::monotonicNow() in nanoseconds),
    // or at once without an instant. Call it once, after open().
    virtual void start(std::optional<std::uint64_t> startNanoseconds) = 0;

    // Stops the sound: the renderer is never called again once this returns. Safe to call again.
    virtual void stop() = 0;
};

} // namespace aurelin
