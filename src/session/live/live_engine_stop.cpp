#include "session/live/live_engine.h"

#include "base/text.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "base/cancel_token.h"
#include "base/clock.h"
#include "base/when_all.h"
#include "base/completion.h"
#include "base/event_loop_hop.h"
#include "base/task_end.h"
#include "records/coach_speech_player.h"
#include "session/coach/coach_mode.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>
#include <QStringList>

#include <algorithm>
#include <utility>

namespace aurelin {
namespace {

// Runs close on each client in order in one queued call on the main thread; the call holds
// the clients until then, so they outlive the view model's letting go of them.
template <class Client, class Close>
void closeInQueuedCall(std::vector<std::shared_ptr<Client>> clients, Close close)
{
    if (clients.empty()) {
        return;
    }
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [clients = std::move(clients), close] {
            for (const auto& client : clients) {
                close(*client);
            }
        },
        Qt::QueuedConnection);
}

template <class Client>
std::vector<std::shared_ptr<Client>> clientsOf(const PerChannel<std::shared_ptr<Client>>& map)
{
    std::vector<std::shared_ptr<Client>> clients;
    for (const auto& [channel, client] : map) {
        if (client) {
            clients.push_back(client);
        }
    }
    return clients;
}

const auto audioCategory = DebugEvent::Category::audio;

// Late text: the source streams and connections still answer for a moment after the input ends.
constexpr double drainLimitSeconds = 2.5;
constexpr double drainQuietSeconds = 0.6;
constexpr double drainPollSeconds = 0.12;

QCoro::Task<> finishSourceInput(std::shared_ptr<OpenAIRealtimeTranscriptionClient> client, CancelToken quitting)
{
    co_await client->finishInput(std::move(quitting));
}

QCoro::Task<> closeTranslation(std::shared_ptr<OpenAIRealtimeTranslationClient> client)
{
    co_await client->close();
}

} // namespace

void LiveEngine::pauseLiveInterpretation()
{
    if (!vm_.isLiveInterpreting() || vm_.isLivePaused() || vm_.isStartingSession()) {
        return;
    }
    vm_.setIsLivePaused(true);
    updateInputLevel(0.0, false);
    reportUnheardDeltas();
    stopDurationTimer();
    vm_.setStatusText(QStringLiteral("已暂停"));
    vm_.addDebug(DebugEvent::Level::info, audioCategory, QStringLiteral("暂停同声传译"));

    const TaskRef tail = startTask([viewModel = QPointer(&vm_)](CancelToken) { return runPauseTail(viewModel); });
    // A tail that never had to wait is over already; a resume or a stop has nothing to wait for.
    if (!tail.isFinished()) {
        vm_.setPauseTail(tail);
    }
}

void LiveEngine::resumeLiveInterpretation()
{
    if (!vm_.isLiveInterpreting() || !vm_.isLivePaused() || vm_.isStartingSession()) {
        return;
    }
    vm_.setIsLivePaused(false);
    vm_.setIsStartingSession(true);
    vm_.setLastError(std::nullopt);
    vm_.setStatusText(QStringLiteral("正在继续…"));
    const std::optional<QUuid> recordingID = vm_.activeRecordingID();
    if (recordingID) {
        startDurationTimer(*recordingID);
    }
    vm_.addDebug(DebugEvent::Level::info, audioCategory, QStringLiteral("继续同声传译"));

    // The start-up waits for a pause tail still running, and clears isStartingSession however it ends.
    startTask([viewModel = QPointer(&vm_), recordingID](CancelToken) -> QCoro::Task<> {
        if (!viewModel || !recordingID) {
            co_return;
        }
        QCoro::Task<> startup = viewModel->live().runLiveStartup(*recordingID, true);
        co_await std::move(startup);
    });
}

void LiveEngine::stopLiveInterpretation()
{
    if (!vm_.isLiveInterpreting() || vm_.isStartingSession()) {
        return;
    }
    const std::optional<QUuid> recordingID = vm_.activeRecordingID();
    if (recordingID) {
        const Date now = vm_.clock().now();
        vm_.recordingsLibrary().updateRecording(*recordingID, true,
                                                [&](RecordingEntry& entry) { entry.replayStopRequestedAt = now; });
    }
    vm_.setIsLiveInterpreting(false);
    vm_.setIsLivePaused(false);
    // The learner's last words still reach the teacher.
    if (recordingID && vm_.coach().isCoaching()) {
        vm_.coach().flushCoachUtterance(*recordingID);
    }
    vm_.setStoppingRecordingID(recordingID);
    vm_.setLiveNotice(std::nullopt);
    vm_.setDegradedCapture(std::nullopt);
    vm_.coachSpeechPlayer().stop();
    vm_.setCoachSpeakingCardID(std::nullopt);
    vm_.setIsCoachSpeaking(false);
    updateInputLevel(0.0, false);
    reportUnheardDeltas();
    stopDurationTimer();

    const auto pending = vm_.processingTasks().size();
    vm_.setStatusText(pending > 0 ? QStringLiteral("正在处理最后几段") : QStringLiteral("同声传译已停止"));
    vm_.addDebug(DebugEvent::Level::info, audioCategory, QStringLiteral("停止同声传译"),
                 QStringLiteral("pendingTasks: ") + QString::number(pending));
    vm_.recordingsLibrary().reportUsageBreakdown();

    // Nothing cancels it: the recording must be saved whatever happens meanwhile.
    startTask([viewModel = QPointer(&vm_)](CancelToken) { return runStopTail(viewModel); });
}

