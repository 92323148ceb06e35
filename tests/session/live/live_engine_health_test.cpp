/*
 * Drives a live session through a source-text stream that falls silent while translations keep
 * arriving, and checks what the transcript, the user notice and the debug log show at each stage.
 * Events reach the engine either as messages from a fake realtime server or as direct calls with a
 * built event. A manual clock supplies the time, so silences of 7 s and 14 s are exact; real
 * waiting is needed just for traffic to the fake server. A channel goes from healthy through
 * rearmed to degraded, and source text or a new connection ends the degraded state.
 */
#include "session/live/live_engine.h"

#include "clients/realtime/realtime_translation_event.h"
#include "session/live_session_harness.h"
#include "transcript/transcript_event.h"
#include "support/capture_channels.h"

#include <gtest/gtest.h>

#include <QJsonObject>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using Event = RealtimeTranslationEvent;
using Kind = TranscriptEvent::Payload::Kind;
using Stage = RealtimeStreamHealth::Stage;
using aurelin::testing::system;

const QString outageNotice = QStringLiteral("原文识别中断了，先只显示中文。录音正常，结束后可以重新转写补回日文。");
const QString fallbackModel = QStringLiteral("gpt-4o-mini-transcribe"); // the built-in file-transcription model

// A session whose source stream runs on Gemini Live, so the watchdog re-arms after 7 s and
// degrades after 14 s; with no OpenAI source stream registered, a re-arm goes through the
// channel's translation connection, a real client on the fake server.
class LiveEngineHealthTest : public ::testing::Test {
protected:
    LiveEngineHealthTest() : vm(*harness.vm), live(vm.live()), clock(harness.fixture.clock)
    {
        // The model override has to be in the settings before the session begins, because the 7 s
        // and 14 s limits that the tests count on follow from it.
        vm.editSettings([](TranslatorSettings& settings) {
            settings.models.overrides[toRaw(settings.activeMode)].insert(toRaw(ModelJob::realtimeTranscribe),
                                                                         QStringLiteral("gemini-2.5-flash-live"));
        });
        recording = harness.beginLiveSession();
        socket = harness.connectTranslation(system);
    }

    // One translation delta now, then the clock moves on by `then` seconds.
    void translation(double then = 1)
    {
        // The delta is served before the clock moves, so it is stamped with the old time. Seven
        // default calls from 0 put deltas at 0 to 6 s and leave the clock at 7, ready for the call
        // that crosses the limit.
        harness.serveTranslation(system, QStringLiteral("译文"));
        clock.advance(then);
    }
    [[nodiscard]] int count(const QString& code) const { return int(support::debugEntries(vm, code).size()); }
    [[nodiscard]] Stage stage() const { return vm.streamHealth().at(system).stage; }
    // Counts entries in the transcript's event log, so a switch filed twice shows up even when the
    // final state looks right.
    [[nodiscard]] int filed(Kind kind) const
    {
        const auto& events = vm.liveTranscript()->log().events;
        return int(std::count_if(events.begin(), events.end(), [&](const TranscriptEvent& e) { return e.payload.kind() == kind; }));
    }
    // The transcription models of the re-arms the fake received on the translation socket.
    [[nodiscard]] std::vector<QString> rearmedModels()
    {
        std::vector<QString> models;
        // A missing key yields an empty object at each step of the chain, so a session.update
        // without a transcription part ends up empty and is skipped instead of adding an empty
        // model name.
        for (const QJsonObject& message :
             support::LiveSessionHarness::messagesOfType(harness.realtime.connection(socket), QStringLiteral("session.update"))) {
            const QJsonObject transcription = message.value(QStringLiteral("session"))
                                                  .toObject()
                                                  .value(QStringLiteral("audio"))
                                                  .toObject()
                                                  .value(QStringLiteral("input"))
                                                  .toObject()
                                                  .value(QStringLiteral("transcription"))
                                                  .toObject();
            if (!transcription.isEmpty()) {
                models.push_back(transcription.value(QStringLiteral("model")).toString());
            }
        }
        return models;
    }

    // Must stay the first member: the references below are bound to objects inside it in the
    // constructor's initializer list, and members are initialized in declaration order.
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    LiveEngine& live;
    ManualClock& clock;
    QUuid recording;
    int socket = 0;
};

