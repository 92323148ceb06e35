#include "session/coach/coach_fixture.h"

#include "base/json.h"
#include "base/uuid_text.h"
#include "records/recording_replay_performance_store.h"
#include "session/coach/replay_record_saver.h"
#include "session/file_writes_landed.h"
#include "support/flush_tripwire.h"

#include <QDir>
#include <QFile>

#include <functional>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using State = RecordingReplayPerformance::State;

class CoachReplayRecordTest : public CoachTest {
protected:
    [[nodiscard]] QString storeFolder() const { return fixture.supportPath(QStringLiteral("replay-performance")); }
    [[nodiscard]] QString recordPath(const QUuid& id) const
    {
        return fixture.supportPath(QStringLiteral("replay-performance/") + uuidText(id) + QStringLiteral("/performance.json"));
    }
    // Once the writes handed over so far have landed.
    [[nodiscard]] std::optional<RecordingReplayPerformance> stored(const QUuid& id) const
    {
        if (vm) {
            EXPECT_TRUE(fileWritesLanded(*vm));
        }
        return RecordingReplayPerformanceStore::load(id, storeFolder());
    }
    QUuid addCoachRecording(SessionLabel mode = SessionLabel::coach)
    {
        RecordingEntry entry;
        entry.mode = mode;
        return addRecording(std::move(entry));
    }
    // Lets the coalesced write of the growing turn happen.
    void letTheSaverWrite()
    {
        fixture.clock.advance(ReplayRecordSaver::interval);
        if (vm) {
            EXPECT_TRUE(fileWritesLanded(*vm));
        }
    }
    [[nodiscard]] static std::vector<std::pair<std::optional<QString>, bool>> shown(const RecordingReplayPerformance& record)
    {
        std::vector<std::pair<std::optional<QString>, bool>> states;
        for (const State& state : record.states) {
            states.emplace_back(state.heard, state.thinking);
        }
        return states;
    }
};

