/*
 * Opens, watches and replaces the streams that supply each channel's original text, through OpenAI
 * or Gemini. Client callbacks queue their events to the application's event loop, where the
 * handlers drop those of another recording and pass text on to the transcript. A failed OpenAI
 * stream is restarted after a delay while its audio is held; a Gemini stream about to expire is
 * rotated, with the new one opened before the old is retired. The sets of reconnecting and
 * rotating channels keep a second replacement from starting alongside the first, so a finished
 * attempt must clear its mark.
 */
#include "session/live/live_engine.h"

#include "audio/live/channel_wakeup.h"
#include "audio/live/live_audio_mixer.h"
#include "base/text.h"
#include "clients/transport_error.h"
#include "records/debug_event.h"
#include "records/translator_error.h"
#include "session/assist/answer_assistant.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/passes/transcript_passes.h"
#include "transcript/transcription_final_reconciler.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;
using SourceEvent = OpenAIRealtimeTranscriptionClient::Event;
using LiveEvent = GeminiTranscriptionClient::LiveEvent;

// How long a replaced Gemini stream may still deliver its last turn before it is closed.
constexpr double geminiOverlapSeconds = 5;

// U+FFFD is what Unicode decoders put in place of bytes they cannot read, so finding it in a delta
// means that the text was damaged on its way.
const QString replacementCharacter = QStringLiteral("\uFFFD");
const QString sourceReturned = QStringLiteral("原文重新开始返回");

QString describe(const std::exception_ptr& error)
{
    return ViewModelHelpers::describe(error);
}

// A client must not be destroyed inside its own call stack (a start resumes its caller from the
// client's receive handler): the last reference goes in a queued call.
template <class Client>
void releaseLater(std::shared_ptr<Client> client)
{
    if (!client) {
        return;
    }
    // The body is empty on purpose: the lambda owns the reference, and destroying the queued call
    // after it ran lets go of it.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [client = std::move(client)] {}, Qt::QueuedConnection);
}

template <class Client>
std::shared_ptr<Client> entry(const PerChannel<std::shared_ptr<Client>>& clients, CaptureChannel channel)
{
    const auto found = clients.find(channel);
    return found == clients.end() ? nullptr : found->second;
}

} // namespace

// --- OpenAI ---------------------------------------------------------------------------------

QStringList LiveEngine::openAISourceCandidates(const TranslatorSettings& settings)
{
    // Returns the models in the order to try them, without a duplicate. If the realtime choice is
    // gpt-realtime-whisper it becomes gpt-transcribe, and if the file model is gpt-transcribe as
    // well, the list has one entry and a failed connect is not repeated with the same model.
    QString primary = settings.models.resolved(ModelJob::realtimeTranscribe, settings.activeMode);
    if (primary == u"gpt-realtime-whisper") {
        primary = QStringLiteral("gpt-transcribe");
    }
    const QString fallback = settings.models.resolved(ModelJob::fileTranscribe, settings.activeMode);
    return primary == fallback ? QStringList{primary} : QStringList{primary, fallback};
}

