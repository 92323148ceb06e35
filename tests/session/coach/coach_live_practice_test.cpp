// An automatic coach practice through the live engine: the learner's words arrive as transcript
// deltas on a real translation socket of the local fake, the engine's own timers close them, and
// the teacher is the local OpenAI fake. The last case speaks them for real into a sound server of
// its own, from the session button to the saved practice.

#include "session/coach/coach_mode.h"

#include "base/uuid_text.h"
#include "records/recording_replay_performance_store.h"
#include "session/file_writes_landed.h"
#include "session/library/recordings_library.h"
#include "session/live_session_harness.h"
#include "session/whole_session_rig.h"
#include "support/clock_pump.h"

#include <QDir>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

const QString promptStart = QStringLiteral("我正在练习说日语，你是陪我练的老师。");

// The teacher answers each request that carries its prompt with a numbered card, noting the
// request; every other request gets plain.
void answerAsTeacher(FakeOpenAIService& openai, std::vector<QString>& teacherInputs, const QString& plain)
{
    openai.setResponder(FakeOpenAIService::Endpoint::responses, [&teacherInputs, plain](const FakeHttpServer::Request& request) {
        const QString input = request.json().value(u"input").toString();
        QString answer = plain;
        if (input.startsWith(promptStart)) {
            teacherInputs.push_back(input);
            answer = QStringLiteral(R"({"answer":"第%1张卡片"})").arg(teacherInputs.size());
        }
        return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({answer}, std::pair{10, 5}));
    });
}

// An automatic practice about asking the way, with no side passes.
void setUpPractice(TranslatorSettings& settings)
{
    settings.coach.mode = CoachSetup::Mode::automatic;
    settings.coach.topic = QStringLiteral("问路");
    settings.coach.material = QStringLiteral("车站地图");
    settings.learnGlossary = false;
    settings.runningSummary = false;
    settings.showFurigana = false;
}

class CoachLivePracticeTest : public ::testing::Test {
protected:
    CoachLivePracticeTest()
    {
        answerAsTeacher(harness.openai, teacherInputs, QStringLiteral("译文"));
        vm.setMode(AppMode::coach);
        vm.editSettings(setUpPractice);
        vm.coach().resetCoachTurnBuffer();
        // The translation service answers the stop's goodbye and ends the connection.
        using Step = FakeWebSocketServer::Step;
        harness.realtime.setScript(
            FakeWebSocketServer::Handshake{QStringLiteral("/v1/realtime/translations"), std::nullopt, std::nullopt},
            {Step::waitFor(QStringLiteral("session.close")), Step::send(QStringLiteral(R"({"type":"session.closed"})")),
             Step::closeWith(QWebSocketProtocol::CloseCodeNormal)});
        id = harness.beginLiveSession();
        harness.connectTranslation(CaptureChannel::microphone);
    }

    // Moves the clock in small steps, letting sockets and queued calls run, until done holds.
    bool advanceUntil(const std::function<bool()>& done, double limit = 10.0)
    {
        for (double elapsed = 0; !done() && elapsed < limit; elapsed += 0.05) {
            harness.fixture.clock.advance(0.05);
            runQueuedCalls();
        }
        return done();
    }

    [[nodiscard]] const RecordingEntry& entry() const { return recordingWithID(vm, id); }

    LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    QUuid id;
    std::vector<QString> teacherInputs;
};

