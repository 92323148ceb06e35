#include "session/live/live_engine.h"

#include "base/app_error.h"
#include "base/completion.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "clients/realtime/service_refusal.h"
#include "records/translator_error.h"
#include "session/assist/answer_assistant.h"
#include "session/core/lane_runner.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"
#include "transcript/transcript_journal.h"
#include "transcript/transcript_log_store.h"

#include <QPointer>

namespace aurelin {
namespace {

// The realtime engine's chunk files only back the final merge; an hour's session makes five.
constexpr double realtimeChunkSeconds = 12.0;
constexpr qint64 liveMinimumChunkBytes = 256;

const auto audioCategory = DebugEvent::Category::audio;

// Calls read with the failure; anything that is not a std::exception reads as a failed recording.
template <class Read>
auto readFailure(const std::exception_ptr& failure, Read read)
{
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& error) {
        return read(error);
    } catch (...) {
        return read(TranslatorError::recordingFailed(QString()));
    }
}

} // namespace

void LiveEngine::startLiveInterpretation()
{
    if (vm_.isQuitting() || vm_.isStartingSession() || vm_.isLiveInterpreting() || vm_.isManualRecording()
        || vm_.isStoppingManualRecording() || vm_.isTranscribingSelectedRecording() || vm_.activeRecordingID()) {
        return;
    }
    if (!vm_.passes().hasAPIKey()) {
        vm_.setLastError(TranslatorError::missingAPIKey().errorDescription());
        return;
    }

    vm_.recordingsLibrary().stopPlayback();
    resetLevelStats();
    vm_.setLastError(std::nullopt);
    vm_.setLiveNotice(std::nullopt);
    vm_.setDegradedCapture(std::nullopt);
    vm_.assist().clearSuggestion();

    vm_.setIsLivePaused(false);
    vm_.setProcessedChunkCount(0);
    vm_.setSkippedChunkCount(0);
    vm_.setActiveLiveChunkURLs(QStringList());
    vm_.setActiveLiveChunkSequence(0);

    resetRealtimeState();

    vm_.setLiveUsage(UsageTally{});
    vm_.setSourceAudioReviews(std::vector<SourceAudioReviewResult>{});
    vm_.setLatestSummary(std::nullopt);
    vm_.setIsSummarizing(false);
    vm_.setSummaryRound(0);
    vm_.lanes().clearLog();
    vm_.setHadCaptionOutage(false);
    vm_.setHadSourceStreamOutage(false);
    vm_.setStreamHealth(PerChannel<RealtimeStreamHealth>{});
    vm_.setIsRemoteConversation(false);
    vm_.setWarnedAboutSharedMicrophone(false);

    vm_.setActiveLiveEngine(vm_.settings().liveEngine);
    vm_.setIsStartingSession(true);

    const RecordingEntry entry = makeRecording(RecordingKind::live, RecordingStatus::recording);
    openActiveRecording(entry);

    announceActiveRecording(entry.id);
    vm_.recordingsLibrary().nameFromCalendar(entry.id);
    vm_.addDebug(DebugEvent::Level::info, audioCategory, QStringLiteral("开始同声传译"),
                 QStringLiteral("id: ") + uuidText(entry.id) + QStringLiteral(", engine: ")
                     + title(vm_.activeLiveEngine()) + QStringLiteral(", chunkSeconds: ")
                     + text::formatDouble(vm_.settings().chunkSeconds));

    // The window shows the new recording at once; the connections are built behind it.
    startTask([this, id = entry.id](CancelToken) { return runLiveStartup(id, false); });
}