// Tries the candidates in turn and returns normally only once a started client is registered for
// the channel; otherwise it throws. The previous client stays registered until then, so a failed
// attempt leaves the map as it was.
QCoro::Task<> LiveEngine::startOpenAISource(CaptureChannel channel, QUuid recordingID, TranslatorSettings settings,
                                            CancelToken token)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    // Given a value from the start because rethrowing a null exception pointer is undefined. Each
    // failed candidate overwrites it, so the caller sees the error of the last one.
    std::exception_ptr lastError = std::make_exception_ptr(TransportError::cancelled());
    const QStringList candidates = openAISourceCandidates(settings);
    for (const QString& model : candidates) {
        if (token.isCancelled()) {
            throw TransportError::cancelled();
        }
        auto client = std::make_shared<OpenAIRealtimeTranscriptionClient>(
            vm_.environment().endpoints.openAIRealtime, vm_.clock(),
            TranscriptionAudioTurn::Measures{ChannelWakeup::peak, LiveAudioMixer::level});
        // The error is carried out of the catch block so that a failed start and a start that
        // succeeded too late share the same cleanup below.
        std::exception_ptr failure;
        try {
            auto started =
                client->start(settings, model, openAISourceEventCallback(client, channel, recordingID),
                              vm_.debugForwarder(), token);
            co_await std::move(started);
        } catch (...) {
            failure = std::current_exception();
        }
        // Comes before any use of the view model, which the following lines read through a
        // reference. Only the local client is touched here.
        if (!alive) {
            client->close();
            releaseLater(std::move(client));
            throw TransportError::cancelled();
        }
        // A connection can come up after its recording ended or after a cancellation. Counting
        // that as a failure makes the code below close the client instead of registering it.
        if (!failure && (vm_.activeRecordingID() != recordingID || token.isCancelled())) {
            failure = std::make_exception_ptr(TransportError::cancelled());
        }
        if (!failure) {
            // The new client is registered before the old one is closed. From then on
            // handleOpenAISourceEvent finds a different sender for the old client's queued events
            // and drops them, including a failure that would otherwise set off another restart.
            const auto previous = entry(vm_.openAISourceClients(), channel);
            vm_.editOpenAISourceClients([&](auto& clients) { clients[channel] = client; });
            if (previous && previous != client) {
                previous->close();
                releaseLater(previous);
            }
            // The audio held during a restart goes first: the client queues it before this turn
            // ends, and the channel leaves the restart in the same turn, so every newer buffer
            // is appended after it.
            QByteArray held;
            vm_.editPendingSourcePCM([&](PerChannel<QByteArray>& pending) {
                if (const auto found = pending.find(channel); found != pending.end()) {
                    held = std::move(found->second);
                    pending.erase(found);
                }
            });
            if (!held.isEmpty()) {
                startTask([client, held](CancelToken) { return client->append(held); });
            }
            vm_.editReconnectingSources([&](ChannelSet& channels) { channels.erase(channel); });
            const int maxTurn = model.startsWith(u"gpt-live-transcribe") ? 4 : 8;
            vm_.addDebug(Level::success, Category::transcription, QStringLiteral("独立实时原文已连接"),
                         QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral(", model: ") + model
                             + QStringLiteral(", max turn: ") + QString::number(maxTurn) + QStringLiteral("s"),
                         QStringLiteral("independent_source_connected"));
            co_return;
        }
        lastError = failure;
        client->close();
        releaseLater(std::move(client));
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("实时原文模型连接失败，尝试备用"),
                     QStringLiteral("model: ") + model + QStringLiteral(", ") + describe(failure),
                     QStringLiteral("independent_source_fallback"));
    }
    std::rethrow_exception(lastError);
}

OpenAIRealtimeTranscriptionClient::EventCallback
LiveEngine::openAISourceEventCallback(const std::shared_ptr<OpenAIRealtimeTranscriptionClient>& client,
                                      CaptureChannel channel, const QUuid& recordingID)
{
    // The callback holds the client weakly, since a strong reference in a callback that the client
    // keeps would make a cycle. The event is copied into a queued call, so the handler runs
    // outside the client's call stack and may replace that client; if client or view model is gone
    // by then, the event is dropped.
    return [viewModel = QPointer<TranslatorViewModel>(&vm_), weak = std::weak_ptr(client), channel,
            recordingID](const SourceEvent& event) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [viewModel, weak, channel, recordingID, event] {
                const auto sender = weak.lock();
                if (viewModel && sender) {
                    viewModel->live().handleOpenAISourceEvent(event, sender, channel, recordingID);
                }
            },
            Qt::QueuedConnection);
    };
}

