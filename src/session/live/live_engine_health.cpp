#include "session/live/live_engine.h"

#include "clients/realtime/openai_realtime_translation_client.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;
using Action = RealtimeStreamHealth::Action;

const QString outageNotice = QStringLiteral("原文识别中断了，先只显示中文。录音正常，结束后可以重新转写补回日文。");
const QString outageNoticePrefix = QStringLiteral("原文识别中断了");

} // namespace

void LiveEngine::applySourceStreamHealth(CaptureChannel channel, const QUuid& recordingID)
{
    if (!vm_.isLiveInterpreting() || vm_.isLivePaused()
        || vm_.activeLiveEngine() != LiveInterpretationEngine::realtimeTranslation
        || vm_.activeRecordingID() != recordingID) {
        return;
    }
    // The channel's connections are being replaced; the new one brings a fresh watchdog.
    if (vm_.reconnectTasks().contains(channel) || !vm_.streamHealth().contains(channel)) {
        return;
    }
    const Date now = vm_.clock().now();
    const Action verdict =
        vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) { return health[channel].evaluate(now); });
    switch (verdict) {
    case Action::none:
        return;
    case Action::rearm: {
        vm_.addDebug(Level::warning, Category::openAI, QStringLiteral("原文流静默，先重下转写配置"),
                     QStringLiteral("channel: ") + toRaw(channel)
                         + QStringLiteral("\n译文仍在返回，说明音频已经送达并被听懂，只有转写这一路停了。\n"
                                          "再等 7 秒仍无原文，就改为只显示译文。"),
                     QStringLiteral("source_stream_rearm"));
        // A channel with an OpenAI source stream of its own is re-armed by restarting that stream.
        if (vm_.openAISourceClients().contains(channel)) {
            restartOpenAISource(channel, recordingID);
            return;
        }
        const auto translation = vm_.realtimeClients().find(channel);
        if (translation == vm_.realtimeClients().end() || !translation->second) {
            return;
        }
        // The client lives on this thread and sends at once. Hold it: a debug record may be
        // the last word of a client that a queued event is about to drop.
        const std::shared_ptr<OpenAIRealtimeTranslationClient> client = translation->second;
        if (const std::optional<QString> model = client->rearmTranscription(vm_.debugForwarder())) {
            rememberDegradedTranscription(*model, channel);
        }
        return;
    }
    case Action::degrade:
        degradeToTranslationOnly(channel);
        return;
    case Action::restored:
        restoreSourceStream(channel, QStringLiteral("原文重新开始返回"));
        return;
    }
}

void LiveEngine::degradeToTranslationOnly(CaptureChannel channel)
{
    LiveTranscriptSession& live = *vm_.liveTranscript();
    if (live.buildsFromTranslation(channel)) {
        return;
    }
    vm_.setHadSourceStreamOutage(true);
    live.buildFromTranslation(true, channel, vm_.clock().now());
    // Also when the segmenter's own degrade came first: the watchdog then reports the returning
    // source text as restored, so the captions and the notice switch back as the entry promises.
    if (vm_.streamHealth().contains(channel)) {
        vm_.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) {
            health[channel].stage = RealtimeStreamHealth::Stage::degraded;
        });
    }
    vm_.setLiveNotice(outageNotice);
    vm_.addDebug(Level::warning, Category::openAI, QStringLiteral("原文流判定中断，改为只显示译文"),
                 QStringLiteral("channel: ") + toRaw(channel)
                     + QStringLiteral("\n静默超过 14 秒，其间译文一直在返回。\n译文继续按句显示；原文一旦恢复会自动切回。"),
                 QStringLiteral("source_stream_degraded"));
}

void LiveEngine::restoreSourceStream(CaptureChannel channel, const QString& because)
{
    LiveTranscriptSession& live = *vm_.liveTranscript();
    if (!live.buildsFromTranslation(channel)) {
        return;
    }
    live.buildFromTranslation(false, channel, vm_.clock().now());
    if (vm_.liveNotice() && vm_.liveNotice()->startsWith(outageNoticePrefix)) {
        vm_.setLiveNotice(std::nullopt);
    }
    vm_.addDebug(Level::success, Category::openAI, QStringLiteral("原文流已恢复"),
                 QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\n") + because + QStringLiteral("。"),
                 QStringLiteral("source_stream_recovered"));
}

void LiveEngine::rememberDegradedTranscription(const QString& model, CaptureChannel channel)
{
    const auto known = vm_.degradedTranscribeModels().find(channel);
    if (known != vm_.degradedTranscribeModels().end() && known->second == model) {
        return;
    }
    vm_.editDegradedTranscribeModels([&](PerChannel<QString>& models) { models[channel] = model; });
    vm_.addDebug(Level::info, Category::openAI, QStringLiteral("本场后续连接都用这个转写模型"),
                 QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral(" → ") + model
                     + QStringLiteral("\n重连会新建 socket，而失败的是这个说话人的声音，不是那条连接。"),
                 QStringLiteral("transcription_downgrade_remembered"));
}

} // namespace aurelin
