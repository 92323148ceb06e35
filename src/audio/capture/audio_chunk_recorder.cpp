#include "audio/capture/audio_chunk_recorder.h"

#include "audio/meters/audio_level_meter.h"
#include "audio/pcm/realtime_pcm_encoder.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "platform/capture_queue.h"
#include "platform/microphone_source.h"
#include "platform/platform_error.h"
#include "platform/pulse_capture_stream.h"
#include "platform/pulse_connection.h"
#include "platform/wav_file_writer.h"
#include "records/translator_error.h"

#include <QDir>
#include <QFile>
#include <QUuid>
#include <QtDebug>

#include <cstring>

namespace aurelin {
namespace {

const QString clientName = QStringLiteral("Aurelin");
const QString streamName = QStringLiteral("麦克风");
const QString queueLabel = QStringLiteral("Velmora.AudioChunkRecorder");

void logStreamEvent(PulseCaptureStream::Event event, const QString& detail)
{
    const bool trouble = event == PulseCaptureStream::Event::failed || event == PulseCaptureStream::Event::suspended;
    (trouble ? qWarning() : qInfo()).noquote() << "microphone capture" << toRaw(event) << detail;
}

} // namespace

// What the queue's thread owns during one capture: the open chunk and the realtime PCM receiver.
// Made on the main thread before the queue starts; after that only the queue's thread touches it.
struct AudioChunkRecorder::Chunks {
    QString folder; // empty: privateTempFolder()
    QString firstNameTail; // the first chunk's, until it is made
    int channels = 0;
    int sampleRate = 0;
    DatedPCMHandler onRealtimePCM;
    RealtimePCMEncoder realtimePcm; // one stream: the position carries across buffers
    MainThreadCallback<double>::Sender level;
    MainThreadCallback<QString>::Sender chunk;
    MainThreadCallback<WriteFailure>::Sender writeFailed;
    std::unique_ptr<WavFileWriter> currentFile;
    bool reopenAtNextBuffer = false;
    bool reportedOpenFailure = false;
    bool failed = false; // a write failed: no chunk is written from then on

    // A new chunk: "vlm-" and a new upper-case UUID (the first with its tail), ".wav". Throws
    // PlatformError.
    void beginNewChunk()
    {
        const QString base = folder.isEmpty() ? privateTempFolder() : folder;
        const QString path = QDir(base).filePath(QStringLiteral("vlm-") + uuidText(QUuid::createUuid()) + firstNameTail
                                                 + QStringLiteral(".wav"));
        currentFile = WavFileWriter::create(path, PcmBufferView::SampleFormat::float32, channels, sampleRate);
        firstNameTail.clear();
        reopenAtNextBuffer = false;
        reportedOpenFailure = false;
    }

    // A chunk that could not be opened is tried again at the next buffer, so a passing failure
    // costs a buffer, not the rest of the rotation.
    void tryNewChunk()
    {
        try {
            beginNewChunk();
        } catch (const PlatformError& error) {
            reopenAtNextBuffer = true;
            if (!std::exchange(reportedOpenFailure, true)) {
                qWarning().noquote() << "microphone chunk file could not be opened, trying again at the next buffer:"
                                     << debugText(error);
            }
        }
    }

    // capturedBefore: how long before now the buffer's last frame was captured.
    void handle(const PcmBufferView& buffer, double capturedBefore)
    {
        level(AudioLevelMeter::normalizedLevel(buffer));
        if (onRealtimePCM) {
            if (const QByteArray pcm = realtimePcm.encode(buffer); !pcm.isEmpty()) {
                onRealtimePCM(pcm, capturedBefore);
            }
        }
        if (failed) {
            return;
        }
        if (!currentFile && reopenAtNextBuffer) {
            tryNewChunk();
        }
        if (currentFile && !currentFile->write(buffer)) {
            // The chunk keeps what it holds; nothing after this is written, so the recording
            // never goes on with a hole in it.
            failed = true;
            const int code = currentFile->errorNumber();
            const QString words = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("write refused");
            qWarning().noquote() << "microphone chunk write failed, no more chunk files:" << currentFile->path() << words;
            writeFailed(WriteFailure{currentFile->path(), code, words});
        }
    }

    std::optional<QString> closeChunk()
    {
        if (!currentFile) {
            return std::nullopt;
        }
        QString path = currentFile->path();
        currentFile.reset(); // finishes the header and closes the file
        return path;
    }

    void rotate()
    {
        const std::optional<QString> closed = closeChunk();
        if (!failed) {
            tryNewChunk();
        }
        // The closed chunk is complete audio: it is handed over even when the next one failed.
        if (closed) {
            chunk(*closed);
        }
    }

    std::optional<QString> finish()
    {
        onRealtimePCM = nullptr;
        reopenAtNextBuffer = false;
        return closeChunk();
    }
};

// One capture run. Destroyed in reverse order: the stream (no more buffers), the queue (its
// thread joined), the chunk state, the connection.
struct AudioChunkRecorder::Capture {
    std::unique_ptr<PulseConnection> connection;
    std::shared_ptr<Chunks> chunks;
    std::unique_ptr<CaptureQueue> queue;
    std::unique_ptr<PulseCaptureStream> stream;

    void releaseSource() { stream.reset(); }