void LiveEngine::handleOpenAISourceEvent(const SourceEvent& event,
                                         const std::shared_ptr<OpenAIRealtimeTranscriptionClient>& sender,
                                         CaptureChannel channel, const QUuid& recordingID)
{
    // Both tests are needed: the first rejects events of an earlier recording, the second those of
    // a stream already replaced within the same recording.
    if (vm_.activeRecordingID() != recordingID || entry(vm_.openAISourceClients(), channel) != sender) {
        return;
    }
    const Date now = vm_.clock().now();
    switch (event.kind) {
    case SourceEvent::Kind::delta:
        // The damaged delta is not ingested. This path calls the restart directly, so it does not
        // add to the count that restartFailedOpenAISource keeps.
        if (event.text.contains(replacementCharacter)) {
            // Garbled text: the stream is replaced and the captions come from the translations.
            degradeToTranslationOnly(channel);
            restartOpenAISource(channel, recordingID);
            return;
        }
        // A stream that gives text again earns the full run of restarts back.
        sourceRestarts_.erase(channel);
        if (noteSourceText(channel, now)) {
            restoreSourceStream(channel, sourceReturned);
        }
        ingestRealtimeDelta(event.text, TranscriptSegmenter::DeltaKind::source, channel, recordingID);
        return;
    case SourceEvent::Kind::revised:
        applySourceRevision(event.previous, event.text, channel, recordingID);
        return;
    case SourceEvent::Kind::failed:
        // Tested with contains first, because indexing would create a health record for a channel
        // that has none.
        if (vm_.streamHealth().contains(channel)) {
            vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) { health[channel].noteSourceFailure(now); });
        }
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("独立原文流中断"), event.text,
                     QStringLiteral("independent_source_failed"));
        restartFailedOpenAISource(channel, recordingID, event.text);
        return;
    case SourceEvent::Kind::turnEnded:
        // finishHistoryRevalidation measures its quiet span from this time, so the end of a turn
        // prolongs the settling wait just as a delta does.
        vm_.setLastDeltaAt(now);
        vm_.editLastSourceEventAt([&](PerChannel<Date>& times) { times[channel] = now; });
        if (vm_.streamHealth().contains(channel)) {
            vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) { health[channel].noteSourceResponse(now); });
        }
        // The service's end of a turn closes the utterance without waiting for the idle timer.
        finalizeRealtimeSegment(recordingID, channel, BoundaryReason::idle);
        return;
    }
}

void LiveEngine::applySourceRevision(const QString& previous, const QString& final, CaptureChannel channel,
                                     const QUuid& recordingID)
{
    // Corrects sentences that are already in the transcript. The reconciler compares the earlier
    // and the final text with the current sentences and returns one revision per sentence id to
    // change; a correction may therefore touch several sentences.
    LiveTranscriptSession& live = *vm_.liveTranscript();
    const auto revisions =
        TranscriptionFinalReconciler::revisions(previous, final, live.snapshot().sentences, channel, false);
    // No value means that the correction could not be tied to sentences. The transcript is then
    // left alone, since a guess could overwrite the wrong one.
    if (!revisions) {
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("跨句识别修订未绑定，保留原文等待校准"), {},
                     QStringLiteral("independent_source_correction_unbound"));
        return;
    }
    // One time is used for all revisions of this event. Projection and translation wait until the
    // last is recorded, so neither works on a half-corrected passage.
    const Date now = vm_.clock().now();
    for (const TranscriptionFinalReconciler::Revision& revision : *revisions) {
        live.recordSourceRevision(revision.text, revision.id, SourceRevisionOrigin::repaired, channel, now);
    }
    TranscriptPasses& passes = vm_.passes();
    passes.projectTranscript(recordingID, passes.liveProjectionStatus());
    passes.dispatchPendingTranslations(recordingID);
}

