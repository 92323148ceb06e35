#pragma once

#include "audio/capture/capture_contract.h"
#include "audio/capture/chunk_recorder.h"
#include "base/clock.h"
#include "platform/main_thread_callback.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

class PulseConnection;
struct MicrophoneSource;

// The format of the microphone as the sound server offers it.
struct MicrophonePreflightResult {
    quint32 channelCount = 0;
    double sampleRate = 0; // Hz

    friend bool operator==(const MicrophonePreflightResult&, const MicrophonePreflightResult&) = default;
};

// Captures the room: the sound server's default source, echo-cancelled when the server offers
// that, turned into a level per buffer for the meters, realtime PCM for the live speech services
// and, when asked, WAV chunk files in the source's own format (32-bit float, its rate and
// channels) that are closed and handed over every chunkSeconds. It never deletes a chunk it has
// delivered: the file belongs to its receiver.
//
// Threads:
// - start, stop and the destructor run on the main thread and never wait for the sound server
//   there; start and stop are coroutines that resume through the main event loop.
// - The sound server's thread only copies each fragment into the capture queue. On the queue's
//   thread, one at a time and in order, run the buffer work (level, realtime PCM, chunk write),
//   every rotation and the closing step of a stop. Buffers hold 4096 frames; the one before a
//   rotation or a stop may be shorter, so every buffer lands in exactly one chunk.
// - onLevel and onChunk are called on the main thread; onRealtimePCM on the queue's thread, and
//   its receiver moves the bytes to the main thread itself.
// - The rotation timer sleeps on the clock on the main thread and posts each rotation to the queue.
class AudioChunkRecorder : public ChunkRecorder {
public:

    static constexpr std::size_t framesPerBuffer = 4096;

    // chunkFolder: where chunk files go; empty means privateTempFolder(), looked up for each chunk.
    explicit AudioChunkRecorder(Clock& clock, QString chunkFolder = {});
    ~AudioChunkRecorder() override;
    AudioChunkRecorder(const AudioChunkRecorder&) = delete;
    AudioChunkRecorder& operator=(const AudioChunkRecorder&) = delete;

    // Does nothing, callbacks included, while running or starting. Fails with
    // TranslatorError::microphoneUnavailable when the sound server cannot be reached or has no
    // default source with channels (nothing is stored then); with PlatformError when the first
    // chunk file cannot be created or the record stream does not start. A failed start leaves
    // nothing running: no stream, no chunk file, no timer. A stop that comes while the start is
    // still waiting for the server ends it quietly with nothing running. A chunkSeconds that is
    // not a positive number means one chunk until the stop. chunkFolder, when given, takes the
    // place of the recorder's own folder for this capture. At the first chunk write that fails
    // (a full disk, a folder gone) onWriteFailure hears of it on the main thread, and no chunk
    // file is written after it: the failed chunk keeps what it holds and is handed over at the
    // next rotation or the stop. firstChunkNameTail goes after the UUID of the first chunk's name.
    QCoro::Task<> start(double chunkSeconds, LevelHandler onLevel, ChunkHandler onChunk, DatedPCMHandler onRealtimePCM,
                        bool produceChunkFiles = true, QString chunkFolder = {}, WriteFailureHandler onWriteFailure = {},
                        QString firstChunkNameTail = {});
    // The same for a receiver of realtime PCM without its dates.
    QCoro::Task<> start(double chunkSeconds, LevelHandler onLevel, ChunkHandler onChunk, PCMHandler onRealtimePCM,
                        bool produceChunkFiles = true, QString chunkFolder = {}, WriteFailureHandler onWriteFailure = {},
                        QString firstChunkNameTail = {})
    {
        return start(chunkSeconds, std::move(onLevel), std::move(onChunk), undated(std::move(onRealtimePCM)),
                     produceChunkFiles, std::move(chunkFolder), std::move(onWriteFailure), std::move(firstChunkNameTail));
    }

    // Nothing while idle. Otherwise the location of the chunk open at the stop, holding every
    // buffer captured before it, whether or not emitFinalChunk also queues it for onChunk.
    // onRealtimePCM is dropped after the buffers already captured; onLevel and onChunk stay.
    QCoro::Task<std::optional<QString>> stop(bool emitFinalChunk) override;

    // The start above with the request's callbacks; reports the microphone running.
    QCoro::Task<StartReport> start(Request request) override;

    // The default source's format, without capturing and without voice processing. Fails with
    // TranslatorError::microphoneUnavailable like start.
    static QCoro::Task<MicrophonePreflightResult> preflight();

    [[nodiscard]] bool isRunning() const override { return contract_.isRunning(); }
    [[nodiscard]] bool produceChunkFiles() const { return contract_.produceChunkFiles(); }

private:
    struct Chunks;
    struct Capture;

    // Connects and picks the source; an empty choice when the server cannot be reached.
    static QCoro::Task<MicrophoneSource> findSource(PulseConnection& connection, bool voiceProcessing);

    QString chunkFolder_;
    CaptureContract<Capture> contract_;
};

} // namespace aurelin
