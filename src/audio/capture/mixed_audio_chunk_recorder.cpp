#include "audio/capture/mixed_audio_chunk_recorder.h"

#include "audio/capture/capture_contract.h"
#include "audio/live/live_audio_mixer.h"
#include "audio/pcm/realtime_pcm.h"
#include "base/support_paths.h"
#include "base/uuid_text.h"
#include "platform/main_thread_result.h"
#include "platform/platform_error.h"
#include "platform/serial_worker.h"
#include "platform/wav_file_writer.h"
#include "records/translator_error.h"

#include <QDir>
#include <QFile>
#include <QStringList>
#include <QUuid>
#include <QtDebug>

#include <algorithm>
#include <cstring>
#include <exception>
#include <utility>

namespace aurelin {
namespace {

const QString queueLabel = QStringLiteral("Velmora.MixedAudioChunkRecorder");
const QString unknown = QStringLiteral("未知");

// One side's failure as the user reads it; the service's own words are added to details, for
// the debug log.
QString describe(const std::exception& error, QStringList& details)
{
    const auto* appError = dynamic_cast<const AppError*>(&error);
    if (const QString words = appError ? appError->systemDetail() : QString::fromUtf8(error.what()); !words.isEmpty()) {
        details << words;
    }
    return userText(error);
}

} // namespace

// One capture's mix and chunk: the mixer is filled from both sides' capture threads under its
// own lock; everything else belongs to the worker thread once the capture runs.
struct MixedAudioChunkRecorder::Chunks {
    explicit Chunks(Clock& clock) : mixer(clock) {}

    LiveAudioMixer mixer;
    QString folder; // empty: privateTempFolder()
    bool preserveRecordingChannels = false;
    qint64 minimumChunkBytes = 0;
    PCMHandler onRealtimePCM;
    MainThreadCallback<double>::Sender level;
    MainThreadCallback<QString>::Sender chunk;
    MainThreadCallback<WriteFailure>::Sender writeFailed;
    // The chunk being written: each drained block goes into it at once, so the file on disk
    // always holds the mix up to the last drain (0.04 s) and a crash loses no more.
    std::unique_ptr<WavFileWriter> file;
    bool failed = false; // a write failed: no chunk is written from then on

    // One side's realtime PCM into the mixer (append), with its capture's date, then to that
    // side's own receiver.
    static DatedPCMHandler feeding(std::shared_ptr<Chunks> chunks, void (LiveAudioMixer::*append)(QByteArrayView, double),
                                   PCMHandler receiver)
    {
        return [chunks = std::move(chunks), append, receiver = std::move(receiver)](const QByteArray& pcm, double delay) {
            (chunks->mixer.*append)(pcm, delay);
            if (receiver) {
                receiver(pcm);
            }
        };
    }

    void drainOnce(bool flush)
    {
        const std::optional<LiveAudioMixer::Output> output = mixer.drain(flush);
        if (!output) {
            return;
        }
        write(preserveRecordingChannels ? output->stereo : output->mono);
        if (output->live.isEmpty()) {
            return;
        }
        // The meters and the live services follow the live stream, which waits a second at most.
        level(LiveAudioMixer::level(output->live));
        if (onRealtimePCM) {
            onRealtimePCM(output->live);
        }
    }

    // Once per capture, at its stop: sound that came for time the recording had already written,
    // or the live stream had already sent.
    void reportDropped() const
    {
        const LiveAudioMixer::Dropped dropped = mixer.droppedSamples();
        const LiveAudioMixer::Dropped live = mixer.droppedLiveSamples();
        if (dropped == LiveAudioMixer::Dropped{} && live == LiveAudioMixer::Dropped{}) {
            return;
        }
        const auto seconds = [](qint64 samples) { return QString::number(double(samples) / realtime_pcm::sampleRate, 'f', 3); };
        qWarning().noquote() << "mixed_capture_late_samples_dropped" << QStringLiteral("迟到的声音未录入")
                             << QStringLiteral("system %1 s (%2 samples), microphone %3 s (%4 samples) came after the "
                                               "recording had written their time; system %5 s, microphone %6 s after "
                                               "the live stream had sent it")
                                    .arg(seconds(dropped.system))
                                    .arg(dropped.system)
                                    .arg(seconds(dropped.microphone))
                                    .arg(dropped.microphone)
                                    .arg(seconds(live.system))
                                    .arg(seconds(live.microphone));
    }

