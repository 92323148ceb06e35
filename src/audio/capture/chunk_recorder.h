#pragma once

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QtGlobal>

#include <functional>
#include <optional>

namespace aurelin {

// What the session drives each of its three recorders through (microphone, the computer's sound,
// both mixed): one start with one request, one stop, and whether it runs. Main thread only; the
// implementations say on which threads they call the request's callbacks.
class ChunkRecorder {
public:
    // A chunk file stopped taking sound: the disk is full, the folder went away. The recorder
    // keeps what the file holds, writes nothing more and reports it once.
    struct WriteFailure {
        QString file;          // the chunk file that failed
        int errorNumber = 0;   // the C library's (ENOSPC, ENOENT...), 0 when unknown
        QString systemMessage; // the system's own words, for the debug log only
    };

    using LevelHandler = std::function<void(double)>;
    using ChunkHandler = std::function<void(const QString&)>;
    using PCMHandler = std::function<void(const QByteArray&)>;
    // Realtime PCM with how long ago its last sample was captured, for whoever places it in time.
    using DatedPCMHandler = std::function<void(const QByteArray& pcm, double delaySeconds)>;
    // A receiver that has no use for the dates.
    [[nodiscard]] static DatedPCMHandler undated(PCMHandler receiver)
    {
        if (!receiver) {
            return nullptr;
        }
        return [receiver = std::move(receiver)](const QByteArray& pcm, double) { receiver(pcm); };
    }
    using WriteFailureHandler = std::function<void(const WriteFailure&)>;

    // Everything a start takes. The microphone recorder has no minimum chunk size and ignores
    // minimumChunkBytes; onSystemPCM, onMicrophonePCM and preserveRecordingChannels concern only
    // the mixed recorder; firstChunkNameTail only the microphone recorder.
    struct Request {
        double chunkSeconds = 0;
        qint64 minimumChunkBytes = 256;
        LevelHandler onLevel;
        ChunkHandler onChunk;
        PCMHandler onRealtimePCM;
        PCMHandler onSystemPCM;
        PCMHandler onMicrophonePCM;
        bool preserveRecordingChannels = false;
        bool produceChunkFiles = true;
        // Where this capture's chunk files go; empty: the recorder's own folder.
        QString chunkFolder;
        // Added to the base name of the capture's first chunk file: what the caller knows of that
        // chunk, for whoever finds it left behind (later chunks begin elsewhere).
        QString firstChunkNameTail;
        // Called on the main thread at the first chunk write that fails; after it the capture
        // writes no more chunk files (levels and realtime PCM go on) until its stop, which still
        // hands over what the failed chunk holds.
        WriteFailureHandler onWriteFailure;
    };

    // Which sides capture, and why a side does not (the error's description). A recorder of one
    // input reports its own side running.
    struct StartReport {
        bool systemRunning = false;
        bool microphoneRunning = false;
        std::optional<QString> systemError;
        std::optional<QString> microphoneError;

        friend bool operator==(const StartReport&, const StartReport&) = default;
    };

    virtual ~ChunkRecorder() = default;

    // Returns once the recorder captures; throws its error otherwise. A start while running or
    // starting changes nothing.
    virtual QCoro::Task<StartReport> start(Request request) = 0;
    // The last chunk file, whatever emitFinalChunk says (with it, also handed to onChunk);
    // nothing while idle.
    virtual QCoro::Task<std::optional<QString>> stop(bool emitFinalChunk) = 0;
    [[nodiscard]] virtual bool isRunning() const = 0;
};

} // namespace aurelin