TEST_F(CoachLivePracticeTest, EachTurnGetsItsCardAndTheStopSendsTheLastOne)
{
    ASSERT_EQ(entry().mode, SessionLabel::coach);
    harness.serveSource(CaptureChannel::microphone, QStringLiteral("駅は"));
    harness.serveSource(CaptureChannel::microphone, QStringLiteral("どこですか。"));
    ASSERT_TRUE(advanceUntil([&] { return !vm.coachTurnBuffer().sentences.empty(); }));
    EXPECT_EQ(vm.coachAsking(), std::nullopt);

    ASSERT_TRUE(advanceUntil([&] { return vm.coachAsking().has_value(); }, 4.0));
    EXPECT_EQ(vm.coachAsking(), QStringLiteral("駅はどこですか。"));
    ASSERT_TRUE(waitUntil([&] { return vm.coachCards().size() == 1; }));
    ASSERT_EQ(teacherInputs.size(), 1u);
    EXPECT_TRUE(teacherInputs[0].contains(QStringLiteral("\n我刚才说的（识别结果）：\n駅はどこですか。\n")));
    EXPECT_EQ(vm.coachCards()[0].answer, QStringLiteral("第1张卡片"));
    EXPECT_EQ(entry().coachCards, vm.coachCards());

    // The second turn has closed but its timer has not run out when the practice stops.
    harness.serveSource(CaptureChannel::microphone, QStringLiteral("ありがとう。"));
    ASSERT_TRUE(advanceUntil([&] { return !vm.coachTurnBuffer().sentences.empty(); }));
    vm.stopLiveInterpretation();
    EXPECT_EQ(vm.coachAsking(), QStringLiteral("ありがとう。"));
    {
        // The stop's drain and goodbye wait on real sockets: the clock follows real time here,
        // which takes about a second.
        ClockPump pump(harness.fixture.clock);
        ASSERT_TRUE(waitUntil([&] { return !vm.activeRecordingID() && entry().coachCards.size() == 2; }));
    }
    EXPECT_EQ(entry().coachCards[1].heard, QStringLiteral("ありがとう。"));
    EXPECT_EQ(entry().status, RecordingStatus::complete);
    EXPECT_TRUE(teacherInputs[1].contains(QStringLiteral("我：駅はどこですか。\n你：第1张卡片")));
    // The practice was filed, and the next one starts without its topic and material.
    EXPECT_TRUE(vm.settings().coach.topic.isEmpty());
    EXPECT_TRUE(vm.settings().coach.material.isEmpty());

    ASSERT_TRUE(aurelin::testing::fileWritesLanded(vm));
    const std::optional<RecordingReplayPerformance> record = RecordingReplayPerformanceStore::load(
        id, QDir(vm.supportDirectory()).filePath(QStringLiteral("replay-performance")));
    ASSERT_TRUE(record.has_value());
    std::vector<std::pair<std::optional<QString>, bool>> states;
    for (const RecordingReplayPerformance::State& state : record->states) {
        states.emplace_back(state.heard, state.thinking);
    }
    // The turn as it grew, then asked, then answered; the second turn the same way.
    const std::vector<std::pair<std::optional<QString>, bool>> expected{
        {QStringLiteral("駅は"), false},          {QStringLiteral("駅はどこですか。"), false},
        {QStringLiteral("駅はどこですか。"), true}, {std::nullopt, false},
        {QStringLiteral("ありがとう。"), false},    {QStringLiteral("ありがとう。"), true},
        {std::nullopt, false}};
    EXPECT_EQ(states, expected);
}