QCoro::Task<> LiveEngine::runPauseTail(QPointer<TranslatorViewModel> vm)
{
    const LiveInterpretationEngine engine = vm->activeLiveEngine();
    const std::optional<QUuid> recordingID = vm->activeRecordingID();
    QCoro::Task<> closing = runClosingSteps(vm, engine, recordingID);
    co_await std::move(closing);
    if (vm && vm->pauseTail()) {
        vm->setPauseTail(std::nullopt);
    }
}

QCoro::Task<> LiveEngine::runStopTail(QPointer<TranslatorViewModel> vm)
{
    if (const std::optional<TaskRef> pauseTail = vm->pauseTail()) {
        QCoro::Task<> pauseEnded = awaitEnd(*pauseTail);
        co_await std::move(pauseEnded);
        if (!vm) {
            co_return;
        }
    }
    const LiveInterpretationEngine engine = vm->activeLiveEngine();
    const std::optional<QUuid> recordingID = vm->activeRecordingID();
    QCoro::Task<> closing = runClosingSteps(vm, engine, recordingID);
    co_await std::move(closing);
    if (!vm) {
        co_return;
    }
    LiveEngine& live = vm->live();
    if (recordingID) {
        live.saveLiveAudioBeforeFinishing(*recordingID, std::nullopt);
        live.releaseCaptureFolder(*recordingID);
    }
    vm->setStoppingRecordingID(std::nullopt);
    if (recordingID) {
        live.finishLiveRecordingIfIdle(*recordingID);
    }
}

QCoro::Task<> LiveEngine::runClosingSteps(QPointer<TranslatorViewModel> vm, LiveInterpretationEngine engine,
                                          std::optional<QUuid> recordingID)
{
    QCoro::Task<std::optional<QString>> stopping = vm->live().stopActiveRecorder(false);
    const std::optional<QString> lastChunk = co_await std::move(stopping);
    if (!vm) {
        co_return;
    }

    if (engine == LiveInterpretationEngine::realtimeTranslation) {
        // The source streams commit what they heard; they stay registered until closed below. A
        // quit does not wait for them, nor for late text: both need the network.
        std::vector<QCoro::Task<>> finishing;
        for (const auto& [channel, client] : vm->openAISourceClients()) {
            if (client && !vm->isQuitting()) {
                finishing.push_back(finishSourceInput(client, vm->live().quitToken_));
            }
        }
        if (!finishing.empty()) {
            QCoro::Task<> allFinished = whenAll(std::move(finishing));
            co_await std::move(allFinished);
            if (!vm) {
                co_return;
            }
        }

        QCoro::Task<> draining = drainLateText(vm);
        co_await std::move(draining);
        if (!vm) {
            co_return;
        }

        LiveEngine& live = vm->live();
        if (recordingID) {
            for (const CaptureChannel channel : vm->activeChannels()) {
                live.finalizeRealtimeSegment(*recordingID, channel, BoundaryReason::sessionEnd);
            }
            live.flushOpenSentences(*recordingID);
        }
        // The service translates the audio it still holds only after "session.close": its last
        // text arrives while the connections close, and belongs to this recording. A quit keeps
        // to its own bounded wait and does not hear them out.
        const std::optional<Date> deltaBeforeClose = vm->lastDeltaAt();
        TranslationClients clients = live.takeRealtimeClients();
        if (clients.empty() || vm->isQuitting()) {
            closeWithGoodbye(std::move(clients));
            live.closeGeminiSources();
        } else {
            QCoro::Task<> closing = closeHearingTheRest(std::move(clients), live.quitToken_);
            live.closeGeminiSources();
            co_await std::move(closing);
            if (!vm) {
                co_return;
            }
            // The events the connections read before they ended are queued behind this turn.
            const EventLoopHop queuedEvents;
            co_await queuedEvents;
            if (!vm) {
                co_return;
            }
        }
        if (recordingID) {
            LiveEngine& after = vm->live();
            if (vm->lastDeltaAt() != deltaBeforeClose) {
                for (const CaptureChannel channel : vm->activeChannels()) {
                    after.finalizeRealtimeSegment(*recordingID, channel, BoundaryReason::sessionEnd);
                }
                after.flushOpenSentences(*recordingID);
            }
            // Only now does the transcript hold every sentence of the session: the review
            // fixes the sentences it revises when it starts, and the last repair its window.
            after.dispatchClosingPasses(*recordingID);
        }
    }

    if (lastChunk) {
        if (engine == LiveInterpretationEngine::chunkedFallback) {
            vm->live().processLiveChunk(*lastChunk);
        } else {
            vm->live().storeLiveAudioChunk(*lastChunk);
        }
    }
}

