/*
 * Checks what the live engine does with the events of a realtime translation stream, from the
 * arrival of a text to counters, transcript log, caption rows, debug entries and connection
 * watchdogs. Each test begins inside a running session. Text enters by a direct ingest call, as an
 * event given to the engine, or through a socket the harness serves; the results are read from the
 * view model. Two conditions run through the tests: an event must belong to the active recording,
 * and text must not arrive on a channel observed to be silent for too long.
 */
#include "session/live/live_engine.h"

#include "clients/realtime/realtime_translation_event.h"
#include "session/live_session_harness.h"
#include "transcript/transcript_event.h"
#include "support/capture_channels.h"

#include <gtest/gtest.h>

#include <QCoreApplication>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using DeltaKind = TranscriptSegmenter::DeltaKind;
using Event = RealtimeTranslationEvent;
using aurelin::testing::system;
using aurelin::testing::microphone;

// The harness owns the view model, and the three references below only point into it. It must
// therefore be declared first, and once a test destroys the view model, `vm` and `live` may no
// longer be used. The constructor starts the session, so `recording` is the active id from the
// outset.
class LiveEngineEventsTest : public ::testing::Test {
protected:
    LiveEngineEventsTest() : vm(*harness.vm), live(vm.live()), clock(harness.fixture.clock)
    {
        recording = harness.beginLiveSession();
    }

    // The defaults describe the commonest case, source text on the system channel, and the delta
    // carries the session's own id, so it is not turned away as foreign.
    void ingest(const QString& text, DeltaKind kind = DeltaKind::source, CaptureChannel channel = system)
    {
        live.ingestRealtimeDelta(text, kind, channel, recording);
    }
    void witness(CaptureChannel channel, std::optional<Date> lastSpeechAt, bool observing = true)
    {
        // Replaces the channel's witness as a whole. An empty time means that speech was never
        // heard, which differs from having no witness: the first can cause text to be dropped, the
        // second cannot.
        vm.editWitnesses([&](PerChannel<SpeechWitness>& witnesses) { witnesses[channel] = {lastSpeechAt, observing}; });
    }
    // Relies on the harness leaving its recording selected, since the pointer is dereferenced
    // without a check.
    [[nodiscard]] const RecordingEntry& entry() const { return *vm.selectedRecording(); }
    [[nodiscard]] qsizetype logSize() const { return vm.liveTranscript()->log().events.size(); }
    [[nodiscard]] int count(const QString& code) const { return int(support::debugEntries(vm, code).size()); }

    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    LiveEngine& live;
    ManualClock& clock;
    QUuid recording;
};

TEST_F(LiveEngineEventsTest, TheGateDropsTextOnlyAfterMoreThanFourteenSecondsOfObservedSilence)
{
    struct Case {
        const char* name;
        bool hasWitness;
        bool observing;
        std::optional<double> spokeSecondsAgo; // none: never heard
        bool dropped;
    };
    const Case cases[] = {
        {"exactly 14 s", true, true, 14.0, false},
        {"just over 14 s", true, true, 14.001, true},
        {"never heard on an observing channel", true, true, std::nullopt, true},
        {"no witness", false, false, std::nullopt, false},
        {"a witness that does not observe", true, false, std::nullopt, false},
        {"a silent witness that does not observe", true, false, 60.0, false},
    };
    for (const Case& c : cases) {
        // Each case needs its own session, because drop counts, the log and the longest gap build
        // up over a session and would leak into the next case.
        support::LiveSessionHarness fresh;
        TranslatorViewModel& model = *fresh.vm;
        const QUuid id = fresh.beginLiveSession();
        // The time is taken before the clock moves on, so the advance below is exactly the length
        // of the silence.
        const Date spoke = fresh.fixture.clock.now();
        if (c.hasWitness) {
            model.editWitnesses([&](PerChannel<SpeechWitness>& witnesses) {
                witnesses[system] = {c.spokeSecondsAgo ? std::optional(spoke) : std::nullopt, c.observing};
            });
        }
        // Cases without a time wait 30 seconds, far beyond the limit. Text that still gets through
        // there does so because nothing observed the silence, not because too little time had
        // passed.
        fresh.fixture.clock.advance(c.spokeSecondsAgo.value_or(30));
        model.live().ingestRealtimeDelta(QStringLiteral("こんにちは"), DeltaKind::source, system, id);
        EXPECT_EQ(model.unheardDeltas().contains(system), c.dropped) << c.name;
        EXPECT_EQ(model.liveTranscript()->log().events.isEmpty(), c.dropped) << c.name;
        EXPECT_EQ(model.captionEventLog().empty(), c.dropped) << c.name;
        // A gap can be measured only when an observing witness has heard speech. Among these cases
        // that leaves the one at exactly 14 seconds, which is kept and recorded as the longest
        // gap.
        if (!c.dropped && c.spokeSecondsAgo && c.observing) {
            EXPECT_DOUBLE_EQ(model.longestAcceptedGap(), *c.spokeSecondsAgo) << c.name;
        }
    }
}

