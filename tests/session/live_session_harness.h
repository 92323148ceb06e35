#pragma once

#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/live/live_engine.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/fake_gemini_service.h"
#include "support/fake_openai_service.h"
#include "support/fake_websocket_server.h"
#include "support/fake_zor_service.h"
#include "support/realtime_frames.h"
#include "support/synthetic_pcm.h"
#include "support/wait.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace aurelin::testing {

// A view model whose realtime connections are real clients connected to local fakes: one
// WebSocket server answers the translation sockets ("/v1/realtime/translations") and the
// transcription sockets ("/v1/realtime?intent=transcription") with scripts of their own, and
// the Gemini fake answers the Gemini source streams and file transcriptions; the OpenAI REST
// fake takes the model passes (its key is the view model's); the judge service's fake answers
// whoever sets its key. The connect helpers register each
// client in the view model's maps, as the live start-up does; a translation client hands its
// events to the live engine through translationEventCallback, for the recording of the session
// begun last.
class LiveSessionHarness {
public:
    using Step = FakeWebSocketServer::Step;

    LiveSessionHarness()
    {
        EXPECT_TRUE(realtime.listen());
        EXPECT_TRUE(gemini.listen());
        EXPECT_TRUE(openai.listen());
        EXPECT_TRUE(zor.listen());
        fixture.endpoints.openAI = ServiceEndpoint::fromUrl(openai.baseUrl());
        fixture.endpoints.zor = ServiceEndpoint::fromUrl(zor.baseUrl());
        fixture.processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), openai.apiKey());
        gemini.setLiveScript({});
        realtime.setScript({QStringLiteral("/v1/realtime"), QStringLiteral("intent=transcription"), {}},
                           {Step::waitFor(QStringLiteral("session.update")),
                            Step::send(QStringLiteral(R"({"type":"session.updated"})"))});
        fixture.endpoints.openAIRealtime = ServiceEndpoint::fromUrl(realtime.url(QStringLiteral("/v1")));
        fixture.endpoints.geminiLive = ServiceEndpoint::fromUrl(gemini.liveUrl());
        fixture.endpoints.gemini = ServiceEndpoint::fromUrl(gemini.restUrl());
        vm = fixture.makeViewModel();
    }

    [[nodiscard]] TranslatorSettings settings() const { return vm->settings(); }

    // A live interpretation on the realtime engine, as the start-up leaves it: a new live
    // recording, stored, selected and active, the session flags set. Returns its id.
    QUuid beginLiveSession()
    {
        RecordingEntry entry = vm->live().makeRecording(RecordingKind::live, RecordingStatus::recording);
        vm->editRecordings([&](std::vector<RecordingEntry>& recordings) { recordings.insert(recordings.begin(), entry); });
        vm->setSelectedRecordingID(entry.id);
        vm->setActiveRecordingID(entry.id);
        vm->setActiveRecordingStartedAt(fixture.clock.now());
        vm->setActiveLiveEngine(LiveInterpretationEngine::realtimeTranslation);
        vm->setIsLiveInterpreting(true);
        recordingID = entry.id;
        return entry.id;
    }

    // A translation client of channel, connected, its events handed to the live engine; its
    // socket is the server's connection of the returned index. The client's "connected" event is
    // handled before this returns.
    int connectTranslation(CaptureChannel channel)
    {
        auto client = std::make_shared<OpenAIRealtimeTranslationClient>(fixture.endpoints.openAIRealtime, fixture.clock);
        EXPECT_TRUE(awaitTask(startTranslation(*client, settings(), vm->live().translationEventCallback(channel, recordingID),
                                               vm->debugForwarder())));
        vm->editRealtimeClients([&](auto& clients) { clients[channel] = client; });
        translations[channel] = client;
        translationSockets[channel] = realtime.connectionCount() - 1;
        runQueuedCalls();
        return translationSockets[channel];
    }

    // Serves frames on the channel's translation socket and returns once its client has read them
    // and the events they gave have been handled.
    void serve(CaptureChannel channel, const std::vector<QString>& frames)
    {
        const int index = connectionOf(channel);
        for (const QString& frame : frames) {
            realtime.sendText(index, frame);
        }
        // A frame of a type the client only counts travels behind them.
        ++markers[channel];
        realtime.sendText(index, realtimeFrame({{QStringLiteral("type"), QStringLiteral("rate_limits.updated")}}));
        const QString counted = QStringLiteral("rate_limits.updated ×%1").arg(markers[channel]);
        EXPECT_TRUE(waitUntil([&] { return translations[channel]->eventTypeReport().contains(counted); }));
        runQueuedCalls();
    }
    void serveSource(CaptureChannel channel, const QString& text) { serve(channel, {deltaFrame(inputTranscriptDeltaType, text)}); }
    void serveTranslation(CaptureChannel channel, const QString& text)
    {
        serve(channel, {deltaFrame(outputTranscriptDeltaType, text)});
    }

    // seconds of a 440 Hz tone (speech to the witness) or of silence through the channel's intake.
    void feedTone(CaptureChannel channel, double seconds = 0.1) { feed(channel, tone(bytesOf(seconds))); }
    void feedSilence(CaptureChannel channel, double seconds = 0.1) { feed(channel, silence(bytesOf(seconds))); }
    void feed(CaptureChannel channel, const QByteArray& pcm) { awaitTask(vm->live().consumeRealtimePCM(pcm, channel)); }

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

    // The channel's source stream as the live start-up opens it once the translation connection
    // is up: Gemini Live when the settings choose a Gemini model, else OpenAI transcription, with
    // the session's settings; then the handshake audio goes out. Gives the description of what
    // the start threw, nothing when it succeeded.
    std::optional<QString> startSourceStream(CaptureChannel channel)
    {
        try {
            awaitTask(openSourceStream(*vm, channel, recordingID));
        } catch (const std::exception& error) {
            return ViewModelHelpers::describe(error);
        }
        return std::nullopt;
    }

    // The start of the channel's source stream and the flush, as one task.
    static QCoro::Task<> openSourceStream(TranslatorViewModel& vm, CaptureChannel channel, QUuid recordingID)
    {
        const TranslatorSettings settings = vm.settings();
        if (const std::optional<QString> model = ViewModelHelpers::geminiSourceModel(settings)) {
            auto started = vm.live().startGeminiSource(*model, channel, recordingID, settings, vm.debugForwarder());
            co_await std::move(started);
        } else {
            auto started = vm.live().startOpenAISource(channel, recordingID, settings);
            co_await std::move(started);
        }
        auto flushed = vm.live().flushPendingPCM(channel);
        co_await std::move(flushed);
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
    FakeOpenAIService openai;
    FakeZorService zor;
    QNetworkAccessManager network;
    std::unique_ptr<TranslatorViewModel> vm; // after the fakes and the network it uses
    QUuid recordingID;                       // of the session begun last
    std::map<CaptureChannel, std::shared_ptr<OpenAIRealtimeTranslationClient>> translations; // the latest per channel
    std::map<CaptureChannel, int> translationSockets;                                         // their connections
    std::map<CaptureChannel, int> markers;

private:
    [[nodiscard]] static qsizetype bytesOf(double seconds) { return 2 * qsizetype(seconds * 24000); }
    [[nodiscard]] int connectionOf(CaptureChannel channel) const { return translationSockets.at(channel); }

    static QCoro::Task<bool> startTranslation(OpenAIRealtimeTranslationClient& client, TranslatorSettings settings,
                                              LiveEngine::TranslationEventCallback onEvent, DebugCallback onDebug)
    {
        QCoro::Task<> started = client.start(std::move(settings), QStringLiteral("zh"), false, std::move(onEvent),
                                             std::move(onDebug));
        co_await std::move(started);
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
