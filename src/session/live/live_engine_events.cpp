#include "session/live/live_engine.h"

#include "base/text.h"
#include "clients/realtime/realtime_translation_event.h"
#include "records/debug_event.h"
#include "session/assist/answer_assistant.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/passes/transcript_passes.h"

#include <QCoreApplication>
#include <QPointer>

#include <algorithm>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;
using DeltaKind = TranscriptSegmenter::DeltaKind;

// A gap of exactly this long since the channel's last speech still lets a delta through.
constexpr double unheardGapSeconds = 14.0;
// Caption events kept per session for the fixture export.
constexpr std::size_t captionEventLimit = 5000;
// Characters of a dropped delta quoted in its debug entry.
constexpr qsizetype droppedTextQuote = 40;

} // namespace

LiveEngine::TranslationEventCallback LiveEngine::translationEventCallback(CaptureChannel channel,
                                                                         const QUuid& recordingID)
{
    const quint64 attempt = ++lastAttempt_;
    currentAttempts_[channel] = attempt;
    // The client calls from inside its own receive coroutine: the handler runs later, from the
    // event loop, so that it may drop or replace that very client.
    return [viewModel = QPointer<TranslatorViewModel>(&vm_), channel, recordingID,
            attempt](const RealtimeTranslationEvent& event) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [viewModel, channel, recordingID, attempt, event] {
                if (viewModel) {
                    viewModel->live().handleRealtimeEvent(event, channel, recordingID, attempt);
                }
            },
            Qt::QueuedConnection);
    };
}

void LiveEngine::handleRealtimeEvent(const RealtimeTranslationEvent& event, CaptureChannel channel,
                                     const QUuid& recordingID, quint64 attempt)
{
    // A dropped connection still hands over what it had read before its cancel: none of it may
    // reach the captions or end the connection that replaced it.
    const auto current = currentAttempts_.find(channel);
    if (current == currentAttempts_.end() || current->second != attempt) {
        return;
    }
    handleRealtimeEvent(event, channel, recordingID);
}

void LiveEngine::handleRealtimeEvent(const RealtimeTranslationEvent& event, CaptureChannel channel,
                                     const QUuid& recordingID)
{
    if (vm_.activeRecordingID() != recordingID) {
        return;
    }
    const Date now = vm_.clock().now();
    switch (event.eventCase()) {
    case RealtimeTranslationEvent::Case::inputTranscriptDelta: {
        if (noteSourceText(channel, now)) {
            restoreSourceStream(channel, QStringLiteral("原文重新开始返回"));
        }
        ingestRealtimeDelta(event.text(), DeltaKind::source, channel, recordingID);
        return;
    }
    case RealtimeTranslationEvent::Case::outputTranscriptDelta:
        if (vm_.streamHealth().contains(channel)) {
            vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) { health[channel].noteTranslation(now); });
        }
        ingestRealtimeDelta(event.text(), DeltaKind::streamedTranslation, channel, recordingID);
        applySourceStreamHealth(channel, recordingID);
        return;
    case RealtimeTranslationEvent::Case::sourceStreamFailed:
        if (vm_.streamHealth().contains(channel)) {
            vm_.editStreamHealth(
                [&](PerChannel<RealtimeStreamHealth>& health) { health[channel].noteSourceFailure(now); });
        }
        vm_.addDebug(Level::warning, Category::openAI, QStringLiteral("原文转写这一路报错"),
                     QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\n") + event.message()
                         + QStringLiteral("\n译文不受影响，会话继续。"),
                     QStringLiteral("source_stream_failed"));
        applySourceStreamHealth(channel, recordingID);
        return;
    case RealtimeTranslationEvent::Case::failed:
        vm_.addDebug(Level::error, Category::openAI, QStringLiteral("Realtime 同传失败"), event.message(),
                     event.code().value_or(QStringLiteral("realtime_failed")));
        finalizeRealtimeSegment(recordingID, channel, BoundaryReason::sessionEnd);
        scheduleRealtimeReconnect(channel, recordingID, event.message());
        return;
    case RealtimeTranslationEvent::Case::connected: {
        vm_.editChannelConnectedAt([&](PerChannel<Date>& times) { times[channel] = now; });
        const TranslatorSettings& settings = vm_.settings();
        const RealtimeStreamHealth::Delays delays = RealtimeStreamHealth::delays(settings.models, settings.activeMode);
        vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) {
            health[channel] = RealtimeStreamHealth(now, delays.rearm, delays.degrade);
        });
        restoreSourceStream(channel, QStringLiteral("连接已重建，先按原文断句"));
        vm_.setStatusText(QStringLiteral("实时同传已连接"));
        return;
    }
    case RealtimeTranslationEvent::Case::closed:
        finalizeRealtimeSegment(recordingID, channel, BoundaryReason::sessionEnd);
        scheduleRealtimeReconnect(channel, recordingID, QStringLiteral("连接已关闭"));
        return;
    }
}

bool LiveEngine::noteSourceText(CaptureChannel channel, Date now)
{
    if (!vm_.streamHealth().contains(channel)) {
        return false;
    }
    return vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) {
        return health[channel].noteSource(now) == RealtimeStreamHealth::Action::restored;
    });
}