TEST_F(LiveEngineEventsTest, TheCapturedSoundDecidesWhetherTheSocketsTextIsKept)
{
    harness.connectTranslation(system);
    harness.feedTone(system); // speech: the witness observes and hears it now
    clock.advance(14);
    // Silence keeps the witness observing but must not renew the time of the last speech.
    // Otherwise the text served half a second later would have a gap of 0.5 and be kept.
    harness.feedSilence(system); // observed, but nobody speaks
    harness.serveSource(system, QStringLiteral("聞こえた"));
    EXPECT_EQ(vm.sourceEventCounts().at(system), 1);
    // The silence is now 14.5 seconds long, so source and translation are both dropped. They raise
    // the drop count to 2 but write one log entry, and the longest accepted gap remains 14.
    clock.advance(0.5);
    harness.serveSource(system, QStringLiteral("作り話"));
    harness.serveTranslation(system, QStringLiteral("编的"));
    EXPECT_EQ(vm.unheardDeltas().at(system), 2);
    EXPECT_EQ(vm.sourceEventCounts().at(system), 1);
    EXPECT_TRUE(vm.translationEventCounts().empty());
    EXPECT_DOUBLE_EQ(vm.longestAcceptedGap(), 14);
    EXPECT_EQ(count(QStringLiteral("unheard_delta_dropped")), 1);
}

