#include "session/live/live_engine.h"

#include "records/debug_event.h"
#include "session/core/translator_view_model.h"

#include <QPointer>

#include <algorithm>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

constexpr double watchdogSeconds = 5.0;
// Sound older than this no longer lets the watchdog judge: a quiet room is no stall.
constexpr double audibleWindowSeconds = 25.0;
// Fast rule: somebody spoke at least this long ago, after the last delta, and no delta came for
// the longer span.
constexpr double spokenAgoSeconds = 3.0;
constexpr double fastStallSeconds = 12.0;
// Slow rule: this long without a delta while sound comes in.
constexpr int slowStallSeconds = 25;
// A session into which no level arrived this long after its start is stopped.
constexpr double noAudioSeconds = 8.0;

const QString stallNoticePrefix = QStringLiteral("识别没有响应");

QString wholeSeconds(double seconds)
{
    return QString::number(qint64(seconds));
}

} // namespace

void LiveEngine::startLivenessWatchdog()
{
    vm_.editLivenessTask([](TaskHandle& task) { task.cancel(); });
    vm_.setLastDeltaAt(vm_.clock().now());
    vm_.setLastAudibleAt(std::nullopt);
    vm_.setHasEverReceivedDelta(false);
    vm_.editLivenessTask([&](TaskHandle& task) {
        task.start([viewModel = QPointer(&vm_)](CancelToken token) -> QCoro::Task<> {
            for (;;) {
                if (!viewModel) {
                    co_return;
                }
                const bool elapsed = co_await viewModel->delay(watchdogSeconds, token);
                (void)elapsed; // only a cancel cuts the sleep short, and the token says so
                if (token.isCancelled() || !viewModel) {
                    co_return;
                }
                LiveEngine& live = viewModel->live();
                live.checkRecognitionLiveness();
                if (const std::optional<QUuid> id = viewModel->activeRecordingID()) {
                    const std::vector<CaptureChannel> channels = viewModel->activeChannels();
                    for (const CaptureChannel channel : channels) {
                        live.applySourceStreamHealth(channel, *id);
                    }
                }
            }
        });
    });
}

std::optional<double> LiveEngine::secondsSinceAnySpeech() const
{
    const Date now = vm_.clock().now();
    std::optional<double> latest;
    for (const CaptureChannel channel : vm_.activeChannels()) {
        const auto witness = vm_.witnesses().find(channel);
        if (witness == vm_.witnesses().end() || !witness->second.isObserving || !witness->second.lastSpeechAt) {
            continue;
        }
        const double since = now.secondsSince(*witness->second.lastSpeechAt);
        latest = latest ? std::min(*latest, since) : since;
    }
    return latest;
}

void LiveEngine::checkRecognitionLiveness()
{
    const std::optional<Date> audible = vm_.lastAudibleAt();
    if (!vm_.isLiveInterpreting() || vm_.isLivePaused()
        || vm_.activeLiveEngine() != LiveInterpretationEngine::realtimeTranslation || !audible) {
        return;
    }
    const Date now = vm_.clock().now();
    if (now.secondsSince(*audible) >= audibleWindowSeconds) {
        return;
    }
    const double sinceDelta = now.secondsSince(vm_.lastDeltaAt().value_or(*audible));
    const std::optional<double> speech = secondsSinceAnySpeech();
    const bool fast = speech && sinceDelta >= fastStallSeconds && sinceDelta >= *speech && *speech >= spokenAgoSeconds;
    const bool slow = sinceDelta >= slowStallSeconds;
    if (!fast && !slow) {
        if (vm_.liveNotice() && vm_.liveNotice()->startsWith(stallNoticePrefix)) {
            vm_.setLiveNotice(std::nullopt);
        }
        return;
    }
    // A pending reconnect brings fresh connections; judging again before they answer would
    // only pile up reconnects.
    if (!vm_.reconnectTasks().empty()) {
        return;
    }
    vm_.setLiveNotice(stallNoticePrefix + QStringLiteral("：已听到声音但 ") + wholeSeconds(sinceDelta)
                      + QStringLiteral(" 秒没有字幕，正在重连"));
    const QString basis = speech && sinceDelta < slowStallSeconds
                              ? QStringLiteral("快判（确知有人说过话）")
                              : QStringLiteral("慢判（") + QString::number(slowStallSeconds) + QStringLiteral("s 无响应）");
    vm_.addDebug(Level::warning, Category::openAI, QStringLiteral("识别静默，触发重连"),
                 QStringLiteral("secondsSinceDelta: ") + wholeSeconds(sinceDelta) + QStringLiteral("\n距最近一次说话: ")
                     + (speech ? wholeSeconds(*speech) + QStringLiteral("s") : QStringLiteral("无记录"))
                     + QStringLiteral("\n依据: ") + basis,
                 QStringLiteral("recognition_stalled"));
    vm_.setLastDeltaAt(now);
    if (const std::optional<QUuid> id = vm_.activeRecordingID()) {
        const std::vector<CaptureChannel> channels = vm_.activeChannels();
        for (const CaptureChannel channel : channels) {
            scheduleRealtimeReconnect(channel, *id, QStringLiteral("识别静默"));
        }
    }
}

void LiveEngine::failIfNoAudioIsArriving()
{
    // A push-to-talk practice records only while the learner holds the talk control and counts
    // no levels: silence between turns is no missing input.
    const std::optional<Date> startedAt = vm_.activeRecordingStartedAt();
    if (!(vm_.isLiveInterpreting() || vm_.isManualRecording()) || vm_.isLivePaused() || vm_.levelSampleCount() != 0
        || !startedAt || !(vm_.clock().now().secondsSince(*startedAt) > noAudioSeconds)) {
        return;
    }
    const AudioCaptureMode mode = vm_.settings().captureMode;
    const QString source = mode == AudioCaptureMode::microphone ? QStringLiteral("麦克风")
                                                                : QStringLiteral("麦克风或电脑声音");
    vm_.setLastError(QStringLiteral("没有收到任何声音，已停止。多半是「") + source
                     + QStringLiteral("」没有声音送进来——请在系统的声音设置里确认这个输入没有被静音、挂起或被其他程序占用。"));
    vm_.addDebug(Level::error, Category::audio, QStringLiteral("整场没有收到音频缓冲，已停止"),
                 QStringLiteral("captureMode: ") + title(mode) + QStringLiteral("，levelSampleCount: 0"),
                 QStringLiteral("capture_delivered_no_audio"));
    if (vm_.isLiveInterpreting()) {
        stopLiveInterpretation();
    } else {
        stopManualRecording(false);
    }
}

} // namespace aurelin