QCoro::Task<> LiveEngine::drainLateText(QPointer<TranslatorViewModel> vm)
{
    Clock& clock = vm->clock();
    const CancelToken neverCancelled;
    const Date deadline = clock.now() + drainLimitSeconds;
    for (;;) {
        if (!vm) {
            co_return;
        }
        const Date now = clock.now();
        const std::optional<Date> lastDelta = vm->lastDeltaAt();
        if (!(now < deadline) || !lastDelta || now.secondsSince(*lastDelta) >= drainQuietSeconds || vm->isQuitting()) {
            co_return;
        }
        // Never cancelled: each round really waits, so the loop cannot spin with the clock standing.
        const bool slept = co_await clock.sleep(drainPollSeconds, neverCancelled);
        (void)slept;
    }
}

LiveEngine::TranslationClients LiveEngine::takeRealtimeClients()
{
    TranslationClients clients = clientsOf(vm_.realtimeClients());
    if (const auto& single = vm_.realtimeClient();
        single && std::find(clients.begin(), clients.end(), single) == clients.end()) {
        clients.push_back(single);
    }
    vm_.setRealtimeClients(PerChannel<std::shared_ptr<OpenAIRealtimeTranslationClient>>{});
    vm_.setRealtimeClient(nullptr);
    return clients;
}

void LiveEngine::closeWithoutGoodbye(TranslationClients clients)
{
    // Cancelling sends no "session.close": the socket goes with 1001.
    closeInQueuedCall(std::move(clients), [](OpenAIRealtimeTranslationClient& client) { client.cancel(); });
}

void LiveEngine::closeWithGoodbye(TranslationClients clients)
{
    // Each "session.close" leaves before the next client's close starts. The task keeps its client
    // alive until the close has returned: a destroyed client drops its socket at once.
    for (auto& client : clients) {
        startTask([client = std::move(client)](CancelToken) -> QCoro::Task<> { co_await client->close(); });
    }
}

QCoro::Task<> LiveEngine::closeHearingTheRest(TranslationClients clients, CancelToken quitting)
{
    // A quit coming meanwhile drops the connections instead (in a queued call: the quit's
    // cancel must not run the rest of the closing steps inside it).
    const CancelToken::Subscription dropAtQuit = quitting.subscribe([clients] { closeWithoutGoodbye(clients); });
    // Each close sends its "session.close" before it first waits, so they leave in order.
    std::vector<QCoro::Task<>> closing;
    for (auto& client : clients) {
        closing.push_back(closeTranslation(std::move(client)));
    }
    if (closing.empty()) {
        co_return;
    }
    QCoro::Task<> allClosed = whenAll(std::move(closing));
    co_await std::move(allClosed);
}

void LiveEngine::closeGeminiSources()
{
    auto openAI = clientsOf(vm_.openAISourceClients());
    vm_.setOpenAISourceClients(PerChannel<std::shared_ptr<OpenAIRealtimeTranscriptionClient>>{});
    vm_.setReconnectingSources(ChannelSet{});
    sourceRestartWaits_.clear(); // dropping a handle cancels its wait
    vm_.setPendingSourcePCM(PerChannel<QByteArray>{});
    closeInQueuedCall(std::move(openAI), [](OpenAIRealtimeTranscriptionClient& client) { client.close(); });

    auto gemini = clientsOf(vm_.geminiSourceClients());
    vm_.setGeminiSourceClients(PerChannel<std::shared_ptr<GeminiTranscriptionClient>>{});
    // Replaced streams still finishing their last turn go with them.
    for (const auto& retiring : retiringGeminiSources_) {
        if (auto client = retiring.lock()) {
            gemini.push_back(std::move(client));
        }
    }
    retiringGeminiSources_.clear();
    closeInQueuedCall(std::move(gemini), [](GeminiTranscriptionClient& client) { client.closeLive(); });
}

void LiveEngine::reportUnheardDeltas()
{
    int total = 0;
    QStringList perChannel;
    for (const auto& [channel, count] : vm_.unheardDeltas()) {
        total += count;
        perChannel << toRaw(channel) + QStringLiteral(": ") + QString::number(count);
    }
    const double gap = vm_.longestAcceptedGap();
    if (total < 1 && !(gap > 0)) {
        return;
    }
    perChannel.sort();
    const QString title = total > 0 ? QStringLiteral("本场丢弃了 ") + QString::number(total)
                                          + QStringLiteral(" 条没人说话时返回的原文")
                                    : QStringLiteral("静音门本场没有丢弃任何原文");
    const QString details = QStringLiteral("按声道: ")
                            + (perChannel.isEmpty() ? QStringLiteral("无") : perChannel.join(QStringLiteral("、")))
                            + QStringLiteral("\n接受的原文里，距最近一次语音最久的一条: ") + text::formatFixed(gap, 1)
                            + QStringLiteral("s\n门限: 14s（见 SpeechWitness）");
    vm_.addDebug(total > 0 ? DebugEvent::Level::warning : DebugEvent::Level::info, DebugEvent::Category::transcription,
                 title, details, QStringLiteral("unheard_delta_summary"));
}

} // namespace aurelin