TEST_F(LiveEngineEventsTest, ADroppedDeltaKeepsTheChannelAliveButReachesNoCaption)
{
    // Observing but never having heard speech, this witness makes each delta on the system channel
    // a drop.
    witness(system, std::nullopt);
    // Three earlier reconnect attempts are put in place so that the reset is visible. Even dropped
    // text proves that the connection works, so it must bring the counter back to 0.
    vm.editReconnectAttempts([](PerChannel<int>& attempts) { attempts[system] = 3; });
    const Date before = clock.now();
    // A known source time shows the difference between the two kinds of drop: the translation
    // leaves it alone, and the source text a second later moves it.
    vm.editLastSourceEventAt([&](PerChannel<Date>& times) { times[system] = before; });
    clock.advance(2);

    ingest(QStringLiteral("静音里编出来的一句话"), DeltaKind::streamedTranslation);
    EXPECT_EQ(vm.lastSourceEventAt().at(system), before); // a translation leaves the source time
    EXPECT_EQ(vm.reconnectAttempts().at(system), 0);
    EXPECT_EQ(vm.lastDeltaAt(), clock.now());
    clock.advance(1);
    ingest(QStringLiteral("もう一つ"));
    EXPECT_EQ(vm.lastSourceEventAt().at(system), clock.now());
    EXPECT_EQ(vm.lastDeltaAt(), clock.now());

    EXPECT_EQ(logSize(), 0);
    EXPECT_TRUE(vm.captionEventLog().empty());
    EXPECT_TRUE(vm.sourceEventCounts().empty());
    EXPECT_TRUE(vm.translationEventCounts().empty());
    EXPECT_FALSE(vm.hasEverReceivedDelta());
    EXPECT_TRUE(entry().segments.empty());

    // One entry for the channel's first drop, with the whole session as its gap.
    const auto dropped = support::debugEntries(vm, QStringLiteral("unheard_delta_dropped"));
    // Two deltas have been dropped by now, yet there is one entry, and it quotes the first of
    // them. As no speech was ever heard there is no number of seconds to print, and the words for
    // the whole session stand in its place.
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].title, QStringLiteral("丢弃了没人说话时返回的原文"));
    EXPECT_EQ(dropped[0].details,
              QStringLiteral("channel: system\n这一路已经安静了 整场s，而识别仍在返回文本：静音里编出来的一句话\n"
                             "实时流会在静音处编句子，见 docs/REALTIME_ENDPOINT.md 第六节。\n"
                             "本次会话该声道后续的同类丢弃只计数，不再逐条记录。"));

    // The other channel's first drop is logged too, with its gap and the text cut at 40 characters.
    witness(microphone, clock.now());
    clock.advance(20.25);
    // The thumb with its skin tone is the 40th character as a reader counts, though it takes four
    // UTF-16 units. A cut by units would split it; the expected text keeps it whole and leaves out
    // the two characters after it.
    const QString longText = QString(QStringLiteral("あ")).repeated(39) + QStringLiteral("👍🏽") + QStringLiteral("残り");
    ingest(longText, DeltaKind::source, microphone);
    const auto both = support::debugEntries(vm, QStringLiteral("unheard_delta_dropped"));
    // Entries come newest first, so index 0 is the microphone's. Its gap of 20.25 seconds is
    // printed with one decimal as 20.2.
    ASSERT_EQ(both.size(), 2u);
    EXPECT_TRUE(both[0].details.startsWith(QStringLiteral("channel: microphone\n这一路已经安静了 20.2s，而识别仍在返回文本：")
                                           + QString(QStringLiteral("あ")).repeated(39) + QStringLiteral("👍🏽\n")))
        << both[0].details.toStdString();

    // The summary counts what the log left out: the system channel's second drop appears here
    // although it had no entry of its own.
    live.reportUnheardDeltas();
    const auto summary = support::debugEntries(vm, QStringLiteral("unheard_delta_summary"));
    ASSERT_EQ(summary.size(), 1u);
    EXPECT_TRUE(summary[0].details.startsWith(QStringLiteral("按声道: microphone: 1、system: 2\n")))
        << summary[0].details.toStdString();
}

