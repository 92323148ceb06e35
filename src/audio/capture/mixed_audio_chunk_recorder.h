#pragma once

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/chunk_recorder.h"
#include "audio/capture/chunk_rotation_timer.h"
#include "audio/capture/recorder_phase.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "base/clock.h"
#include "platform/main_thread_callback.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace aurelin {

class SerialWorker;

// Hears the room and the computer's sound at once: a microphone recorder and a system-audio
// recorder run side by side, both for realtime PCM only, and their sound is joined in a
// LiveAudioMixer on one timeline. Every 0.04 s the mixer is drained: the recording's block is
// written at once into the chunk file that is closed and handed over every chunkSeconds (a
// 24 kHz 16-bit WAV: the mono mix, or with preserveRecordingChannels the computer's sound left
// and the microphone right), so a crash leaves a chunk that holds the mix up to its last drain;
// the live stream's block gives a level for the meters and the mono mix as realtime PCM. The
// recording waits up to 2 s for a late side, so each sound keeps its time there; the live stream
// waits up to a second. The drains begin once the computer's side runs, while the microphone
// still starts (which can take seconds). Each side's own PCM can be had unmixed as well. When one
// side cannot start, the recorder runs on the other and says so in its report.
//
// Threads:
// - start, stop and the destructor run on the main thread; start and stop are coroutines that
//   resume through the main event loop and never wait for the sound server there.
// - The drain, the chunk writing and the final flush of a stop run on a worker thread of the
//   recorder's own, one at a time, in order. The two sides' recorders append to the mixer from
//   their capture threads; the mixer's lock guards only its queued samples.
// - onLevel and onChunk are called on the main thread; onRealtimePCM on the worker thread,
//   onSystemPCM and onMicrophonePCM on the capture threads of their sides. Their receivers move
//   the bytes to the main thread themselves.
// - The drain and chunk timers sleep on the clock on the main thread and post to the worker.
class MixedAudioChunkRecorder : public ChunkRecorder {
public:
    using StartReport = ChunkRecorder::StartReport;

    static constexpr double drainSeconds = 0.04;

    // chunkFolder: where chunk files go; empty means privateTempFolder(), looked up for each chunk.
    explicit MixedAudioChunkRecorder(Clock& clock, QString chunkFolder = {});
    ~MixedAudioChunkRecorder() override;
    MixedAudioChunkRecorder(const MixedAudioChunkRecorder&) = delete;
    MixedAudioChunkRecorder& operator=(const MixedAudioChunkRecorder&) = delete;

    // While running or starting: changes nothing and reports both sides running. Otherwise
    // starts the system side, then the microphone side; a side that fails is left out and its
    // error text reported, and the mix then carries the other side alone. Fails with
    // TranslatorError::recordingFailed ("系统声音和麦克风都不可用。系统：…；麦克风：…") only
    // when neither side starts; nothing runs then. A stop during the start ends it with nothing
    // running and a report of no side running. A chunkSeconds that is not a positive number
    // means one chunk until the stop. A chunk file is kept only when it holds more than
    // minimumChunkBytes of samples. chunkFolder, when given, takes the place of the recorder's
    // own folder for this capture. At the first chunk write that fails (a full disk, a folder
    // gone) onWriteFailure hears of it on the main thread, and no chunk file is written after
    // it: the failed chunk keeps what it holds and is handed over at the next rotation or the
    // stop.
    QCoro::Task<StartReport> start(double chunkSeconds, qint64 minimumChunkBytes, LevelHandler onLevel,
                                   ChunkHandler onChunk, PCMHandler onRealtimePCM, PCMHandler onSystemPCM,
                                   PCMHandler onMicrophonePCM, bool preserveRecordingChannels, QString chunkFolder = {},
                                   WriteFailureHandler onWriteFailure = {});

    // Nothing while idle. Otherwise stops both sides, drains what they delivered, and gives the
    // last chunk file when one was written, whether or not emitFinalChunk also hands it to
    // onChunk.
    QCoro::Task<std::optional<QString>> stop(bool emitFinalChunk) override;

    // The start above with the request's callbacks (it always writes chunk files).
    QCoro::Task<StartReport> start(Request request) override;

    [[nodiscard]] bool isRunning() const override { return phase_.phase() == RecorderPhase::Phase::running; }
    [[nodiscard]] bool preserveRecordingChannels() const { return preserveRecordingChannels_; }
    [[nodiscard]] qint64 minimumChunkBytes() const { return minimumChunkBytes_; }

private:
    struct Chunks;

    Clock& clock_;
    QString chunkFolder_;
    RecorderPhase phase_;
    bool preserveRecordingChannels_ = false;
    qint64 minimumChunkBytes_ = 256;
    MainThreadCallback<double> onLevel_;
    MainThreadCallback<QString> onChunk_;
    MainThreadCallback<WriteFailure> onWriteFailure_;
    std::shared_ptr<Chunks> chunks_; // the running capture's
    SystemAudioChunkRecorder systemRecorder_;
    AudioChunkRecorder microphoneRecorder_;
    std::unique_ptr<SerialWorker> queue_;
    ChunkRotationTimer drainTimer_;
    ChunkRotationTimer chunkTimer_;
};

} // namespace aurelin
