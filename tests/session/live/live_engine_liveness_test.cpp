/*
 * Checks two watchdogs of a live session: one that reconnects when sound is heard but no captions
 * come back, and one that stops a recording into which no audio arrived at all. The first set of
 * tests writes the session's clocks (last sound, last delta, last speech per channel) and runs a
 * single judgement, then lets the 5 s loop run by itself. The second set starts the duration timer
 * and advances a manual clock in half-second ticks. Results are read from the debug log, the
 * notice, the pending reconnects and the recorded errors, so each test needs its clocks set before
 * the judgement runs.
 */
#include "session/live/live_engine.h"

#include "clients/realtime/realtime_stream_health.h"
#include "session/live_session_harness.h"
#include "support/capture_channels.h"

#include <gtest/gtest.h>

#include <functional>

using namespace aurelin;
namespace support = aurelin::testing;

namespace {

using aurelin::testing::system;
using aurelin::testing::microphone;

// These codes are the keys by which the tests find entries in the debug log; a code changed in the
// engine makes the counts drop to 0.
const QString stalledCode = QStringLiteral("recognition_stalled");
const QString scheduledCode = QStringLiteral("realtime_reconnect_scheduled");
const QString noAudioCode = QStringLiteral("capture_delivered_no_audio");
// The stall report names the rule that fired, so the two texts tell the fast verdict from the slow
// one even where both end in the same reconnect.
const QString fastBasis = QStringLiteral("快判（确知有人说过话）");
const QString slowBasis = QStringLiteral("慢判（25s 无响应）");

QString noAudioMessage(const QString& source)
{
    return QStringLiteral("没有收到任何声音，已停止。多半是「") + source
           + QStringLiteral("」没有声音送进来——请在系统的声音设置里确认这个输入没有被静音、挂起或被其他程序占用。");
}

int count(const TranslatorViewModel& vm, const QString& code)
{
    return int(support::debugEntries(vm, code).size());
}

// A live session on two channels, its clocks set by hand.
class LivenessJudgement {
public:
    LivenessJudgement()
    {
        // The session is begun first and then widened to two channels, so that a stall can be seen
        // to reconnect the microphone as well as the system channel.
        recording = harness.beginLiveSession();
        vm().setActiveChannels(std::vector<CaptureChannel>{system, microphone});
    }
    TranslatorViewModel& vm() { return *harness.vm; }
    // Turns an age into a date on the manual clock. The clock does not move between setup and
    // judgement in the tests that use it, so the age the engine sees is the age given.
    [[nodiscard]] Date ago(double seconds) const { return harness.fixture.clock.now() - seconds; }