void LiveEngine::ingestRealtimeDelta(const QString& text, TranscriptSegmenter::DeltaKind kind, CaptureChannel channel,
                                     const QUuid& recordingID)
{
    LiveTranscriptSession& live = *vm_.liveTranscript();
    live.setRouting(vm_.recordingsLibrary().routingConfig(vm_.settings().recognitionLanguage, std::nullopt));
    const Date now = vm_.clock().now();
    const bool source = kind == DeltaKind::source;

    // Text that arrives while nobody on the channel has spoken for a while is what the service
    // makes up out of silence.
    const auto witness = vm_.witnesses().find(channel);
    const bool observed = witness != vm_.witnesses().end() && witness->second.isObserving;
    const std::optional<Date> lastSpeech = observed ? witness->second.lastSpeechAt : std::nullopt;
    if (observed && (!lastSpeech || now.secondsSince(*lastSpeech) > unheardGapSeconds)) {
        const int drops = vm_.editUnheardDeltas([&](PerChannel<int>& counts) { return ++counts[channel]; });
        if (drops == 1) {
            const QString gap = lastSpeech ? text::formatFixed(now.secondsSince(*lastSpeech), 1) : QStringLiteral("整场");
            vm_.addDebug(Level::warning, Category::transcription, QStringLiteral("丢弃了没人说话时返回的原文"),
                         QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\n这一路已经安静了 ") + gap
                             + QStringLiteral("s，而识别仍在返回文本：") + text::prefix(text, droppedTextQuote)
                             + QStringLiteral("\n实时流会在静音处编句子，见 docs/REALTIME_ENDPOINT.md 第六节。\n"
                                              "本次会话该声道后续的同类丢弃只计数，不再逐条记录。"),
                         QStringLiteral("unheard_delta_dropped"));
        }
        vm_.editReconnectAttempts([&](PerChannel<int>& attempts) { attempts[channel] = 0; });
        if (source) {
            vm_.editLastSourceEventAt([&](PerChannel<Date>& times) { times[channel] = now; });
        }
        vm_.setLastDeltaAt(now);
        return;
    }
    if (lastSpeech) {
        vm_.setLongestAcceptedGap(std::max(vm_.longestAcceptedGap(), now.secondsSince(*lastSpeech)));
    }

    recordCaptionEvent(text, kind);
    if (source && channel == CaptureChannel::system) {
        vm_.setIsRemoteConversation(true);
    }
    vm_.editReconnectAttempts([&](PerChannel<int>& attempts) { attempts[channel] = 0; });
    if (source) {
        vm_.editLastSourceEventAt([&](PerChannel<Date>& times) { times[channel] = now; });
        vm_.editSourceEventCounts([&](PerChannel<int>& counts) { ++counts[channel]; });
    } else {
        vm_.editLastTranslationEventAt([&](PerChannel<Date>& times) { times[channel] = now; });
        vm_.editTranslationEventCounts([&](PerChannel<int>& counts) { ++counts[channel]; });
    }
    vm_.setLastDeltaAt(vm_.clock().now());
    vm_.setHasEverReceivedDelta(true);

    const qsizetype sentencesBefore = live.snapshot().sentences.size();
    const auto directive = live.ingest(text, kind, channel, vm_.clock().now(), vm_.realtimeSpeechAnchorAt());
    if (!directive) {
        return;
    }

    const TranscriptSnapshot& snapshot = live.snapshot();
    if (sentencesBefore == 0 && !snapshot.sentences.empty()) {
        const Date anchor = snapshot.sentences.front().startedAt;
        const double elapsed = vm_.clock().now().secondsSince(anchor) * 1000;
        const qint64 ms = elapsed > 0 ? qint64(elapsed) : 0;
        vm_.addDebug(Level::success, Category::translation, QStringLiteral("同传首个结果"),
                     QStringLiteral("engine: realtime\nfirstVisibleLatencyMs: ") + QString::number(ms)
                         + QStringLiteral("\n") + firstResultBreakdown(channel, anchor) + QStringLiteral("\nkind: ")
                         + (source ? QStringLiteral("source") : QStringLiteral("streamedTranslation")),
                     QStringLiteral("live_first_visible_latency"));
    }

    TranscriptPasses& passes = vm_.passes();
    passes.projectTranscript(recordingID, passes.liveProjectionStatus());
    vm_.setProcessedChunkCount(std::max(vm_.processedChunkCount(), int(live.snapshot().sentences.size())));
    if (vm_.isLiveInterpreting() && !vm_.isLivePaused()) {
        vm_.setStatusText(QStringLiteral("实时同传中"));
    }
    // A streamed request carries what the connection already translated: nothing to run.
    const std::vector<TranslationRouter::Request> due = live.claimPendingRequests(vm_.clock().now());
    for (const TranslationRouter::Request& request : due) {
        passes.performSentencePass(request, recordingID);
    }
    const std::vector<TranslationRouter::Request> provisional = live.claimProvisionalRequests();
    for (const TranslationRouter::Request& request : provisional) {
        passes.performSentencePass(request, recordingID);
    }
    passes.scheduleRealtimeFinalization(recordingID, channel, directive->delay, directive->reason);
    vm_.assist().scheduleSpeculativeReply(channel, directive->delay);
}

void LiveEngine::recordCaptionEvent(const QString& text, TranscriptSegmenter::DeltaKind kind)
{
    const Date now = vm_.clock().now();
    if (!vm_.captionEventLogStart()) {
        vm_.setCaptionEventLogStart(now);
        vm_.editCaptionEventLog([](std::vector<CaptionEventRecord>& log) { log.clear(); });
    }
    if (vm_.captionEventLog().size() >= captionEventLimit) {
        return;
    }
    const double t = now.secondsSince(*vm_.captionEventLogStart());
    vm_.editCaptionEventLog([&](std::vector<CaptionEventRecord>& log) {
        log.push_back({t, kind == DeltaKind::source ? QStringLiteral("source") : QStringLiteral("translation"), text});
    });
}

} // namespace aurelin