QCoro::Task<> LiveEngine::runLiveStartup(QUuid recordingID, bool resuming)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    if (resuming) {
        if (const std::optional<TaskRef> tail = vm_.pauseTail()) {
            const auto ended = std::make_shared<Completion>();
            tail->onFinished([ended] { ended->succeed(); });
            co_await *ended;
            if (!alive) {
                co_return;
            }
        }
    }

    std::exception_ptr failure;
    try {
        const bool realtime = vm_.activeLiveEngine() == LiveInterpretationEngine::realtimeTranslation;
        if (realtime) {
            prepareRealtimeSession(recordingID, resuming);
        }
        // Read per chunk: after a fallback the running recorder's chunks are transcribed.
        ChunkRecorder::ChunkHandler onChunk = [viewModel = alive](const QString& file) {
            if (!viewModel) {
                return;
            }
            if (viewModel->activeLiveEngine() == LiveInterpretationEngine::realtimeTranslation) {
                viewModel->live().storeLiveAudioChunk(file);
            } else {
                viewModel->live().processLiveChunk(file);
            }
        };
        ChunkRecorder::PCMHandler onPCM;
        if (realtime) {
            const std::vector<CaptureChannel>& channels = vm_.activeChannels();
            CaptureChannel channel = effectiveCaptureMode() == AudioCaptureMode::microphone ? CaptureChannel::microphone
                                                                                            : CaptureChannel::system;
            // One channel: its audio carries the session's only label whichever input the recorder
            // takes (coach practice records the microphone under any capture setting), or it would
            // wait for a source stream of a channel the session never opens.
            if (channels.size() == 1) {
                channel = channels.front();
            }
            onPCM = channelPCMHandler(channel);
        }
        auto starting = startRecorder(realtime ? realtimeChunkSeconds : vm_.settings().chunkSeconds,
                                      liveMinimumChunkBytes, std::move(onChunk), std::move(onPCM));
        co_await std::move(starting);
        if (!alive) {
            co_return;
        }
        if (!realtime) {
            vm_.setIsLiveInterpreting(true);
            vm_.setStatusText(QStringLiteral("切片同传中"));
            vm_.addDebug(DebugEvent::Level::success, audioCategory, QStringLiteral("同声传译已启动"),
                         QStringLiteral("engine: ") + title(LiveInterpretationEngine::chunkedFallback));
        } else {
            auto connecting = startRealtimeTranslationClient(recordingID);
            co_await std::move(connecting);
            if (!alive) {
                co_return;
            }
            vm_.setIsLiveInterpreting(true);
            vm_.setStatusText(QStringLiteral("实时同传中"));
            vm_.addDebug(DebugEvent::Level::success, audioCategory, QStringLiteral("同声传译已启动"),
                         QStringLiteral("engine: ") + title(LiveInterpretationEngine::realtimeTranslation));
        }
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }

    if (failure) {
        if (resuming) {
            auto pausing = returnToPause(failure);
            co_await std::move(pausing);
        } else {
            auto fallingBack = handleLiveStartFailure(failure);
            co_await std::move(fallingBack);
        }
        if (!alive) {
            co_return;
        }
    }

    if (!resuming && vm_.isLiveInterpreting()) {
        const Date now = vm_.clock().now();
        vm_.recordingsLibrary().updateRecording(recordingID, true, [&](RecordingEntry& entry) {
            entry.replayStartupDuration = now.secondsSince(entry.createdAt);
        });
    }
    vm_.setIsStartingSession(false);
}

void LiveEngine::prepareRealtimeSession(const QUuid& recordingID, bool resuming)
{
    if (resuming) {
        keepRevalidationInputArchiveOnResume();
    }
    const TranslatorSettings& settings = vm_.settings();
    std::vector<CaptureChannel> channels;
    if (settings.captureMode == AudioCaptureMode::mixed && settings.separateChannels) {
        channels = {CaptureChannel::system, CaptureChannel::microphone};
    } else if (settings.captureMode == AudioCaptureMode::microphone) {
        channels = {CaptureChannel::microphone};
    } else {
        channels = {CaptureChannel::system};
    }
    vm_.setActiveChannels(channels);
    vm_.setPendingPCM(PerChannel<QByteArray>{});

    if (!resuming) {
        createRevalidationInputArchive(recordingID);
        vm_.editLiveTranscript([](std::shared_ptr<LiveTranscriptSession>& live) { live->reset(); });
        // A session without a crash journal still runs. A revalidation worker keeps none, and so
        // files no session log either: its folder goes with the run, and a crash leaves nothing
        // of it to recover.
        if (!vm_.isRevalidationWorker()) {
            std::unique_ptr<TranscriptJournal> journal = TranscriptJournal::make(
                recordingID, TranscriptLogStore::folder(vm_.supportDirectory(), TranscriptFolder::journals));
            vm_.setJournal(std::shared_ptr<TranscriptJournal>(std::move(journal)));
        }
    }

    const bool twoChannels = channels.size() > 1;
    // Captions once labelled by channel stay labelled after a resume with one channel.
    const bool labels = twoChannels || (resuming && vm_.liveTranscript()->labelsChannels());
    const TranslationRouter::Config routing =
        vm_.recordingsLibrary().routingConfig(vm_.settings().recognitionLanguage, std::nullopt);
    vm_.editLiveTranscript([&](std::shared_ptr<LiveTranscriptSession>& live) {
        live->setLabelsChannels(labels);
        live->setRouting(routing);
    });

    vm_.setReconnectAttempts(PerChannel<int>{});
    sourceRestarts_.clear();
    // Dropping a handle cancels its job.
    vm_.editReconnectTasks([](PerChannel<TaskHandle>& tasks) { tasks.clear(); });

    if (twoChannels) {
        PerChannel<ChannelWakeup> wakeups;
        for (const CaptureChannel channel : channels) {
            wakeups[channel] = ChannelWakeup{};
        }
        vm_.setWakeups(std::move(wakeups));
    } else {
        clearChannelTracking();
    }
}

