#pragma once

#include "audio/capture/chunk_recorder.h"
#include "audio/capture/chunk_rotation_timer.h"
#include "audio/capture/recorder_phase.h"
#include "base/clock.h"
#include "base/event_loop_hop.h"
#include "platform/main_thread_callback.h"
#include "platform/main_thread_result.h"
#include "platform/platform_error.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>
#include <utility>

namespace aurelin {

// The last wait of every recorder's stop: the finish its queue (or worker) settles once every
// buffer is in the last chunk. A finish settled before it was awaited resumes at once, ahead of
// the calls the queue sent the main thread before it (the realtime PCM of the last buffers): one
// turn of the event loop lets them reach their receiver before the stop returns. Only a finish
// dropped unrun (its queue or worker gone first) gives nothing.
inline QCoro::Task<std::optional<QString>> awaitQueueFinish(MainThreadResult<std::optional<QString>> finishing)
{
    std::optional<QString> last;
    try {
        last = co_await std::move(finishing);
    } catch (const PlatformError&) {
    }
    const EventLoopHop queuedCalls;
    co_await queuedCalls;
    co_return last;
}

// The start and stop contract that the microphone and the computer's-sound recorders share
// around their different sources: the phase with its start ticket, the callbacks kept between
// captures, the undoing of a failed start, the first start of the rotation timer, and the stop's
// order (phase, timer, source, the queued finish, the release of the capture).
//
// Capture is the recorder's one capture run, with `queue` (its capture queue), `chunks` (whose
// rotate() the queue runs), releaseSource() (no buffer arrives after it) and abandon() (undoes
// a start that did not get through). Main thread only.
template <class Capture>
class CaptureContract {
public:
    explicit CaptureContract(Clock& clock) : chunkTimer_(clock) {}
    ~CaptureContract() { end(); }
    CaptureContract(const CaptureContract&) = delete;
    CaptureContract& operator=(const CaptureContract&) = delete;

    // A start may go on only from idle; otherwise it does nothing.
    [[nodiscard]] std::optional<RecorderPhase::StartTicket> beginStart() { return phase_.beginStart(); }
    // Ends a start that cannot go on: back to idle.
    void failStart() { phase_.startFailed(); }
    // Runs step; when it throws, the start is over and the error goes on to the caller.
    template <class Step>
    decltype(auto) orFailStart(Step&& step)
    {
        try {
            return step();
        } catch (...) {
            phase_.startFailed();
            throw;
        }
    }

    // Kept for this capture and after it: the stop's last chunk still goes to onChunk, and a
    // write that fails while the stop flushes still reaches onWriteFailure.
    void keepCallbacks(ChunkRecorder::LevelHandler onLevel, ChunkRecorder::ChunkHandler onChunk, bool produceChunkFiles,
                       ChunkRecorder::WriteFailureHandler onWriteFailure = {})
    {
        onLevel_.set(std::move(onLevel));
        onChunk_.set(std::move(onChunk));
        onWriteFailure_.set(std::move(onWriteFailure));
        produceChunkFiles_ = produceChunkFiles;
    }
    [[nodiscard]] const MainThreadCallback<double>& onLevel() const { return onLevel_; }
    [[nodiscard]] const MainThreadCallback<QString>& onChunk() const { return onChunk_; }
    [[nodiscard]] const MainThreadCallback<ChunkRecorder::WriteFailure>& onWriteFailure() const { return onWriteFailure_; }
    [[nodiscard]] bool produceChunkFiles() const { return produceChunkFiles_; }

    // The last wait of a start, for the capture's source to run. True: the capture is kept and,
    // with chunk files, rotates every chunkSeconds. False: a stop came or the recorder went
    // meanwhile; the capture is undone and nothing of the recorder is touched. Throws the
    // source's PlatformError when it does not run, with the capture undone and the phase idle.
    QCoro::Task<bool> awaitRunning(RecorderPhase::StartTicket ticket, std::unique_ptr<Capture> capture,
                                   MainThreadResult<void> ready, double chunkSeconds)
    {
        // Named first: GCC 12 mishandles temporaries inside a co_await expression.
        std::function<void()> abandon = [&capture] { capture->abandon(); };
        auto waiting = phase_.awaitRunning(ticket, std::move(ready), std::move(abandon));
        const bool running = co_await std::move(waiting);
        if (!running) {
            co_return false;
        }
        capture_ = std::move(capture);
        phase_.startSucceeded();
        if (produceChunkFiles_) {
            chunkTimer_.start(chunkSeconds, [this] { capture_->queue->post([chunks = capture_->chunks] { chunks->rotate(); }); });
        }
        co_return true;
    }

    // The first steps of a stop: nothing unless running (a start under way then ends quietly);
    // otherwise the rotations end, the source is released and the capture is handed over for
    // the recorder's own finish.
    [[nodiscard]] std::unique_ptr<Capture> beginStop()
    {
        if (phase_.stop() != RecorderPhase::Phase::running) {
            return nullptr;
        }
        chunkTimer_.cancel();
        std::unique_ptr<Capture> capture = std::move(capture_);
        capture->releaseSource();
        return capture;
    }
    // The last steps of a stop: the recorder's queued finish, then the release of the capture.
    // Only a finish dropped unrun (its queue or worker gone first) ends without a chunk.
    static QCoro::Task<std::optional<QString>> finishStop(std::unique_ptr<Capture> capture,
                                                          MainThreadResult<std::optional<QString>> finishing)
    {
        auto finished = awaitQueueFinish(std::move(finishing));
        std::optional<QString> last = co_await std::move(finished);
        capture.reset();
        co_return last;
    }

    // No rotation after this, and the capture is gone.
    void end()
    {
        chunkTimer_.cancel();
        capture_.reset();
    }

    [[nodiscard]] bool isRunning() const { return phase_.phase() == RecorderPhase::Phase::running; }
    // Expires with the recorder: for coroutines that resume after it may have gone.
    [[nodiscard]] std::weak_ptr<const void> lifetime() const { return phase_.lifetime(); }

private:
    RecorderPhase phase_;
    bool produceChunkFiles_ = true;
    MainThreadCallback<double> onLevel_;
    MainThreadCallback<QString> onChunk_;
    MainThreadCallback<ChunkRecorder::WriteFailure> onWriteFailure_;
    std::unique_ptr<Capture> capture_;
    ChunkRotationTimer chunkTimer_;
};

} // namespace aurelin