    support::LiveSessionHarness harness;
    QUuid recording;
};

struct Witnessed {
    CaptureChannel channel;
    double spokeAgo;
    // False means the channel is not being observed, in which case its speech time must be ignored
    // however recent it is.
    bool observing = true;
};

// One watchdog cycle over the clocks of a session: when it judges, what it files, and that a
// stall sends every channel into a reconnect.
TEST(LiveEngineLivenessTest, ACycleJudgesAStallBySoundSpeechAndTheLastDelta)
{
    // Same wording as the notice a stall sets, so the engine can recognise it as its own and take
    // it down in a calm cycle.
    const QString ownNotice = QStringLiteral("识别没有响应：已听到声音但 13 秒没有字幕，正在重连");
    const QString otherNotice = QStringLiteral("原文识别中断了，先只显示中文。录音正常，结束后可以重新转写补回日文。");
    struct Case {
        const char* name;
        // Seconds before now; empty means never, which is a different case from long ago.
        std::optional<double> heardAgo;
        std::optional<double> deltaAgo;
        std::vector<Witnessed> witnesses;
        // Left empty when the cycle must stay calm; the loop below picks its set of checks by this
        // field.
        std::optional<QString> details; // of the stall, when one is judged
        std::optional<QString> noticeBefore = std::nullopt;
        std::optional<QString> noticeAfter = std::nullopt;
        // Runs on the fresh session before its clocks are set; empty for cases that need no
        // special state.
        std::function<void(LivenessJudgement&)> arrange = nullptr;
    };
    // The fast rule needs speech later than the last delta and some seconds of quiet since: with a
    // delta 13 s old, speech 4 s ago gives a verdict, 2.5 s ago or 14 s ago does not. The slow
    // rule needs no speech, just 25 s without a delta. Both need recent sound: heard 25 s ago, or
    // never, nothing is judged. Reported seconds are cut, not rounded, so 13.7 becomes 13 and 25.5
    // becomes 25.
    const std::vector<Case> cases = {
        {"somebody spoke after the last delta: the fast rule",
         2, 13.7, {{system, 4}, {microphone, 20}},
         QStringLiteral("secondsSinceDelta: 13\n距最近一次说话: 4s\n依据: ") + fastBasis},
        {"a channel that is not observed does not count as speech",
         2, 13, {{system, 4}, {microphone, 0.5, false}},
         QStringLiteral("secondsSinceDelta: 13\n距最近一次说话: 4s\n依据: ") + fastBasis},
        {"without a delta yet the time counts from the sound",
         13, std::nullopt, {{system, 4}},
         QStringLiteral("secondsSinceDelta: 13\n距最近一次说话: 4s\n依据: ") + fastBasis},
        {"the last speech came before the last delta", 2, 13, {{system, 14}}, std::nullopt},
        {"then 25 s without a delta: the slow rule",
         2, 25.5, {{system, 26}},
         QStringLiteral("secondsSinceDelta: 25\n距最近一次说话: 26s\n依据: ") + slowBasis},
        {"speech only 2.5 s ago", 1, 13, {{system, 2.5}}, std::nullopt},
        {"nobody heard speaking, 13 s", 2, 13, {}, std::nullopt},
        {"nobody heard speaking, 25 s",
         2, 25, {}, QStringLiteral("secondsSinceDelta: 25\n距最近一次说话: 无记录\n依据: ") + slowBasis},
        {"no sound for 25 s", 25, 60, {{system, 30}}, std::nullopt},
        {"never any sound", std::nullopt, 60, {{system, 4}}, std::nullopt},
        {"a calm cycle clears the stall notice", 2, 13, {{system, 14}}, std::nullopt, ownNotice, std::nullopt},
        {"but no other notice", 2, 13, {{system, 14}}, std::nullopt, otherNotice, otherNotice},
        {"a paused session", 2, 13.7, {{system, 4}}, std::nullopt, std::nullopt, std::nullopt,
         [](LivenessJudgement& s) { s.vm().setIsLivePaused(true); }},
        {"the chunked engine", 2, 13.7, {{system, 4}}, std::nullopt, std::nullopt, std::nullopt,
         [](LivenessJudgement& s) { s.vm().setActiveLiveEngine(LiveInterpretationEngine::chunkedFallback); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new session for each case, because a stall leaves reconnects pending and a pending
        // reconnect keeps the watchdog from judging again.
        LivenessJudgement session;
        TranslatorViewModel& vm = session.vm();
        if (c.arrange) {
            c.arrange(session);
        }
        // An empty age must clear the clock, not leave the value from the session's start, or the
        // cases for no delta and no sound would not test what they say.
        vm.setLastAudibleAt(c.heardAgo ? std::optional(session.ago(*c.heardAgo)) : std::nullopt);
        vm.setLastDeltaAt(c.deltaAgo ? std::optional(session.ago(*c.deltaAgo)) : std::nullopt);
        PerChannel<SpeechWitness> witnesses;
        for (const Witnessed& w : c.witnesses) {
            witnesses[w.channel] = SpeechWitness{session.ago(w.spokeAgo), w.observing};
        }
        vm.setWitnesses(witnesses);
        vm.setLiveNotice(c.noticeBefore);
        // Kept to show that a calm cycle leaves the delta clock alone, while a stall moves it.
        const std::optional<Date> deltaBefore = vm.lastDeltaAt();

        vm.live().checkRecognitionLiveness();

        if (!c.details) {
            EXPECT_EQ(count(vm, stalledCode), 0);
            EXPECT_TRUE(vm.reconnectTasks().empty());
            EXPECT_EQ(vm.lastDeltaAt(), deltaBefore);
            EXPECT_EQ(vm.liveNotice(), c.noticeAfter);
            continue;
        }
        const auto stalled = support::debugEntries(vm, stalledCode);
        ASSERT_EQ(stalled.size(), 1u);
        EXPECT_EQ(stalled.front().level, DebugEvent::Level::warning);
        EXPECT_EQ(stalled.front().category, DebugEvent::Category::openAI);
        EXPECT_EQ(stalled.front().title, QStringLiteral("识别静默，触发重连"));
        EXPECT_EQ(stalled.front().details, *c.details);
        // The stall sets the delta clock to now, so the time without captions counts from zero
        // again and the next cycle does not report the same silence.
        EXPECT_EQ(vm.lastDeltaAt(), session.harness.fixture.clock.now());
        // Every channel reconnects; the reconnect's notice replaces the stall's.
        EXPECT_TRUE(vm.reconnectTasks().contains(system));
        EXPECT_TRUE(vm.reconnectTasks().contains(microphone));
        const auto scheduled = support::debugEntries(vm, scheduledCode);
        // One entry for each of the two active channels, although only one of them may have
        // carried the speech.
        ASSERT_EQ(scheduled.size(), 2u);
        for (const DebugEvent& entry : scheduled) {
            EXPECT_TRUE(entry.details.endsWith(QStringLiteral("\nreason: 识别静默"))) << entry.details.toStdString();
        }
        EXPECT_EQ(vm.liveNotice(), QStringLiteral("连接中断，正在重连（第 1 次）…"));
    }
}

// The stall notice is the one the user reads when no reconnect can be scheduled for it.
TEST(LiveEngineLivenessTest, TheStallNoticeNamesTheWholeSecondsWithoutCaptions)
{
    LivenessJudgement session;
    TranslatorViewModel& vm = session.vm();
    // Without an active recording there is nothing to reconnect for, so the reconnect's own notice
    // does not replace the stall notice and its text can be checked.
    vm.setActiveRecordingID(std::nullopt);
    vm.setLastAudibleAt(session.ago(1));
    // The delta is 19.9 s old and the notice says 19: the fraction is dropped. Speech 5 s ago is
    // later than the delta, so the fast rule applies.
    vm.setLastDeltaAt(session.ago(19.9));
    vm.setWitnesses(PerChannel<SpeechWitness>{{system, SpeechWitness{session.ago(5), true}}});
    vm.live().checkRecognitionLiveness();
    EXPECT_EQ(vm.liveNotice(), QStringLiteral("识别没有响应：已听到声音但 19 秒没有字幕，正在重连"));
    EXPECT_EQ(count(vm, stalledCode), 1);
    EXPECT_TRUE(vm.reconnectTasks().empty());
}

// While one channel waits for its reconnect the watchdog neither files nor reconnects anything.
TEST(LiveEngineLivenessTest, AStallWhileAReconnectIsPendingDoesNothing)
{
    LivenessJudgement session;
    TranslatorViewModel& vm = session.vm();
    // Only the microphone is made to wait. The clocks below would give a stall on their own (delta
    // 13 s ago, speech 4 s ago), so the pending reconnect is what holds the verdict back.
    vm.live().scheduleRealtimeReconnect(microphone, session.recording, QStringLiteral("连接已关闭"));
    const std::optional<QString> notice = vm.liveNotice();
    vm.setLastAudibleAt(session.ago(2));
    vm.setLastDeltaAt(session.ago(13));
    vm.setWitnesses(PerChannel<SpeechWitness>{{system, SpeechWitness{session.ago(4), true}}});
    const std::optional<Date> deltaBefore = vm.lastDeltaAt();

    vm.live().checkRecognitionLiveness();
    EXPECT_EQ(count(vm, stalledCode), 0);
    // The one entry comes from the direct call above. The attempt count of 1 further down likewise
    // shows that the microphone's reconnect was not scheduled a second time.
    EXPECT_EQ(count(vm, scheduledCode), 1);
    EXPECT_FALSE(vm.reconnectTasks().contains(system));
    EXPECT_EQ(vm.reconnectAttempts().at(microphone), 1);
    EXPECT_EQ(vm.lastDeltaAt(), deltaBefore);
    EXPECT_EQ(vm.liveNotice(), notice);
}

// The watchdog runs every 5 s on the clock from its start, which begins the judgement afresh;
// each cycle also lets every channel's source-stream watchdog judge.
TEST(LiveEngineLivenessTest, TheWatchdogJudgesEveryFiveSecondsFromAFreshStart)
{
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    ManualClock& clock = harness.fixture.clock;
    const QUuid recording = harness.beginLiveSession();
    // Values left over from before the start: without a reset, a delta 100 s old together with
    // sound just now would be judged a stall in the first cycle.
    vm.setLastAudibleAt(clock.now());
    vm.setLastDeltaAt(clock.now() - 100);
    vm.setHasEverReceivedDelta(true);

    vm.live().startLivenessWatchdog();
    EXPECT_EQ(vm.lastDeltaAt(), clock.now());
    EXPECT_EQ(vm.lastAudibleAt(), std::nullopt);
    EXPECT_FALSE(vm.hasEverReceivedDelta());
    const Date started = clock.now();

    // A failed source stream is re-armed by the next cycle, not before.
    vm.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) {
        // The limits of 11 s and 18 s are far beyond the first cycle at 5 s, so the re-arm seen
        // there can come only from the noted failure.
        health[system] = RealtimeStreamHealth(clock.now(), 11, 18);
        health[system].noteSourceFailure(clock.now());
    });
    clock.advance(4.9);
    EXPECT_EQ(count(vm, QStringLiteral("source_stream_rearm")), 0);
    // Puts a translation at 4.9 s, just ahead of the cycle. Writing to the health record does not
    // evaluate it; the verdict comes when the clock reaches 5 s.
    vm.editStreamHealth([&](PerChannel<RealtimeStreamHealth>& health) { health[system].noteTranslation(clock.now()); });
    clock.advance(0.1);
    EXPECT_EQ(count(vm, QStringLiteral("source_stream_rearm")), 1);

    // Speech a second after the start, sound all along, and no delta.
    vm.live().updateInputLevel(0.5, false);
    vm.setWitnesses(PerChannel<SpeechWitness>{{system, SpeechWitness{started + 1, true}}});
    for (int cycle = 2; cycle <= 3; ++cycle) {
        // Sound is reported 1 s before each cycle, at 9 s and 14 s, so it stays recent. At 10 s
        // the delta clock is not old enough for a verdict. At 15 s it is: 15 s since the start,
        // with speech at 1 s and so 14 s ago.
        clock.advance(4);
        vm.live().updateInputLevel(0.5, false);
        clock.advance(1);
        EXPECT_EQ(count(vm, stalledCode), cycle == 3 ? 1 : 0) << cycle;
    }
    EXPECT_EQ(support::debugEntries(vm, stalledCode).front().details,
              QStringLiteral("secondsSinceDelta: 15\n距最近一次说话: 14s\n依据: ") + fastBasis);
    EXPECT_TRUE(vm.reconnectTasks().contains(system));

    // A restart replaces the loop: one cycle per 5 s, and no judgement before sound is heard again.
    vm.editReconnectTasks([](PerChannel<TaskHandle>& tasks) { tasks.clear(); });
    vm.live().startLivenessWatchdog();
    // Makes the delta clock stale again after the restart has reset it. The count still stays at
    // 1, because the restart also forgot the last sound and nothing has been heard since.
    vm.setLastDeltaAt(clock.now() - 100);
    clock.advance(5);
    EXPECT_EQ(count(vm, stalledCode), 1);
    EXPECT_EQ(vm.activeRecordingID(), recording);
}

// The no-audio stop, driven by the session clock's ticks.
class NoAudioStopTest : public ::testing::Test {
protected:
    NoAudioStopTest() : vm(*harness.vm), clock(harness.fixture.clock)
    {
        // Keeps each value the error takes when it changes, so the stop message can still be read
        // as the first entry if saving changes the error later.
        vm.observe(TranslatorViewModel::Field::lastError, &vm, [this] { errors.push_back(vm.lastError()); });
    }
    void capture(AudioCaptureMode mode)
    {
        vm.editSettings([&](TranslatorSettings& settings) { settings.captureMode = mode; });
    }
    // A manual recording as its start leaves it, its clock running.
    QUuid beginManualRecording()
    {
        // Sets up by hand the state that the rule reads: an entry in the list, its id, its start
        // time and the manual flag. The timer comes last, so that its first tick finds all of them
        // in place.
        RecordingEntry entry = vm.live().makeRecording(RecordingKind::manual, RecordingStatus::recording);
        vm.editRecordings([&](std::vector<RecordingEntry>& recordings) { recordings.insert(recordings.begin(), entry); });
        vm.setActiveRecordingID(entry.id);
        vm.setActiveRecordingStartedAt(clock.now());
        vm.setIsManualRecording(true);
        vm.live().startDurationTimer(entry.id);
        return entry.id;
    }
    void ticks(int count)
    {
        // Steps of half a second let the clock pass through every tick on the way, so 16 ticks end
        // at exactly 8.0 s and the 17th at 8.5 s.
        for (int i = 0; i < count; ++i) {
            clock.advance(0.5);
        }
    }

