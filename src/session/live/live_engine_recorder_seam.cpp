#include "session/live/live_engine.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "audio/capture/system_audio_chunk_recorder.h"
#include "base/file_error.h"
#include "base/scratch_space.h"
#include "base/uuid_text.h"
#include "session/core/translator_view_model.h"

#include <QDir>
#include <QPointer>

namespace aurelin {

ChunkRecorder& LiveEngine::recorderFor(AudioCaptureMode mode) const
{
    switch (mode) {
    case AudioCaptureMode::microphone:
        return vm_.microphoneRecorder();
    case AudioCaptureMode::systemAudio:
        return vm_.systemAudioRecorder();
    case AudioCaptureMode::mixed:
        break;
    }
    return vm_.mixedRecorder();
}

ChunkRecorder::LevelHandler LiveEngine::levelCallback() const
{
    // The recorders call it on the main thread already; the view model may be gone by then.
    return [viewModel = QPointer<TranslatorViewModel>(&vm_)](double level) {
        if (viewModel) {
            viewModel->live().updateInputLevel(level, true);
        }
    };
}

QCoro::Task<> LiveEngine::startRecorder(double chunkSeconds, qint64 emitMinimumBytes,
                                        ChunkRecorder::ChunkHandler onChunk, ChunkRecorder::PCMHandler onRealtimePCM)
{
    const AudioCaptureMode mode = effectiveCaptureMode();
    ChunkRecorder::Request request;
    request.chunkSeconds = chunkSeconds;
    request.minimumChunkBytes = emitMinimumBytes;
    request.onLevel = levelCallback();
    request.onChunk = std::move(onChunk);
    request.produceChunkFiles = true;
    // On disk beside the library, so that storing a chunk is a rename and a crash leaves it for
    // the next launch.
    if (const std::optional<QUuid> recordingID = vm_.activeRecordingID()) {
        request.chunkFolder = captureFolder(*recordingID);
    }
    request.onWriteFailure = [viewModel = QPointer<TranslatorViewModel>(&vm_)](const ChunkRecorder::WriteFailure& failure) {
        if (viewModel) {
            viewModel->live().captureWriteFailed(failure);
        }
    };
    if (mode == AudioCaptureMode::mixed) {
        const bool realtime = static_cast<bool>(onRealtimePCM);
        // Separate channels need a realtime session; the chunk files keep both sides apart
        // whenever there is one.
        if (vm_.settings().separateChannels && realtime) {
            request.onSystemPCM = channelPCMHandler(CaptureChannel::system);
            request.onMicrophonePCM = channelPCMHandler(CaptureChannel::microphone);
        } else {
            request.onRealtimePCM = std::move(onRealtimePCM);
        }
        request.preserveRecordingChannels = realtime;
    } else {
        request.onRealtimePCM = std::move(onRealtimePCM);
    }

    // A recorder still running from the last start takes the request and changes nothing: two
    // recorders never capture at once, and its stop stays the one that ends the capture.
    const bool alreadyRunning = activeRecorder_ && activeRecorder_->isRunning();
    ChunkRecorder& recorder = alreadyRunning ? *activeRecorder_ : recorderFor(mode);
    const bool mixed = &recorder == &vm_.mixedRecorder();
    const QPointer<TranslatorViewModel> alive(&vm_);
    auto starting = recorder.start(std::move(request));
    const ChunkRecorder::StartReport report = co_await std::move(starting);
    if (!alive) {
        co_return;
    }
    activeRecorder_ = &recorder;
    if (!alreadyRunning) {
        // A running recorder keeps the chunk length it was started with; its chunks are dated by it.
        recorderChunkSeconds_ = chunkSeconds;
    }
    if (mixed) {
        logMixedStartReport(report);
    }
}

QCoro::Task<std::optional<QString>> LiveEngine::stopActiveRecorder(bool emitFinalChunk)
{
    ChunkRecorder* recorder = std::exchange(activeRecorder_, nullptr);
    if (!recorder) {
        co_return std::nullopt;
    }
    auto stopping = recorder->stop(emitFinalChunk);
    std::optional<QString> last = co_await std::move(stopping);
    co_return last;
}

QString LiveEngine::captureFolder(const QUuid& recordingID) const
{
    return vm_.scratch().subfolder(QString::fromLatin1(ScratchSpace::capturePrefix) + uuidText(recordingID));
}

void LiveEngine::releaseCaptureFolder(const QUuid& recordingID) const
{
    const QString& own = vm_.scratch().heldFolder();
    if (!own.isEmpty()) {
        QDir(own).rmdir(QString::fromLatin1(ScratchSpace::capturePrefix) + uuidText(recordingID));
    }
}

void LiveEngine::captureWriteFailed(const ChunkRecorder::WriteFailure& failure)
{
    const std::optional<QUuid> recordingID = vm_.activeRecordingID();
    if (!recordingID || captureStoppedEarly(*recordingID)) {
        return;
    }
    const QString message =
        QStringLiteral("录音已提前停止（%1），之前录下的音频已保留。").arg(fileFailureCause(failure.errorNumber));
    captureStoppedEarly_ = std::pair(*recordingID, message);
    vm_.setLastError(message);
    vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::audio, QStringLiteral("录音写入失败，已提前停止"),
                 QStringLiteral("file: ") + failure.file + QStringLiteral("\nerrno: ") + QString::number(failure.errorNumber)
                     + QStringLiteral("\n") + failure.systemMessage,
                 QStringLiteral("recording_write_failed"));
    // As the stop button would: what was written is stored and merged, and the recording saved.
    if (vm_.isCoachSession()) {
        stopCoachSession();
    } else if (vm_.isLiveInterpreting()) {
        stopLiveInterpretation();
    } else if (vm_.isManualRecording()) {
        stopManualRecording(false);
    }
}