    // Undoes a start that did not get through: the first chunk was never delivered, so it goes.
    void abandon()
    {
        stream.reset();
        queue.reset();
        if (chunks && chunks->currentFile) {
            const QString path = chunks->currentFile->path();
            chunks->currentFile.reset();
            QFile::remove(path);
        }
    }
};

AudioChunkRecorder::AudioChunkRecorder(Clock& clock, QString chunkFolder)
    : chunkFolder_(std::move(chunkFolder)), contract_(clock)
{
}

AudioChunkRecorder::~AudioChunkRecorder() = default;

QCoro::Task<MicrophoneSource> AudioChunkRecorder::findSource(PulseConnection& connection, bool voiceProcessing)
{
    try {
        co_await connection.connected();
        const PulseServerInfo server = co_await connection.serverInfo();
        const std::vector<PulseSourceInfo> sources = co_await connection.sources();
        co_return MicrophoneSource::choose(server.defaultSourceName, sources, voiceProcessing);
    } catch (const PlatformError& error) {
        qWarning().noquote() << "sound server unreachable:" << debugText(error);
    }
    co_return MicrophoneSource{};
}

QCoro::Task<> AudioChunkRecorder::start(double chunkSeconds, LevelHandler onLevel, ChunkHandler onChunk,
                                        DatedPCMHandler onRealtimePCM, bool produceChunkFiles, QString chunkFolder,
                                        WriteFailureHandler onWriteFailure, QString firstChunkNameTail)
{
    const std::optional<RecorderPhase::StartTicket> ticket = contract_.beginStart();
    if (!ticket) {
        co_return;
    }

    // Everything this start makes lives here until it is handed to the recorder, so an early
    // return or a throw releases it.
    auto capture = std::make_unique<Capture>();
    capture->connection = std::make_unique<PulseConnection>(clientName);
    const MicrophoneSource choice = co_await findSource(*capture->connection, true);
    if (!ticket->wanted()) {
        co_return;
    }
    if (choice.source && !choice.voiceProcessing) {
        qWarning().noquote() << QStringLiteral("voice processing unavailable: ") + choice.voiceProcessingUnavailable;
    }
    if (!choice.source || choice.source->channels <= 0 || choice.source->sampleRate <= 0) {
        contract_.failStart();
        throw TranslatorError::microphoneUnavailable();
    }
    const PulseSourceInfo source = *choice.source;

    contract_.keepCallbacks(std::move(onLevel), std::move(onChunk), produceChunkFiles, std::move(onWriteFailure));

    auto chunks = std::make_shared<Chunks>();
    chunks->folder = chunkFolder.isEmpty() ? chunkFolder_ : chunkFolder;
    chunks->firstNameTail = std::move(firstChunkNameTail);
    chunks->channels = source.channels;
    chunks->sampleRate = source.sampleRate;
    chunks->onRealtimePCM = std::move(onRealtimePCM);
    chunks->level = contract_.onLevel().sender();
    chunks->chunk = contract_.onChunk().sender();
    chunks->writeFailed = contract_.onWriteFailure().sender();
    capture->chunks = chunks;
    if (produceChunkFiles) {
        contract_.orFailStart([&] { chunks->beginNewChunk(); });
    }

    capture->queue = std::make_unique<CaptureQueue>(queueLabel, source.channels, source.sampleRate, framesPerBuffer,
                                                    [chunks](const PcmBufferView& buffer, double capturedBefore) {
                                                        chunks->handle(buffer, capturedBefore);
                                                    });
    CaptureQueue* queue = capture->queue.get();
    capture->stream = std::make_unique<PulseCaptureStream>(
        *capture->connection, source.name, PulseCaptureStream::Format{source.channels, source.sampleRate}, streamName,
        [queue](const PcmBufferView& buffer, double capturedBefore) { queue->push(buffer, capturedBefore); },
        &logStreamEvent);

    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    auto ready = capture->stream->ready();
    auto running = contract_.awaitRunning(*ticket, std::move(capture), std::move(ready), chunkSeconds);
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> AudioChunkRecorder::stop(bool emitFinalChunk)
{
    // A start still waiting for the server ends quietly.
    std::unique_ptr<Capture> capture = contract_.beginStop();
    if (!capture) {
        co_return std::nullopt;
    }
    const std::weak_ptr<const void> lifetime = contract_.lifetime();
    // The sender outlives the recorder; it calls nothing once the recorder is gone.
    const MainThreadCallback<QString>::Sender chunk = contract_.onChunk().sender();

    // Queued behind every buffer captured before the stream went, so the last chunk holds them all.
    // Named first: GCC 12 destroys temporaries inside a co_await expression twice.
    MainThreadResult<std::optional<QString>> finishing =
        capture->queue->run<std::optional<QString>>([chunks = capture->chunks] { return chunks->finish(); });
    auto stopping = CaptureContract<Capture>::finishStop(std::move(capture), std::move(finishing));
    const std::optional<QString> last = co_await std::move(stopping);
    if (emitFinalChunk && last && !lifetime.expired()) {
        chunk(*last);
    }
    co_return last;
}

QCoro::Task<MicrophonePreflightResult> AudioChunkRecorder::preflight()
{
    PulseConnection connection(clientName);
    const MicrophoneSource choice = co_await findSource(connection, false);
    if (!choice.source || choice.source->channels <= 0) {
        throw TranslatorError::microphoneUnavailable();
    }
    co_return MicrophonePreflightResult{static_cast<quint32>(choice.source->channels),
                                        static_cast<double>(choice.source->sampleRate)};
}

QCoro::Task<ChunkRecorder::StartReport> AudioChunkRecorder::start(Request request)
{
    // The recorder may be gone when the start resumes.
    const std::weak_ptr<const void> lifetime = contract_.lifetime();
    // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
    auto starting = start(request.chunkSeconds, std::move(request.onLevel), std::move(request.onChunk),
                          undated(std::move(request.onRealtimePCM)), request.produceChunkFiles, std::move(request.chunkFolder),
                          std::move(request.onWriteFailure), std::move(request.firstChunkNameTail));
    co_await std::move(starting);
    const bool running = !lifetime.expired() && isRunning();
    co_return StartReport{false, running, std::nullopt, std::nullopt};
}

} // namespace aurelin
