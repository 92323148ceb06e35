#include "session/live/live_engine.h"

#include "base/when_all.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"

#include <QPointer>

#include <utility>

namespace aurelin {
namespace {

const auto audioCategory = DebugEvent::Category::audio;

using TranslationClient = std::shared_ptr<OpenAIRealtimeTranslationClient>;

struct ConnectedChannel {
    CaptureChannel channel;
    TranslationClient client;
};

// One child of the connection group: the channel's translation connection, up.
QCoro::Task<ConnectedChannel> connectChannel(CaptureChannel channel, TranslationClient client,
                                             TranslatorSettings settings, LiveEngine::TranslationEventCallback onEvent,
                                             DebugCallback onDebug)
{
    auto starting = client->start(std::move(settings), QStringLiteral("zh"), false, std::move(onEvent),
                                  std::move(onDebug));
    co_await std::move(starting);
    co_return ConnectedChannel{channel, std::move(client)};
}

// One child of the source group: the channel's source stream, then the audio held during the
// handshake. The flush follows the stream's registration in the same turn of the event loop,
// so that no newer buffer reaches the stream before the held audio.
QCoro::Task<> startSourceStream(QPointer<TranslatorViewModel> viewModel, CaptureChannel channel, QUuid recordingID,
                                TranslatorSettings settings, std::optional<QString> geminiModel, DebugCallback onDebug)
{
    if (!viewModel) {
        co_return;
    }
    if (geminiModel) {
        auto starting = viewModel->live().startGeminiSource(*geminiModel, channel, recordingID, std::move(settings),
                                                            std::move(onDebug));
        co_await std::move(starting);
    } else {
        auto starting = viewModel->live().startOpenAISource(channel, recordingID, std::move(settings));
        co_await std::move(starting);
    }
    if (!viewModel) {
        co_return;
    }
    auto flushing = viewModel->live().flushPendingPCM(channel);
    co_await std::move(flushing);
}

} // namespace

QCoro::Task<> LiveEngine::startRealtimeTranslationClient(QUuid recordingID)
{
    const QPointer<TranslatorViewModel> alive(&vm_);
    const std::vector<CaptureChannel> channels = vm_.activeChannels();
    const TranslatorSettings settings = vm_.settings();
    if (channels.size() > 1) {
        vm_.addDebug(DebugEvent::Level::info, audioCategory, QStringLiteral("两路都先接上，音频按需送"),
                     QStringLiteral("握手期间已经在录，说过的话会补送；某一路没人说话就不往里送音频，也就不产生实时用量"));
    }
    const std::optional<QString> geminiModel = ViewModelHelpers::geminiSourceModel(settings);
    const DebugCallback onDebug = vm_.debugForwarder();

    // Connection group: every channel at once. The first failure aborts the openings still under
    // way; every connection that came up is dropped with 1001 before the error goes on.
    std::vector<TranslationClient> clients;
    std::vector<QCoro::Task<ConnectedChannel>> connections;
    for (const CaptureChannel channel : channels) {
        auto client = std::make_shared<OpenAIRealtimeTranslationClient>(vm_.environment().endpoints.openAIRealtime,
                                                                        vm_.clock());
        clients.push_back(client);
        const auto degraded = vm_.degradedTranscribeModels().find(channel);
        TranslatorSettings connection = ViewModelHelpers::connectionSettings(
            settings, degraded == vm_.degradedTranscribeModels().end() ? std::nullopt
                                                                       : std::optional<QString>(degraded->second));
        connections.push_back(connectChannel(channel, client, std::move(connection),
                                             translationEventCallback(channel, recordingID), onDebug));
    }
    auto connecting = whenAllSettled<ConnectedChannel>(std::move(connections), [clients] {
        for (const TranslationClient& client : clients) {
            client->cancel();
        }
    });
    const WhenAllOutcome<ConnectedChannel> connected = co_await std::move(connecting);
    if (connected.firstError || !alive) {
        for (const ConnectedChannel& pair : connected.results) {
            pair.client->cancel();
        }
        if (connected.firstError) {
            std::rethrow_exception(connected.firstError);
        }
        co_return;
    }

    for (const ConnectedChannel& pair : connected.results) {
        vm_.editRealtimeClients([&](auto& registered) { registered[pair.channel] = pair.client; });
        if (!channels.empty() && pair.channel == channels.front()) {
            vm_.setRealtimeClient(pair.client);
        }
    }

    // Source group: the registered clients stay when a source stream fails.
    std::vector<QCoro::Task<>> sources;
    for (const ConnectedChannel& pair : connected.results) {
        sources.push_back(startSourceStream(alive, pair.channel, recordingID, settings, geminiModel, onDebug));
    }
    auto starting = whenAll<void>(std::move(sources));
    co_await std::move(starting);
    if (!alive) {
        co_return;
    }

    if (channels.size() == 1) {
        const auto only = vm_.realtimeClients().find(channels.front());
        vm_.setRealtimeClient(only == vm_.realtimeClients().end() ? nullptr : only->second);
    } else {
        vm_.setRealtimeClient(nullptr);
    }
    if (channels.size() > 1) {
        vm_.addDebug(DebugEvent::Level::success, audioCategory, QStringLiteral("分路识别已启用"),
                     QStringLiteral("电脑声音与现场麦克风各自识别"));
    }
}

} // namespace aurelin