TEST_F(LiveEngineEventsTest, AcceptedDeltasAreCountedRecordedAndProjected)
{
    ingest(QStringLiteral("こんにちは。"));
    // Half a second between the first two deltas gives the record an offset to show. Times there
    // count from the first delta: 0 for the first and 0.5 for the two that follow.
    clock.advance(0.5);
    ingest(QStringLiteral("你好。"), DeltaKind::streamedTranslation);
    ingest(QStringLiteral("もしもし"), DeltaKind::source, microphone);

    EXPECT_EQ(vm.sourceEventCounts(), (PerChannel<int>{{system, 1}, {microphone, 1}}));
    EXPECT_EQ(vm.translationEventCounts(), (PerChannel<int>{{system, 1}}));
    EXPECT_EQ(vm.lastTranslationEventAt().at(system), clock.now());
    EXPECT_TRUE(vm.hasEverReceivedDelta());
    EXPECT_TRUE(vm.isRemoteConversation()); // source text on the computer's sound
    EXPECT_EQ(vm.statusText(), QStringLiteral("实时同传中"));
    EXPECT_EQ(vm.captionEventLog(),
              (std::vector<CaptionEventRecord>{{0, QStringLiteral("source"), QStringLiteral("こんにちは。")},
                                               {0.5, QStringLiteral("translation"), QStringLiteral("你好。")},
                                               {0.5, QStringLiteral("source"), QStringLiteral("もしもし")}}));
    const auto rows = entry().segments;
    // Three deltas make two rows: each channel's source text opens its own, and the translation
    // adds none.
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].sourceText, QStringLiteral("こんにちは。"));
    EXPECT_EQ(rows[1].sourceText, QStringLiteral("もしもし"));
    EXPECT_EQ(vm.processedChunkCount(), 2);
    // Each channel waits for its own close.
    EXPECT_TRUE(vm.finalizeTasks().contains(system));
    EXPECT_TRUE(vm.finalizeTasks().contains(microphone));
    EXPECT_FALSE(vm.captionBlocks().empty());

    // The first visible result is logged once, for the delta that brought the first sentence.
    const auto first = support::debugEntries(vm, QStringLiteral("live_first_visible_latency"));
    // The clock has not moved between the start of the session and the first delta, hence a
    // latency of 0 ms. The later deltas must not add another entry.
    ASSERT_EQ(first.size(), 1u);
    EXPECT_TRUE(first[0].details.startsWith(QStringLiteral("engine: realtime\nfirstVisibleLatencyMs: 0\nanchor→开始送音频: ")))
        << first[0].details.toStdString();
    EXPECT_TRUE(first[0].details.endsWith(QStringLiteral("\nchannel: system\nkind: source")));

    // Only a session that is neither paused nor stopped says it is running.
    vm.setStatusText(QStringLiteral("已暂停"));
    vm.setIsLivePaused(true);
    // This delta is still taken in while the session is paused, but it must not overwrite the
    // paused status the way the earlier ones set the running one.
    ingest(QStringLiteral("まだ"));
    EXPECT_EQ(vm.statusText(), QStringLiteral("已暂停"));
}

TEST_F(LiveEngineEventsTest, ADeltaWithoutADirectiveTouchesNothingDownstream)
{
    vm.setStatusText(QStringLiteral("实时同传已连接"));
    // An empty text gives the transcript nothing to act on. Status, rows, blocks, pending closes
    // and the latency entry all have to stay as they were, so an empty delta cannot use up the
    // single latency entry.
    ingest(QString());
    EXPECT_EQ(vm.statusText(), QStringLiteral("实时同传已连接"));
    EXPECT_TRUE(entry().segments.empty());
    EXPECT_TRUE(vm.captionBlocks().empty());
    EXPECT_TRUE(vm.finalizeTasks().empty());
    EXPECT_EQ(count(QStringLiteral("live_first_visible_latency")), 0);
    // The delta itself still counts as one.
    EXPECT_EQ(vm.sourceEventCounts().at(system), 1);
    EXPECT_EQ(vm.captionEventLog().size(), 1u);
}

TEST_F(LiveEngineEventsTest, TheCaptionRecordKeepsTheFirstFiveThousandDeltasOfASession)
{
    // With 4999 records in place, the next delta fills the last free slot and the one after it
    // finds the record full. The limit affects the record only; both deltas are counted.
    vm.setCaptionEventLog(std::vector<CaptionEventRecord>(4999, CaptionEventRecord{0, QStringLiteral("source"), {}}));
    // The start time has to be set along with the records, because a missing one makes the next
    // delta begin a new record, as the last part of this test shows.
    vm.setCaptionEventLogStart(clock.now());
    ingest(QStringLiteral("五千"));
    ingest(QStringLiteral("五千零一"));
    ASSERT_EQ(vm.captionEventLog().size(), 5000u);
    EXPECT_EQ(vm.captionEventLog().back().text, QStringLiteral("五千"));
    EXPECT_EQ(vm.sourceEventCounts().at(system), 2); // still accepted

    // A new session starts a new record.
    vm.setCaptionEventLogStart(std::nullopt);
    // Three seconds pass before the next delta, yet its offset is 0, since that delta itself sets
    // the new start.
    clock.advance(3);
    ingest(QStringLiteral("新しい"));
    EXPECT_EQ(vm.captionEventLog(),
              (std::vector<CaptionEventRecord>{{0, QStringLiteral("source"), QStringLiteral("新しい")}}));
}