TEST_F(LiveEngineHealthTest, ABurstOfTranslationsWithoutSourceTextReArmsThenDegradesThenRecovers)
{
    ASSERT_EQ(vm.streamHealth().at(system), RealtimeStreamHealth(clock.now(), 7, 14));
    // Deltas at 0 to 6 s: the last is 6 s into the burst, still short of the 7 s limit.
    for (int second = 0; second < 7; ++second) {
        translation();
    }
    EXPECT_EQ(count(QStringLiteral("source_stream_rearm")), 0);
    translation(); // 7 s into the burst
    EXPECT_EQ(count(QStringLiteral("source_stream_rearm")), 1);
    EXPECT_EQ(stage(), Stage::rearmed);
    // The re-arm is sent over a real socket, so the fake server may see it later than the engine
    // files it. Reading the models without this wait would race with delivery.
    ASSERT_TRUE(support::waitUntil([&] { return !rearmedModels().empty(); }));
    support::runQueuedCalls();
    // The re-arm asks for the fallback model, not for the source model set in the fixture.
    EXPECT_EQ(rearmedModels(), std::vector<QString>{fallbackModel});
    EXPECT_EQ(vm.degradedTranscribeModels().at(system), fallbackModel);
    const auto remembered = support::debugEntries(vm, QStringLiteral("transcription_downgrade_remembered"));
    ASSERT_EQ(remembered.size(), 1u);
    EXPECT_EQ(remembered[0].details, QStringLiteral("channel: system → gpt-4o-mini-transcribe\n"
                                                    "重连会新建 socket，而失败的是这个说话人的声音，不是那条连接。"));

    // The clock stands at 8 after the previous call, so these six deltas fall at 8 to 13 s. The
    // limit of 14 s counts from the start of the burst, not from the re-arm at 7 s.
    for (int second = 8; second < 14; ++second) {
        translation();
    }
    EXPECT_EQ(filed(Kind::sourceStreamLost), 0);
    translation(); // 14 s into the burst
    EXPECT_EQ(stage(), Stage::degraded);
    EXPECT_EQ(filed(Kind::sourceStreamLost), 1);
    EXPECT_TRUE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.liveNotice(), outageNotice);
    EXPECT_TRUE(vm.hadSourceStreamOutage());
    const auto degraded = support::debugEntries(vm, QStringLiteral("source_stream_degraded"));
    ASSERT_EQ(degraded.size(), 1u);
    EXPECT_EQ(degraded[0].details, QStringLiteral("channel: system\n静默超过 14 秒，其间译文一直在返回。\n"
                                                  "译文继续按句显示；原文一旦恢复会自动切回。"));

    // Nothing further while the silence goes on.
    for (int second = 15; second < 25; ++second) {
        translation();
    }
    // Ten more deltas, at 15 to 24 s, add no second re-arm, report or session.update: each stage
    // acts once per outage.
    EXPECT_EQ(count(QStringLiteral("source_stream_rearm")), 1);
    EXPECT_EQ(count(QStringLiteral("source_stream_degraded")), 1);
    EXPECT_EQ(rearmedModels().size(), 1u);

    harness.serveSource(system, QStringLiteral("戻りました"));
    EXPECT_EQ(stage(), Stage::healthy);
    EXPECT_EQ(filed(Kind::sourceStreamRestored), 1);
    EXPECT_FALSE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.liveNotice(), std::nullopt);
    const auto recovered = support::debugEntries(vm, QStringLiteral("source_stream_recovered"));
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].details, QStringLiteral("channel: system\n原文重新开始返回。"));
    // Recovery clears the notice but not this flag, which records that the session had an outage
    // at some point.
    EXPECT_TRUE(vm.hadSourceStreamOutage());
}

TEST_F(LiveEngineHealthTest, APauseInTheTranslationsGivesNoVerdictAndStartsANewBurst)
{
    // Deltas fall at 0, 7.5 and 14 s. Measured from the first, both later ones would be past the 7
    // s limit. The 7.5 s gap starts a new burst, though, so the delta at 14 s is just 6.5 s into
    // it and nothing is re-armed.
    translation(7.5);
    live.applySourceStreamHealth(system, recording); // the liveness watchdog's evaluation
    EXPECT_EQ(stage(), Stage::healthy);
    translation(6.5); // a new burst begins here
    translation();
    EXPECT_EQ(count(QStringLiteral("source_stream_rearm")), 0);
    EXPECT_EQ(stage(), Stage::healthy);
}

TEST_F(LiveEngineHealthTest, ASourceFailureReArmsAtTheNextEvaluation)
{
    translation();
    live.handleRealtimeEvent(Event::sourceStreamFailed(QStringLiteral("asr down")), system, recording);
    // Handling the failure is enough: the clock stands at 1 s, far below the 7 s limit, and no
    // further delta is needed.
    EXPECT_EQ(count(QStringLiteral("source_stream_rearm")), 1);
    EXPECT_EQ(stage(), Stage::rearmed);
}

TEST_F(LiveEngineHealthTest, ASecondReArmOnTheSameConnectionResendsTheConfigurationAndRemembersNothingNew)
{
    live.handleRealtimeEvent(Event::sourceStreamFailed(QStringLiteral("first")), system, recording);
    translation();
    EXPECT_EQ(stage(), Stage::rearmed);
    harness.serveSource(system, QStringLiteral("はい")); // healthy again
    EXPECT_EQ(stage(), Stage::healthy);
    EXPECT_EQ(count(QStringLiteral("source_stream_recovered")), 0); // the captions never switched
    live.handleRealtimeEvent(Event::sourceStreamFailed(QStringLiteral("second")), system, recording);
    translation();
    EXPECT_EQ(count(QStringLiteral("source_stream_rearm")), 2);
    // Waits for both updates, since the first alone would satisfy a check for a non-empty list.
    // The model is sent twice but remembered once, as the assertions below show.
    ASSERT_TRUE(support::waitUntil([&] { return rearmedModels().size() == 2; }));
    support::runQueuedCalls();
    EXPECT_EQ(rearmedModels(), (std::vector<QString>{fallbackModel, fallbackModel}));
    EXPECT_EQ(count(QStringLiteral("transcription_downgrade_remembered")), 1);
}