// Real speech into the microphone: the transcription fake hears each turn, the engine collects
// it, the teacher answers it, and the button's stop sends the last turn. The saved practice and
// its replay record are read back from disk. It plays several seconds of real speech; that is
// its reason to run longer than a second.
TEST(CoachSpokenPracticeTest, SpokenTurnsGetTheirCardsAndTheSavedPracticeKeepsEveryState)
{
    WholeSessionRig rig;
    if (const std::optional<QString> missing = rig.missing()) {
        GTEST_SKIP() << missing->toStdString();
    }
    TranslatorViewModel& vm = *rig.vm;
    const SpeechClip first = rig.speak(QStringLiteral("first"), QStringLiteral("ja"), {QStringLiteral("えきは どこですか")});
    const SpeechClip last = rig.speak(QStringLiteral("last"), QStringLiteral("ja"), {QStringLiteral("ありがとうございます")});
    ASSERT_FALSE(::testing::Test::HasFailure());
    const QString firstTurn = QStringLiteral("駅はどこですか。");
    const QString lastTurn = QStringLiteral("ありがとうございます。");
    rig.service->setTranscripts({firstTurn, lastTurn});
    rig.service->setTranslations({{QStringLiteral("车站"), QStringLiteral("在哪里？")}, {QStringLiteral("谢谢。")}});
    std::vector<QString> teacherInputs;
    answerAsTeacher(rig.harness->openai, teacherInputs, QStringLiteral("练习"));
    vm.setMode(AppMode::coach);
    vm.editSettings([](TranslatorSettings& settings) {
        setUpPractice(settings);
        settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
        settings.captureMode = AudioCaptureMode::microphone;
    });
    rig.startPump();

    vm.toggleSession();
    ASSERT_TRUE(vm.activeRecordingID());
    const QUuid id = *vm.activeRecordingID();
    ASSERT_TRUE(rig.settled());
    ASSERT_TRUE(vm.isLiveInterpreting());

    // The first turn ends by itself once the learner has been quiet long enough.
    rig.play(microphoneSink, first);
    ASSERT_TRUE(waitUntil([&] { return vm.coachCards().size() == 1; }));
    EXPECT_EQ(vm.coachCards()[0].heard, firstTurn);
    // The last is still being collected when the button stops the practice.
    rig.play(microphoneSink, last);
    ASSERT_TRUE(waitUntil([&] { return vm.coachInProgressText().value_or(QString()).contains(lastTurn); }));
    EXPECT_EQ(vm.coachCards().size(), 1u);
    vm.toggleSession();
    EXPECT_FALSE(vm.isLiveInterpreting());
    ASSERT_TRUE(waitUntil([&] { return !vm.activeRecordingID(); }, 30000));
    EXPECT_EQ(vm.statusText(), QStringLiteral("同声传译已保存到历史"));
    // The teacher answers the last turn after the practice has ended; its card joins the saved one.
    ASSERT_TRUE(waitUntil(
        [&] {
            const std::optional<RecordingEntry> saved = rig.storedEntry(id);
            return saved && saved->coachCards.size() == 2;
        },
        30000));

    const std::optional<RecordingEntry> entry = rig.storedEntry(id);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->mode, SessionLabel::coach);
    EXPECT_EQ(entry->status, RecordingStatus::complete);
    ASSERT_EQ(entry->coachCards.size(), 2u);
    EXPECT_EQ(entry->coachCards[0].heard, firstTurn);
    EXPECT_EQ(entry->coachCards[0].answer, QStringLiteral("第1张卡片"));
    EXPECT_EQ(entry->coachCards[1].heard, lastTurn);
    EXPECT_EQ(entry->coachCards[1].answer, QStringLiteral("第2张卡片"));
    ASSERT_EQ(teacherInputs.size(), 2u);
    EXPECT_TRUE(teacherInputs[1].contains(QStringLiteral("我：駅はどこですか。\n你：第1张卡片")));
    EXPECT_TRUE(vm.settings().coach.topic.isEmpty());
    EXPECT_TRUE(vm.settings().coach.material.isEmpty());

    // The replay record on disk is the whole practice: each turn as it was shown, then asked.
    ASSERT_TRUE(aurelin::testing::fileWritesLanded(vm));
    const std::optional<RecordingReplayPerformance> record = RecordingReplayPerformanceStore::load(
        id, QDir(vm.supportDirectory()).filePath(QStringLiteral("replay-performance")));
    ASSERT_TRUE(record.has_value());
    EXPECT_EQ(*record, vm.replayPerformances().at(id));
    std::vector<QString> asked;
    std::vector<QString> shownBeforeAsking;
    std::optional<QString> previous;
    for (const RecordingReplayPerformance::State& state : record->states) {
        if (state.thinking && state.heard) {
            asked.push_back(*state.heard);
            shownBeforeAsking.push_back(previous.value_or(QString()));
        }
        previous = state.heard;
    }
    EXPECT_EQ(asked, (std::vector<QString>{firstTurn, lastTurn}));
    EXPECT_EQ(shownBeforeAsking, (std::vector<QString>{firstTurn, lastTurn}));
}

} // namespace