TEST_F(CoachReplayRecordTest, EachChangeOfTheShownTurnIsOneTimedStateOnDisk)
{
    using Shown = std::vector<std::pair<std::optional<QString>, bool>>;
    const QString a = QStringLiteral("私は");
    const QString b = QStringLiteral("私は学生です");
    struct Case {
        const char* name;
        std::vector<std::pair<std::optional<QString>, bool>> notes;
        Shown expected;
    };
    const std::vector<Case> cases{
        {"A, A", {{a, false}, {a, false}}, {{a, false}}},
        {"A, B, A", {{a, false}, {b, false}, {a, false}}, {{a, false}, {b, false}, {a, false}}},
        {"A, then A asked", {{a, false}, {a, true}}, {{a, false}, {a, true}}},
        {"blanks are nothing", {{QStringLiteral("  \n"), false}, {std::nullopt, false}}, {{std::nullopt, false}}},
        {"trimmed", {{QStringLiteral(" 私は\n"), false}, {a, false}}, {{a, false}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QUuid id = addCoachRecording();
        const Date start = now();
        for (const auto& [heard, thinking] : c.notes) {
            coach().noteCoachReplayState(id, heard, thinking);
            fixture.clock.advance(1.0);
        }
        const RecordingReplayPerformance& cached = vm->replayPerformances().at(id);
        EXPECT_EQ(shown(cached), c.expected);
        EXPECT_EQ(cached.states.front().at, start);
        EXPECT_EQ(stored(id), cached);
        EXPECT_TRUE(QFile::exists(recordPath(id)));
    }
}

TEST_F(CoachReplayRecordTest, TheFirstNoteOfAnUncachedRecordAppendsToTheStoredOne)
{
    const QUuid id = addCoachRecording();
    RecordingReplayPerformance earlier;
    earlier.states = {State{Date{699999000}, QStringLiteral("前回"), false}};
    ASSERT_TRUE(vm->ensureSupportDirectory());
    {
        const aurelin::testing::MainThreadFlushesMeant laidOut;
        RecordingReplayPerformanceStore::save(earlier, id, storeFolder());
    }

    coach().noteCoachReplayState(id, QStringLiteral("前回"), false);
    letTheSaverWrite();

    ASSERT_TRUE(stored(id).has_value());
    EXPECT_EQ(stored(id)->states.size(), 2u);
    EXPECT_EQ(stored(id)->states.front(), earlier.states.front());
}

TEST_F(CoachReplayRecordTest, OtherRecordingsAndMissingOnesGetNoRecord)
{
    for (const SessionLabel mode : {SessionLabel::interpret, SessionLabel::record, SessionLabel::assist}) {
        SCOPED_TRACE(toRaw(mode).toStdString());
        const QUuid id = addCoachRecording(mode);
        coach().noteCoachReplayState(id, QStringLiteral("私は"), true);
        EXPECT_FALSE(QDir(RecordingReplayPerformanceStore::recordingFolder(id, storeFolder())).exists());
        EXPECT_EQ(vm->replayPerformances().count(id), 0u);
    }
    const QUuid gone = QUuid::createUuid();
    coach().noteCoachReplayState(gone, QStringLiteral("私は"), true);
    EXPECT_EQ(vm->replayPerformances().count(gone), 0u);
}

TEST_F(CoachReplayRecordTest, AFailedSaveIsLoggedAndTheNextSaveWritesEverything)
{
    const QUuid id = addCoachRecording();
    fixture.putSupportFile(QStringLiteral("replay-performance/") + uuidText(id), "in the way");

    coach().noteCoachReplayState(id, QStringLiteral("私は"), false);
    letTheSaverWrite();

    const std::vector<DebugEvent> failures = debugTitled(QStringLiteral("回放过程保存失败"));
    ASSERT_EQ(failures.size(), 1u);
    EXPECT_EQ(failures[0].level, DebugEvent::Level::warning);
    EXPECT_EQ(failures[0].category, DebugEvent::Category::audio);
    EXPECT_EQ(failures[0].code, std::nullopt);
    EXPECT_FALSE(failures[0].details.isEmpty());
    EXPECT_EQ(vm->replayPerformances().at(id).states.size(), 1u);

    ASSERT_TRUE(QFile::remove(fixture.supportPath(QStringLiteral("replay-performance/") + uuidText(id))));
    coach().noteCoachReplayState(id, QStringLiteral("私は学生です"), false);
    letTheSaverWrite();
    ASSERT_TRUE(stored(id).has_value());
    EXPECT_EQ(shown(*stored(id)), (std::vector<std::pair<std::optional<QString>, bool>>{
                                      {QStringLiteral("私は"), false}, {QStringLiteral("私は学生です"), false}}));
}

TEST_F(CoachReplayRecordTest, AnUndecodableRecordIsSetAsideBeforeAFreshOneIsWritten)
{
    const QUuid id = addCoachRecording();
    const QString relative = QStringLiteral("replay-performance/") + uuidText(id) + QStringLiteral("/performance.json");
    fixture.putSupportFile(relative + QStringLiteral(".unreadable"), "older");
    fixture.putSupportFile(relative, R"({"states":[]})");

    coach().noteCoachReplayState(id, QStringLiteral("私は"), false);
    letTheSaverWrite();

    ASSERT_TRUE(stored(id).has_value());
    EXPECT_EQ(fixture.supportFile(relative + QStringLiteral(".unreadable")), QByteArray(R"({"states":[]})"));
    EXPECT_EQ(stored(id)->states.size(), 1u);

    RecordingReplayPerformanceStore::delete_(id, storeFolder());
    EXPECT_FALSE(QDir(RecordingReplayPerformanceStore::recordingFolder(id, storeFolder())).exists());
}

TEST_F(CoachReplayRecordTest, TheProjectionNotesTheGrowingTurnThenTheQuestionThenItsEnd)
{
    const QUuid id = startPractice();
    FakeHttpServer::Response held = teacherReply(QStringLiteral(R"({"answer":"いいですね"})"));
    held.hold = true;
    teacherReplies.push_back(held);

    speak(QStringLiteral("私は"));
    passes().projectTranscript(id, passes().liveProjectionStatus());
    passes().projectTranscript(id, passes().liveProjectionStatus());
    speak(QStringLiteral("学生です。"));
    passes().projectTranscript(id, passes().liveProjectionStatus());
    close(id);
    coach().flushCoachUtterance(id);
    passes().projectTranscript(id, passes().liveProjectionStatus());
    // A new turn grows while the first is asked: the asked one stays shown.
    speak(QStringLiteral("あなたは"));
    passes().projectTranscript(id, passes().liveProjectionStatus());
    ASSERT_TRUE(waitUntil([&] { return !teacherBodies.empty(); }));
    openAI.http().release();
    waitForTeacherRuns(1);
    passes().projectTranscript(id, passes().liveProjectionStatus());

    const QString turn = QStringLiteral("私は学生です。");
    EXPECT_EQ(shown(vm->replayPerformances().at(id)),
              (std::vector<std::pair<std::optional<QString>, bool>>{{QStringLiteral("私は"), false},
                                                                    {turn, false},
                                                                    {turn, true},
                                                                    {std::nullopt, false},
                                                                    {QStringLiteral("あなたは"), false}}));
    letTheSaverWrite();
    EXPECT_EQ(stored(id), vm->replayPerformances().at(id));
}

// The turn growing under the captions changes at every delta; its record is written with the
// latest state once per interval, and at once when the turn ends, the session stops, its
// recording is left or the view model goes: nothing noted is lost.
TEST_F(CoachReplayRecordTest, TheGrowingTurnIsWrittenOncePerIntervalAndWhateverEndsItWritesTheRest)
{
    using Shown = std::vector<std::pair<std::optional<QString>, bool>>;
    const QString a = QStringLiteral("私は");
    const QString b = QStringLiteral("私は学生");
    const QString c = QStringLiteral("私は学生です");
    struct Case {
        const char* name;
        std::function<void(const QUuid&)> end;
        Shown expected;
    };
    const std::vector<Case> cases{
        {"the interval passes", [&](const QUuid&) { letTheSaverWrite(); }, {{a, false}, {b, false}, {c, false}}},
        {"the turn is asked", [&](const QUuid& id) { coach().noteCoachReplayState(id, c, true); },
         {{a, false}, {b, false}, {c, false}, {c, true}}},
        {"the column empties", [&](const QUuid& id) { coach().noteCoachReplayState(id, std::nullopt, false); },
         {{a, false}, {b, false}, {c, false}, {std::nullopt, false}}},
        {"the session stops", [&](const QUuid&) { vm->setIsLiveInterpreting(false); }, {{a, false}, {b, false}, {c, false}}},
        {"the recording is left", [&](const QUuid&) { vm->setActiveRecordingID(std::nullopt); },
         {{a, false}, {b, false}, {c, false}}},
        {"the view model goes", [&](const QUuid&) { vm.reset(); }, {{a, false}, {b, false}, {c, false}}},
    };
    for (const Case& entry : cases) {
        SCOPED_TRACE(entry.name);
        ASSERT_TRUE(vm) << "the view model's end comes last";
        const QUuid id = startPractice();
        for (const QString& heard : {a, b, c}) {
            coach().noteCoachReplayState(id, heard, false);
            EXPECT_FALSE(stored(id).has_value()) << "written at every delta";
            fixture.clock.advance(ReplayRecordSaver::interval / 4);
        }
        ASSERT_EQ(shown(vm->replayPerformances().at(id)).size(), 3u) << "the view model knows every state at once";

        entry.end(id);
        ASSERT_TRUE(stored(id).has_value());
        EXPECT_EQ(shown(*stored(id)), entry.expected);
        if (vm) {
            EXPECT_EQ(stored(id), vm->replayPerformances().at(id));
            // Nothing waits any more: the clock writes nothing else.
            const QByteArray written = fixture.supportFile(QStringLiteral("replay-performance/") + uuidText(id)
                                                           + QStringLiteral("/performance.json"));
            letTheSaverWrite();
            EXPECT_EQ(fixture.supportFile(QStringLiteral("replay-performance/") + uuidText(id)
                                          + QStringLiteral("/performance.json")),
                      written);
        }
    }
}

TEST_F(CoachReplayRecordTest, StoppingAPracticeSendsItsLastTurnAndFilesTheCardIntoTheSavedRecording)
{
    const QUuid id = startPractice();
    say(id, QStringLiteral("最後の質問です。"));
    ASSERT_FALSE(vm->coachTurnBuffer().sentences.empty());

    vm->stopLiveInterpretation();
    EXPECT_EQ(vm->coachAsking(), QStringLiteral("最後の質問です。"));
    EXPECT_FALSE(vm->coachTurnEndTask().isActive());
    for (int step = 0; step < 1000 && (vm->stoppingRecordingID() || teacherRuns().empty()); ++step) {
        fixture.clock.advance(0.01);
        runQueuedCalls();
    }
    waitForTeacherRuns(1);
    EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
    ASSERT_EQ(recording(id).coachCards.size(), 1u);
    EXPECT_EQ(recording(id).coachCards[0].heard, QStringLiteral("最後の質問です。"));
    EXPECT_EQ(vm->coachAsking(), std::nullopt);
}

} // namespace