// Replaces the channel's OpenAI stream, at once or after a delay, with at most one restart per
// channel at a time. Calls for a session that is over, or for a channel already restarting, do
// nothing.
void LiveEngine::restartOpenAISource(CaptureChannel channel, const QUuid& recordingID, double delay)
{
    if (!vm_.isLiveInterpreting() || vm_.activeRecordingID() != recordingID) {
        return;
    }
    if (vm_.reconnectingSources().contains(channel)) {
        return; // a restart is under way
    }
    // Marked before the wait rather than before the connect, so that fanOutToGeminiSource holds
    // the audio for the whole gap. The held buffer is capped at 6 s: after a gap of 8 s, the first
    // 2 s are lost.
    vm_.editReconnectingSources([&](ChannelSet& channels) { channels.insert(channel); });
    // The settings are taken now and travel with the restart, so a change made during the delay
    // does not reach this attempt.
    TranslatorSettings settings = vm_.assist().settingsWithGlossary();
    // Written as a negation so that a delay that is not a number also counts as no wait.
    if (!(delay > 0)) {
        startTask([this, channel, recordingID, settings = std::move(settings)](CancelToken token) {
            return runOpenAISourceRestart(channel, recordingID, settings, token);
        });
        return;
    }
    // Held by the engine while it waits: forgetting the session's source streams cancels it.
    sourceRestartWaits_[channel].start([this, channel, recordingID, delay,
                                        settings = std::move(settings)](CancelToken token) -> QCoro::Task<> {
        auto waiting = vm_.delay(delay, token);
        const bool elapsed = co_await std::move(waiting);
        // Either sign of cancellation ends the wait before anything of the engine is used, as the
        // session it belonged to has been given up.
        if (!elapsed || token.isCancelled()) {
            co_return;
        }
        // From here on the restart runs unowned, as one without a wait does.
        sourceRestartWaits_.erase(channel);
        auto restarting = runOpenAISourceRestart(channel, recordingID, settings, CancelToken{});
        co_await std::move(restarting);
    });
}

// Handles a stream that broke off, with a growing count of attempts per channel. The guard repeats
// the one in restartOpenAISource so that a failure that would start nothing is neither counted nor
// logged as a restart.
void LiveEngine::restartFailedOpenAISource(CaptureChannel channel, const QUuid& recordingID, const QString& because)
{
    if (!vm_.isLiveInterpreting() || vm_.activeRecordingID() != recordingID
        || vm_.reconnectingSources().contains(channel)) {
        return;
    }
    // A channel without an entry starts at zero, so its first failure is attempt 1. With a limit
    // of n, failures 1 to n each schedule a restart and the next one gives up; any readable delta
    // in between erases the count.
    const int attempt = ++sourceRestarts_[channel];
    if (attempt > sourceRestartLimit) {
        // Every new stream failed as the last did: the captions come from the translations.
        degradeToTranslationOnly(channel);
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("原文重连失败，译文继续"),
                     QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\n连续 ")
                         + QString::number(sourceRestartLimit) + QStringLiteral(" 次重连后仍然中断：") + because,
                     QStringLiteral("independent_source_reconnect_failed"));
        return;
    }
    const double delay = reconnectDelaySeconds(attempt);
    vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("独立原文流准备重连"),
                 QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\nattempt: ") + QString::number(attempt)
                     + QStringLiteral("\ndelayS: ") + text::formatDouble(delay),
                 QStringLiteral("independent_source_restart_scheduled"));
    restartOpenAISource(channel, recordingID, delay);
}

// True only during the delay. The entry is erased when the connect begins, and a restart without a
// delay does not make one, so reconnectingSources is the set to ask about a restart as a whole.
bool LiveEngine::awaitsSourceRestart(CaptureChannel channel) const
{
    const auto found = sourceRestartWaits_.find(channel);
    return found != sourceRestartWaits_.end() && found->second.isActive();
}

