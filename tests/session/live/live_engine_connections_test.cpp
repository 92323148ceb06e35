/*
 * Checks how LiveEngine lets go of its connections and session state. Real clients connect to
 * local fake servers, and the tests hand them to the view model, call one engine method and then
 * read both the view model and the close codes that the server saw. Forgetting a client and
 * closing it are separate matters here: the view model's lists empty within the call, while the
 * sockets close later in the event loop. The tests keep references of their own where it matters,
 * so that a close must come from the engine. The final test fills the realtime state and checks
 * which parts a reset clears and which it keeps.
 */
#include "session/live/live_engine.h"

#include "audio/meters/throughput_meter.h"
#include "clients/gemini/gemini_transcription_client.h"
#include "clients/realtime/openai_realtime_translation_client.h"
#include "clients/realtime_transcription/openai_realtime_transcription_client.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/fake_gemini_service.h"
#include "support/fake_websocket_server.h"
#include "support/wait.h"

#include <QNetworkAccessManager>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;
using Step = support::FakeWebSocketServer::Step;

namespace {

using TranslationClient = std::shared_ptr<OpenAIRealtimeTranslationClient>;

// Wraps the start in a task with a value, so awaitTask has a result to check; true is reached only
// when the start returns without throwing. The settings are taken by value and live in the
// coroutine, but the client is a reference and must outlive the task.
QCoro::Task<bool> connected(OpenAIRealtimeTranslationClient& client, TranslatorSettings settings)
{
    co_await client.start(std::move(settings), QStringLiteral("zh"), false, [](const RealtimeTranslationEvent&) {});
    co_return true;
}

// Same pattern as connected: the bool only says that the start came back, and the events are
// ignored.
QCoro::Task<bool> transcribing(OpenAIRealtimeTranscriptionClient& client, TranslatorSettings settings)
{
    co_await client.start(std::move(settings), QStringLiteral("gpt-transcribe"),
                          [](const OpenAIRealtimeTranscriptionClient::Event&) {});
    co_return true;
}

// The key is moved on into the client from the coroutine's own copy, so the caller's string need
// not last until the task ends.
QCoro::Task<bool> listening(GeminiTranscriptionClient& client, QString apiKey)
{
    co_await client.startLive(QStringLiteral("gemini-2.5-flash-live"), {}, std::move(apiKey),
                              [](const GeminiTranscriptionClient::LiveEvent&) {});
    co_return true;
}

// Searches the messages the fake server recorded for one connection. It is used to show that a
// message is absent, so call it only after the disconnect, when no further text can arrive.
bool anyTextContains(const support::FakeWebSocketServer::Connection& connection, const QString& needle)
{
    return std::any_of(connection.texts.begin(), connection.texts.end(),
                       [&](const QString& text) { return text.contains(needle); });
}

class LiveEngineConnectionsTest : public ::testing::Test {
protected:
    // The members are set up in the order of their declaration: the fixture makes the view model,
    // and live is then bound to that view model's engine. Reordering the declarations would read
    // members before they exist.
    LiveEngineConnectionsTest() : vm(fixture.makeViewModel()), live(vm->live()) {}

    // Done here because a gtest ASSERT cannot be used in a constructor. If listening fails, the
    // test body is skipped.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    [[nodiscard]] TranslatorSettings settings() const
    {
        TranslatorSettings value;
        value.apiKey = QStringLiteral("sk-live-engine-0123456789");
        return value;
    }
    // A translation client connected to the fake server.
    TranslationClient connectedTranslation()
    {
        auto client = std::make_shared<OpenAIRealtimeTranslationClient>(
            ServiceEndpoint::fromUrl(server.url(QStringLiteral("/v1"))), fixture.clock);
        // A failed connection is reported but the client is still returned, since a function with
        // a return value allows no fatal assertion. Callers that depend on the connection check
        // the server as well.
        EXPECT_TRUE(support::awaitTask(connected(*client, settings())));
        return client;
    }
    // The active recording of a live session that is starting.
    QUuid activeLiveRecording()
    {
        RecordingEntry entry = live.makeRecording(RecordingKind::live, RecordingStatus::recording);
        vm->setRecordings(std::vector<RecordingEntry>{entry});
        vm->setActiveRecordingID(entry.id);
        vm->setActiveRecordingStartedAt(fixture.clock.now());
        vm->setIsStartingSession(true);
        vm->setIsLiveInterpreting(true);
        // The manual recording flags are raised along with the live ones, a mix chosen so that
        // expectSessionEnded can see each of the four being cleared.
        vm->setIsManualRecording(true);
        vm->setIsStoppingManualRecording(true);
        return entry.id;
    }
    // The state that any failed session has to end in, with or without an active recording. The
    // message goes to lastError, while the status text is the same general one for each failure.
    void expectSessionEnded(const QString& message)
    {
        EXPECT_FALSE(vm->isStartingSession());
        EXPECT_FALSE(vm->isLiveInterpreting());
        EXPECT_FALSE(vm->isManualRecording());
        EXPECT_FALSE(vm->isStoppingManualRecording());
        EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
        EXPECT_EQ(vm->activeRecordingStartedAt(), std::nullopt);
        EXPECT_FALSE(vm->durationTask().isActive());
        EXPECT_TRUE(vm->realtimeClients().empty());
        EXPECT_EQ(vm->realtimeClient(), nullptr);
        EXPECT_EQ(vm->lastError(), message);
        EXPECT_EQ(vm->statusText(), QStringLiteral("处理失败"));
    }