    // Declared first because the two references below are bound to its contents during
    // construction.
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm;
    ManualClock& clock;
    std::vector<std::optional<QString>> errors;
};

// A manual recording into which nothing arrived is stopped on the first tick past 8 s, without
// processing, and the user is told which input to look at.
TEST_F(NoAudioStopTest, AManualRecordingWithoutLevelsStopsOnTheFirstTickPastEightSeconds)
{
    // The error message and the debug entry name the input differently: system audio and mixed
    // capture share one text in the message, while the debug entry gives each mode its own label.
    struct Case {
        AudioCaptureMode mode;
        const char* source;
        const char* label;
    };
    for (const Case c : {Case{AudioCaptureMode::microphone, "麦克风", "麦克风"},
                         Case{AudioCaptureMode::systemAudio, "麦克风或电脑声音", "电脑声音"},
                         Case{AudioCaptureMode::mixed, "麦克风或电脑声音", "电脑声音 + 麦克风"}}) {
        SCOPED_TRACE(c.label);
        errors.clear();
        capture(c.mode);
        // All three modes run on one view model, so its log still holds the entries of earlier
        // cases. The count is therefore compared with this starting value, which is 0, 1 and 2 in
        // turn.
        const int before = count(vm, noAudioCode);
        beginManualRecording();
        ticks(16); // 8.0 s: not more than 8 s yet
        EXPECT_TRUE(vm.isManualRecording());
        EXPECT_EQ(count(vm, noAudioCode), before);
        ticks(1);
        EXPECT_FALSE(vm.isManualRecording());
        EXPECT_FALSE(vm.processManualRecordingAfterSaving());
        ASSERT_FALSE(errors.empty());
        EXPECT_EQ(errors.front(), noAudioMessage(QString::fromUtf8(c.source)));
        const auto stopped = support::debugEntries(vm, noAudioCode);
        ASSERT_EQ(int(stopped.size()), before + 1);
        EXPECT_EQ(stopped.front().level, DebugEvent::Level::error);
        EXPECT_EQ(stopped.front().category, DebugEvent::Category::audio);
        EXPECT_EQ(stopped.front().title, QStringLiteral("整场没有收到音频缓冲，已停止"));
        // The label belongs to the current case, so the front entry has to be the one just filed:
        // the entries are expected newest first.
        EXPECT_EQ(stopped.front().details,
                  QStringLiteral("captureMode: ") + QString::fromUtf8(c.label) + QStringLiteral("，levelSampleCount: 0"));
        support::runQueuedCalls();
        // Saving finishes later than the stop. The next case must not begin its recording before
        // this one has let go of the active id.
        ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }));
        // Ten more seconds on the clock show that the stop is reported once and not again on later
        // ticks.
        ticks(20);
        EXPECT_EQ(count(vm, noAudioCode), before + 1);
    }
}