// Runs one connection attempt and settles its outcome. Errors end here as a log entry and do not
// reach the task that started it.
QCoro::Task<> LiveEngine::runOpenAISourceRestart(CaptureChannel channel, QUuid recordingID,
                                                 TranslatorSettings settings, CancelToken token)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    std::exception_ptr failure;
    try {
        auto started = startOpenAISource(channel, recordingID, std::move(settings), token);
        co_await std::move(started);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    // Read again after the connect because the session may have stopped meanwhile.
    // startOpenAISource checks only the recording id, which is still set while
    // finishHistoryRevalidation winds down, so a client registered in that phase is caught here.
    const bool sessionGoesOn = vm_.isLiveInterpreting() && vm_.activeRecordingID() == recordingID;
    if (!failure && !sessionGoesOn) {
        // Taken out of the map first and closed after the edit, so the map no longer offers the
        // client when its close runs.
        std::shared_ptr<OpenAIRealtimeTranscriptionClient> dropped;
        vm_.editOpenAISourceClients([&](auto& clients) {
            if (const auto found = clients.find(channel); found != clients.end()) {
                dropped = std::move(found->second);
                clients.erase(found);
            }
        });
        if (dropped) {
            dropped->close();
            releaseLater(std::move(dropped));
        }
    } else if (failure) {
        // An ended session's captions are not touched; the next session's are not this one's.
        if (sessionGoesOn) {
            degradeToTranslationOnly(channel);
        }
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("原文重连失败，译文继续"), describe(failure),
                     QStringLiteral("independent_source_reconnect_failed"));
    }
    // A successful start has already cleared the mark; this covers the failed one. If the mark
    // stayed, every later restart of the channel would return at once and its audio would go on
    // piling up in the held buffer.
    vm_.editReconnectingSources([&](ChannelSet& channels) { channels.erase(channel); });
}

// --- Gemini ---------------------------------------------------------------------------------

QCoro::Task<> LiveEngine::startGeminiSource(QString model, CaptureChannel channel, QUuid recordingID,
                                            TranslatorSettings settings, DebugCallback onDebug)
{
    // Opens a stream and returns as soon as it is registered. An old stream is retired in a task
    // of its own, so the caller does not have to sit through the 5 s overlap.
    auto opening = openGeminiSource(std::move(model), channel, recordingID, std::move(settings), std::move(onDebug));
    std::shared_ptr<GeminiTranscriptionClient> replaced = co_await std::move(opening);
    // A reconnect's new stream replaces one that nothing feeds any more: it finishes as a
    // rotation lets it.
    if (replaced) {
        startTask([this, replaced](CancelToken) { return retireGeminiSource(replaced); });
    }
}

QCoro::Task<std::shared_ptr<GeminiTranscriptionClient>>
LiveEngine::openGeminiSource(QString model, CaptureChannel channel, QUuid recordingID, TranslatorSettings settings,
                             DebugCallback onDebug)
{
    // Returns the client that the new one displaced, or null if there was none. The displaced
    // client is out of the map but still open, so the caller has to retire it. On a throw the map
    // is unchanged and the earlier stream stays in use.
    const QString apiKey = text::trimmed(settings.geminiAPIKey);
    // Trimming makes a key of spaces count as missing, and the error comes before a client is
    // built.
    if (apiKey.isEmpty()) {
        throw TranslatorError::apiError(QStringLiteral("实时原文选了 ") + model
                                        + QStringLiteral("，但没有填 Gemini Key。在设置页「可选服务」里填。"));
    }
    auto client = std::make_shared<GeminiTranscriptionClient>(vm_.network(), vm_.environment().endpoints, vm_.clock());

    GeminiTranscriptionClient::Recognition recognition;
    switch (settings.recognitionLanguage) {
    // Leaves the list of language codes empty, so no language is imposed on the recognition.
    case RecognitionLanguage::auto_:
        break;
    case RecognitionLanguage::chinese:
        recognition.languageCodes << QStringLiteral("cmn-Hans-CN");
        break;
    case RecognitionLanguage::japanese:
        recognition.languageCodes << QStringLiteral("ja-JP");
        break;
    }
    // The terms come from the session's own transcript, not from the settings passed in.
    for (const GlossaryTerm& term : vm_.liveTranscript()->snapshot().glossary) {
        recognition.customVocabulary << term.promptLine();
    }

    // Starting the stream suspends, and everything after it reads the view model, so its lifetime
    // is watched from here.
    const QPointer<TranslatorViewModel> alive(&vm_);
    std::exception_ptr failure;
    try {
        auto started = client->startLive(model, std::move(recognition), apiKey,
                                         geminiSourceEventCallback(channel, recordingID), std::move(onDebug));
        co_await std::move(started);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        releaseLater(std::move(client)); // its failed start closed it
        std::rethrow_exception(failure);
    }
    // A session still starting counts: its start-up opens the streams before it goes on air.
    if (!alive || vm_.activeRecordingID() != recordingID || !(vm_.isLiveInterpreting() || vm_.isStartingSession())) {
        // Up after its session ended: nothing would feed or close it.
        client->closeLive();
        releaseLater(std::move(client));
        throw TransportError::cancelled();
    }
    // Looked up after the wait, so it is the client registered at this moment, even if another one
    // took the place while this stream was connecting.
    const auto replaced = entry(vm_.geminiSourceClients(), channel);
    vm_.editGeminiSourceClients([&](auto& clients) { clients[channel] = client; });
    co_return replaced == client ? nullptr : replaced;
}