TEST_F(LiveEngineEventsTest, EventsOfAnotherRecordingOrAfterTheSessionChangeNothing)
{
    // The first two events carry an id that is not the active one. The last carries the right id
    // but arrives when no recording is active any more, as a late failure can after a stop. None
    // may leave a trace.
    live.handleRealtimeEvent(Event::inputTranscriptDelta(QStringLiteral("よそ")), system, QUuid::createUuid());
    live.handleRealtimeEvent(Event::connected(), system, QUuid::createUuid());
    vm.setActiveRecordingID(std::nullopt);
    live.handleRealtimeEvent(Event::failed(QStringLiteral("late"), std::nullopt), system, recording);
    EXPECT_EQ(logSize(), 0);
    EXPECT_TRUE(vm.streamHealth().empty());
    EXPECT_TRUE(vm.channelConnectedAt().empty());
    EXPECT_EQ(count(QStringLiteral("realtime_failed")), 0);
}

TEST_F(LiveEngineEventsTest, ConnectedPutsAFreshWatchdogInPlaceWithTheDelaysOfTheSourceModels)
{
    struct Case {
        const char* realtimeTranscribe;
        const char* fileTranscribe;
        RealtimeStreamHealth::Delays expected;
    };
    // The numbers are the seconds to rearm and to degrade. The second row shows that upper case in
    // a model name makes no difference. All rows share one session, so the file model set in the
    // third is still in force in the fourth, which expects the longer delays all the same.
    const Case cases[] = {
        {"gemini-2.5-flash-live", nullptr, {7, 14}},
        {"Gemini-2.5-flash-live", nullptr, {7, 14}},
        {"gpt-live-transcribe", "gpt-live-transcribe-mini", {7, 14}},
        {"gpt-realtime-whisper", nullptr, {11, 18}},
    };
    for (const Case& c : cases) {
        vm.editSettings([&](TranslatorSettings& settings) {
            auto& models = settings.models.overrides[toRaw(settings.activeMode)];
            models.insert(toRaw(ModelJob::realtimeTranscribe), QString::fromUtf8(c.realtimeTranscribe));
            if (c.fileTranscribe) {
                models.insert(toRaw(ModelJob::fileTranscribe), QString::fromUtf8(c.fileTranscribe));
            }
        });
        // Moving the clock gives each connection its own time. The comparison then fails if the
        // watchdog of the previous row is still in place.
        clock.advance(1);
        live.handleRealtimeEvent(Event::connected(), microphone, recording);
        const RealtimeStreamHealth& health = vm.streamHealth().at(microphone);
        EXPECT_EQ(health, RealtimeStreamHealth(clock.now(), c.expected.rearm, c.expected.degrade)) << c.realtimeTranscribe;
        EXPECT_EQ(vm.channelConnectedAt().at(microphone), clock.now());
        EXPECT_EQ(vm.statusText(), QStringLiteral("实时同传已连接"));
    }
}

TEST_F(LiveEngineEventsTest, EachEventReachesTheEngineAsAQueuedCallAndNotOnceTheViewModelIsGone)
{
    // The callback is what a client holds, and it may be called after the session's objects are
    // gone. It therefore only posts the event; the engine acts when the event loop delivers it,
    // here through sendPostedEvents.
    const auto callback = live.translationEventCallback(system, recording);
    callback(Event::inputTranscriptDelta(QStringLiteral("あとで")));
    EXPECT_EQ(logSize(), 0); // not from inside the client's own call
    QCoreApplication::sendPostedEvents();
    EXPECT_EQ(vm.sourceEventCounts().at(system), 1);

    callback(Event::inputTranscriptDelta(QStringLiteral("消える")));
    // One event is already queued when the view model goes, and another is sent afterwards. Both
    // must come to nothing. From here on the fixture's references are dangling, so no expectation
    // follows.
    harness.vm.reset();
    QCoreApplication::sendPostedEvents(); // must not touch the destroyed view model
    callback(Event::closed());
    QCoreApplication::sendPostedEvents();
}