    // Opens the chunk at its first block: "vlm-mixed-", a new upper-case UUID, ".wav".
    void write(const QByteArray& block)
    {
        if (failed || block.isEmpty()) {
            return;
        }
        if (!file) {
            const QString base = folder.isEmpty() ? privateTempFolder() : folder;
            const QString path =
                QDir(base).filePath(QStringLiteral("vlm-mixed-") + uuidText(QUuid::createUuid()) + QStringLiteral(".wav"));
            try {
                file = WavFileWriter::create(path, PcmBufferView::SampleFormat::int16, preserveRecordingChannels ? 2 : 1,
                                             realtime_pcm::sampleRate);
            } catch (const PlatformError& error) {
                // Tried again with the next block; a block lost here is lost for the chunk only.
                qWarning().noquote() << "mixed chunk cannot be opened:" << error.errorDescription();
                return;
            }
        }
        if (!file->writeBytes(block)) {
            // The chunk keeps what it holds; nothing after this is written, so the recording
            // never goes on with a hole in it.
            failed = true;
            const int code = file->errorNumber();
            const QString words = code != 0 ? QString::fromLocal8Bit(std::strerror(code)) : QStringLiteral("write refused");
            qWarning().noquote() << "mixed chunk write failed, no more chunk files:" << file->path() << words;
            writeFailed(WriteFailure{file->path(), code, words});
        }
    }

    // A capture stopped while it was still starting records nothing: the chunk written meanwhile
    // goes.
    void discard()
    {
        if (const std::unique_ptr<WavFileWriter> closing = std::move(file)) {
            const QString path = closing->path();
            closing->finish();
            QFile::remove(path);
        }
    }

