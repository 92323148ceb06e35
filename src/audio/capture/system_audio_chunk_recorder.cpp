#include "audio/capture/system_audio_chunk_recorder.h"

#include "audio/meters/audio_level_meter.h"
#include "audio/pcm/realtime_pcm_encoder.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "platform/aac_file_writer.h"
#include "platform/capture_queue.h"
#include "platform/platform_error.h"
#include "platform/pulse_connection.h"
#include "platform/serial_worker.h"
#include "platform/system_audio_capture.h"
#include "records/translator_error.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>
#include <QtDebug>

#include <algorithm>
#include <cstring>

namespace aurelin {
namespace {

const QString clientName = QStringLiteral("Aurelin");
const QString queueLabel = QStringLiteral("Velmora.SystemAudioChunkRecorder");
const QString finisherLabel = QStringLiteral("Velmora.SystemAudioChunks");

// Seconds of sound in each fragment of a chunk file: about what a crash can cost at most.
constexpr double fragmentSeconds = 0.5;

// Closes a chunk and decides its fate: a chunk whose file did not complete, or that holds no
// sound, is deleted (unless the disk refused a write: it then keeps its whole fragments); one of
// minimumChunkBytes or less is deleted and reported as level 0; otherwise it is kept (and, with
// handOver, handed to onChunk). Runs on the finisher's thread.
std::optional<QString> settleChunk(AacFileWriter& writer, qint64 minimumChunkBytes, bool handOver, bool writeFailed,
                                   const MainThreadCallback<double>::Sender& level,
                                   const MainThreadCallback<QString>::Sender& chunk)
{
    const QString path = writer.path();
    const bool finished = writer.finish();
    const bool kept = finished || (writeFailed && AacFileWriter::repairCutOff(path).value_or(0) > 0);
    if (!kept || writer.framesWritten() == 0) {
        QFile::remove(path);
        return std::nullopt;
    }
    const qint64 size = finished ? writer.fileSize() : QFileInfo(path).size();
    if (size <= minimumChunkBytes) {
        QFile::remove(path);
        level(0.0);
        return std::nullopt;
    }
    if (handOver) {
        chunk(path);
    }
    return path;
}

} // namespace

// What the queue's thread owns during one capture: the open chunk and the realtime PCM receiver.
// Made on the main thread before the queue starts; after that only the queue's thread touches it.
struct SystemAudioChunkRecorder::Chunks {
    QString folder; // empty: privateTempFolder()
    qint64 minimumChunkBytes = 0;
    DatedPCMHandler onRealtimePCM;
    RealtimePCMEncoder realtimePcm; // one stream: the position carries across buffers
    MainThreadCallback<double>::Sender level;
    MainThreadCallback<QString>::Sender chunk;
    MainThreadCallback<WriteFailure>::Sender writeFailed;
    std::weak_ptr<SerialWorker> finisher;
    std::shared_ptr<AacFileWriter> writer;
    bool reopenAtNextBuffer = false;
    bool reportedOpenFailure = false;
    bool failed = false; // a write failed: no chunk is written from then on

    // A new chunk: "vlm-system-" and a new upper-case UUID, ".m4a". Throws PlatformError when the
    // file cannot be made, TranslatorError when it cannot take the AAC track.
    [[nodiscard]] std::shared_ptr<AacFileWriter> newChunk() const
    {
        const QString base = folder.isEmpty() ? privateTempFolder() : folder;
        try {
            return AacFileWriter::create(
                QDir(base).filePath(QStringLiteral("vlm-system-") + uuidText(QUuid::createUuid()) + QStringLiteral(".m4a")),
                AacFileWriter::Settings{48000, 2, 128000, fragmentSeconds});
        } catch (const AacTrackError& error) {
            qWarning().noquote() << "system audio chunk cannot take its AAC track:" << debugText(error);
            throw TranslatorError::recordingFailed(QStringLiteral("无法创建系统音频写入器。"));
        }
    }

    // A chunk that could not be opened is tried again at the next buffer, so a passing failure
    // costs a buffer, not the rest of the rotation (an hour in a plain recording).
    [[nodiscard]] std::shared_ptr<AacFileWriter> tryNewChunk()
    {
        try {
            reopenAtNextBuffer = false;
            auto opened = newChunk();
            reportedOpenFailure = false;
            return opened;
        } catch (const AppError& error) {
            reopenAtNextBuffer = true;
            if (!std::exchange(reportedOpenFailure, true)) {
                qWarning().noquote() << "system audio chunk file could not be opened, trying again at the next buffer:"
                                     << debugText(error);
                level(0.0);
            }
        }
        return nullptr;
    }

