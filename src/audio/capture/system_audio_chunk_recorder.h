#pragma once

#include "audio/capture/capture_contract.h"
#include "audio/capture/chunk_recorder.h"
#include "base/clock.h"
#include "platform/main_thread_callback.h"
#include "platform/pulse_connection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin {

class SerialWorker;

// What the computer's sound can be captured from: the default sink, whose monitor paces the
// capture, among every sink whose playback counts as the computer's sound.
struct SystemAudioShareableContent {
    PulseSinkInfo defaultSink;
    std::vector<PulseSinkInfo> sinks;
    QString defaultSourceName; // the microphone; a sink feeding it is not the computer's sound

    friend bool operator==(const SystemAudioShareableContent&, const SystemAudioShareableContent&) = default;
};

// Captures the computer's sound at 48000 Hz in two channels, without this application's own
// (every playback stream of every other process, mixed; see SystemAudioCapture), turned into a
// level per buffer for the meters, realtime PCM for the live speech services and, when asked, AAC
// chunk files (M4A, 128 kbit/s) that are closed and handed over every chunkSeconds. A finished
// chunk of minimumChunkBytes or less is deleted and reported as level 0 instead of handed over.
// It never deletes a chunk it has handed over: the file belongs to its receiver.
//
// Threads:
// - start, stop and the destructor run on the main thread and never wait for the sound server
//   there; start and stop are coroutines that resume through the main event loop.
// - The sound server's thread only copies the mixed sound into the capture queue. On the queue's
//   thread, one at a time and in order, run the buffer work (chunk write, level, realtime PCM),
//   the opening of each next chunk, and the taking of the last one at a stop. A rotation opens
//   the next chunk before it closes the last, between two buffers, so consecutive chunks leave
//   no gap; each chunk's track starts at time 0 with its first buffer.
// - Closing a chunk file (the encoder's last frames, the container's index, the size check)
//   runs on a worker thread of its own, in the order the chunks were closed.
// - onLevel and onChunk are called on the main thread; onRealtimePCM on the queue's thread, and
//   its receiver moves the bytes to the main thread itself.
// - The rotation timer sleeps on the clock on the main thread and posts each rotation to the queue.
class SystemAudioChunkRecorder : public ChunkRecorder {
public:

    static constexpr std::size_t framesPerBuffer = 1024;

    // chunkFolder: where chunk files go; empty means privateTempFolder(), looked up for each chunk.
    explicit SystemAudioChunkRecorder(Clock& clock, QString chunkFolder = {});
    ~SystemAudioChunkRecorder() override;
    SystemAudioChunkRecorder(const SystemAudioChunkRecorder&) = delete;
    SystemAudioChunkRecorder& operator=(const SystemAudioChunkRecorder&) = delete;

    // Does nothing while running or starting. Otherwise stores the callbacks, minimumChunkBytes
    // and produceChunkFiles, then fails like shareableContent(), with PlatformError when the
    // first chunk file cannot be created or the capture does not start, or with
    // TranslatorError::recordingFailed ("无法创建系统音频写入器。") when the chunk cannot take
    // its AAC track. A failed start leaves
    // nothing running: no stream, no chunk file, no timer. A stop that comes while the start is
    // still waiting for the server ends it quietly with nothing running. A chunkSeconds that is
    // not a positive number means one chunk until the stop. Without produceChunkFiles no chunk
    // is opened and no timer runs: levels and realtime PCM only. chunkFolder, when given, takes
    // the place of the recorder's own folder for this capture. Chunk files are written in
    // fragments of half a second, so a crash leaves a file that plays up to its last whole fragment.
    // At the first chunk write that fails (a full disk, a folder gone) onWriteFailure hears of
    // it on the main thread, and no chunk file is written after it: the failed chunk keeps its
    // whole fragments and is handed over at the next rotation or the stop.
    QCoro::Task<> start(double chunkSeconds, qint64 minimumChunkBytes, LevelHandler onLevel, ChunkHandler onChunk,
                        DatedPCMHandler onRealtimePCM, bool produceChunkFiles = true, QString chunkFolder = {},
                        WriteFailureHandler onWriteFailure = {});
    // The same for a receiver of realtime PCM without its dates.
    QCoro::Task<> start(double chunkSeconds, qint64 minimumChunkBytes, LevelHandler onLevel, ChunkHandler onChunk,
                        PCMHandler onRealtimePCM, bool produceChunkFiles = true, QString chunkFolder = {},
                        WriteFailureHandler onWriteFailure = {})
    {
        return start(chunkSeconds, minimumChunkBytes, std::move(onLevel), std::move(onChunk),
                     undated(std::move(onRealtimePCM)), produceChunkFiles, std::move(chunkFolder), std::move(onWriteFailure));
    }

    // Nothing while idle, and nothing without chunk files. Otherwise the location of the chunk
    // open at the stop, holding every buffer captured before it, when it was kept, whether or
    // not emitFinalChunk also queues it for onChunk. onRealtimePCM is dropped after the buffers
    // already captured; onLevel and onChunk stay.
    QCoro::Task<std::optional<QString>> stop(bool emitFinalChunk) override;

    // The start above with the request's callbacks; reports the computer's sound running.
    QCoro::Task<StartReport> start(Request request) override;

    // Whether the computer's sound can be captured: fails with PlatformError in the sound
    // server's words when it cannot be reached, and with TranslatorError::recordingFailed
    // ("找不到可捕获的音频输出。") when its default sink has no monitor to follow.
    static QCoro::Task<SystemAudioShareableContent> shareableContent();

    [[nodiscard]] bool isRunning() const override { return contract_.isRunning(); }
    [[nodiscard]] bool produceChunkFiles() const { return contract_.produceChunkFiles(); }
    [[nodiscard]] qint64 minimumChunkBytes() const { return minimumChunkBytes_; }

private:
    struct Chunks;
    struct Capture;

    static QCoro::Task<SystemAudioShareableContent> shareableContent(PulseConnection& connection);

    QString chunkFolder_;
    qint64 minimumChunkBytes_ = 4096;
    std::shared_ptr<SerialWorker> finisher_; // outlives every capture: declared before it
    CaptureContract<Capture> contract_;
};

} // namespace aurelin