    // Closes the chunk written since the last one; nothing when it holds minimumChunkBytes of
    // samples or less (the file goes), or when it could not be written at all.
    std::optional<QString> finishChunk(bool handOver)
    {
        if (!file) {
            if (handOver) {
                level(0.0);
            }
            return std::nullopt;
        }
        const std::unique_ptr<WavFileWriter> closing = std::move(file);
        const QString path = closing->path();
        const bool small = closing->dataBytes() <= std::uint64_t(std::max<qint64>(minimumChunkBytes, 0));
        if (!closing->finish() && !WavFileWriter::repairCutOff(path)) {
            qWarning().noquote() << "mixed chunk could not be completed:" << path;
        }
        if (small) {
            QFile::remove(path);
            if (handOver) {
                level(0.0);
            }
            return std::nullopt;
        }
        if (handOver) {
            chunk(path);
        }
        return path;
    }
};

MixedAudioChunkRecorder::MixedAudioChunkRecorder(Clock& clock, QString chunkFolder)
    : clock_(clock), chunkFolder_(std::move(chunkFolder)), systemRecorder_(clock, chunkFolder_), microphoneRecorder_(clock, chunkFolder_),
      queue_(std::make_unique<SerialWorker>(queueLabel)), drainTimer_(clock), chunkTimer_(clock)
{
}

MixedAudioChunkRecorder::~MixedAudioChunkRecorder()
{
    drainTimer_.cancel();
    chunkTimer_.cancel();
}

QCoro::Task<MixedAudioChunkRecorder::StartReport> MixedAudioChunkRecorder::start(
    double chunkSeconds, qint64 minimumChunkBytes, LevelHandler onLevel, ChunkHandler onChunk, PCMHandler onRealtimePCM,
    PCMHandler onSystemPCM, PCMHandler onMicrophonePCM, bool preserveRecordingChannels, QString chunkFolder,
    WriteFailureHandler onWriteFailure)
{
    const std::optional<RecorderPhase::StartTicket> ticket = phase_.beginStart();
    if (!ticket) {
        co_return StartReport{true, true, std::nullopt, std::nullopt};
    }
    onLevel_.set(std::move(onLevel));
    onChunk_.set(std::move(onChunk));
    onWriteFailure_.set(std::move(onWriteFailure));
    preserveRecordingChannels_ = preserveRecordingChannels;
    minimumChunkBytes_ = minimumChunkBytes;

    auto chunks = std::make_shared<Chunks>(clock_);
    chunks->folder = chunkFolder.isEmpty() ? chunkFolder_ : chunkFolder;
    chunks->preserveRecordingChannels = preserveRecordingChannels;
    chunks->minimumChunkBytes = minimumChunkBytes;
    chunks->onRealtimePCM = std::move(onRealtimePCM);
    chunks->level = onLevel_.sender();
    chunks->chunk = onChunk_.sender();
    chunks->writeFailed = onWriteFailure_.sender();

    // Each side gives its sound to this capture's mixer, then to its own receiver. (The locals
    // of this coroutine have names of their own: GCC 12 mixes up same-named ones in its frame.)
    StartReport report;
    QStringList failureDetails; // the sides' own words, for the debug log
    if (systemRecorder_.isRunning()) {
        report.systemRunning = true;
    } else {
        DatedPCMHandler systemToMixer = Chunks::feeding(chunks, &LiveAudioMixer::appendSystem, std::move(onSystemPCM));
        try {
            QCoro::Task<> systemStarting =
                systemRecorder_.start(chunkSeconds, minimumChunkBytes, {}, {}, std::move(systemToMixer), false);
            co_await std::move(systemStarting);
        } catch (const std::exception& error) {
            report.systemError = describe(error, failureDetails);
        }
        // A stop came meanwhile (it stopped both sides), or the recorder is gone.
        if (!ticket->wanted()) {
            co_return StartReport{};
        }
        report.systemRunning = systemRecorder_.isRunning();
    }
    SerialWorker* queue = queue_.get();
    if (report.systemRunning) {
        // The computer's sound is drained while the microphone starts, which can take seconds (a
        // headset switching its profile): the mixer waits for the microphone as for a late side,
        // and nothing the computer delivered meanwhile is lost.
        chunks->mixer.setExpected(true, true);
        chunks_ = chunks;
        drainTimer_.start(drainSeconds, [queue, chunks] { queue->post([chunks] { chunks->drainOnce(false); }); });
    }

    DatedPCMHandler microphoneToMixer = Chunks::feeding(chunks, &LiveAudioMixer::appendMicrophone, std::move(onMicrophonePCM));
    try {
        QCoro::Task<> microphoneStarting = microphoneRecorder_.start(chunkSeconds, {}, {}, std::move(microphoneToMixer), false);
        co_await std::move(microphoneStarting);
    } catch (const std::exception& error) {
        report.microphoneError = describe(error, failureDetails);
    }
    if (!ticket->wanted()) {
        co_return StartReport{};
    }
    report.microphoneRunning = microphoneRecorder_.isRunning();

    if (!report.systemRunning && !report.microphoneRunning) {
        chunks_.reset();
        phase_.startFailed();
        throw TranslatorError::recordingFailed(QStringLiteral("系统声音和麦克风都不可用。系统：") + report.systemError.value_or(unknown)
                                                   + QStringLiteral("；麦克风：") + report.microphoneError.value_or(unknown),
                                               failureDetails.join(u'\n'));
    }
    chunks->mixer.setExpected(report.systemRunning, report.microphoneRunning);
    chunks_ = chunks;
    phase_.startSucceeded();
    if (!report.systemRunning) {
        drainTimer_.start(drainSeconds, [queue, chunks] { queue->post([chunks] { chunks->drainOnce(false); }); });
    }
    chunkTimer_.start(chunkSeconds, [queue, chunks] { queue->post([chunks] { chunks->finishChunk(true); }); });
    co_return report;
}

QCoro::Task<std::optional<QString>> MixedAudioChunkRecorder::stop(bool emitFinalChunk)
{
    const RecorderPhase::Phase found = phase_.stop();
    if (found == RecorderPhase::Phase::idle) {
        co_return std::nullopt;
    }
    drainTimer_.cancel();
    chunkTimer_.cancel();
    const std::shared_ptr<Chunks> chunks = std::exchange(chunks_, nullptr);
    const std::weak_ptr<const void> lifetime = phase_.lifetime();

    // Stopping a side that is still starting ends its start quietly. Once both have stopped,
    // every buffer they captured is in the mixer.
    QCoro::Task<std::optional<QString>> systemStopping = systemRecorder_.stop(false);
    co_await std::move(systemStopping);
    if (lifetime.expired()) {
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<QString>> microphoneStopping = microphoneRecorder_.stop(false);
    co_await std::move(microphoneStopping);
    if (lifetime.expired() || !chunks) {
        co_return std::nullopt;
    }
    if (found != RecorderPhase::Phase::running) {
        // Stopped while the microphone was starting: what was drained meanwhile goes, behind every
        // drain already posted.
        MainThreadPromise<std::optional<QString>> discarding;
        MainThreadResult<std::optional<QString>> discarded = discarding.result();
        queue_->post([chunks, discarding] {
            chunks->discard();
            discarding.resolve(std::nullopt);
        });
        auto waiting = awaitQueueFinish(std::move(discarded));
        co_await std::move(waiting);
        co_return std::nullopt;
    }

    // Queued behind every drain already posted, so the last chunk holds everything captured.
    MainThreadPromise<std::optional<QString>> promise;
    MainThreadResult<std::optional<QString>> result = promise.result();
    queue_->post([chunks, emitFinalChunk, promise] {
        chunks->drainOnce(true);
        chunks->reportDropped();
        promise.resolve(chunks->finishChunk(emitFinalChunk));
    });
    // The last drain's realtime PCM reaches the main thread before the stop returns.
    auto finished = awaitQueueFinish(std::move(result));
    std::optional<QString> last = co_await std::move(finished);
    co_return last;
}

QCoro::Task<ChunkRecorder::StartReport> MixedAudioChunkRecorder::start(Request request)
{
    // Named first: GCC 12 mishandles temporaries built inside a co_await expression.
    auto starting = start(request.chunkSeconds, request.minimumChunkBytes, std::move(request.onLevel),
                          std::move(request.onChunk), std::move(request.onRealtimePCM), std::move(request.onSystemPCM),
                          std::move(request.onMicrophonePCM), request.preserveRecordingChannels,
                          std::move(request.chunkFolder), std::move(request.onWriteFailure));
    StartReport report = co_await std::move(starting);
    co_return report;
}

} // namespace aurelin
