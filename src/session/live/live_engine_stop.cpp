#include "session/live/live_engine.h"

#include "base/text.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "session/core/translator_view_model.h"

#include <QCoreApplication>
#include <QMetaObject>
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

} // namespace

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

void LiveEngine::closeGeminiSources()
{
    auto openAI = clientsOf(vm_.openAISourceClients());
    vm_.setOpenAISourceClients(PerChannel<std::shared_ptr<OpenAIRealtimeTranscriptionClient>>{});
    vm_.setReconnectingSources(ChannelSet{});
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