TEST_F(LiveEngineHealthTest, NothingIsJudgedWhileTheSessionCannotActOnIt)
{
    struct Case {
        const char* name;
        std::function<void(TranslatorViewModel&)> block;
    };
    // Each entry puts the session into one state in which a verdict must not be acted on. For the
    // pending reconnect, indexing the map is enough: it inserts an entry for the channel with an
    // empty handle.
    const Case cases[] = {
        {"a pending reconnect", [](TranslatorViewModel& model) { model.editReconnectTasks([](auto& tasks) { tasks[system]; }); }},
        {"paused", [](TranslatorViewModel& model) { model.setIsLivePaused(true); }},
        {"stopped", [](TranslatorViewModel& model) { model.setIsLiveInterpreting(false); }},
        {"the chunked engine", [](TranslatorViewModel& model) { model.setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback); }},
    };
    for (const Case& c : cases) {
        // A fresh harness for each case keeps one blocking state from leaking into the next.
        support::LiveSessionHarness fresh;
        const QUuid id = fresh.beginLiveSession();
        TranslatorViewModel& model = *fresh.vm;
        model.live().handleRealtimeEvent(Event::connected(), system, id);
        model.live().handleRealtimeEvent(Event::outputTranscriptDelta(QStringLiteral("译文")), system, id);
        fresh.fixture.clock.advance(15);
        model.live().handleRealtimeEvent(Event::outputTranscriptDelta(QStringLiteral("译文")), system, id);
        // The snapshot is taken before the block is applied, so the comparison covers both the
        // block itself and the evaluation after it.
        const RealtimeStreamHealth before = model.streamHealth().at(system);
        c.block(model);
        model.live().applySourceStreamHealth(system, id);
        EXPECT_EQ(model.streamHealth().at(system), before) << c.name;
        EXPECT_FALSE(model.liveTranscript()->buildsFromTranslation(system)) << c.name;
    }
}

TEST_F(LiveEngineHealthTest, ADirectDegradeSwitchesBackOnSourceTextAndClearsOnlyItsOwnNotice)
{
    harness.serveSource(system, QStringLiteral("最初"));
    // Called directly, this reaches the degraded stage without a re-arm or any silence on the
    // clock.
    live.degradeToTranslationOnly(system);
    live.degradeToTranslationOnly(system); // a second call changes nothing
    EXPECT_EQ(count(QStringLiteral("source_stream_degraded")), 1);
    EXPECT_EQ(filed(Kind::sourceStreamLost), 1);
    EXPECT_EQ(stage(), Stage::degraded);
    EXPECT_EQ(vm.liveNotice(), outageNotice);

    harness.serveSource(system, QStringLiteral("戻った"));
    EXPECT_FALSE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(filed(Kind::sourceStreamRestored), 1);
    EXPECT_EQ(vm.liveNotice(), std::nullopt);
    EXPECT_EQ(count(QStringLiteral("source_stream_recovered")), 1);

    // A notice set meanwhile by another part of the session stays.
    live.degradeToTranslationOnly(system);
    const QString other = QStringLiteral("崩溃恢复日志写入失败：如果程序意外退出，这一场的字幕可能无法恢复。");
    vm.setLiveNotice(other);
    harness.serveSource(system, QStringLiteral("また"));
    // The captions switch back although the notice stays: clearing compares the notice with the
    // outage text, and a different text is left for whoever set it.
    EXPECT_FALSE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.liveNotice(), other);

    // Restoring a channel that is not degraded does nothing.
    live.restoreSourceStream(system, QStringLiteral("原文重新开始返回"));
    // Two outages were ended above, so the count stays at 2; a third entry would mean that a
    // healthy channel had been reported as recovered.
    EXPECT_EQ(count(QStringLiteral("source_stream_recovered")), 2);
}

TEST_F(LiveEngineHealthTest, ANewConnectionSwitchesADegradedChannelBack)
{
    live.degradeToTranslationOnly(system);
    // Moves the time away from the session's start, so the equality below holds only if the
    // connection gave the channel a new health record starting now.
    clock.advance(2);
    live.handleRealtimeEvent(Event::connected(), system, recording);
    EXPECT_FALSE(vm.liveTranscript()->buildsFromTranslation(system));
    EXPECT_EQ(vm.streamHealth().at(system), RealtimeStreamHealth(clock.now(), 7, 14));
    const auto recovered = support::debugEntries(vm, QStringLiteral("source_stream_recovered"));
    ASSERT_EQ(recovered.size(), 1u);
    EXPECT_EQ(recovered[0].title, QStringLiteral("原文流已恢复"));
    EXPECT_EQ(recovered[0].details, QStringLiteral("channel: system\n连接已重建，先按原文断句。"));
}

} // namespace
