#include "session/live/live_engine.h"

#include "base/text.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "records/debug_event.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

namespace aurelin {
namespace {

using Level = DebugEvent::Level;
using Category = DebugEvent::Category;

constexpr double maxReconnectDelaySeconds = 15.0;
// From this attempt on the notice tells the user that the captions are gone for a while.
constexpr int longNoticeAttempt = 4;

// The last reference to a client goes in a queued call: a reconnect may run inside the call
// stack of the very client it drops.
void releaseLater(std::shared_ptr<OpenAIRealtimeTranslationClient> client)
{
    if (!client) {
        return;
    }
    QMetaObject::invokeMethod(QCoreApplication::instance(), [client = std::move(client)] {}, Qt::QueuedConnection);
}

QString describe(const std::exception_ptr& error)
{
    return ViewModelHelpers::describe(error);
}

QCoro::Task<> startClient(std::shared_ptr<OpenAIRealtimeTranslationClient> client, TranslatorSettings settings,
                          LiveEngine::TranslationEventCallback onEvent, DebugCallback onDebug)
{
    auto started = client->start(std::move(settings), QStringLiteral("zh"), false, std::move(onEvent),
                                 std::move(onDebug));
    co_await std::move(started);
}

// Awaits one step of a connection attempt. When the step throws, or the attempt has been given up
// while it ran, the attempt's client is let go (and the failure passed on); gives whether to go on.
// The callbacks are copies: the frame owns them for the whole wait.
QCoro::Task<bool> settleStep(QCoro::Task<> step, std::function<bool()> givenUp, std::function<void()> letGo)
{
    std::exception_ptr failure;
    try {
        co_await std::move(step);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        letGo();
        std::rethrow_exception(failure);
    }
    if (givenUp()) {
        letGo();
        co_return false;
    }
    co_return true;
}

} // namespace

QCoro::Task<bool> LiveEngine::connectRealtimeClient(CaptureChannel channel, QUuid recordingID,
                                                    TranslatorSettings settings, DebugCallback onDebug)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    const std::optional<QString> geminiModel = ViewModelHelpers::geminiSourceModel(settings);
    auto client = std::make_shared<OpenAIRealtimeTranslationClient>(vm_.environment().endpoints.openAIRealtime,
                                                                    vm_.clock());
    const auto degraded = vm_.degradedTranscribeModels().find(channel);
    const TranslatorSettings connection = ViewModelHelpers::connectionSettings(
        settings, degraded == vm_.degradedTranscribeModels().end() ? std::nullopt
                                                                   : std::optional<QString>(degraded->second));

    LiveEngine::TranslationEventCallback onEvent = translationEventCallback(channel, recordingID);
    const quint64 attempt = currentAttempts_.at(channel);
    // A session that was paused, stopped or replaced meanwhile has closed its own connections
    // already, and a connection that failed meanwhile has its reconnect scheduled: this one must
    // not outlive either, nor may its events count.
    const std::function<bool()> givenUp = [this, alive, channel, recordingID, attempt] {
        if (!alive) {
            return true;
        }
        const auto current = currentAttempts_.find(channel);
        return !vm_.isLiveInterpreting() || vm_.isLivePaused() || vm_.activeRecordingID() != recordingID
               || current == currentAttempts_.end() || current->second != attempt;
    };
    const std::function<void()> letGo = [this, alive, client, channel, attempt] {
        client->cancel();
        releaseLater(client);
        if (!alive) {
            return;
        }
        if (const auto current = currentAttempts_.find(channel);
            current != currentAttempts_.end() && current->second == attempt) {
            currentAttempts_.erase(current);
        }
    };

    QCoro::Task<> starting = startClient(client, connection, std::move(onEvent), onDebug);
    auto clientStep = settleStep(std::move(starting), givenUp, letGo);
    const bool clientUp = co_await std::move(clientStep);
    if (!clientUp) {
        co_return false;
    }
    QCoro::Task<> source = geminiModel ? startGeminiSource(*geminiModel, channel, recordingID, settings, onDebug)
                                       : startOpenAISource(channel, recordingID, settings);
    auto sourceStep = settleStep(std::move(source), givenUp, letGo);
    const bool sourceUp = co_await std::move(sourceStep);
    if (!sourceUp) {
        co_return false;
    }
    // Registered in the same turn as the held audio goes out: no newer buffer can overtake it.
    vm_.editRealtimeClients([&](auto& clients) { clients[channel] = client; });
    // With two channels no connection stands in for the other: a channel's audio waits for its own.
    const std::vector<CaptureChannel>& channels = vm_.activeChannels();
    if (channels.size() == 1 && channels.front() == channel) {
        vm_.setRealtimeClient(client);
    }
    auto flushed = flushPendingPCM(channel);
    co_await std::move(flushed);
    co_return static_cast<bool>(alive);
}