    // capturedBefore: how long before now the buffer's last frame was captured.
    void handle(const PcmBufferView& buffer, double capturedBefore)
    {
        if (!writer && reopenAtNextBuffer && !failed) {
            writer = tryNewChunk();
        }
        if (writer && !failed && !writer->write(buffer)) {
            // The chunk keeps its whole fragments; nothing after this is written, so the
            // recording never goes on with a hole in it.
            failed = true;
            const int code = writer->errorNumber();
            const QString words = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("write refused");
            qWarning().noquote() << "system audio chunk write failed, no more chunk files:" << writer->path() << words;
            writeFailed(WriteFailure{writer->path(), code, words});
        }
        level(AudioLevelMeter::normalizedLevel(buffer));
        if (onRealtimePCM) {
            if (const QByteArray pcm = realtimePcm.encode(buffer); !pcm.isEmpty()) {
                onRealtimePCM(pcm, capturedBefore);
            }
        }
    }

    // Closes `closed` off this thread, after every chunk closed before it. Without the worker
    // (the recorder is gone) it is closed here.
    void settle(std::shared_ptr<AacFileWriter> closed, bool handOver, MainThreadPromise<std::optional<QString>> result)
    {
        auto job = [closed = std::move(closed), handOver, result, minimum = minimumChunkBytes, failed = failed,
                    level = level, chunk = chunk] {
            result.resolve(closed ? settleChunk(*closed, minimum, handOver, failed, level, chunk) : std::nullopt);
        };
        if (const auto worker = finisher.lock()) {
            worker->post(std::move(job));
        } else {
            job();
        }
    }

    // The next chunk is open before the last one is closed: no buffer falls between them.
    void rotate()
    {
        std::shared_ptr<AacFileWriter> next = failed ? nullptr : tryNewChunk();
        std::swap(writer, next);
        if (next) {
            settle(std::move(next), true, {});
        }
    }

    void finish(bool handOver, MainThreadPromise<std::optional<QString>> result)
    {
        onRealtimePCM = nullptr;
        reopenAtNextBuffer = false;
        settle(std::exchange(writer, nullptr), handOver, std::move(result));
    }
};

// One capture run. Destroyed in reverse order: the system sound (no more buffers), the queue (its
// thread joined), the chunk state, the connection.
struct SystemAudioChunkRecorder::Capture {
    std::unique_ptr<PulseConnection> connection;
    std::shared_ptr<Chunks> chunks;
    std::unique_ptr<CaptureQueue> queue;
    std::unique_ptr<SystemAudioCapture> sound;

    void releaseSource() { sound.reset(); }

