#pragma once

#include "platform/main_thread_callback.h"
#include "platform/main_thread_result.h"

#include <QString>

#include <QtGlobal>

#include <cstdint>
#include <memory>
#include <vector>

struct pa_context;
struct pa_threaded_mainloop;

namespace aurelin {

// One source as the sound server describes it.
struct PulseSourceInfo {
    QString name;
    QString driver;
    QString masterDevice; // the source a filter source (echo cancellation) reads from; empty when none
    bool isMonitor = false; // the monitor of a sink
    int channels = 0;
    int sampleRate = 0; // Hz

    friend bool operator==(const PulseSourceInfo&, const PulseSourceInfo&) = default;
};

// One sink (an output device) as the sound server describes it.
struct PulseSinkInfo {
    std::uint32_t index = 0;
    QString name;
    QString monitorSourceName; // the source that carries what the sink plays; empty when none
    int channels = 0;
    int sampleRate = 0; // Hz

    friend bool operator==(const PulseSinkInfo&, const PulseSinkInfo&) = default;
};

// One playback stream (a sink input) as the sound server describes it.
struct PulseSinkInputInfo {
    std::uint32_t index = 0;
    std::uint32_t sinkIndex = 0;
    QString name;
    QString applicationName;
    qint64 processId = 0; // the playing process as its client reports it; 0 when it does not

    friend bool operator==(const PulseSinkInputInfo&, const PulseSinkInputInfo&) = default;
};

// A playback stream that appeared, changed (moved to another sink, say) or went away.
struct PulsePlaybackChange {
    enum class Kind { added, changed, removed };

    Kind kind = Kind::added;
    std::uint32_t sinkInput = 0; // its index
};

struct PulseServerInfo {
    QString defaultSourceName; // empty when the server has none
    QString defaultSinkName;
};

// One connection to the sound server (PulseAudio, or PipeWire's Pulse server): a threaded main
// loop with a context on it, shared by the streams of one capture.
//
// Threads and locks:
// - Create, query and destroy it on the main thread. Nothing here waits for the server on the
//   calling thread: the queries complete through the main event loop.
// - Every PulseAudio callback runs on the loop's own thread with the loop lock held. Code on any
//   other thread that touches the context or one of its streams holds pulse::LoopLock for those
//   calls only, and never waits for the server while holding it.
// - Destroy every stream of the connection before the connection.
class PulseConnection {
public:
    // Starts connecting to the server that PULSE_SERVER or the client configuration names. A
    // server is never spawned, and no module is ever loaded into it. clientName is what the
    // server's mixer shows for this client.
    explicit PulseConnection(const QString& clientName);
    ~PulseConnection();
    PulseConnection(const PulseConnection&) = delete;
    PulseConnection& operator=(const PulseConnection&) = delete;

    // Completes once the connection is ready; fails with the server's words when it cannot be
    // made. Await it once.
    [[nodiscard]] MainThreadResult<void> connected();
    // Queries of a ready connection; they fail with the server's words otherwise.
    [[nodiscard]] MainThreadResult<PulseServerInfo> serverInfo();
    [[nodiscard]] MainThreadResult<std::vector<PulseSourceInfo>> sources();
    [[nodiscard]] MainThreadResult<std::vector<PulseSinkInfo>> sinks();
    [[nodiscard]] MainThreadResult<std::vector<PulseSinkInputInfo>> sinkInputs();
    // Fails when the server has no such playback stream (any more).
    [[nodiscard]] MainThreadResult<PulseSinkInputInfo> sinkInput(std::uint32_t index);

    // Has the server report every change of its playback streams to handler, on the main
    // thread; completes once the server has agreed. Changes made before then are not reported:
    // list the streams after it completes.
    [[nodiscard]] MainThreadResult<void> watchPlayback(MainThreadCallback<PulsePlaybackChange>::Handler handler);

    // Runs on the main thread when a connection that was ready is lost (the server went away).
    void setFailureHandler(MainThreadCallback<QString>::Handler handler);

    // For the streams on this connection; touch them only with the loop lock held.
    [[nodiscard]] pa_threaded_mainloop* mainloop() const;
    [[nodiscard]] pa_context* context() const;
    // The context's last error (loop lock held, or on the loop's thread).
    [[nodiscard]] PlatformError lastFailure() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace aurelin
