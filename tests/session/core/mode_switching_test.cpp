/*
 * Checks how a change of mode carries over to the stored scene, the active mode in the settings,
 * the selected recording and the answer state. The fixture fills a view model with answer cards, a
 * summary, coach cards and two waiting jobs, then the tests change the mode or clear the answers
 * and look at what is left. Defaults are reopened to read the scene, a signal spy counts
 * announcements, and the fixture's clock decides when a waiting job ends. Setup comes before the
 * spy is made, so its own announcements are not counted.
 */
#include "session/assist/answer_assistant.h"
#include "session/core/translator_view_model.h"
#include "session/view_model_fixture.h"
#include "support/wait.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

using namespace aurelin;
using Field = TranslatorViewModel::Field;

namespace {

const QString sceneKey = QStringLiteral("conversation_scene");

RecordingEntry recording(SessionLabel mode)
{
    RecordingEntry entry;
    entry.id = QUuid::createUuid();
    entry.title = QStringLiteral("商谈");
    entry.mode = mode;
    entry.createdAt = Date{731300000};
    entry.updatedAt = entry.createdAt;
    return entry;
}

ResponseSuggestion card(qint64 round)
{
    ResponseSuggestion suggestion;
    suggestion.id = QUuid::createUuid();
    suggestion.keyPoints = QStringList{QStringLiteral("先确认交期")};
    suggestion.round = round;
    return suggestion;
}

// A job that waits on the view model's clock and tells how its wait ended.
struct Waiter {
    // Empty while the job still waits, then true if the time elapsed or false if the wait was
    // cancelled. The job holds its own share, so it can still write here after the Waiter is gone.
    std::shared_ptr<std::optional<bool>> outcome = std::make_shared<std::optional<bool>>();

    // A job already entered for the channel is replaced in the map. The job keeps a plain pointer
    // to the view model, which must outlive it.
    void startOn(PerChannel<TaskRef>& tasks, CaptureChannel channel, TranslatorViewModel& vm, double seconds) const
    {
        tasks.insert_or_assign(channel, startTask([vm = &vm, seconds, outcome = outcome](CancelToken token) -> QCoro::Task<> {
            const bool elapsed = co_await vm->delay(seconds, token);
            *outcome = elapsed;
        }));
    }
};

class ModeSwitchingTest : public ::testing::Test {
protected:
    // Answer cards, a summary, coach cards and jobs of the answer assistance, as a session leaves them.
    void fillAnswerState()
    {
        // The numbers fit together: cards of rounds 6 and 7 exist and round 8 is awaited. Tests
        // later expect the round to be 7 still, so a reset would show.
        vm->setSuggestionRound(7);
        vm->setLatestSuggestion(card(7));
        vm->setSuggestionHistory(std::vector<ResponseSuggestion>{card(6), card(7)});
        vm->setIsSuggesting(true);
        vm->setSuggestionError(QStringLiteral("超时"));
        vm->setAwaitingRound(8);
        vm->setSuggestionFurigana(ByRecording<QString>{{QUuid::createUuid(), QStringLiteral("のうき")}});
        vm->setLatestSummary(SessionSummary{QStringLiteral("交期"), {}, {}, Date{731300000}, 3});
        vm->setCoachCards(std::vector<CoachReview>{CoachReview{QUuid::createUuid(), QStringLiteral("a"),
                                                               QStringLiteral("b"), Date{731300000}}});
        // The waits differ on purpose: 5 seconds for the turn job and 1 for the early draft, so
        // advancing the clock by 1 can end the draft's wait alone.
        vm->editTurnTasks([&](auto& tasks) { turn.startOn(tasks, CaptureChannel::system, *vm, 5); });
        vm->editSpeculateTasks([&](auto& tasks) { early.startOn(tasks, CaptureChannel::system, *vm, 1); });
    }
    // Replaces the whole list with one new entry before selecting it, so the selected id is in the
    // list.
    void select(SessionLabel mode)
    {
        const RecordingEntry entry = recording(mode);
        vm->setRecordings(std::vector<RecordingEntry>{entry});
        vm->setSelectedRecordingID(entry.id);
    }
    // Reads through reopened defaults, so it shows what was stored and not what the view model
    // remembers.
    [[nodiscard]] std::optional<QString> storedScene() const { return fixture.temp.reopenDefaults().string(sceneKey); }
    // True only when every part listed is gone; a single part left makes it false. The round, the
    // summary, the coach cards and the early drafts are left out, because clearing answers does
    // not remove them.
    [[nodiscard]] bool answerStateCleared() const
    {
        return !vm->latestSuggestion() && vm->suggestionHistory().empty() && !vm->isSuggesting()
            && !vm->suggestionError() && !vm->awaitingRound() && vm->suggestionFurigana().empty()
            && vm->turnTasks().empty();
    }