GeminiTranscriptionClient::LiveEventCallback LiveEngine::geminiSourceEventCallback(CaptureChannel channel,
                                                                                   const QUuid& recordingID)
{
    // Unlike the OpenAI callback, this one carries no sender, and the handler compares none. A
    // displaced stream's last final text must still reach the transcript during the overlap, and a
    // test for the current client would discard it.
    return [viewModel = QPointer<TranslatorViewModel>(&vm_), channel, recordingID](const LiveEvent& event) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [viewModel, channel, recordingID, event] {
                if (viewModel) {
                    viewModel->live().handleGeminiSourceEvent(event, channel, recordingID);
                }
            },
            Qt::QueuedConnection);
    };
}

void LiveEngine::handleGeminiSourceEvent(const LiveEvent& event, CaptureChannel channel, const QUuid& recordingID)
{
    // The recording id is the only filter: an old stream and its successor may both deliver here
    // for a while.
    if (vm_.activeRecordingID() != recordingID) {
        return;
    }
    switch (event.kind) {
    case LiveEvent::Kind::final:
        if (noteSourceText(channel, vm_.clock().now())) {
            restoreSourceStream(channel, sourceReturned);
        }
        ingestRealtimeDelta(event.text, TranscriptSegmenter::DeltaKind::source, channel, recordingID);
        return;
    case LiveEvent::Kind::goingAway:
        rotateGeminiSource(channel, recordingID, event.timeLeft);
        return;
    case LiveEvent::Kind::failed:
        // A failure is recorded for the stream's health and logged; unlike the OpenAI handler,
        // this one starts no replacement.
        if (vm_.streamHealth().contains(channel)) {
            const Date now = vm_.clock().now();
            vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) { health[channel].noteSourceFailure(now); });
        }
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("Gemini 原文流报错"),
                     QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\n") + event.message,
                     QStringLiteral("gemini_source_failed"));
        return;
    case LiveEvent::Kind::interim:
    case LiveEvent::Kind::speechStarted:
    case LiveEvent::Kind::speechEnded:
    case LiveEvent::Kind::turnComplete:
        return; // only final input transcription reaches the transcript
    }
}

void LiveEngine::rotateGeminiSource(CaptureChannel channel, const QUuid& recordingID, std::optional<double> timeLeft)
{
    // Begins the exchange of a stream that has announced its end. The time left goes only into the
    // log: the new connection is opened at once, however long the old one has.
    if (vm_.activeRecordingID() != recordingID || !vm_.isLiveInterpreting()) {
        return;
    }
    const std::optional<QString> model = ViewModelHelpers::geminiSourceModel(vm_.settings());
    // A channel already rotating is skipped, so a repeated notice does not open another
    // connection. The mark lasts through the overlap, because the old stream can still send
    // notices during it.
    if (!model || vm_.rotatingGeminiChannels().contains(channel)) {
        return;
    }
    vm_.editRotatingGeminiChannels([&](ChannelSet& channels) { channels.insert(channel); });
    vm_.addDebug(Level::info, Category::transcription, QStringLiteral("原文流即将到期，正在轮转"),
                 QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\n服务端预告还剩 ")
                     + (timeLeft ? text::formatFixed(*timeLeft, 0) : QStringLiteral("未知"))
                     + QStringLiteral(" 秒。\n先开新连接，连上后再放掉旧的——顺序反过来就是一段空白。"),
                 QStringLiteral("gemini_source_rotating"));
    // Model and settings are copied into the task, so the new stream opens with the values of this
    // moment even if the user changes them meanwhile.
    startTask([this, model = *model, channel, recordingID, settings = vm_.settings()](CancelToken) {
        return runGeminiRotation(model, channel, recordingID, settings);
    });
}