double LiveEngine::reconnectDelaySeconds(int attempt)
{
    return std::min(std::pow(2.0, std::max(attempt, 1) - 1), maxReconnectDelaySeconds);
}

void LiveEngine::scheduleRealtimeReconnect(CaptureChannel channel, const QUuid& recordingID, const QString& because)
{
    const std::vector<CaptureChannel>& channels = vm_.activeChannels();
    if (!vm_.isLiveInterpreting() || vm_.isLivePaused()
        || vm_.activeLiveEngine() != LiveInterpretationEngine::realtimeTranslation
        || vm_.activeRecordingID() != recordingID
        || std::find(channels.begin(), channels.end(), channel) == channels.end()
        || vm_.reconnectTasks().contains(channel)) {
        return;
    }
    const int attempt = vm_.editReconnectAttempts([&](PerChannel<int>& attempts) { return ++attempts[channel]; });
    vm_.setHadCaptionOutage(true);

    // The dropped connection is cancelled, so that it neither stays open nor billed; whatever it
    // still hands over is ignored.
    currentAttempts_.erase(channel);
    std::shared_ptr<OpenAIRealtimeTranslationClient> dropped;
    if (const auto found = vm_.realtimeClients().find(channel); found != vm_.realtimeClients().end()) {
        dropped = found->second;
        vm_.editRealtimeClients([&](auto& clients) { clients.erase(channel); });
    }
    if (dropped) {
        if (vm_.realtimeClient() == dropped) {
            vm_.setRealtimeClient(nullptr); // the channel's audio is held until the new connection
        }
        dropped->cancel();
        releaseLater(std::move(dropped));
    }

    const double delay = reconnectDelaySeconds(attempt);
    const QString count = QString::number(attempt);
    vm_.setLiveNotice(attempt < longNoticeAttempt
                          ? QStringLiteral("连接中断，正在重连（第 ") + count + QStringLiteral(" 次）…")
                          : QStringLiteral("字幕已中断，仍在重连（第 ") + count
                                + QStringLiteral(" 次）。录音在继续，结束后可以对这段录音重新转写。"));
    vm_.addDebug(Level::warning, Category::openAI, QStringLiteral("同传连接中断，准备重连"),
                 QStringLiteral("channel: ") + toRaw(channel) + QStringLiteral("\nattempt: ") + count
                     + QStringLiteral("\ndelayS: ") + text::formatDouble(delay) + QStringLiteral("\nreason: ") + because,
                 QStringLiteral("realtime_reconnect_scheduled"));

    const TranslatorSettings settings = vm_.settings();
    vm_.editReconnectTasks([&](PerChannel<TaskHandle>& tasks) {
        tasks[channel].start([viewModel = QPointer(&vm_), channel, recordingID, delay, settings,
                              onDebug = vm_.debugForwarder()](CancelToken token) -> QCoro::Task<> {
            if (!viewModel) {
                co_return;
            }
            const bool elapsed = co_await viewModel->delay(delay, token);
            (void)elapsed; // a cut-short sleep counts only through the token
            if (token.isCancelled() || !viewModel) {
                co_return;
            }
            // From here on the task runs unowned: its entry goes, and with it the handle.
            viewModel->editReconnectTasks([&](PerChannel<TaskHandle>& tasks) { tasks.erase(channel); });
            if (!viewModel->isLiveInterpreting() || viewModel->isLivePaused()
                || viewModel->activeRecordingID() != recordingID) {
                co_return;
            }
            std::exception_ptr failure;
            bool connected = false;
            try {
                auto connecting = viewModel->live().connectRealtimeClient(channel, recordingID, settings, onDebug);
                connected = co_await std::move(connecting);
            } catch (...) {
                failure = std::current_exception();
            }
            if (!viewModel) {
                co_return;
            }
            if (failure) {
                // The next attempt waits longer.
                viewModel->live().scheduleRealtimeReconnect(channel, recordingID, describe(failure));
                co_return;
            }
            if (connected && viewModel->isLiveInterpreting()) {
                viewModel->setLiveNotice(std::nullopt);
                viewModel->addDebug(Level::success, Category::openAI, QStringLiteral("同传连接已恢复"),
                                    QStringLiteral("channel: ") + toRaw(channel), QStringLiteral("realtime_reconnected"));
            }
        });
    });
}

} // namespace aurelin