    // Undoes a start that did not get through: the first chunk was never delivered, so it goes.
    void abandon()
    {
        sound.reset();
        queue.reset();
        if (chunks && chunks->writer) {
            const QString path = chunks->writer->path();
            chunks->writer.reset();
            QFile::remove(path);
        }
    }
};

SystemAudioChunkRecorder::SystemAudioChunkRecorder(Clock& clock, QString chunkFolder)
    : chunkFolder_(std::move(chunkFolder)), finisher_(std::make_shared<SerialWorker>(finisherLabel)), contract_(clock)
{
}

SystemAudioChunkRecorder::~SystemAudioChunkRecorder()
{
    contract_.end();
    finisher_.reset(); // closes the chunks still waiting
}

QCoro::Task<SystemAudioShareableContent> SystemAudioChunkRecorder::shareableContent()
{
    PulseConnection connection(clientName);
    co_return co_await shareableContent(connection);
}

QCoro::Task<SystemAudioShareableContent> SystemAudioChunkRecorder::shareableContent(PulseConnection& connection)
{
    co_await connection.connected();
    const PulseServerInfo server = co_await connection.serverInfo();
    SystemAudioShareableContent content;
    content.defaultSourceName = server.defaultSourceName;
    content.sinks = SystemAudioCapture::capturableSinks(co_await connection.sinks(), server.defaultSourceName);
    const auto found = std::find_if(content.sinks.begin(), content.sinks.end(),
                                    [&](const PulseSinkInfo& sink) { return sink.name == server.defaultSinkName; });
    if (server.defaultSinkName.isEmpty() || found == content.sinks.end()) {
        throw TranslatorError::recordingFailed(QStringLiteral("找不到可捕获的音频输出。"));
    }
    content.defaultSink = *found;
    co_return content;
}

QCoro::Task<> SystemAudioChunkRecorder::start(double chunkSeconds, qint64 minimumChunkBytes, LevelHandler onLevel,
                                              ChunkHandler onChunk, DatedPCMHandler onRealtimePCM, bool produceChunkFiles,
                                              QString chunkFolder, WriteFailureHandler onWriteFailure)
{
    const std::optional<RecorderPhase::StartTicket> ticket = contract_.beginStart();
    if (!ticket) {
        co_return;
    }

    contract_.keepCallbacks(std::move(onLevel), std::move(onChunk), produceChunkFiles, std::move(onWriteFailure));
    minimumChunkBytes_ = minimumChunkBytes;

    // Everything this start makes lives here until it is handed to the recorder, so an early
    // return or a throw releases it.
    auto capture = std::make_unique<Capture>();
    capture->connection = std::make_unique<PulseConnection>(clientName);
    std::optional<SystemAudioShareableContent> content;
    try {
        content = co_await shareableContent(*capture->connection);
    } catch (...) {
        if (ticket->wanted()) {
            contract_.failStart();
            throw;
        }
        co_return;
    }
    if (!ticket->wanted()) {
        co_return;
    }

    auto chunks = std::make_shared<Chunks>();
    chunks->folder = chunkFolder.isEmpty() ? chunkFolder_ : chunkFolder;
    chunks->minimumChunkBytes = minimumChunkBytes;
    chunks->onRealtimePCM = std::move(onRealtimePCM);
    chunks->level = contract_.onLevel().sender();
    chunks->chunk = contract_.onChunk().sender();
    chunks->writeFailed = contract_.onWriteFailure().sender();
    chunks->finisher = finisher_;
    capture->chunks = chunks;
    if (produceChunkFiles) {
        chunks->writer = contract_.orFailStart([&] { return chunks->newChunk(); });
    }

    capture->queue = std::make_unique<CaptureQueue>(queueLabel, SystemAudioCapture::channels, SystemAudioCapture::sampleRate,
                                                    framesPerBuffer, [chunks](const PcmBufferView& buffer, double capturedBefore) {
                                                        chunks->handle(buffer, capturedBefore);
                                                    });
    CaptureQueue* queue = capture->queue.get();
    capture->sound = std::make_unique<SystemAudioCapture>(*capture->connection, content->defaultSink,
                                                          content->defaultSourceName,
                                                          [queue](const PcmBufferView& buffer, double capturedBefore) {
                                                              queue->push(buffer, capturedBefore);
                                                          });

    // Named first: GCC 12 mishandles temporaries inside a co_await expression.
    auto ready = capture->sound->ready();
    auto running = contract_.awaitRunning(*ticket, std::move(capture), std::move(ready), chunkSeconds);
    co_await std::move(running);
}

QCoro::Task<std::optional<QString>> SystemAudioChunkRecorder::stop(bool emitFinalChunk)
{
    // A start still waiting for the server ends quietly.
    std::unique_ptr<Capture> capture = contract_.beginStop();
    if (!capture) {
        co_return std::nullopt;
    }

    // Queued behind every buffer captured before the sound went, so the last chunk holds them all.
    MainThreadPromise<std::optional<QString>> promise;
    MainThreadResult<std::optional<QString>> result = promise.result();
    capture->queue->post([chunks = capture->chunks, emitFinalChunk, promise] { chunks->finish(emitFinalChunk, promise); });
    auto stopping = CaptureContract<Capture>::finishStop(std::move(capture), std::move(result));
    const std::optional<QString> last = co_await std::move(stopping);
    co_return last;
}

QCoro::Task<ChunkRecorder::StartReport> SystemAudioChunkRecorder::start(Request request)
{
    // The recorder may be gone when the start resumes.
    const std::weak_ptr<const void> lifetime = contract_.lifetime();
    // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
    auto starting = start(request.chunkSeconds, request.minimumChunkBytes, std::move(request.onLevel),
                          std::move(request.onChunk), undated(std::move(request.onRealtimePCM)), request.produceChunkFiles,
                          std::move(request.chunkFolder), std::move(request.onWriteFailure));
    co_await std::move(starting);
    const bool running = !lifetime.expired() && isRunning();
    co_return StartReport{running, false, std::nullopt, std::nullopt};
}

} // namespace aurelin