QCoro::Task<> LiveEngine::runGeminiRotation(QString model, CaptureChannel channel, QUuid recordingID,
                                            TranslatorSettings settings)
{
    // Until openGeminiSource registers the new client, audio keeps flowing to the old one, which
    // closes the gap that the reverse order would leave. The rest of this coroutine is the old
    // stream's retirement and the clearing of the mark.
    const QPointer<TranslatorViewModel> alive(&vm_);
    std::shared_ptr<GeminiTranscriptionClient> old;
    std::exception_ptr failure;
    try {
        auto opening = openGeminiSource(std::move(model), channel, recordingID, std::move(settings), vm_.debugForwarder());
        old = co_await std::move(opening);
    } catch (...) {
        failure = std::current_exception();
    }
    if (!alive) {
        co_return;
    }
    // The old client is still registered and fed, so the session goes on with it. Clearing the
    // mark lets a later notice try again.
    if (failure) {
        vm_.editRotatingGeminiChannels([&](ChannelSet& channels) { channels.erase(channel); });
        vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("原文流轮转失败，继续用旧连接"),
                     QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\n") + describe(failure),
                     QStringLiteral("gemini_source_rotate_failed"));
        co_return;
    }
    // Awaited here, not started as a task as in startGeminiSource, so that the mark is cleared
    // only once the old stream is closed. With nothing to retire, the same span is waited and the
    // mark lasts equally long.
    if (old) {
        auto retiring = retireGeminiSource(std::move(old));
        co_await std::move(retiring);
    } else {
        auto overlap = vm_.clock().sleep(geminiOverlapSeconds, CancelToken());
        const bool elapsed = co_await std::move(overlap);
        Q_UNUSED(elapsed);
    }
    // A second check, because the overlap is another suspension in which the view model can
    // disappear.
    if (!alive) {
        co_return;
    }
    vm_.editRotatingGeminiChannels([&](ChannelSet& channels) { channels.erase(channel); });
    vm_.addDebug(Level::success, Category::transcription, QStringLiteral("原文流已轮转到新连接"),
                 QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("，旧连接已收尾并关闭。"),
                 QStringLiteral("gemini_source_rotated"));
}

// Lets a displaced stream deliver its last turn and then closes it. The coroutine's parameter owns
// the client through the wait, so the close is reached even if the engine is gone by then.
QCoro::Task<> LiveEngine::retireGeminiSource(std::shared_ptr<GeminiTranscriptionClient> client)
{
    // The list holds weak references, so it does not prolong a client's life. Expired ones are
    // swept on each call, which keeps it from growing with every rotation of a long session.
    std::erase_if(retiringGeminiSources_, [](const auto& weak) { return weak.expired(); });
    retiringGeminiSources_.push_back(client);
    Clock& clock = vm_.clock(); // outlives the view model; nothing of the engine is used after the wait
    // Ends only the audio going in; the connection stays open for the results still to come, and
    // closing it right away would cut off the last turn. The fresh token means that nothing
    // shortens this wait.
    client->endLiveAudioStream();
    auto overlap = clock.sleep(geminiOverlapSeconds, CancelToken());
    const bool elapsed = co_await std::move(overlap);
    Q_UNUSED(elapsed);
    client->closeLive();
}

} // namespace aurelin
