#pragma once

// A tone played by the test process itself, as the application plays its own sound: a playback
// stream of this process on the test sound server. Header-only, for the tests that link the
// platform library.

#include "platform/pulse_connection.h"
#include "platform/pulse_handles.h"
#include "support/await_task.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <numbers>

namespace aurelin::testing {

// Plays a sine tone into a sink until destroyed. The samples are made on the sound server's
// thread as it asks for them.
class OwnTonePlayer {
public:
    OwnTonePlayer(const QString& sink, double frequency, double amplitude = 0.1)
        : connection_(QStringLiteral("Aurelin test tone")), frequency_(frequency), amplitude_(amplitude)
    {
        try {
            awaitTask(connection_.connected());
        } catch (const std::exception&) {
            return;
        }
        const pa_sample_spec spec{PA_SAMPLE_FLOAT32LE, rate, 1};
        pulse::LoopLock lock(connection_.mainloop());
        stream_.reset(pa_stream_new(connection_.context(), "own tone", &spec, nullptr));
        if (!stream_) {
            return;
        }
        pa_stream_set_write_callback(stream_.get(), &OwnTonePlayer::onWrite, this);
        // About a second queued at the server (half of the 2 s asked for, as with TonePlayer),
        // refilled 10 ms at a time: a loaded machine stalls this thread and the server for 200 ms
        // and more, and a shorter queue would let the sink play silence inside the tone.
        const auto tenMilliseconds = static_cast<std::uint32_t>(pa_usec_to_bytes(10000, &spec));
        pa_buffer_attr attributes{static_cast<std::uint32_t>(-1), 200 * tenMilliseconds, static_cast<std::uint32_t>(-1),
                                  tenMilliseconds, static_cast<std::uint32_t>(-1)};
        const QByteArray device = sink.toUtf8();
        pa_stream_connect_playback(stream_.get(), device.constData(), &attributes, PA_STREAM_ADJUST_LATENCY, nullptr, nullptr);
    }

    ~OwnTonePlayer()
    {
        if (stream_) {
            pulse::LoopLock lock(connection_.mainloop());
            pa_stream_set_write_callback(stream_.get(), nullptr, nullptr);
            pa_stream_disconnect(stream_.get());
            stream_.reset();
        }
    }

    OwnTonePlayer(const OwnTonePlayer&) = delete;
    OwnTonePlayer& operator=(const OwnTonePlayer&) = delete;

    [[nodiscard]] bool isPlaying() const
    {
        if (!stream_) {
            return false;
        }
        pulse::LoopLock lock(connection_.mainloop());
        return pa_stream_get_state(stream_.get()) == PA_STREAM_READY;
    }

    // The frames the sink has asked for so far: it asks at its own pace, keeping the stream's
    // buffer full, so this follows the sound server's clock (less what this thread still owes
    // it when it wakes late).
    [[nodiscard]] std::uint64_t framesWritten() const { return frame_.load(std::memory_order_relaxed); }

private:
    static constexpr std::uint32_t rate = 48000;

    // Writes all the server asked for: one write hands out at most a memory block (64 KiB),
    // and the server asks again only for what it has played since.
    static void onWrite(pa_stream* stream, size_t bytes, void* userdata)
    {
        auto* self = static_cast<OwnTonePlayer*>(userdata);
        std::uint64_t frame = self->frame_.load(std::memory_order_relaxed);
        while (bytes >= sizeof(float)) {
            void* data = nullptr;
            std::size_t part = bytes;
            if (pa_stream_begin_write(stream, &data, &part) < 0 || data == nullptr || part < sizeof(float)) {
                break;
            }
            auto* samples = static_cast<float*>(data);
            const std::size_t count = std::min(part, bytes) / sizeof(float);
            for (std::size_t i = 0; i < count; ++i, ++frame) {
                samples[i] = static_cast<float>(
                    self->amplitude_ * std::sin(2 * std::numbers::pi * self->frequency_ * static_cast<double>(frame) / rate));
            }
            pa_stream_write(stream, data, count * sizeof(float), nullptr, 0, PA_SEEK_RELATIVE);
            bytes -= count * sizeof(float);
        }
        self->frame_.store(frame, std::memory_order_relaxed);
    }

    PulseConnection connection_;
    pulse::StreamPtr stream_;
    double frequency_;
    double amplitude_;
    std::atomic<std::uint64_t> frame_ = 0; // written on the loop thread
};

} // namespace aurelin::testing
