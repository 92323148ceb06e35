#include "session/live/live_engine.h"

#include "clients/realtime/realtime_translation_event.h"
#include "session/live_session_harness.h"
#include "transcript/transcript_event.h"
#include "support/capture_channels.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Event = RealtimeTranslationEvent;
using Step = support::FakeWebSocketServer::Step;
using aurelin::testing::system;
using aurelin::testing::microphone;

const QString translationAppend = QStringLiteral("session.input_audio_buffer.append");
const QString transcriptionAppend = QStringLiteral("input_audio_buffer.append");
const QString scheduledCode = QStringLiteral("realtime_reconnect_scheduled");
const QString reconnectedCode = QStringLiteral("realtime_reconnected");

QString shortNotice(int attempt)
{
    return QStringLiteral("连接中断，正在重连（第 %1 次）…").arg(attempt);
}

QString longNotice(int attempt)
{
    return QStringLiteral("字幕已中断，仍在重连（第 %1 次）。录音在继续，结束后可以对这段录音重新转写。").arg(attempt);
}

class LiveEngineReconnectTest : public ::testing::Test {
protected:
    LiveEngineReconnectTest() : vm(*harness.vm), live(vm.live()), clock(harness.fixture.clock)
    {
        recording = harness.beginLiveSession();
    }

    [[nodiscard]] int count(const QString& code) const { return int(support::debugEntries(vm, code).size()); }
    // The newest entry with code.
    [[nodiscard]] DebugEvent newest(const QString& code) const
    {
        const auto found = support::debugEntries(vm, code);
        EXPECT_FALSE(found.empty()) << code.toStdString();
        return found.empty() ? DebugEvent{} : found.front();
    }
    [[nodiscard]] int attempts(CaptureChannel channel = system) const
    {
        const auto found = vm.reconnectAttempts().find(channel);
        return found == vm.reconnectAttempts().end() ? 0 : found->second;
    }
    [[nodiscard]] bool pending(CaptureChannel channel = system) const { return vm.reconnectTasks().contains(channel); }
    [[nodiscard]] std::shared_ptr<OpenAIRealtimeTranslationClient> client(CaptureChannel channel = system) const
    {
        const auto found = vm.realtimeClients().find(channel);
        return found == vm.realtimeClients().end() ? nullptr : found->second;
    }
    // The server's connections of one kind, oldest first.
    [[nodiscard]] std::vector<int> connections(bool translation)
    {
        std::vector<int> found;
        for (int i = 0; i < harness.realtime.connectionCount(); ++i) {
            const bool isTranslation =
                harness.realtime.connection(i).request.url().path().endsWith(QStringLiteral("/realtime/translations"));
            if (isTranslation == translation) {
                found.push_back(i);
            }
        }
        return found;
    }
    [[nodiscard]] bool closedGoingAway(int index)
    {
        const auto& connection = harness.realtime.connection(index);
        return connection.disconnected && connection.clientCloseCode == QWebSocketProtocol::CloseCodeGoingAway;
    }
    [[nodiscard]] int sessionEndCloses() const
    {
        int closes = 0;
        for (const TranscriptEvent& event : vm.liveTranscript()->log().events) {
            if (const auto* closed = event.payload.as<TranscriptEvent::Payload::UtteranceClosed>()) {
                closes += closed->reason == BoundaryReason::sessionEnd ? 1 : 0;
            }
        }
        return closes;
    }
    // Every later transcription socket is dropped at once, so that a reconnect's source stream fails.
    void refuseSourceStreams()
    {
        harness.realtime.setScript({QStringLiteral("/v1/realtime"), QStringLiteral("intent=transcription"), {}},
                                   {Step::dropConnection()});
    }
    // Moves the clock to the channel's reconnect and waits until the attempt has run its course:
    // connected, or scheduled again.
    void runReconnect(double delay, CaptureChannel channel = system)
    {
        const int scheduled = count(scheduledCode);
        const int reconnected = count(reconnectedCode);
        clock.advance(delay);
        ASSERT_FALSE(pending(channel));
        ASSERT_TRUE(support::waitUntil(
            [&] { return count(scheduledCode) > scheduled || count(reconnectedCode) > reconnected; }));
    }

    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    LiveEngine& live;
    ManualClock& clock;
    QUuid recording;
};