    aurelin::testing::ViewModelFixture fixture;
    // Made from the fixture, so it is declared after it and destroyed before it.
    std::unique_ptr<TranslatorViewModel> vm = fixture.makeViewModel();
    Waiter turn;
    Waiter early;
};

TEST_F(ModeSwitchingTest, EachChangeKeepsSceneSettingsSelectionAndAnswerStateInStep)
{
    enum class Session { none, live, starting };
    struct Case {
        const char* what;
        AppMode from;
        AppMode to;
        std::optional<SessionLabel> selected;
        Session session;
        std::optional<QString> scene; // stored afterwards
        bool selectionKept;
        bool answerCleared;
    };
    // In these rows the answers are cleared where a recording is selected whose label differs from
    // the new mode. The selection is dropped in the same rows unless a session is live or
    // starting. Record mode leaves the stored scene alone: assist to record still ends with
    // "assist".
    const Case cases[] = {
        {"interpret to assist, an interpret recording selected", AppMode::interpret, AppMode::assist,
         SessionLabel::interpret, Session::none, QStringLiteral("assist"), false, true},
        {"assist to record, nothing selected", AppMode::assist, AppMode::record, std::nullopt, Session::none,
         QStringLiteral("assist"), true, false},
        {"record to coach, nothing selected", AppMode::record, AppMode::coach, std::nullopt, Session::none,
         QStringLiteral("coach"), true, false},
        {"assist to record, an assist recording selected", AppMode::assist, AppMode::record, SessionLabel::assist,
         Session::none, QStringLiteral("assist"), false, true},
        {"interpret to assist during a live session", AppMode::interpret, AppMode::assist, SessionLabel::interpret,
         Session::live, QStringLiteral("assist"), true, true},
        {"assist to coach while a session starts", AppMode::assist, AppMode::coach, SessionLabel::assist,
         Session::starting, QStringLiteral("coach"), true, true},
        {"record to assist, an assist recording selected", AppMode::record, AppMode::assist, SessionLabel::assist,
         Session::none, QStringLiteral("assist"), true, false},
    };
    for (const Case& c : cases) {
        // Each row starts without a stored scene and with a new view model, so nothing carries
        // over from the row before.
        fixture.temp.defaults().remove(sceneKey);
        vm = fixture.makeViewModel();
        // Set before the recording is selected and the answers are filled, so this first change
        // cannot drop them.
        vm->setMode(c.from);
        if (c.selected) {
            select(*c.selected);
        }
        const auto selected = vm->selectedRecordingID();
        vm->setIsLiveInterpreting(c.session == Session::live);
        vm->setIsStartingSession(c.session == Session::starting);
        fillAnswerState();

        // The one announcement of mode comes after every step.
        std::optional<QString> sceneWhenAnnounced;
        std::optional<AppMode> activeModeWhenAnnounced;
        QObject context;
        vm->observe(Field::mode, &context, [&] {
            sceneWhenAnnounced = storedScene();
            activeModeWhenAnnounced = vm->settings().activeMode;
        });
        const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
        vm->setMode(c.to);

        EXPECT_EQ(vm->mode(), c.to) << c.what;
        EXPECT_EQ(storedScene(), c.scene) << c.what;
        // Taken inside the observer: an announcement sent before the scene was stored would give
        // another value here, though the check after the call would pass.
        EXPECT_EQ(sceneWhenAnnounced, c.scene) << c.what;
        EXPECT_EQ(activeModeWhenAnnounced, c.to) << c.what;
        EXPECT_EQ(vm->settings().activeMode, c.to) << c.what;
        // Every row names a scene; one with none could not be dereferenced here.
        EXPECT_EQ(toRaw(vm->sceneToReturnTo()), *c.scene) << c.what;
        EXPECT_EQ(vm->selectedRecordingID(), c.selectionKept ? selected : std::nullopt) << c.what;
        // The summary and the coach cards follow the selection, not the answers: in the live
        // session row the answers go but these stay.
        EXPECT_EQ(vm->latestSummary().has_value(), c.selectionKept) << c.what;
        EXPECT_EQ(vm->coachCards().empty(), !c.selectionKept) << c.what;
        EXPECT_EQ(answerStateCleared(), c.answerCleared) << c.what;
        EXPECT_EQ(vm->suggestionRound(), 7) << c.what;
        int modeAnnouncements = 0;
        for (const auto& arguments : spy) {
            modeAnnouncements += arguments.at(0).value<Field>() == Field::mode ? 1 : 0;
        }
        EXPECT_EQ(modeAnnouncements, 1) << c.what;
    }
}

TEST_F(ModeSwitchingTest, TheSameModeAgainWritesClearsAndAnnouncesNothing)
{
    vm->setMode(AppMode::assist);
    // An interpret recording in assist mode is a mismatch that a real change to assist would drop,
    // so its survival shows that nothing ran.
    select(SessionLabel::interpret);
    fillAnswerState();
    // Removed after the setup, which may have stored a scene, so that a write by the second call
    // would be seen.
    fixture.temp.defaults().remove(sceneKey);

    const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    vm->setMode(AppMode::assist);

    EXPECT_EQ(spy.count(), 0);
    EXPECT_EQ(storedScene(), std::nullopt);
    EXPECT_TRUE(vm->selectedRecordingID().has_value());
    EXPECT_FALSE(answerStateCleared());
}

TEST_F(ModeSwitchingTest, ARevalidationWorkerOnlyKeepsActiveModeInStep)
{
    TranslatorSettings settings;
    auto worker = fixture.makeWorker(settings, fixture.temp.path(QStringLiteral("worker")));
    const RecordingEntry entry = recording(SessionLabel::interpret);
    worker->setRecordings(std::vector<RecordingEntry>{entry});
    worker->setSelectedRecordingID(entry.id);
    worker->setLatestSuggestion(card(2));

    // On an ordinary view model this change would drop the interpret recording and clear the card;
    // the worker keeps both and stores no scene.
    worker->setMode(AppMode::assist);

    EXPECT_EQ(worker->settings().activeMode, AppMode::assist);
    EXPECT_EQ(worker->sceneToReturnTo(), ConversationScene::general);
    EXPECT_EQ(storedScene(), std::nullopt);
    EXPECT_EQ(worker->selectedRecordingID(), entry.id);
    EXPECT_TRUE(worker->latestSuggestion().has_value());
}

TEST_F(ModeSwitchingTest, ClearingAnswersCancelsTurnJobsButKeepsTheRoundAndTheEarlyDrafts)
{
    fillAnswerState();
    vm->setLatestSuggestionQuestion(SuggestionQuestion{QStringLiteral("いつ？"), QStringLiteral("什么时候？")});
    vm->setReplyLanguageInUse(ReplyLanguage::Resolved::chinese);
    vm->setAssistantPrompt(QStringLiteral("简短回答"));

    QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    vm->assist().clearSuggestion();
    // The second call finds the answers already cleared, and must still announce the question.
    vm->assist().clearSuggestion();

    // The question has no equality: each clear announces it.
    int questionAnnouncements = 0;
    for (const auto& arguments : spy) {
        questionAnnouncements += arguments.at(0).value<Field>() == Field::latestSuggestionQuestion ? 1 : 0;
    }
    EXPECT_EQ(questionAnnouncements, 2);
    EXPECT_TRUE(answerStateCleared());
    EXPECT_FALSE(vm->latestSuggestionQuestion());
    EXPECT_EQ(vm->suggestionRound(), 7);
    EXPECT_EQ(vm->replyLanguageInUse(), ReplyLanguage::Resolved::chinese);
    EXPECT_EQ(vm->assistantPrompt(), QStringLiteral("简短回答"));
    EXPECT_EQ(vm->latestSummary().has_value(), true) << "the summary is not the answer state";

    // Lets the cancelled job resume and write its outcome before it is read.
    aurelin::testing::runQueuedCalls();
    // An outcome still empty does not equal false, so a job left waiting fails this check too.
    EXPECT_EQ(*turn.outcome, false) << "a turn job is cancelled";
    fixture.clock.advance(1);
    aurelin::testing::runQueuedCalls();
    EXPECT_EQ(*early.outcome, true) << "an early draft still fires";
}

} // namespace