QCoro::Task<> LiveEngine::returnToPause(std::exception_ptr error)
{
    const QString errorDescription =
        readFailure(error, [](const std::exception& failure) { return ViewModelHelpers::describe(failure); });
    const QString errorDetail = readFailure(error, [](const std::exception& failure) { return debugText(failure); });
    const QPointer<TranslatorViewModel> alive(&vm_);
    closeWithoutGoodbye(takeRealtimeClients());
    // Source streams opened before the failure go too: nothing may feed them during the pause.
    closeGeminiSources();

    auto stopping = stopActiveRecorder(false);
    const std::optional<QString> last = co_await std::move(stopping);
    if (!alive) {
        co_return;
    }
    if (last) {
        if (vm_.activeLiveEngine() == LiveInterpretationEngine::realtimeTranslation) {
            storeLiveAudioChunk(*last);
        } else {
            processLiveChunk(*last);
        }
    }
    vm_.setIsLivePaused(true);
    stopDurationTimer();
    updateInputLevel(0.0, false);
    vm_.setStatusText(QStringLiteral("已暂停"));
    vm_.setLastError(QStringLiteral("继续失败：") + errorDescription + QStringLiteral("。仍处于暂停，可以再试或停止。"));
    vm_.addDebug(DebugEvent::Level::error, audioCategory, QStringLiteral("继续同声传译失败"), errorDetail,
                 QStringLiteral("live_resume_failed"));
}

QCoro::Task<> LiveEngine::handleLiveStartFailure(std::exception_ptr error)
{
    // The debug log keeps the system's words; the user reads the explained text.
    const QString errorDetail = readFailure(error, [](const std::exception& failure) { return debugText(failure); });
    if (vm_.activeLiveEngine() == LiveInterpretationEngine::chunkedFallback) {
        finishActiveRecordingAsFailed(
            readFailure(error, [this](const std::exception& failure) { return explainCaptureFailure(failure); }));
        vm_.addDebug(DebugEvent::Level::error, audioCategory, QStringLiteral("同声传译启动失败"), errorDetail,
                     QStringLiteral("live_start_failed"));
        co_return;
    }

    giveUpRevalidationInputArchiveForFallback();
    closeWithoutGoodbye(takeRealtimeClients());
    // The source streams the start opened would otherwise keep feeding the transcript, whose rows
    // would then replace the chunked engine's.
    closeGeminiSources();
    vm_.setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback);
    // The chunked engine neither reviews the source audio nor connects: what was kept for either goes.
    vm_.setPendingPCM(PerChannel<QByteArray>{});
    vm_.setSourceAudioBuffer(SourceAudioReviewBuffer{});
    // A service that refused the connection says why (a key, a quota, a model): the user can act on
    // that, so it follows the notice. Its own words stay in the debug entry.
    const QString refusal = readFailure(error, [](const std::exception& failure) {
        const auto* refused = dynamic_cast<const ServiceRefusal*>(&failure);
        return refused ? refused->errorDescription() : QString();
    });
    vm_.setLiveNotice(QStringLiteral("Realtime 连接失败，已自动切换为切片模式（字幕延迟会略高）。") + refusal);
    vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::openAI, QStringLiteral("Realtime 不可用，切换兼容切片"),
                 errorDetail, QStringLiteral("realtime_start_fallback"));

    const QPointer<TranslatorViewModel> alive(&vm_);
    ChunkRecorder::ChunkHandler onChunk = [viewModel = alive](const QString& file) {
        if (viewModel) {
            viewModel->live().processLiveChunk(file);
        }
    };
    std::exception_ptr failure;
    try {
        // A recorder that already runs keeps running as it is: its first chunk callback reads the
        // engine per chunk.
        auto starting = startRecorder(vm_.settings().chunkSeconds, liveMinimumChunkBytes, std::move(onChunk), nullptr);
        co_await std::move(starting);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    if (failure) {
        finishActiveRecordingAsFailed(
            readFailure(failure, [this](const std::exception& cause) { return explainCaptureFailure(cause); }));
        vm_.addDebug(DebugEvent::Level::error, audioCategory, QStringLiteral("同声传译启动失败"),
                     readFailure(failure, [](const std::exception& cause) { return debugText(cause); }),
                     QStringLiteral("live_start_failed"));
        co_return;
    }
    vm_.setIsLiveInterpreting(true);
    vm_.setStatusText(QStringLiteral("切片同传中"));
    vm_.addDebug(DebugEvent::Level::success, audioCategory, QStringLiteral("兼容切片同传已启动"));
}

} // namespace aurelin
