/*
 * Plays coach practices through a TranslatorViewModel and checks what each step leaves in memory,
 * in the recordings index and in the saved defaults. A push-to-talk practice starts within the
 * button press, while its stop comes in two steps: the request notes the time, and a queued call
 * finishes the recording. Tests therefore have to run the queued calls before they look at the
 * finished state. Times come from the fixture's clock, which the push-to-talk tests move by hand,
 * so durations compare exactly. The last test takes the automatic setup instead, which runs as a
 * live session with a real recorder on a private sound server.
 */
#include "session/live/live_engine.h"

#include "audio/capture/audio_chunk_recorder.h"
#include "audio/capture/mixed_audio_chunk_recorder.h"
#include "base/json.h"
#include "base/uuid_text.h"
#include "session/coach/coach_mode.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "session/live_session_harness.h"
#include "session/view_model_fixture.h"
#include "support/await_task.h"
#include "support/clock_pump.h"
#include "support/private_sound_server.h"
#include "support/scoped_environment.h"
#include "support/wait.h"

#include <QDirIterator>
#include <QFile>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <vector>

using namespace aurelin;
namespace support = aurelin::testing;
using Field = TranslatorViewModel::Field;

namespace {

// The exact text that a start without a key has to leave in lastError. The check is for equality,
// so a new wording in the program has to be repeated here.
const QString missingKey = QStringLiteral("请先填入 API Key。");

// Each call creates a new id, so a test that compares cards later keeps the vector it built
// instead of calling this again with the same text.
CoachReview card(const QString& heard)
{
    return CoachReview{QUuid::createUuid(), heard, QStringLiteral("いいですね。"), Date{731300000}};
}

// A view model in coach mode with an OpenAI key and the push-to-talk setup.
class LiveEngineCoachTest : public ::testing::Test {
protected:
    // Each test begins with a keyed view model in push-to-talk mode. Tests with a table of cases
    // call rebuild again for each row, so no row sees the state of the one before.
    LiveEngineCoachTest() { rebuild(); }

    // A view model of its own on a fresh support folder and clock; withKey gives it the key.
    void rebuild(bool withKey = true)
    {
        // The old view model goes while the fixture that made it still exists; replacing the
        // fixture first would pull the clock and support folder from under it.
        vm.reset();
        fixture = std::make_unique<support::ViewModelFixture>();
        if (withKey) {
            // The key is put into the fixture's own environment before the view model is made from
            // it. The process environment stays untouched.
            fixture->processEnvironment.insert(QStringLiteral("OPENAI_API_KEY"), QStringLiteral("sk-coach"));
        }
        historyChanges = 0;
        vm = fixture->makeViewModel();
        vm->setMode(AppMode::coach);
        editCoach([](CoachSetup& coach) { coach.mode = CoachSetup::Mode::manual; });
        // Registered after the mode and setup are in place, so the counter covers only what a test
        // does itself. The tests that expect 0 also rely on registration not calling back.
        vm->observe(Field::coachPracticeHistory, vm.get(), [this] { ++historyChanges; });
    }
    void editCoach(const std::function<void(CoachSetup&)>& edit)
    {
        vm->editSettings([&](TranslatorSettings& settings) { edit(settings.coach); });
    }
    // Presses the session button to start a practice; gives its recording.
    QUuid start()
    {
        vm->toggleSession();
        EXPECT_TRUE(vm->isCoachSession());
        // Only non-fatal expectations fit here, because a gtest ASSERT cannot leave a function
        // that returns a value. If nothing was recorded the caller gets a null id rather than a
        // read from an empty list.
        return vm->recordings().empty() ? QUuid() : vm->recordings().front().id;
    }
    // The entry as the index file on disk holds it.
    [[nodiscard]] std::optional<RecordingEntry> indexed(const QUuid& id) const
    {
        // Index writes may still be pending when a test asks, so they are waited for first;
        // otherwise the file could show the state before the last change. An id that the index
        // does not list gives nullopt.
        vm->recordingsLibrary().waitForPendingWrites();
        for (const QJsonValue& value : json::parseArray(fixture->supportFile(QStringLiteral("recordings.json")))) {
            RecordingEntry entry = RecordingEntry::fromJson(value, fixture->clock.now());
            if (entry.id == id) {
                return entry;
            }
        }
        return std::nullopt;
    }
    [[nodiscard]] std::vector<DebugEvent> logged(const QString& title) const
    {
        return support::debugEntriesTitled(*vm, title);
    }

