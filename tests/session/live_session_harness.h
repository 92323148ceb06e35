#pragma once

#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/fake_gemini_service.h"
#include "support/fake_websocket_server.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace aurelin::testing {

// A view model whose realtime connections are real clients connected to local fakes: one
// WebSocket server answers the translation sockets ("/v1/realtime/translations") and the
// transcription sockets ("/v1/realtime?intent=transcription") with scripts of their own, and
// the Gemini Live fake answers the Gemini source streams. The connect helpers register each
// client in the view model's maps, as the live start-up does.
class LiveSessionHarness {
public:
    using Step = FakeWebSocketServer::Step;

    LiveSessionHarness()
    {
        EXPECT_TRUE(realtime.listen());
        EXPECT_TRUE(gemini.listen());
        gemini.setLiveScript({});
        realtime.setScript({QStringLiteral("/v1/realtime"), QStringLiteral("intent=transcription"), {}},
                           {Step::waitFor(QStringLiteral("session.update")),
                            Step::send(QStringLiteral(R"({"type":"session.updated"})"))});
        fixture.endpoints.openAIRealtime = ServiceEndpoint::fromUrl(realtime.url(QStringLiteral("/v1")));
        fixture.endpoints.geminiLive = ServiceEndpoint::fromUrl(gemini.liveUrl());
        vm = fixture.makeViewModel();
    }

    [[nodiscard]] TranslatorSettings settings() const
    {
        TranslatorSettings value = vm->settings();
        value.apiKey = QStringLiteral("sk-live-session-0123456789");
        return value;
    }

    // A translation client of channel, connected; its socket is the server's connection of the
    // returned index.
    int connectTranslation(CaptureChannel channel)
    {
        auto client = std::make_shared<OpenAIRealtimeTranslationClient>(fixture.endpoints.openAIRealtime, fixture.clock);
        EXPECT_TRUE(awaitTask(startTranslation(*client, settings())));
        vm->editRealtimeClients([&](auto& clients) { clients[channel] = client; });
        return realtime.connectionCount() - 1;
    }

    // An OpenAI transcription client of channel, connected; returns its connection's index.
    int connectOpenAISource(CaptureChannel channel)
    {
        auto client = std::make_shared<OpenAIRealtimeTranscriptionClient>(
            fixture.endpoints.openAIRealtime, fixture.clock,
            TranscriptionAudioTurn::Measures{[](QByteArrayView) { return 0.0f; }, [](QByteArrayView) { return 0.0; }});
        EXPECT_TRUE(awaitTask(startTranscription(*client, settings())));
        vm->editOpenAISourceClients([&](auto& clients) { clients[channel] = client; });
        return realtime.connectionCount() - 1;
    }

    // A Gemini Live client of channel, connected; returns its connection's index on gemini.live().
    int connectGeminiSource(CaptureChannel channel)
    {
        ServiceEndpoints endpoints;
        endpoints.geminiLive = fixture.endpoints.geminiLive;
        auto client = std::make_shared<GeminiTranscriptionClient>(network, endpoints, fixture.clock);
        EXPECT_TRUE(awaitTask(startGemini(*client, gemini.apiKey())));
        vm->editGeminiSourceClients([&](auto& clients) { clients[channel] = client; });
        return gemini.live().connectionCount() - 1;
    }

    // The JSON objects of the text messages of a connection whose "type" is type.
    [[nodiscard]] static std::vector<QJsonObject> messagesOfType(const FakeWebSocketServer::Connection& connection,
                                                                const QString& type)
    {
        std::vector<QJsonObject> found;
        for (const QString& text : connection.texts) {
            const QJsonObject object = QJsonDocument::fromJson(text.toUtf8()).object();
            if (object.value(QStringLiteral("type")).toString() == type) {
                found.push_back(object);
            }
        }
        return found;
    }

    // The decoded audio of a translation or transcription connection's append messages, one
    // entry per message.
    [[nodiscard]] static std::vector<QByteArray> appendedAudio(const FakeWebSocketServer::Connection& connection,
                                                               const QString& type)
    {
        std::vector<QByteArray> audio;
        for (const QJsonObject& message : messagesOfType(connection, type)) {
            audio.push_back(QByteArray::fromBase64(message.value(QStringLiteral("audio")).toString().toLatin1()));
        }
        return audio;
    }

    // The decoded audio of a Gemini Live connection's realtime input, one entry per message.
    [[nodiscard]] static std::vector<QByteArray> geminiAudio(const FakeWebSocketServer::Connection& connection)
    {
        std::vector<QByteArray> audio;
        for (const QString& text : connection.texts) {
            const QJsonObject input = QJsonDocument::fromJson(text.toUtf8()).object().value(QStringLiteral("realtimeInput")).toObject();
            if (input.contains(QStringLiteral("audio"))) {
                audio.push_back(QByteArray::fromBase64(
                    input.value(QStringLiteral("audio")).toObject().value(QStringLiteral("data")).toString().toLatin1()));
            }
        }
        return audio;
    }

    ViewModelFixture fixture;
    FakeWebSocketServer realtime;
    FakeGeminiService gemini;
    QNetworkAccessManager network;
    std::unique_ptr<TranslatorViewModel> vm; // after the fakes and the network it uses

private:
    static QCoro::Task<bool> startTranslation(OpenAIRealtimeTranslationClient& client, TranslatorSettings settings)
    {
        co_await client.start(std::move(settings), QStringLiteral("zh"), false, [](const RealtimeTranslationEvent&) {});
        co_return true;
    }
    static QCoro::Task<bool> startTranscription(OpenAIRealtimeTranscriptionClient& client, TranslatorSettings settings)
    {
        co_await client.start(std::move(settings), QStringLiteral("gpt-transcribe"),
                              [](const OpenAIRealtimeTranscriptionClient::Event&) {});
        co_return true;
    }
    static QCoro::Task<bool> startGemini(GeminiTranscriptionClient& client, QString apiKey)
    {
        co_await client.startLive(QStringLiteral("gemini-2.5-flash-live"), {}, std::move(apiKey),
                                  [](const GeminiTranscriptionClient::LiveEvent&) {});
        co_return true;
    }
};

} // namespace aurelin::testing