// A connection that keeps failing is retried without end, each attempt waiting longer up to
// 15 s; from the fourth attempt on the notice says that the captions are gone for a while.
TEST_F(LiveEngineReconnectTest, RetriesWaitLongerWithEveryAttemptAndTheNoticeTurnsLong)
{
    const int first = harness.connectTranslation(system);
    harness.connectOpenAISource(system);
    refuseSourceStreams();

    harness.realtime.drop(first);
    ASSERT_TRUE(support::waitUntil([&] { return count(scheduledCode) == 1; }));
    EXPECT_TRUE(vm.hadCaptionOutage());
    EXPECT_GE(count(QStringLiteral("realtime_receive_failed")), 1);

    struct Expected {
        int attempt;
        double delay;
        const char* delayText;
        bool longText;
    };
    const Expected table[] = {
        {1, 1, "1.0", false}, {2, 2, "2.0", false}, {3, 4, "4.0", false},
        {4, 8, "8.0", true},  {5, 15, "15.0", true}, {6, 15, "15.0", true},
    };
    for (const Expected& expected : table) {
        SCOPED_TRACE(expected.attempt);
        ASSERT_EQ(attempts(), expected.attempt);
        ASSERT_TRUE(pending());
        const DebugEvent scheduled = newest(scheduledCode);
        EXPECT_EQ(scheduled.level, DebugEvent::Level::warning);
        EXPECT_EQ(scheduled.category, DebugEvent::Category::openAI);
        EXPECT_EQ(scheduled.title, QStringLiteral("同传连接中断，准备重连"));
        EXPECT_TRUE(scheduled.details.startsWith(QStringLiteral("channel: system\nattempt: %1\ndelayS: %2\nreason: ")
                                                     .arg(expected.attempt)
                                                     .arg(QLatin1String(expected.delayText))))
            << scheduled.details.toStdString();
        EXPECT_EQ(vm.liveNotice(), expected.longText ? longNotice(expected.attempt) : shortNotice(expected.attempt));
        EXPECT_FALSE(client());

        // Not a moment early.
        clock.advance(expected.delay - 0.25);
        support::runQueuedCalls();
        EXPECT_TRUE(pending());
        runReconnect(0.25);
    }
    EXPECT_EQ(attempts(), 7);
    EXPECT_EQ(count(reconnectedCode), 0);
    // Every translation socket an attempt opened was let go with 1001 when its source stream failed.
    const std::vector<int> translations = connections(true);
    ASSERT_EQ(translations.size(), 7u);
    for (std::size_t i = 1; i < translations.size(); ++i) {
        EXPECT_TRUE(support::waitUntil([&] { return closedGoingAway(translations[i]); })) << i;
    }
}