    // Members are destroyed in reverse order, so the view model goes before the fixture it was
    // made from. Keep vm declared after fixture.
    std::unique_ptr<support::ViewModelFixture> fixture;
    std::unique_ptr<TranslatorViewModel> vm;
    // Raised by the observer set in rebuild. Tests of a stop subtract the value taken just before
    // it, so changes made by the start do not count.
    int historyChanges = 0;
};

// A start has to replace leftovers of an earlier session and save its setup. Each row changes only
// what differs from the default setup, so the first row also pins the defaults: with no edit the
// logged details read "scene: daily / polite".
TEST_F(LiveEngineCoachTest, APushToTalkStartOpensATimedCoachEntryAndLogsItsSetup)
{
    struct Case {
        const char* name;
        std::function<void(CoachSetup&)> setup;
        QString details;
    };
    const std::vector<Case> cases{
        {"the default register", [](CoachSetup&) {}, QStringLiteral("scene: daily / polite")},
        {"plain speech", [](CoachSetup& coach) { coach.register_ = CoachSetup::Register::plain; },
         QStringLiteral("scene: daily / plain")},
        {"an interview in honorifics",
         [](CoachSetup& coach) {
             coach.scene = CoachSetup::Scene::interview;
             coach.register_ = CoachSetup::Register::honorific;
         },
         QStringLiteral("scene: interview / honorific")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        editCoach(c.setup);
        // What an earlier session left behind.
        vm->setLastError(QStringLiteral("earlier"));
        vm->setCoachCards(std::vector<CoachReview>{card(QStringLiteral("前の練習"))});
        vm->setCoachTurn(CoachTurn::thinking);
        vm->setLevelPeak(0.7);
        vm->setLevelSampleCount(9);
        // Taken before the button press and compared exactly afterwards, which works because the
        // clock moves only when the test advances it.
        const Date startedAt = fixture->clock.now();

        const QUuid id = start();
        ASSERT_EQ(vm->recordings().size(), 1u);
        const RecordingEntry& entry = vm->recordings().front();
        EXPECT_EQ(entry.kind, RecordingKind::manual);
        EXPECT_EQ(entry.mode, SessionLabel::coach);
        EXPECT_TRUE(entry.title.startsWith(QStringLiteral("陪练"))) << entry.title.toStdString();
        EXPECT_EQ(entry.status, RecordingStatus::recording);
        // No clock time passes during the start, so the startup takes exactly 0 seconds. The same
        // value has to reach the index below.
        EXPECT_EQ(entry.replayStartupDuration, 0.0);
        EXPECT_EQ(entry.captureMode, AudioCaptureMode::microphone);
        EXPECT_EQ(vm->selectedRecordingID(), id);
        EXPECT_EQ(vm->activeRecordingID(), id);
        EXPECT_EQ(vm->activeRecordingStartedAt(), startedAt);
        EXPECT_TRUE(vm->isCoachSession());
        // Checked without running queued calls: the push-to-talk start is already over when
        // toggleSession returns.
        EXPECT_FALSE(vm->isStartingSession());
        EXPECT_FALSE(vm->isLiveInterpreting());
        EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
        EXPECT_TRUE(vm->coachCards().empty());
        EXPECT_EQ(vm->lastError(), std::nullopt);
        EXPECT_EQ(vm->levelPeak(), 0.0);
        EXPECT_EQ(vm->levelSampleCount(), 0);

        // In the index at once, with its startup time.
        const auto stored = indexed(id);
        ASSERT_TRUE(stored.has_value());
        EXPECT_EQ(stored->status, RecordingStatus::recording);
        EXPECT_EQ(stored->replayStartupDuration, 0.0);

        // The setup the practice runs with is saved.
        const UserDefaults defaults = fixture->temp.reopenDefaults();
        // The expected scene and register come from the settings in memory, so a row needs no raw
        // names of its own. Its literal details string, checked below, catches a setup that is
        // wrong in both places.
        const CoachSetup& setup = vm->settings().coach;
        EXPECT_EQ(defaults.string(QStringLiteral("coach_mode")), QStringLiteral("manual"));
        EXPECT_EQ(defaults.string(QStringLiteral("coach_scene")), toRaw(setup.scene));
        EXPECT_EQ(defaults.string(QStringLiteral("coach_register")), toRaw(setup.register_));

        const auto begun = logged(QStringLiteral("陪练会话开始"));
        ASSERT_EQ(begun.size(), 1u);
        EXPECT_EQ(begun.front().details, c.details);
        EXPECT_EQ(begun.front().level, DebugEvent::Level::info);
        EXPECT_EQ(begun.front().category, DebugEvent::Category::app);
        EXPECT_EQ(begun.front().code, std::nullopt);

        // The session clock runs from the start.
        fixture->clock.advance(1.0);
        EXPECT_DOUBLE_EQ(vm->activeSessionDuration(), 1.0);
    }
}

// Covers the whole stop: the clock moves 12.5 seconds between start and stop and stands still
// until the finish, so the duration is 12.5 and the entry's update time equals the stop time.
TEST_F(LiveEngineCoachTest, TheSessionButtonFinishesThePracticeWithItsDurationAndFilesItsTopic)
{
    editCoach([](CoachSetup& coach) {
        coach.topic = QStringLiteral("自己紹介");
        coach.material = QStringLiteral("はじめまして");
    });
    const QUuid id = start();
    const int changesBeforeStop = historyChanges;
    fixture->clock.advance(12.5);
    // The levels are set on the view model and not on the entry; the finish has to carry them over
    // into the recording.
    vm->setLevelPeak(0.6);
    vm->setLevelAverage(0.2);
    vm->setLevelSampleCount(40);
    vm->setCoachTurn(CoachTurn::thinking);
    vm->setIsCoachSpeaking(true);
    vm->setCoachSpeakingCardID(QUuid::createUuid());
    const Date stoppedAt = fixture->clock.now();

    vm->toggleSession();
    // The stop time is noted at once; the finish follows from the event loop.
    EXPECT_EQ(support::recordingWithID(*vm, id).replayStopRequestedAt, stoppedAt);
    // Between the request and the queued finish the practice still counts as running. Code that
    // reacts to the stop must not take the noted stop time as a sign that the session is over.
    EXPECT_TRUE(vm->isCoachSession());
    support::runQueuedCalls();

    EXPECT_FALSE(vm->isCoachSession());
    EXPECT_FALSE(vm->isSessionActive());
    EXPECT_EQ(vm->coachTurn(), CoachTurn::ready);
    EXPECT_FALSE(vm->isCoachSpeaking());
    EXPECT_EQ(vm->coachSpeakingCardID(), std::nullopt);
    EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
    EXPECT_EQ(vm->activeRecordingStartedAt(), std::nullopt);
    EXPECT_FALSE(vm->durationTask().isActive());
    EXPECT_EQ(vm->activeSessionDuration(), 0.0);
    EXPECT_EQ(vm->selectedRecordingID(), id);

    const RecordingEntry& entry = support::recordingWithID(*vm, id);
    EXPECT_EQ(entry.status, RecordingStatus::ready);
    EXPECT_DOUBLE_EQ(entry.duration, 12.5);
    EXPECT_EQ(entry.peakLevel, 0.6);
    EXPECT_EQ(entry.averageLevel, 0.2);
    EXPECT_EQ(entry.levelSampleCount, 40);
    EXPECT_EQ(entry.updatedAt, stoppedAt);
    // The finished entry has to reach the file as well, not only the list in memory.
    const auto stored = indexed(id);
    ASSERT_TRUE(stored.has_value());
    EXPECT_EQ(stored->status, RecordingStatus::ready);
    EXPECT_DOUBLE_EQ(stored->duration, 12.5);
    EXPECT_EQ(stored->replayStopRequestedAt, stoppedAt);

    // The practice is filed once and the next one starts without topic or material.
    EXPECT_EQ(historyChanges - changesBeforeStop, 1);
    EXPECT_EQ(vm->coachPracticeHistory().topics, QStringList{QStringLiteral("自己紹介")});
    EXPECT_EQ(vm->coachPracticeHistory().materials, QStringList{QStringLiteral("はじめまして")});
    EXPECT_TRUE(vm->settings().coach.topic.isEmpty());
    EXPECT_TRUE(vm->settings().coach.material.isEmpty());
    // Only the topic and material are used up by a practice; the mode stays, so the next press
    // starts push-to-talk again.
    EXPECT_EQ(vm->settings().coach.mode, CoachSetup::Mode::manual);

    const auto ended = logged(QStringLiteral("陪练会话结束"));
    ASSERT_EQ(ended.size(), 1u);
    // The count comes from the session's cards. None were set here, which also leaves the
    // recording ready instead of complete.
    EXPECT_EQ(ended.front().details, QStringLiteral("0 轮"));
    EXPECT_EQ(ended.front().level, DebugEvent::Level::info);
    EXPECT_EQ(ended.front().category, DebugEvent::Category::app);

    // The clock stays stopped: later time changes nothing.
    fixture->clock.advance(5.0);
    EXPECT_DOUBLE_EQ(support::recordingWithID(*vm, id).duration, 12.5);
    EXPECT_EQ(vm->activeSessionDuration(), 0.0);
}

// The recording's own cards decide its status; the entry counts the session's cards.
TEST_F(LiveEngineCoachTest, APracticeWithCardsEndsCompleteAndCountsThem)
{
    const QUuid id = start();
    const std::vector<CoachReview> cards{card(QStringLiteral("おはようございます")), card(QStringLiteral("元気です"))};
    // The same cards go into two places because the finish reads both: the view model's list gives
    // the count in the log, here 2, and the entry's list gives the status. Without the second
    // update the recording would end as ready, as in the test above.
    vm->setCoachCards(cards);
    vm->recordingsLibrary().updateRecording(id, false, [&](RecordingEntry& entry) { entry.coachCards = cards; });
    fixture->clock.advance(3.0);
    vm->toggleSession();
    support::runQueuedCalls();

    EXPECT_EQ(support::recordingWithID(*vm, id).status, RecordingStatus::complete);
    ASSERT_TRUE(indexed(id).has_value());
    EXPECT_EQ(indexed(id)->status, RecordingStatus::complete);
    EXPECT_EQ(indexed(id)->coachCards, cards);
    const auto ended = logged(QStringLiteral("陪练会话结束"));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended.front().details, QStringLiteral("2 轮"));
    // The cards stay for the window after the practice.
    EXPECT_EQ(vm->coachCards(), cards);
}

// The first stop comes at 4 seconds and the second at 5, before the queued calls run. The stop
// time stays at 4, but the duration is 5.0, because it is measured when the finish runs and not
// when the stop was asked for.
TEST_F(LiveEngineCoachTest, TwoStopsInOneTurnKeepTheFirstStopTimeAndFinishOnce)
{
    const QUuid id = start();
    fixture->clock.advance(4.0);
    const Date first = fixture->clock.now();
    const int changesBeforeStop = historyChanges;
    vm->live().stopCoachSession();
    fixture->clock.advance(1.0);
    vm->live().stopCoachSession();
    EXPECT_EQ(support::recordingWithID(*vm, id).replayStopRequestedAt, first);
    support::runQueuedCalls();

    EXPECT_EQ(logged(QStringLiteral("陪练会话结束")).size(), 1u);
    EXPECT_EQ(historyChanges - changesBeforeStop, 1);
    EXPECT_EQ(support::recordingWithID(*vm, id).replayStopRequestedAt, first);
    EXPECT_DOUBLE_EQ(support::recordingWithID(*vm, id).duration, 5.0);

    // Once finished, stopping again and finishing again change nothing.
    const std::vector<RecordingEntry> before = vm->recordings();
    const auto events = vm->debugEvents().size();
    // Both entry points are tried, the request and the finish itself. The whole list of recordings
    // is compared, so a later update time or stop time would show as well.
    vm->live().stopCoachSession();
    vm->coach().finishCoachSession();
    support::runQueuedCalls();
    EXPECT_EQ(vm->recordings(), before);
    EXPECT_EQ(vm->debugEvents().size(), events);
    EXPECT_EQ(historyChanges - changesBeforeStop, 1);
}

TEST_F(LiveEngineCoachTest, AStopWhoseViewModelIsGoneBeforeItsFinishLeavesQuietly)
{
    // Every file of the support folder with its bytes.
    const auto supportFiles = [this] {
        // Hidden files and subfolders are included, so a stray temporary file counts as a change
        // too. Comparing bytes rather than file times also means that a rewrite with the same
        // content does not show.
        std::map<QString, QByteArray> files;
        QDirIterator it(fixture->supportFolder(), QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            files[path] = fixture->supportFile(QDir(fixture->supportFolder()).relativeFilePath(path));
        }
        return files;
    };
    start();
    vm->toggleSession();
    // Destroys the view model while its finish is still queued. The fixture stays, so the support
    // folder remains readable for the comparison.
    vm.reset();
    // Background work of the destroyed view model has to end before the snapshot, or its late
    // writes would look like the work of the queued finish.
    support::waitForRetiredWorkers();
    const auto left = supportFiles();
    // An empty snapshot would equal another empty one and prove nothing.
    ASSERT_FALSE(left.empty());
    // The queued finish finds no view model and touches nothing.
    support::runQueuedCalls();
    EXPECT_EQ(supportFiles(), left);
}

// The finish needs both a running practice and its recording.
TEST_F(LiveEngineCoachTest, FinishingWithoutARunningPracticeOrItsRecordingDoesNothing)
{
    // Each row meets exactly one of the two conditions, so the finish must test them both and not
    // infer one from the other.
    struct Case {
        const char* name;
        bool coachSession;
        bool activeRecording;
    };
    const std::vector<Case> cases{
        {"no practice, a recording active", false, true},
        {"a practice without its recording", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        RecordingEntry entry = vm->live().makeRecording(RecordingKind::manual, RecordingStatus::recording);
        // The entry is in the list in both rows. Only the active id and start time differ, so the
        // second row shows that a listed recording is not enough.
        vm->setRecordings(std::vector<RecordingEntry>{entry});
        if (c.activeRecording) {
            vm->setActiveRecordingID(entry.id);
            vm->setActiveRecordingStartedAt(fixture->clock.now());
        }
        vm->setIsCoachSession(c.coachSession);
        vm->setCoachTurn(CoachTurn::thinking);
        vm->setIsCoachSpeaking(true);
        const auto events = vm->debugEvents().size();

        vm->coach().finishCoachSession();
        // The turn and speaking flag were set to values that a real finish resets to ready and
        // false. Finding them unchanged shows that the finish returned before its cleanup.
        EXPECT_EQ(vm->recordings(), std::vector<RecordingEntry>{entry});
        EXPECT_EQ(vm->isCoachSession(), c.coachSession);
        EXPECT_EQ(vm->coachTurn(), CoachTurn::thinking);
        EXPECT_TRUE(vm->isCoachSpeaking());
        EXPECT_EQ(vm->activeRecordingID().has_value(), c.activeRecording);
        EXPECT_EQ(vm->debugEvents().size(), events);
        EXPECT_EQ(historyChanges, 0);
    }
}

TEST_F(LiveEngineCoachTest, WithoutAKeyNoPracticeStartsAndNothingIsSaved)
{
    // Both setups are refused for want of a key, though with one they start different kinds of
    // session.
    for (const CoachSetup::Mode kind : {CoachSetup::Mode::manual, CoachSetup::Mode::automatic}) {
        SCOPED_TRACE(toRaw(kind).toStdString());
        rebuild(false);
        editCoach([&](CoachSetup& coach) {
            coach.mode = kind;
            coach.scene = CoachSetup::Scene::business;
        });
        // Read after the edit and before the press, so only what the press writes can make a
        // difference. A file that cannot be opened counts as empty on both sides.
        const QByteArray defaultsBefore = [&] {
            QFile file(fixture->temp.defaultsPath());
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        }();

        vm->toggleSession();
        support::runQueuedCalls();
        EXPECT_EQ(vm->lastError(), missingKey);
        EXPECT_TRUE(vm->recordings().empty());
        EXPECT_FALSE(vm->isCoachSession());
        EXPECT_FALSE(vm->isStartingSession());
        EXPECT_EQ(vm->activeRecordingID(), std::nullopt);
        EXPECT_FALSE(vm->durationTask().isActive());
        EXPECT_EQ(historyChanges, 0);
        QFile file(fixture->temp.defaultsPath());
        EXPECT_EQ(file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray(), defaultsBefore);
        // The byte comparison starts after the edit and would miss a save made by the edit itself;
        // this check catches that, since the scene was changed to business only in memory.
        EXPECT_NE(fixture->temp.reopenDefaults().string(QStringLiteral("coach_scene")), QStringLiteral("business"));
    }
}

// Anything busy keeps a practice from starting, without a word.
TEST_F(LiveEngineCoachTest, AStartWhileAnythingIsBusyOrActiveIsIgnored)
{
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    // The lambdas reach vm through the test object when they are called, so each one acts on the
    // view model that rebuild has just made and not on the one present when the table was built.
    const std::vector<Case> cases{
        {"starting", [&] { vm->setIsStartingSession(true); }},
        {"live interpretation", [&] { vm->setIsLiveInterpreting(true); }},
        {"a manual recording", [&] { vm->setIsManualRecording(true); }},
        {"a practice", [&] { vm->setIsCoachSession(true); }},
        {"a recording still finishing", [&] { vm->setActiveRecordingID(QUuid::createUuid()); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rebuild();
        vm->setLastError(QStringLiteral("earlier"));
        c.arrange();
        // The row with a running practice has this flag set beforehand, so the expectation is
        // "unchanged" rather than false.
        const bool practising = vm->isCoachSession();
        const auto events = vm->debugEvents().size();

        // Called directly instead of through toggleSession, because the button would stop the
        // practice in the row where one is running.
        vm->live().startCoachSession();
        support::runQueuedCalls();
        // A start that is accepted clears the last error. The old text still being there shows
        // that the refusal came before that step.
        EXPECT_EQ(vm->lastError(), QStringLiteral("earlier"));
        EXPECT_TRUE(vm->recordings().empty());
        EXPECT_EQ(vm->isCoachSession(), practising);
        EXPECT_FALSE(vm->durationTask().isActive());
        EXPECT_EQ(vm->debugEvents().size(), events);
        EXPECT_EQ(historyChanges, 0);
    }
}

// The automatic setup is a live session in coach mode: the room's microphone is recorded
// whatever the capture setting says, while the connections follow the setting's channels.
TEST(LiveEngineCoachStartTest, TheAutomaticSetupStartsALiveSessionWithNoCardsAndAnEmptyTurn)
{
    // A sound server of the test's own, so that no other test's sound reaches its recorder.
    support::PrivateSoundServer sound(support::PrivateSoundServer::TestLayout{});
    if (!sound.isRunning()) {
        GTEST_SKIP() << "cannot start a sound server of its own (pulseaudio) here";
    }
    // Set before the harness is made, so that its audio code finds this server. The declaration
    // order also makes the harness go first at the end, while the address and the server are still
    // in place.
    const support::ScopedEnvironment address("PULSE_SERVER", sound.address());
    support::LiveSessionHarness harness;
    TranslatorViewModel& vm = *harness.vm;
    vm.setMode(AppMode::coach);
    vm.editSettings([](TranslatorSettings& settings) {
        settings.coach.mode = CoachSetup::Mode::automatic;
        // Mixed capture with separate channels is chosen on purpose: it differs from the
        // microphone recording a practice makes, so the checks below can tell the recorder's
        // source from the connections' channels.
        settings.captureMode = AudioCaptureMode::mixed;
        settings.separateChannels = true;
        settings.liveEngine = LiveInterpretationEngine::realtimeTranslation;
    });
    // What the last practice left.
    vm.setCoachCards(std::vector<CoachReview>{card(QStringLiteral("前の練習"))});
    vm.editCoachTurnBuffer([](CoachTurnBuffer& buffer) { buffer.append(u"私は", Date{731300000}); });
    vm.setLastSentTurn(QStringLiteral("私は"));
    const support::ClockPump pump(harness.fixture.clock);
    // However the test ends, the recorder stops and its last chunk goes.
    struct StopRecorder {
        TranslatorViewModel& vm;
        ~StopRecorder()
        {
            if (const std::optional<QString> last = support::awaitTask(vm.live().stopActiveRecorder(false))) {
                QFile::remove(*last);
            }
        }
    } const stopRecorder{vm};

    vm.toggleSession();
    EXPECT_TRUE(vm.coachCards().empty());
    EXPECT_EQ(vm.coachTurnBuffer(), CoachTurnBuffer{});
    EXPECT_EQ(vm.lastSentTurn(), std::nullopt);
    // The coach session flag belongs to push-to-talk alone. An automatic practice is recognised by
    // its entry, of kind live with the coach label, and it logs the live start message instead of
    // the practice one.
    EXPECT_FALSE(vm.isCoachSession());
    EXPECT_EQ(harness.fixture.temp.reopenDefaults().string(QStringLiteral("coach_mode")), QStringLiteral("automatic"));
    ASSERT_FALSE(vm.recordings().empty());
    const RecordingEntry& entry = vm.recordings().front();
    const QUuid id = entry.id;
    EXPECT_EQ(entry.kind, RecordingKind::live);
    EXPECT_EQ(entry.mode, SessionLabel::coach);
    EXPECT_EQ(entry.captureMode, AudioCaptureMode::microphone);
    EXPECT_EQ(vm.activeRecordingID(), id);
    EXPECT_TRUE(vm.isLiveOnAir(id));
    EXPECT_TRUE(support::debugEntriesTitled(vm, QStringLiteral("陪练会话开始")).empty());

    // toggleSession returns while the connections are still being made, so the results of the
    // start can be checked only once this flag falls.
    ASSERT_TRUE(support::waitUntil([&] { return !vm.isStartingSession(); }));
    EXPECT_TRUE(vm.isLiveInterpreting());
    EXPECT_EQ(vm.lastError(), std::nullopt);
    EXPECT_TRUE(vm.microphoneRecorder().isRunning());
    EXPECT_FALSE(vm.mixedRecorder().isRunning());
    // One recorder runs, yet there are two channels and two clients: mixed capture with separate
    // channels decides the connections, while the practice decides that only the microphone is
    // recorded.
    EXPECT_EQ(vm.activeChannels(), (std::vector<CaptureChannel>{CaptureChannel::system, CaptureChannel::microphone}));
    EXPECT_EQ(vm.realtimeClients().size(), 2u);
    EXPECT_EQ(support::debugEntriesTitled(vm, QStringLiteral("同声传译已启动")).size(), 1u);
}

} // namespace