// A live session into which nothing arrived is stopped the same way and saved as usual; the
// user keeps the reason.
TEST_F(NoAudioStopTest, ALiveSessionWithoutLevelsIsStoppedAndSaved)
{
    capture(AudioCaptureMode::mixed);
    const QUuid id = harness.beginLiveSession();
    vm.live().startDurationTimer(id);
    ticks(16);
    EXPECT_TRUE(vm.isLiveInterpreting());
    EXPECT_EQ(count(vm, noAudioCode), 0);
    ticks(1);
    EXPECT_FALSE(vm.isLiveInterpreting());
    const auto stopped = support::debugEntries(vm, noAudioCode);
    ASSERT_EQ(stopped.size(), 1u);
    EXPECT_EQ(stopped.front().details, QStringLiteral("captureMode: 电脑声音 + 麦克风，levelSampleCount: 0"));
    ASSERT_FALSE(errors.empty());
    EXPECT_EQ(errors.front(), noAudioMessage(QStringLiteral("麦克风或电脑声音")));

    ASSERT_TRUE(support::waitUntil([&] { return !vm.activeRecordingID(); }));
    EXPECT_EQ(vm.statusText(), QStringLiteral("同声传译已保存到历史"));
    // Saving sets its own status text but must leave the error in place, or the user would see a
    // saved session with no hint why it ended.
    EXPECT_EQ(vm.lastError(), noAudioMessage(QStringLiteral("麦克风或电脑声音")));
    ticks(20);
    EXPECT_EQ(count(vm, noAudioCode), 1);
}