TEST_F(LiveEngineEventsTest, AFailedOrClosedConnectionClosesTheChannelsUtteranceForTheSessionEnd)
{
    // Failures are found by title, because the code varies: it is the service's own when there is
    // one and a general code otherwise.
    const auto failures = [&] {
        std::vector<DebugEvent> found;
        for (const DebugEvent& event : vm.debugEvents()) {
            if (event.title == QStringLiteral("Realtime 同传失败")) {
                found.push_back(event);
            }
        }
        return found;
    };
    // Counts the utterances closed because the connection ended. The count grows by one per ended
    // connection, so each step below first sends text to open an utterance that can be closed.
    const auto sessionEndCloses = [&] {
        int closes = 0;
        for (const TranscriptEvent& event : vm.liveTranscript()->log().events) {
            if (const auto* closed = event.payload.as<TranscriptEvent::Payload::UtteranceClosed>()) {
                closes += closed->reason == BoundaryReason::sessionEnd ? 1 : 0;
            }
        }
        return closes;
    };

    // A service error with its code, relayed by the real client.
    harness.connectTranslation(system);
    harness.serveSource(system, QStringLiteral("話の途中で"));
    harness.realtime.sendText(harness.translationSockets.at(system),
                              support::errorFrame(QStringLiteral("The server had an error"), QStringLiteral("server_error"),
                                                  QStringLiteral("server_overloaded")));
    // The error frame travels through a real socket and then the event queue, so the test has to
    // wait for it. The events handed to the engine directly further down take effect at once.
    ASSERT_TRUE(support::waitUntil([&] { return !failures().empty(); }));
    EXPECT_EQ(failures()[0].code, QStringLiteral("server_overloaded"));
    EXPECT_EQ(failures()[0].details, QStringLiteral("The server had an error"));
    EXPECT_EQ(failures()[0].level, DebugEvent::Level::error);
    EXPECT_EQ(sessionEndCloses(), 1);

    // A failure without a code, and a close.
    ingest(QStringLiteral("もう一度"));
    live.handleRealtimeEvent(Event::failed(QStringLiteral("socket"), std::nullopt), system, recording);
    ASSERT_EQ(failures().size(), 2u);
    // Without a code from the service, the entry falls back to the general one.
    EXPECT_EQ(failures()[0].code, QStringLiteral("realtime_failed"));
    EXPECT_EQ(sessionEndCloses(), 2);
    ingest(QStringLiteral("さらに"), DeltaKind::source, microphone);
    live.handleRealtimeEvent(Event::closed(), microphone, recording);
    EXPECT_EQ(sessionEndCloses(), 3);
    // The closes that were scheduled for after a pause in the text are gone as well; left pending,
    // they could act on an utterance that is already closed.
    EXPECT_TRUE(vm.finalizeTasks().empty());
}

TEST_F(LiveEngineEventsTest, ASourceFailureIsLoggedAndNotedOnTheWatchdog)
{
    // Before a connection there is no watchdog to note the failure on, and none may be created for
    // it. The failure is logged all the same, which is why two entries are expected at the end.
    live.handleRealtimeEvent(Event::sourceStreamFailed(QStringLiteral("ignored before connected")), system, recording);
    EXPECT_TRUE(vm.streamHealth().empty());
    live.handleRealtimeEvent(Event::connected(), system, recording);
    // One second after connecting, so that the failure time on the watchdog cannot be mistaken for
    // the connection time.
    clock.advance(1);
    live.handleRealtimeEvent(Event::sourceStreamFailed(QStringLiteral("asr down")), system, recording);
    const auto failed = support::debugEntries(vm, QStringLiteral("source_stream_failed"));
    ASSERT_EQ(failed.size(), 2u);
    EXPECT_EQ(failed[0].title, QStringLiteral("原文转写这一路报错"));
    EXPECT_EQ(failed[0].details, QStringLiteral("channel: system\nasr down\n译文不受影响，会话继续。"));
    EXPECT_EQ(vm.streamHealth().at(system).sourceFailedAt, clock.now());
}

} // namespace