std::optional<QString> LiveEngine::captureStoppedEarly(const QUuid& recordingID) const
{
    if (captureStoppedEarly_ && captureStoppedEarly_->first == recordingID) {
        return captureStoppedEarly_->second;
    }
    return std::nullopt;
}

void LiveEngine::logMixedStartReport(const ChunkRecorder::StartReport& report)
{
    const auto audio = DebugEvent::Category::audio;
    const QString unknown = QStringLiteral("未知");
    if (report.systemRunning && report.microphoneRunning) {
        vm_.addDebug(DebugEvent::Level::success, audio, QStringLiteral("混合采集已启动"),
                     QStringLiteral("系统声音 + 麦克风 已混音"));
        return;
    }
    if (report.systemRunning) {
        vm_.addDebug(DebugEvent::Level::warning, audio, QStringLiteral("混合采集仅系统声音可用"),
                     QStringLiteral("麦克风不可用：") + report.microphoneError.value_or(unknown)
                         + QStringLiteral("，已降级为仅系统声音。"),
                     QStringLiteral("mixed_microphone_unavailable"));
        vm_.setDegradedCapture(QStringLiteral("仅系统声音（麦克风不可用）"));
    } else if (report.microphoneRunning) {
        vm_.addDebug(DebugEvent::Level::warning, audio, QStringLiteral("混合采集仅麦克风可用"),
                     QStringLiteral("系统声音不可用：") + report.systemError.value_or(unknown)
                         + QStringLiteral("，已降级为仅麦克风。"),
                     QStringLiteral("mixed_system_unavailable"));
        vm_.setDegradedCapture(QStringLiteral("仅麦克风（系统声音不可用）"));
    } else {
        return;
    }
    // The gates and witnesses were prepared for two sides; the one side left is routed from
    // its first buffer on.
    clearChannelTracking();
}

void LiveEngine::clearChannelTracking()
{
    vm_.setWakeups(PerChannel<ChannelWakeup>{});
    closeGeminiSources();
    vm_.setRotatingGeminiChannels(ChannelSet{});
    vm_.setDegradedTranscribeModels(PerChannel<QString>{});
    vm_.setFuriganaDiscardsInARow(0);
    vm_.setWitnesses(PerChannel<SpeechWitness>{});
    vm_.setChannelPeaks(PerChannel<double>{});
    vm_.setChannelMeters(PerChannel<ThroughputMeter>{});
    vm_.setLastSourceEventAt(PerChannel<Date>{});
    vm_.setLastTranslationEventAt(PerChannel<Date>{});
    vm_.setSourceEventCounts(PerChannel<int>{});
    vm_.setTranslationEventCounts(PerChannel<int>{});
    vm_.setUnheardDeltas(PerChannel<int>{});
    vm_.setLongestAcceptedGap(0.0);
}

} // namespace aurelin