    support::ViewModelFixture fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    // Refers to the engine reached through vm, so it must not be used once vm has been reset.
    LiveEngine& live;
    support::FakeWebSocketServer server;
};

TEST_F(LiveEngineConnectionsTest, AFailedSessionDropsItsConnectionsWithoutGoodbye)
{
    const QUuid id = activeLiveRecording();
    // Without a running timer, the later check that the duration task has ended would pass even if
    // the failure left the timer alone.
    live.startDurationTimer(id);
    // Kept here too, so that only an explicit close ends the connections (dropping the last
    // reference would end them as well).
    const TranslationClient system = connectedTranslation();
    const TranslationClient microphone = connectedTranslation();
    vm->setRealtimeClients(PerChannel<TranslationClient>{{CaptureChannel::system, system},
                                                         {CaptureChannel::microphone, microphone}});
    // The system client now sits both in the channel map and in the single slot, so the failure
    // meets the same client twice.
    vm->setRealtimeClient(system);
    ASSERT_EQ(server.openConnectionCount(), 2);
    fixture.clock.advance(2);

    const QString message = QStringLiteral("没有「声音服务器」权限，电脑里的声音进不来。");
    // The clock has moved 2 seconds since the recording began, so the failed entry gets a duration
    // of 2.0. The message is stored in the entry as well as shown, and a save is left pending.
    live.finishActiveRecordingAsFailed(message);
    expectSessionEnded(message);
    ASSERT_EQ(vm->recordings().size(), 1u);
    const RecordingEntry& entry = vm->recordings().front();
    EXPECT_EQ(entry.status, RecordingStatus::failed);
    EXPECT_EQ(entry.errorMessage, message);
    EXPECT_EQ(entry.updatedAt, fixture.clock.now());
    EXPECT_DOUBLE_EQ(entry.duration, 2.0);
    EXPECT_TRUE(vm->pendingSaveTask().isActive());

    for (int index = 0; index < 2; ++index) {
        ASSERT_TRUE(server.waitForDisconnect(index));
        // Going away, with no session.close message before it: a failed session cuts the
        // connection instead of asking the service to end it in order.
        EXPECT_EQ(server.connection(index).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
        EXPECT_FALSE(anyTextContains(server.connection(index), QStringLiteral("session.close")));
    }
}

TEST_F(LiveEngineConnectionsTest, AFailureWithoutAnActiveRecordingStillEndsTheSession)
{
    // A finished recording that is not the active one. It must come out unchanged, so the failure
    // may not simply take the first entry of the list.
    RecordingEntry other = live.makeRecording(RecordingKind::live, RecordingStatus::complete);
    vm->setRecordings(std::vector<RecordingEntry>{other});
    vm->setIsStartingSession(true);
    vm->setIsLiveInterpreting(true);
    vm->setActiveChannels(std::vector<CaptureChannel>{CaptureChannel::system, CaptureChannel::microphone});
    // Placed only in the single slot, with the channel map left empty, to show that the failure
    // also closes a client that no channel lists.
    const TranslationClient single = connectedTranslation();
    vm->setRealtimeClient(single);

    const QString message = QStringLiteral("录音失败：系统声音和麦克风都不可用。");
    live.finishActiveRecordingAsFailed(message);
    expectSessionEnded(message);
    // The list of channels falls back to the system channel alone; it does not become empty.
    EXPECT_EQ(vm->activeChannels(), std::vector<CaptureChannel>{CaptureChannel::system});
    EXPECT_EQ(vm->recordings(), std::vector<RecordingEntry>{other});
    // No recording was changed, so there is nothing to save.
    EXPECT_FALSE(vm->pendingSaveTask().isActive());
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
}

TEST_F(LiveEngineConnectionsTest, TakingTheConnectionsGivesEachClientOnce)
{
    const ServiceEndpoint endpoint = ServiceEndpoint::fromUrl(server.url(QStringLiteral("/v1")));
    // These clients are never started, since only the identity of the pointers matters here.
    const auto a = std::make_shared<OpenAIRealtimeTranslationClient>(endpoint, fixture.clock);
    const auto b = std::make_shared<OpenAIRealtimeTranslationClient>(endpoint, fixture.clock);
    const auto single = std::make_shared<OpenAIRealtimeTranslationClient>(endpoint, fixture.clock);

    vm->setRealtimeClients(PerChannel<TranslationClient>{{CaptureChannel::system, a}, {CaptureChannel::microphone, b}});
    vm->setRealtimeClient(b);
    // b is in the map and in the single slot but comes out once, after a: the result is {a, b} and
    // not {a, b, b}. Both places are empty afterwards, so whoever takes the clients is the one who
    // has to close them.
    EXPECT_EQ(live.takeRealtimeClients(), (LiveEngine::TranslationClients{a, b}));
    EXPECT_TRUE(vm->realtimeClients().empty());
    EXPECT_EQ(vm->realtimeClient(), nullptr);

    vm->setRealtimeClients(PerChannel<TranslationClient>{{CaptureChannel::microphone, a}});
    vm->setRealtimeClient(single);
    // A single client that the map does not hold is added at the end, giving {a, single}. A second
    // call finds nothing, so no client can be closed twice this way.
    EXPECT_EQ(live.takeRealtimeClients(), (LiveEngine::TranslationClients{a, single}));
    EXPECT_TRUE(live.takeRealtimeClients().empty());
}

TEST_F(LiveEngineConnectionsTest, SourceStreamsAreForgottenAtOnceAndClosedWithTheirOwnCodes)
{
    support::FakeGeminiService gemini;
    ASSERT_TRUE(gemini.listen());
    gemini.setLiveScript({});
    // The server answers the client's session.update with session.updated, so the transcription
    // session is confirmed before the test goes on.
    server.setScript({Step::waitFor(QStringLiteral("session.update")), Step::send(QStringLiteral(R"({"type":"session.updated"})"))});

    const auto openAI = std::make_shared<OpenAIRealtimeTranscriptionClient>(
        ServiceEndpoint::fromUrl(server.url(QStringLiteral("/v1"))), fixture.clock,
        TranscriptionAudioTurn::Measures{[](QByteArrayView) { return 0.0f; }, [](QByteArrayView) { return 0.0; }});
    ASSERT_TRUE(support::awaitTask(transcribing(*openAI, settings())));
    QNetworkAccessManager network;
    ServiceEndpoints endpoints;
    endpoints.geminiLive = ServiceEndpoint::fromUrl(gemini.liveUrl());
    const auto geminiClient = std::make_shared<GeminiTranscriptionClient>(network, endpoints, fixture.clock);
    ASSERT_TRUE(support::awaitTask(listening(*geminiClient, gemini.apiKey())));

    // One client of each service, on different channels, so that a single call has to deal with
    // both lists. The reconnect mark and the held audio below belong to the same state and must go
    // with them.
    vm->setOpenAISourceClients(PerChannel<std::shared_ptr<OpenAIRealtimeTranscriptionClient>>{{CaptureChannel::system, openAI}});
    vm->setGeminiSourceClients(PerChannel<std::shared_ptr<GeminiTranscriptionClient>>{{CaptureChannel::microphone, geminiClient}});
    vm->setReconnectingSources(ChannelSet{CaptureChannel::system});
    vm->setPendingSourcePCM(PerChannel<QByteArray>{{CaptureChannel::system, QByteArray(480, '\1')}});

    live.closeGeminiSources();
    // Checked before the event loop runs again: from here on the view model no longer knows these
    // streams, although their sockets are still open.
    EXPECT_TRUE(vm->openAISourceClients().empty());
    EXPECT_TRUE(vm->geminiSourceClients().empty());
    EXPECT_TRUE(vm->reconnectingSources().empty());
    EXPECT_TRUE(vm->pendingSourcePCM().empty());
    EXPECT_EQ(server.openConnectionCount(), 1); // the closes run after this call

    ASSERT_TRUE(server.waitForDisconnect(0));
    // The two services are closed differently: the OpenAI stream with the normal code, the Gemini
    // stream with going away. The test still holds both clients, so neither close comes from
    // dropping the last reference.
    EXPECT_EQ(server.connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(gemini.live().waitForDisconnect(0));
    EXPECT_EQ(gemini.live().connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
}

// Each field is given a value that differs from its cleared state, so a field the reset forgets
// fails its own check. A new piece of realtime state needs a line in both halves, or a place among
// the values kept at the end.
TEST_F(LiveEngineConnectionsTest, TheRealtimeResetClearsTheSessionAndKeepsHeldAudioAndUsage)
{
    const auto client = std::make_shared<OpenAIRealtimeTranslationClient>(
        ServiceEndpoint::fromUrl(server.url(QStringLiteral("/v1"))), fixture.clock);
    const Date now = fixture.clock.now();
    const auto system = CaptureChannel::system;
    const auto microphone = CaptureChannel::microphone;
    SourceAudioReviewBuffer review;
    review.append(QByteArray(480, '\2'), microphone);
    UsageTally usage;
    usage.realtimeSeconds = 42;
    const PerChannel<QByteArray> held{{system, QByteArray(960, '\3')}};

    vm->setSourceAudioBuffer(review);
    // Three outcomes can be told apart: empty while the task has not ended, false when the delay
    // was cancelled, true when the full 60 seconds passed. It is shared so that the task can still
    // write it after the view model has let the task go.
    const auto gateOutcome = std::make_shared<std::optional<bool>>();
    vm->setLiveAssistGateTask(startTask([vm = vm.get(), gateOutcome](CancelToken token) -> QCoro::Task<> {
        const bool elapsed = co_await vm->delay(60, token);
        *gateOutcome = elapsed;
    }));
    vm->setLiveAssistGateSentence(SentenceID{});
    vm->setSpeculatedSentenceID(SentenceID{});
    vm->setAutoAssistSkippedSentenceIDs(QSet<SentenceID>{SentenceID{}});
    vm->setLastDeltaAt(now);
    vm->setLastAudibleAt(now);
    vm->setStreamHealth(PerChannel<RealtimeStreamHealth>{{system, RealtimeStreamHealth{}}});
    vm->setReconnectAttempts(PerChannel<int>{{system, 2}});
    // This task and the ones below sleep 60 seconds on the fixture's clock, which this test does
    // not advance. Only a cancellation can end them.
    vm->editGraceTask([&](TaskHandle& task) {
        task.start([&](CancelToken token) -> QCoro::Task<> { co_await vm->delay(60, token); });
    });
    vm->editReconnectTasks([&](PerChannel<TaskHandle>& tasks) {
        tasks[system].start([&](CancelToken token) -> QCoro::Task<> { co_await vm->delay(60, token); });
    });
    vm->editFinalizeTasks([&](PerChannel<TaskHandle>& tasks) {
        tasks[microphone].start([&](CancelToken token) -> QCoro::Task<> { co_await vm->delay(60, token); });
    });
    vm->editLivenessTask([&](TaskHandle& task) {
        task.start([&](CancelToken token) -> QCoro::Task<> { co_await vm->delay(60, token); });
    });
    // A single delta, so that the transcript's event log is not empty before the reset.
    vm->liveTranscript()->ingest(QStringLiteral("你好"), TranscriptSegmenter::DeltaKind::source, system, now, now);
    vm->setRealtimeClients(PerChannel<TranslationClient>{{system, client}});
    vm->setRealtimeClient(client);
    vm->setWakeups(PerChannel<ChannelWakeup>{{system, ChannelWakeup{}}});
    vm->setRotatingGeminiChannels(ChannelSet{microphone});
    vm->setDegradedTranscribeModels(PerChannel<QString>{{microphone, QStringLiteral("gpt-4o-transcribe")}});
    vm->setFuriganaDiscardsInARow(3);
    vm->setWitnesses(PerChannel<SpeechWitness>{{system, SpeechWitness{now, true}}});
    vm->setChannelPeaks(PerChannel<double>{{system, 0.4}});
    vm->setChannelMeters(PerChannel<ThroughputMeter>{{system, ThroughputMeter{}}});
    vm->setLastSourceEventAt(PerChannel<Date>{{system, now}});
    vm->setLastTranslationEventAt(PerChannel<Date>{{system, now}});
    vm->setSourceEventCounts(PerChannel<int>{{system, 4}});
    vm->setTranslationEventCounts(PerChannel<int>{{system, 5}});
    vm->setUnheardDeltas(PerChannel<int>{{microphone, 1}});
    vm->setLongestAcceptedGap(3.2);
    vm->setChannelWokenAt(PerChannel<Date>{{system, now}});
    vm->setChannelConnectedAt(PerChannel<Date>{{system, now}});
    // Two channels, because the reset goes back to the system channel alone and a list with just
    // that one would hide it.
    vm->setActiveChannels(std::vector<CaptureChannel>{system, microphone});
    vm->setRealtimeSpeechAnchorAt(now);
    vm->setCaptionEventLogStart(now);
    // This and the next two values must survive the reset: audio still held for sending, the usage
    // so far and the seconds not yet billed. Clearing them would lose sound or miscount the
    // session.
    vm->setPendingPCM(held);
    vm->setLiveUsage(usage);
    vm->setUnbilledAudioSeconds(1.25);
    // One sleeper each for the gate, grace, reconnect, finalize and liveness tasks. This makes the
    // 0 at the end meaningful, since it shows that all five were really waiting.
    ASSERT_EQ(fixture.clock.pendingSleepers(), 5u);

    live.resetRealtimeState();

    EXPECT_TRUE(vm->sourceAudioBuffer().bytes.empty());
    EXPECT_EQ(vm->liveAssistGateTask(), std::nullopt);
    // The cancelled gate task resumes from the event loop, so its outcome can be read only after
    // the queued calls have run.
    aurelin::testing::runQueuedCalls();
    EXPECT_EQ(*gateOutcome, false) << "the gate's job is cancelled, not only dropped";
    EXPECT_EQ(vm->liveAssistGateSentence(), std::nullopt);
    EXPECT_EQ(vm->speculatedSentenceID(), std::nullopt);
    EXPECT_TRUE(vm->autoAssistSkippedSentenceIDs().isEmpty());
    EXPECT_FALSE(vm->livenessTask().isActive());
    EXPECT_EQ(vm->lastDeltaAt(), std::nullopt);
    EXPECT_EQ(vm->lastAudibleAt(), std::nullopt);
    EXPECT_TRUE(vm->streamHealth().empty());
    EXPECT_TRUE(vm->reconnectTasks().empty());
    EXPECT_TRUE(vm->reconnectAttempts().empty());
    EXPECT_TRUE(vm->liveTranscript()->log().events.isEmpty());
    EXPECT_TRUE(vm->finalizeTasks().empty());
    EXPECT_FALSE(vm->graceTask().isActive());
    EXPECT_TRUE(vm->realtimeClients().empty());
    EXPECT_TRUE(vm->wakeups().empty());
    EXPECT_TRUE(vm->rotatingGeminiChannels().empty());
    EXPECT_TRUE(vm->degradedTranscribeModels().empty());
    EXPECT_EQ(vm->furiganaDiscardsInARow(), 0);
    EXPECT_TRUE(vm->witnesses().empty());
    EXPECT_TRUE(vm->channelPeaks().empty());
    EXPECT_TRUE(vm->channelMeters().empty());
    EXPECT_TRUE(vm->lastSourceEventAt().empty());
    EXPECT_TRUE(vm->lastTranslationEventAt().empty());
    EXPECT_TRUE(vm->sourceEventCounts().empty());
    EXPECT_TRUE(vm->translationEventCounts().empty());
    EXPECT_TRUE(vm->unheardDeltas().empty());
    EXPECT_EQ(vm->longestAcceptedGap(), 0.0);
    EXPECT_TRUE(vm->channelWokenAt().empty());
    EXPECT_TRUE(vm->channelConnectedAt().empty());
    EXPECT_EQ(vm->activeChannels(), std::vector<CaptureChannel>{system});
    EXPECT_EQ(vm->realtimeSpeechAnchorAt(), std::nullopt);
    EXPECT_EQ(vm->realtimeClient(), nullptr);
    EXPECT_EQ(vm->captionEventLogStart(), std::nullopt);
    // Every timer was cancelled, none waits any more.
    EXPECT_EQ(fixture.clock.pendingSleepers(), 0u);

    // Compared with the full values set above, so a partial change, such as shortened audio, fails
    // as well.
    EXPECT_EQ(vm->pendingPCM(), held);
    EXPECT_EQ(vm->liveUsage(), usage);
    EXPECT_EQ(vm->unbilledAudioSeconds(), 1.25);
}

} // namespace