// The socket drops: the channel's utterance closes, and a second later a new translation
// connection and a new source stream take over, the audio held meanwhile first.
TEST_F(LiveEngineReconnectTest, ADroppedSocketIsReplacedAndTheHeldAudioGoesOutFirst)
{
    const int first = harness.connectTranslation(system);
    harness.connectOpenAISource(system);
    harness.serveSource(system, QStringLiteral("話の途中で"));
    const auto old = client();
    ASSERT_TRUE(old);
    const int sourcesBefore = int(connections(false).size());

    harness.realtime.drop(first);
    ASSERT_TRUE(support::waitUntil([&] { return count(scheduledCode) == 1; }));
    const auto failures = support::debugEntriesTitled(vm, QStringLiteral("Realtime 同传失败"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures.front().code, QStringLiteral("realtime_receive_failed"));
    EXPECT_EQ(sessionEndCloses(), 1);
    EXPECT_EQ(vm.liveNotice(), shortNotice(1));
    EXPECT_FALSE(client());

    // Audio captured while the channel waits is held for the new connection.
    const QByteArray held = support::tone(4800);
    harness.feed(system, held);
    EXPECT_EQ(vm.pendingPCM().at(system), held);

    // A model the channel was moved to earlier is the new connection's transcription model.
    vm.editDegradedTranscribeModels([](PerChannel<QString>& models) { models[system] = QStringLiteral("whisper-1"); });
    runReconnect(1.0);
    EXPECT_EQ(count(reconnectedCode), 1);
    const DebugEvent reconnected = newest(reconnectedCode);
    EXPECT_EQ(reconnected.level, DebugEvent::Level::success);
    EXPECT_EQ(reconnected.title, QStringLiteral("同传连接已恢复"));
    EXPECT_EQ(reconnected.details, QStringLiteral("channel: system"));
    EXPECT_EQ(vm.liveNotice(), std::nullopt);
    ASSERT_TRUE(client());
    EXPECT_NE(client(), old);
    EXPECT_EQ(vm.realtimeClient(), client());
    EXPECT_TRUE(newest(QStringLiteral("independent_source_connected")).details.startsWith(QStringLiteral("channel: system")));
    EXPECT_TRUE(support::debugEntriesTitled(vm, QStringLiteral("连接 Realtime 同传"))
                    .front()
                    .details.contains(QStringLiteral("\ntranscription: whisper-1\n")));

    const std::vector<int> translations = connections(true);
    const std::vector<int> sources = connections(false);
    ASSERT_EQ(translations.size(), 2u);
    ASSERT_EQ(int(sources.size()), sourcesBefore + 1);
    EXPECT_FALSE(vm.pendingPCM().contains(system));
    const int newTranslation = translations.back();
    const int newSource = sources.back();
    ASSERT_TRUE(support::waitUntil([&] {
        return !support::LiveSessionHarness::appendedAudio(harness.realtime.connection(newTranslation), translationAppend).empty()
               && !support::LiveSessionHarness::appendedAudio(harness.realtime.connection(newSource), transcriptionAppend).empty();
    }));
    EXPECT_EQ(support::LiveSessionHarness::appendedAudio(harness.realtime.connection(newTranslation), translationAppend).front(),
              held);

    // A success alone does not reset the count: the next drop before any delta is attempt 2.
    harness.realtime.drop(newTranslation);
    ASSERT_TRUE(support::waitUntil([&] { return count(scheduledCode) == 2; }));
    EXPECT_EQ(attempts(), 2);
    EXPECT_TRUE(newest(scheduledCode).details.contains(QStringLiteral("\ndelayS: 2.0\n")));
    EXPECT_EQ(vm.liveNotice(), shortNotice(2));
}

// A reconnect whose handshake the service refuses is scheduled again, waiting longer, with the
// failure as its reason; no source stream is opened for it.
TEST_F(LiveEngineReconnectTest, ARefusedReconnectIsScheduledAgainWithALongerDelay)
{
    harness.realtime.refuseHandshakes({QStringLiteral("/v1/realtime/translations"), std::nullopt, std::nullopt});
    live.scheduleRealtimeReconnect(system, recording, QStringLiteral("连接已关闭"));
    runReconnect(1.0);
    EXPECT_EQ(harness.realtime.refusedCount(), 1);
    EXPECT_EQ(attempts(), 2);
    const DebugEvent again = newest(scheduledCode);
    EXPECT_TRUE(again.details.startsWith(QStringLiteral("channel: system\nattempt: 2\ndelayS: 2.0\nreason: ")))
        << again.details.toStdString();
    EXPECT_FALSE(again.details.endsWith(QStringLiteral("reason: ")));
    EXPECT_EQ(vm.liveNotice(), shortNotice(2));
    EXPECT_FALSE(client());
    EXPECT_TRUE(connections(false).empty());
    EXPECT_EQ(count(reconnectedCode), 0);

    runReconnect(2.0);
    EXPECT_EQ(harness.realtime.refusedCount(), 2);
    EXPECT_EQ(attempts(), 3);
    EXPECT_TRUE(newest(scheduledCode).details.contains(QStringLiteral("\ndelayS: 4.0\n")));
}

// Requests that are not for a live, unpaused realtime session of this recording and channel, or
// that come while the channel waits already, change nothing.
TEST_F(LiveEngineReconnectTest, RequestsOutsideTheLiveSessionOrWhileOneWaitsAreIgnored)
{
    struct Case {
        const char* name;
        std::function<void(TranslatorViewModel&)> arrange;
        CaptureChannel channel = system;
        bool otherRecording = false;
    };
    const std::vector<Case> cases = {
        {"not live", [](TranslatorViewModel& vm) { vm.setIsLiveInterpreting(false); }},
        {"paused", [](TranslatorViewModel& vm) { vm.setIsLivePaused(true); }},
        {"chunked engine",
         [](TranslatorViewModel& vm) { vm.setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback); }},
        {"channel not in the session", [](TranslatorViewModel&) {}, microphone},
        {"another recording", [](TranslatorViewModel&) {}, system, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        support::LiveSessionHarness fresh;
        const QUuid id = fresh.beginLiveSession();
        c.arrange(*fresh.vm);
        fresh.vm->live().scheduleRealtimeReconnect(c.channel, c.otherRecording ? QUuid::createUuid() : id,
                                                   QStringLiteral("连接已关闭"));
        EXPECT_TRUE(fresh.vm->reconnectTasks().empty());
        EXPECT_TRUE(fresh.vm->reconnectAttempts().empty());
        EXPECT_FALSE(fresh.vm->hadCaptionOutage());
        EXPECT_EQ(fresh.vm->liveNotice(), std::nullopt);
    }

    // A second close while the channel waits: no new task, the count stays.
    live.handleRealtimeEvent(Event::closed(), system, recording);
    ASSERT_TRUE(pending());
    live.handleRealtimeEvent(Event::closed(), system, recording);
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(count(scheduledCode), 1);
    EXPECT_TRUE(newest(scheduledCode).details.endsWith(QStringLiteral("\nreason: 连接已关闭")));
}

// Pausing while the channel waits: the task wakes, lets go of its entry and opens nothing.
TEST_F(LiveEngineReconnectTest, APauseDuringTheDelayEndsTheTaskWithoutConnecting)
{
    live.scheduleRealtimeReconnect(system, recording, QStringLiteral("连接已关闭"));
    ASSERT_TRUE(pending());
    vm.setIsLivePaused(true);
    const auto connects = support::debugEntriesTitled(vm, QStringLiteral("连接 Realtime 同传")).size();
    clock.advance(1.0);
    support::runQueuedCalls();
    EXPECT_FALSE(pending());
    EXPECT_EQ(support::debugEntriesTitled(vm, QStringLiteral("连接 Realtime 同传")).size(), connects);
    EXPECT_EQ(harness.realtime.connectionCount(), 0);
    EXPECT_EQ(vm.liveNotice(), shortNotice(1));
}

// A connection that comes up after the session was paused is not kept: its socket is closed
// with 1001, nothing is registered and no success is reported.
TEST_F(LiveEngineReconnectTest, AReconnectThatCompletesAfterAPauseLeavesNoSocketOpen)
{
    live.scheduleRealtimeReconnect(system, recording, QStringLiteral("连接已关闭"));
    clock.advance(1.0);
    ASSERT_FALSE(pending());
    // The connection is on its way; the pause comes before it is up.
    vm.setIsLivePaused(true);
    ASSERT_TRUE(support::waitUntil([&] { return harness.realtime.connectionCount() == 1; }));
    ASSERT_TRUE(support::waitUntil([&] { return closedGoingAway(0); }));
    support::runQueuedCalls();
    EXPECT_FALSE(client());
    EXPECT_FALSE(vm.realtimeClient());
    EXPECT_EQ(count(reconnectedCode), 0);
    EXPECT_EQ(count(scheduledCode), 1);
    EXPECT_EQ(harness.realtime.openConnectionCount(), 0);
}

// A stall of the recognition drops every channel's connection at once: each socket is closed
// with 1001 rather than left open and billed beside its replacement.
TEST_F(LiveEngineReconnectTest, AStallClosesEveryOldSocketGoingAway)
{
    vm.setActiveChannels(std::vector<CaptureChannel>{system, microphone});
    const int systemSocket = harness.connectTranslation(system);
    const int microphoneSocket = harness.connectTranslation(microphone);
    vm.setLastAudibleAt(clock.now() - 1);
    vm.setLastDeltaAt(clock.now() - 30);

    live.checkRecognitionLiveness();
    EXPECT_EQ(count(QStringLiteral("recognition_stalled")), 1);
    EXPECT_FALSE(client(system));
    EXPECT_FALSE(client(microphone));
    EXPECT_TRUE(support::waitUntil([&] { return closedGoingAway(systemSocket) && closedGoingAway(microphoneSocket); }));
    // Their own reports of the close come too late to schedule anything more.
    support::runQueuedCalls();
    EXPECT_EQ(count(scheduledCode), 2);
    EXPECT_EQ(attempts(system), 1);
    EXPECT_EQ(attempts(microphone), 1);
}

// What a dropped connection handed over before its cancel, but that runs after its reconnect was
// scheduled, neither reaches the captions nor ends the connection that replaced it.
TEST_F(LiveEngineReconnectTest, EventsOfADroppedConnectionChangeNothingOnceItsReconnectIsScheduled)
{
    harness.connectOpenAISource(system);
    // The dropped connection's last words, in the order its client handed them over.
    const auto dropped = live.translationEventCallback(system, recording);
    dropped(Event::closed());
    dropped(Event::inputTranscriptDelta(QStringLiteral("幽霊の文")));
    dropped(Event::closed());
    support::runQueuedCalls();
    EXPECT_EQ(attempts(), 1);
    EXPECT_EQ(count(scheduledCode), 1);
    EXPECT_FALSE(vm.sourceEventCounts().contains(system));
    EXPECT_TRUE(vm.liveTranscript()->snapshot().sentences.empty());

    runReconnect(1.0);
    ASSERT_EQ(count(reconnectedCode), 1);
    const auto replacement = client();
    ASSERT_TRUE(replacement);

    dropped(Event::inputTranscriptDelta(QStringLiteral("まだ幽霊")));
    dropped(Event::failed(QStringLiteral("late"), QStringLiteral("realtime_receive_failed")));
    dropped(Event::closed());
    support::runQueuedCalls();
    EXPECT_EQ(client(), replacement);
    EXPECT_FALSE(pending());
    EXPECT_EQ(count(scheduledCode), 1);
    EXPECT_TRUE(vm.liveTranscript()->snapshot().sentences.empty());

    // The replacement's own events are taken.
    const int socket = connections(true).back();
    harness.translationSockets[system] = socket;
    harness.translations[system] = replacement;
    harness.serveSource(system, QStringLiteral("本物の文"));
    EXPECT_EQ(vm.sourceEventCounts().at(system), 1);
    EXPECT_EQ(attempts(), 0);
}

} // namespace
