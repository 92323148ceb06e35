/*
 * Checks how sentences heard in a live practice gather into one turn, when that turn counts as
 * over and when it goes to the teacher. A test starts a practice, feeds it closed sentences with
 * say() or open ones with speak(), and moves the fixture's clock by hand, so the timing checks
 * don't depend on real time. A turn grows in coachTurnBuffer while an end task runs, then waits
 * for the transcript to settle, and appears in coachAsking once it is sent. The practice has to be
 * running before anything is said.
 */
#include "session/coach/coach_fixture.h"

#include "base/text.h"

#include <QSignalSpy>

using namespace aurelin;
using namespace aurelin::testing;
using Field = TranslatorViewModel::Field;

namespace {

class CoachTurnsTest : public CoachTest {};

// The lone mark is looked at, so it counts as coached, yet it neither enters the buffer nor starts
// the end task. The sweep has no such length limit: it takes ん, also a single character, but
// leaves ？ out because that one has already been dealt with.
TEST_F(CoachTurnsTest, AOneCharacterSentenceNeverJoinsATurnButTheSweepTakesWhatItMeetsFirst)
{
    const QUuid id = startPractice();
    say(id, QStringLiteral("？"));
    EXPECT_TRUE(vm->coachTurnBuffer().sentences.empty());
    EXPECT_EQ(vm->coachedSentences().size(), 1);
    EXPECT_FALSE(vm->coachTurnEndTask().isActive());

    speak(QStringLiteral("ん"), CaptureChannel::system); // still open, never looked at
    coach().sweepUncollectedIntoTheTurn();

    EXPECT_EQ(vm->coachTurnBuffer().sentences, std::vector<QString>{QStringLiteral("ん")});
}

TEST_F(CoachTurnsTest, OnlyTheFirstSentenceOfATurnIsDroppedAsAnEchoOfTheTurnJustSent)
{
    const QUuid id = startPractice();
    vm->setLastSentTurn(QStringLiteral("あいうえおかきく"));

    say(id, QStringLiteral("あいうえおか。")); // containment 1.0
    EXPECT_TRUE(vm->coachTurnBuffer().sentences.empty());
    // Four of the five neighbouring pairs of あいうえおん also occur in the turn just sent, 4 / 5 = 0.8,
    // and the sentence is kept. Dropping an echo therefore takes more than 0.8, not 0.8 itself.
    say(id, QStringLiteral("あいうえおん。")); // exactly 0.8
    EXPECT_EQ(vm->coachTurnBuffer().sentences, std::vector<QString>{QStringLiteral("あいうえおん。")});
    say(id, QStringLiteral("あいうえおか。")); // another turn has begun
    EXPECT_EQ(vm->coachTurnBuffer().sentences,
              (std::vector<QString>{QStringLiteral("あいうえおん。"), QStringLiteral("あいうえおか。")}));
    EXPECT_TRUE(vm->coachTurnEndTask().isActive());
}

TEST_F(CoachTurnsTest, ATurnOfSixHundredCharactersGoesAtOnceAndOneOfFiveHundredNinetyNineWaits)
{
    // Nineteen sentences of 30 characters, then one of 30 or 29.
    const QString thirty = QString(29, u'あ') + QStringLiteral("。");
    struct Case {
        QString last;
        bool sentAtOnce;
    };
    // 19 x 30 = 570, so the last sentence brings the turn to 600 or to 599. The full stops count.
    // The spaces that join sentences in the sent text don't: with 19 of them the second case would
    // reach 618 and go at once too.
    for (const Case& c : {Case{QString(29, u'い') + QStringLiteral("。"), true},
                          Case{QString(28, u'い') + QStringLiteral("。"), false}}) {
        SCOPED_TRACE(text::length(c.last));
        // The second pass repeats the sentences the first one has just sent. Its first sentence
        // would be dropped as an echo, leaving 18 instead of 19, if the earlier turn still
        // counted, so each pass has to start from a clean transcript and buffer.
        live().reset();
        coach().resetCoachTurnBuffer();
        const QUuid id = startPractice();
        for (int sentence = 0; sentence < 19; ++sentence) {
            say(id, thirty);
        }
        ASSERT_EQ(vm->coachTurnBuffer().sentences.size(), 19u);
        EXPECT_EQ(vm->coachAsking(), std::nullopt);
        say(id, c.last);
        EXPECT_EQ(vm->coachAsking().has_value(), c.sentAtOnce);
        EXPECT_EQ(vm->coachTurnBuffer().sentences.empty(), c.sentAtOnce);
        EXPECT_EQ(vm->coachTurnEndTask().isActive(), !c.sentAtOnce);
    }
}

TEST_F(CoachTurnsTest, NothingIsCollectedOrLookedAtOutsideAnAutomaticLivePracticeWithAKey)
{
    // Each change is applied while a sentence is open, after it began under the right conditions.
    // What counts is therefore the state when the sentence closes. A key made of blanks is the
    // same as none.
    const std::vector<std::pair<const char*, std::function<void()>>> cases{
        {"interpret mode", [&] { vm->setMode(AppMode::interpret); }},
        {"push-to-talk setup",
         [&] { vm->editSettings([](TranslatorSettings& s) { s.coach.mode = CoachSetup::Mode::manual; }); }},
        {"not live", [&] { vm->setIsLiveInterpreting(false); }},
        {"no key", [&] { vm->editSettings([](TranslatorSettings& s) { s.apiKey = QStringLiteral("  "); }); }},
    };
    for (const auto& [name, change] : cases) {
        SCOPED_TRACE(name);
        live().reset();
        vm->setMode(AppMode::coach);
        // Undoes what the previous case changed; otherwise a later case could pass because of an
        // earlier one's mode or key. Liveness needs no line here because startPractice() brings it
        // back.
        vm->editSettings([&](TranslatorSettings& s) {
            s.coach.mode = CoachSetup::Mode::automatic;
            s.apiKey = openAI.apiKey();
        });
        coach().resetCoachTurnBuffer();
        const QUuid id = startPractice();
        speak(QStringLiteral("今日はいい天気ですね。"));
        change();
        close(id);
        EXPECT_TRUE(vm->coachTurnBuffer().sentences.empty());
        // Stricter than an empty buffer: the sentence isn't even marked as looked at, unlike the
        // one-character sentence of the first test.
        EXPECT_TRUE(vm->coachedSentences().isEmpty());
    }
    // Under record mode a practice's scene still counts.
    live().reset();
    vm->setMode(AppMode::coach);
    vm->setMode(AppMode::record);
    EXPECT_TRUE(coach().isCoaching());
}

TEST_F(CoachTurnsTest, AnOpenSentencePushesTheEndBackUntilEightSecondsAfterTheLastCollectedOne)
{
    const QUuid id = startPractice();
    say(id, QStringLiteral("こんにちは。"));
    speak(QStringLiteral("まだ話して"));

    // The end is checked every 2 s. At 2, 4 and 6 s the open sentence puts it off, and at 8 s it
    // no longer can.
    for (int check = 1; check <= 3; ++check) {
        fixture.clock.advance(2.0);
        EXPECT_TRUE(vm->coachTurnEndTask().isActive()) << "check " << check;
        EXPECT_EQ(vm->coachAsking(), std::nullopt) << "check " << check;
    }
    // The check at 8 s starts the catch-up wait, which ends after three quiet polls.
    fixture.clock.advance(2.0);
    // Polls come 0.2 s apart, so the third quiet one falls at 8.6 s. At 8.5 s only two have passed
    // and nothing is sent; at 8.65 s the turn goes, with the open words swept in behind the
    // collected ones.
    fixture.clock.advance(0.5);
    EXPECT_EQ(vm->coachAsking(), std::nullopt);
    fixture.clock.advance(0.15);
    EXPECT_EQ(vm->coachAsking(), QStringLiteral("こんにちは。 まだ話して"));
    EXPECT_FALSE(vm->coachTurnEndTask().isActive());
    waitForTeacherRuns(1);
    EXPECT_EQ(teacherBodies.size(), 1u);
}

TEST_F(CoachTurnsTest, AClosedTurnWithNothingOpenEndsTwoSecondsAndThreeQuietPollsAfterItsLastSentence)
{
    const QUuid id = startPractice();
    say(id, QStringLiteral("おはよう。"));
    fixture.clock.advance(1.0);
    say(id, QStringLiteral("ございます。"));
    // The second sentence, at 1.0 s, restarts the two seconds, so the turn goes at 1.0 + 2.0 + 0.6
    // = 3.6 s. The clock now stands at 3.5 s. Counted from the first sentence, the turn would have
    // gone at 2.6 s already.
    fixture.clock.advance(2.5);
    EXPECT_EQ(vm->coachAsking(), std::nullopt);
    fixture.clock.advance(0.15);
    EXPECT_EQ(vm->coachAsking(), QStringLiteral("おはよう。 ございます。"));
    EXPECT_EQ(vm->lastSentTurn(), QStringLiteral("おはよう。 ございます。"));
}

TEST_F(CoachTurnsTest, TheCatchUpWaitEndsOnAQuietTranscriptOrAfterTwelvePolls)
{
    startPractice();
    struct Case {
        const char* name;
        bool busy;
        double ends;
    };
    // Three quiet polls of 0.2 s make 0.6 s, and twelve polls make 2.4 s, the most a transcript
    // that keeps changing can hold the turn back.
    for (const Case& c : {Case{"quiet", false, 0.6}, Case{"busy", true, 2.4}}) {
        SCOPED_TRACE(c.name);
        const Date start = now();
        std::optional<Date> ended;
        const TaskRef task = startTask([&](CancelToken) -> QCoro::Task<> {
            QCoro::Task<> wait = coach().waitForTheTranscriptToCatchUp();
            co_await std::move(wait);
            ended = now();
        });
        // Speaking every 0.1 s puts new text between any two polls, so none of them is quiet. The
        // 40 steps cover 4 s, so a wait that doesn't end fails the assertion below instead of
        // hanging the test.
        for (int step = 0; step < 40 && !ended; ++step) {
            if (c.busy) {
                speak(QStringLiteral("あ"));
            }
            fixture.clock.advance(0.1);
        }
        ASSERT_TRUE(ended.has_value());
        EXPECT_NEAR(ended->secondsSince(start), c.ends, 0.11);
    }
}

TEST_F(CoachTurnsTest, SendNowClosesTheTurnOnceAfterTheTranscriptHasCaughtUp)
{
    const QUuid id = startPractice();
    say(id, QStringLiteral("駅はどこですか。"));
    speak(QStringLiteral("教えて"));

    coach().sendCoachTurnNow();
    // The second call comes while the first is still waiting and must not start another close; the
    // single teacher run at the end proves it.
    coach().sendCoachTurnNow();
    EXPECT_TRUE(vm->isClosingCoachTurn());
    fixture.clock.advance(0.4);
    EXPECT_TRUE(vm->isClosingCoachTurn());
    EXPECT_EQ(vm->coachAsking(), std::nullopt);
    fixture.clock.advance(0.25);
    EXPECT_FALSE(vm->isClosingCoachTurn());
    EXPECT_EQ(vm->coachAsking(), QStringLiteral("駅はどこですか。 教えて"));
    // The swept words are still being said: the next turn's end waits for them.
    EXPECT_TRUE(coach().isMidSentence());
    waitForTeacherRuns(1);
    // Longer than the 2.6 s an ordinary turn end takes, so a leftover end task or a second close
    // would have asked the teacher again by now.
    fixture.clock.advance(5.0);
    runQueuedCalls();
    EXPECT_EQ(teacherRuns().size(), 1u);
    EXPECT_EQ(teacherBodies.size(), 1u);
}

TEST_F(CoachTurnsTest, SendNowDoesNothingWithoutARecordingAndEndsClosingWhateverHappenedMeanwhile)
{
    coach().sendCoachTurnNow();
    EXPECT_FALSE(vm->isClosingCoachTurn());

    const QUuid id = startPractice();
    say(id, QStringLiteral("駅はどこですか。"));
    coach().sendCoachTurnNow();
    EXPECT_TRUE(vm->isClosingCoachTurn());
    // Leaving coach mode during the wait must still bring the closing flag down. The wait needs
    // 0.6 s, so it is over well within the second that follows.
    vm->setMode(AppMode::interpret);
    fixture.clock.advance(1.0);
    EXPECT_FALSE(vm->isClosingCoachTurn());
}

TEST_F(CoachTurnsTest, AFlushWithNothingCollectedOrWithoutAKeyAsksNobody)
{
    const QUuid id = startPractice();
    vm->setLastSentTurn(QStringLiteral("前のターン"));
    vm->setCoachAsking(QStringLiteral("前のターン"));
    // With an empty buffer the flush returns without touching the previous turn, so the question
    // on show survives.
    coach().flushCoachUtterance(id);
    EXPECT_EQ(vm->lastSentTurn(), QStringLiteral("前のターン"));
    EXPECT_EQ(vm->coachAsking(), QStringLiteral("前のターン"));

    vm->setCoachAsking(std::nullopt);
    say(id, QStringLiteral("ありがとう。"));
    // The key goes after the sentence was collected. The flush then drops the text and stops the
    // end task, but doesn't record the turn as sent.
    vm->editSettings([](TranslatorSettings& s) { s.apiKey.clear(); });
    coach().flushCoachUtterance(id);
    EXPECT_TRUE(vm->coachTurnBuffer().sentences.empty());
    EXPECT_EQ(vm->coachAsking(), std::nullopt);
    EXPECT_EQ(vm->lastSentTurn(), QStringLiteral("前のターン"));
    EXPECT_FALSE(vm->coachTurnEndTask().isActive());
    runQueuedCalls();
    EXPECT_TRUE(teacherRuns().empty());
}

TEST_F(CoachTurnsTest, ThePendingTurnShowsTheCollectedTextThenWhatIsStillBeingSaid)
{
    const QUuid id = startPractice();
    const QSignalSpy spy(vm.get(), &TranslatorViewModel::changed);
    say(id, QStringLiteral("私は学生です。"));
    speak(QStringLiteral("今日は"));
    passes().projectTranscript(id, passes().liveProjectionStatus());

    EXPECT_EQ(vm->coachInProgressText(), QStringLiteral("私は学生です。 今日は"));
    EXPECT_TRUE(vm->canSendCoachTurnNow());
    // The changed signal serves all fields and carries the field as its first argument, so the
    // notices have to be filtered. How many arrive is left open; a view needs at least one.
    const auto announced = std::count_if(spy.begin(), spy.end(), [](const QList<QVariant>& arguments) {
        return arguments.at(0).value<Field>() == Field::coachInProgressText;
    });
    EXPECT_GE(announced, 1);

    vm->setIsLiveInterpreting(false);
    EXPECT_EQ(vm->coachInProgressText(), std::nullopt);
    EXPECT_FALSE(vm->canSendCoachTurnNow());
}

} // namespace