// Sessions the rule must leave alone, however long nothing arrives.
TEST_F(NoAudioStopTest, SessionsWithLevelsPausedOrPracticingPushToTalkAreLeftAlone)
{
    struct Case {
        const char* name;
        std::function<void()> begin;
    };
    // A level of 0.0 counts as delivered audio, since the rule asks whether levels arrive, not how
    // loud they are. The paused session and the practice get no levels at all, so there it is the
    // session's state that spares them. The practice uses a manual entry but leaves the manual
    // flag unset.
    const std::vector<Case> cases = {
        {"a manual recording whose recorder delivers levels, silence included",
         [this] {
             beginManualRecording();
             vm.live().updateInputLevel(0.0, true);
         }},
        {"a live session whose recorder delivers levels",
         [this] {
             const QUuid id = harness.beginLiveSession();
             vm.live().startDurationTimer(id);
             vm.live().updateInputLevel(0.0, true);
         }},
        {"a paused live session",
         [this] {
             const QUuid id = harness.beginLiveSession();
             vm.setIsLivePaused(true);
             vm.live().startDurationTimer(id);
         }},
        {"a push-to-talk practice",
         [this] {
             RecordingEntry entry = vm.live().makeRecording(RecordingKind::manual, RecordingStatus::recording);
             vm.editRecordings([&](std::vector<RecordingEntry>& list) { list.insert(list.begin(), entry); });
             vm.setActiveRecordingID(entry.id);
             vm.setActiveRecordingStartedAt(clock.now());
             vm.setIsCoachSession(true);
             vm.live().startDurationTimer(entry.id);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        c.begin();
        const QUuid id = *vm.activeRecordingID();
        const bool manual = vm.isManualRecording();
        const bool live = vm.isLiveInterpreting();
        // 40 ticks make 20 s, well past the 8 s after which the rule would stop a recording. The
        // duration of 20.0 checked below proves that the timer was running, so the missing stop is
        // not due to a dead clock.
        ticks(40);
        EXPECT_EQ(count(vm, noAudioCode), 0);
        EXPECT_TRUE(errors.empty());
        EXPECT_EQ(vm.activeRecordingID(), id);
        EXPECT_EQ(vm.isManualRecording(), manual);
        EXPECT_EQ(vm.isLiveInterpreting(), live);
        EXPECT_DOUBLE_EQ(vm.activeSessionDuration(), 20.0);
        // Back to nothing for the next case.
        vm.live().stopDurationTimer();
        vm.setIsManualRecording(false);
        vm.setIsLiveInterpreting(false);
        vm.setIsLivePaused(false);
        vm.setIsCoachSession(false);
        vm.setActiveRecordingID(std::nullopt);
        vm.setActiveRecordingStartedAt(std::nullopt);
        // The cases share one view model. Level samples left from the second case would spare the
        // paused session for the wrong reason, so the count has to start from nothing each time.
        vm.live().resetLevelStats();
    }
}

} // namespace
