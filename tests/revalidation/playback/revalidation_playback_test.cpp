#include "revalidation/playback/revalidation_playback.h"

#include "platform/platform_error.h"
#include "records/translator_error.h"
#include "support/await_task.h"
#include "support/fake_audio_player.h"
#include "support/qstring_printer.h"

#include <QSignalSpy>

#include <cmath>
#include <limits>
#include <ostream>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr double nan = std::numeric_limits<double>::quiet_NaN();
constexpr double inf = std::numeric_limits<double>::infinity();
// The manual clock keeps its monotonic time through the wall clock's dates, so a hundred
// ticks of 0.1 s add up with rounding far below a tick.
constexpr double tolerance = 1e-5;

// Every readable field at once, to tell that a request changed nothing.
struct Fields {
    double position;
    double duration;
    bool isPlaying;
    bool hasInteracted;
    bool isSynchronized;

    friend bool operator==(const Fields&, const Fields&) = default;
    friend void PrintTo(const Fields& f, std::ostream* out)
    {
        *out << "{position " << f.position << ", duration " << f.duration << ", playing " << f.isPlaying
             << ", interacted " << f.hasInteracted << ", synchronized " << f.isSynchronized << "}";
    }
};

Fields fieldsOf(const RevalidationPlayback& playback)
{
    return {playback.position(), playback.duration(), playback.isPlaying(), playback.hasInteracted(),
            playback.isSynchronized()};
}

// One spy per field's change signal.
struct Spies {
    explicit Spies(RevalidationPlayback* playback)
        : position(playback, &RevalidationPlayback::positionChanged),
          duration(playback, &RevalidationPlayback::durationChanged),
          isPlaying(playback, &RevalidationPlayback::isPlayingChanged),
          hasInteracted(playback, &RevalidationPlayback::hasInteractedChanged),
          isSynchronized(playback, &RevalidationPlayback::isSynchronizedChanged)
    {
    }
    void clear()
    {
        for (QSignalSpy* spy : {&position, &duration, &isPlaying, &hasInteracted, &isSynchronized}) {
            spy->clear();
        }
    }
    // The values each signal carried, in order.
    static QList<QVariant> values(const QSignalSpy& spy)
    {
        QList<QVariant> all;
        for (const QList<QVariant>& call : spy) {
            all << call.value(0);
        }
        return all;
    }

    QSignalSpy position;
    QSignalSpy duration;
    QSignalSpy isPlaying;
    QSignalSpy hasInteracted;
    QSignalSpy isSynchronized;
};

class RevalidationPlaybackTest : public ::testing::Test {
protected:
    // A fake file of the given length, prepared.
    std::shared_ptr<FakeAudioPlayer::State> prepare(double duration = 60.0)
    {
        players.duration = duration;
        awaitTask(playback->prepare(u"/recordings/a.m4a"_s));
        return players.last();
    }
    // A replay clock whose offset 0 is due `lead` seconds from now.
    RevalidationReplayClock replayClock(double lead = 0.2) const
    {
        RevalidationReplayClock made = RevalidationReplayClock::make(clock);
        made.deadline = clock.monotonicNow() + lead;
        return made;
    }
    void tick(int count = 1)
    {
        for (int i = 0; i < count; ++i) {
            clock.advance(0.1);
        }
    }

    ManualClock clock;
    FakeAudioPlayers players;
    std::unique_ptr<RevalidationPlayback> playback =
        std::make_unique<RevalidationPlayback>(clock, players.opener());
};

TEST_F(RevalidationPlaybackTest, StartsIdleAndPreparesTheFileItIsGiven)
{
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 0, false, false, false}));
    auto state = prepare(42.5);
    EXPECT_EQ(players.paths, QStringList{u"/recordings/a.m4a"_s});
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 42.5, false, false, false}));
    // Nothing is primed or started by preparing.
    EXPECT_TRUE(state->calls.isEmpty());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(RevalidationPlaybackTest, AFailedPrepareThrowsUnchangedAndKeepsThePreviousFileStoppedAndRewound)
{
    auto first = prepare(30.0);
    playback->play(12.0);
    tick();
    ASSERT_TRUE(playback->isPlaying());

    players.failure = u"无法打开：Invalid data found when processing input"_s;
    try {
        awaitTask(playback->prepare(u"/recordings/b.m4a"_s));
        ADD_FAILURE() << "prepared";
    } catch (const PlatformError& error) {
        EXPECT_EQ(error.errorDescription(), *players.failure);
    }
    EXPECT_FALSE(first->destroyed);
    EXPECT_FALSE(first->playing);
    EXPECT_EQ(first->time, 0.0);
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 30.0, false, false, false}));
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // The previous file still plays.
    players.failure.reset();
    playback->play();
    EXPECT_TRUE(first->playing);
    EXPECT_TRUE(playback->isPlaying());

    // A new file replaces it and takes its length.
    auto second = prepare(8.0);
    EXPECT_TRUE(first->destroyed);
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(second->path, u"/recordings/a.m4a"_s);
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 8.0, false, false, false}));
}

TEST_F(RevalidationPlaybackTest, PlayAtTheEndStartsAgainFromTheBeginning)
{
    struct Case {
        const char* name;
        std::optional<double> from;
        QStringList calls;
    };
    const Case cases[] = {
        // The position is already at the end: only the rewind.
        {"at the end", std::nullopt, {u"setCurrentTime 0"_s, u"play"_s}},
        // Beyond the end: the seek reaches the end and pauses, then the rewind.
        {"from beyond the end", 75.0, {u"setCurrentTime 60"_s, u"pause"_s, u"setCurrentTime 0"_s, u"play"_s}},
        {"from the very end", 60.0, {u"setCurrentTime 60"_s, u"pause"_s, u"setCurrentTime 0"_s, u"play"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = prepare(60.0);
        playback->seek(60.0);
        ASSERT_EQ(playback->position(), 60.0);
        state->calls.clear();

        playback->play(c.from);
        EXPECT_EQ(state->calls, c.calls);
        EXPECT_EQ(fieldsOf(*playback), (Fields{0, 60.0, true, true, false}));
        state->moveTo(0.4);
        tick();
        EXPECT_DOUBLE_EQ(playback->position(), 0.4);
        playback->stop();
    }
}

TEST_F(RevalidationPlaybackTest, PlayFromAnOffsetStartsThereAndTheTickerFollowsThePlayer)
{
    auto state = prepare(10.0);
    playback->play(2.5);
    EXPECT_EQ(state->calls, (QStringList{u"setCurrentTime 2.5"_s, u"play"_s}));
    EXPECT_EQ(fieldsOf(*playback), (Fields{2.5, 10.0, true, true, false}));

    for (double t : {2.6, 2.7, 4.0}) {
        state->moveTo(t);
        tick();
        EXPECT_EQ(playback->position(), t);
        EXPECT_TRUE(playback->isPlaying());
    }
    // The player runs out a little short of the length: the ticker puts the position at the end.
    state->time = 9.97;
    state->playing = false;
    tick();
    EXPECT_EQ(fieldsOf(*playback), (Fields{10.0, 10.0, false, true, false}));
    // ... and ends.
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// A player that stops by itself before the end because it failed (its sound server stopped
// taking the sound) is no end: the position stays where the sound stopped and the failure is
// told; the next play asks the player again from there, without a rewind.
TEST_F(RevalidationPlaybackTest, APlayerThatFailsWhilePlayingStopsWhereItStoodAndTellsWhy)
{
    auto state = prepare(10.0);
    QSignalSpy failed(playback.get(), &RevalidationPlayback::failed);
    playback->play(2.5);
    state->moveTo(4.2);
    tick();
    state->time = 4.35; // the player moved a little more before it gave up
    state->fail({u"声音服务器没有应答，暂时无法播放。"_s, u"position stood still for 15 s"_s});
    tick();
    EXPECT_EQ(fieldsOf(*playback), (Fields{4.35, 10.0, false, true, false}));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).value(0).toString(), u"声音服务器没有应答，暂时无法播放。"_s);
    EXPECT_EQ(failed.at(0).value(1).toString(), u"position stood still for 15 s"_s);
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // The sound is back: the player asked anew plays on.
    state->failure.reset();
    state->calls.clear();
    playback->play();
    EXPECT_EQ(state->calls, QStringList{u"play"_s});
    EXPECT_EQ(fieldsOf(*playback), (Fields{4.35, 10.0, true, true, false}));
    state->moveTo(4.5);
    tick();
    EXPECT_EQ(playback->position(), 4.5);
    EXPECT_EQ(failed.count(), 1);
}

TEST_F(RevalidationPlaybackTest, PlayWithoutAFileOrWithAnEmptyOneDoesNothing)
{
    // Nothing prepared.
    EXPECT_NO_THROW(playback->play());
    EXPECT_NO_THROW(playback->play(3.0));
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 0, false, false, false}));
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // A file of no length.
    auto state = prepare(0.0);
    EXPECT_NO_THROW(playback->play());
    EXPECT_NO_THROW(playback->play(3.0));
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 0, false, false, false}));
    EXPECT_TRUE(state->calls.isEmpty());
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(RevalidationPlaybackTest, APlayTheSoundServerRefusesThrowsAndLeavesPlaybackAsItWas)
{
    const auto expectRefusal = [&] {
        try {
            playback->play();
            ADD_FAILURE() << "played";
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.errorCase(), TranslatorError::Case::recordingFailed);
            EXPECT_EQ(error.detail(), u"无法播放这条录音，请稍后重试。"_s);
            EXPECT_EQ(error.errorDescription(), u"录音失败：无法播放这条录音，请稍后重试。"_s);
        }
    };

    // Idle: nothing starts, nothing changes.
    players.refusesPlay = true;
    auto refusing = prepare(20.0);
    playback->seek(5.0);
    const Fields idle = fieldsOf(*playback);
    expectRefusal();
    EXPECT_EQ(fieldsOf(*playback), idle);
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // Playing: the running ticker keeps following the player.
    players.refusesPlay = false;
    auto state = prepare(20.0);
    playback->play();
    state->refusesPlay = true;
    expectRefusal();
    EXPECT_TRUE(playback->isPlaying());
    state->moveTo(1.3);
    tick();
    EXPECT_EQ(playback->position(), 1.3);
    EXPECT_EQ(clock.pendingSleepers(), 1u);
}

TEST_F(RevalidationPlaybackTest, SeeksAreClampedToTheFileAndReachingTheEndPauses)
{
    struct Case {
        const char* name;
        double target;
        bool playing; // before the seek
        Fields after;
        double playerTime;
        bool playerPlaying;
    };
    const Case cases[] = {
        {"inside", 12.5, false, {12.5, 60, false, true, false}, 12.5, false},
        {"inside while playing", 12.5, true, {12.5, 60, true, true, false}, 12.5, true},
        {"before the start", -3.0, false, {0, 60, false, true, false}, 0, false},
        {"negative zero", -0.0, false, {0, 60, false, true, false}, 0, false},
        {"beyond the end", 65.0, false, {60, 60, false, true, false}, 60, false},
        {"beyond the end while playing", 65.0, true, {60, 60, false, true, false}, 60, false},
        {"to infinity", inf, true, {7, 60, true, true, false}, 7, true},
        {"to minus infinity", -inf, false, {7, 60, false, true, false}, 7, false},
        {"to no number", nan, true, {7, 60, true, true, false}, 7, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = prepare(60.0);
        // Playing brings the position to 7 s.
        state->moveTo(7.0);
        playback->play();
        tick();
        if (!c.playing) {
            playback->pause();
        }
        ASSERT_EQ(playback->position(), 7.0);
        playback->seek(c.target);
        EXPECT_EQ(fieldsOf(*playback), c.after);
        EXPECT_EQ(state->time, c.playerTime);
        EXPECT_EQ(state->playing, c.playerPlaying);
        EXPECT_EQ(clock.pendingSleepers(), c.after.isPlaying ? 1u : 0u);
        playback->stop();
    }

    // A seek that is not a number does not count as an interaction; a finite one does.
    prepare(60.0);
    for (double target : {nan, inf, -inf}) {
        playback->seek(target);
        EXPECT_EQ(fieldsOf(*playback), (Fields{0, 60, false, false, false}));
    }
    playback->seek(-3.0);
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 60, false, true, false}));
}

TEST_F(RevalidationPlaybackTest, PauseKeepsThePlayersPositionAndEndsTheTicker)
{
    auto state = prepare(60.0);
    playback->play();
    state->moveTo(3.25);
    playback->pause();
    EXPECT_EQ(fieldsOf(*playback), (Fields{3.25, 60, false, true, false}));
    EXPECT_FALSE(state->playing);
    // A late wake-up of the cancelled ticker changes nothing.
    state->moveTo(9.0);
    state->playing = true;
    tick(3);
    EXPECT_EQ(playback->position(), 3.25);
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // Playing again resumes there, with one ticker, also when asked twice.
    state->moveTo(3.25);
    state->playing = false;
    playback->play();
    playback->play();
    EXPECT_EQ(clock.pendingSleepers(), 1u);
    EXPECT_EQ(playback->position(), 3.25);
}

TEST_F(RevalidationPlaybackTest, WhileSynchronizedTransportRequestsChangeNothing)
{
    auto state = prepare(60.0);
    playback->beginSynchronized(30.0, replayClock(0.0));
    tick(25);
    const Fields running = fieldsOf(*playback);
    ASSERT_EQ(running.isSynchronized, true);
    ASSERT_EQ(running.isPlaying, true);
    ASSERT_NEAR(running.position, 2.5, tolerance);
    state->calls.clear();
    Spies spies(playback.get());

    playback->seek(10.0);
    playback->seek(-3.0);
    playback->pause();
    playback->play();
    playback->play(12.0);
    EXPECT_EQ(fieldsOf(*playback), running);
    EXPECT_TRUE(state->calls.isEmpty());
    for (QSignalSpy* spy : {&spies.position, &spies.duration, &spies.isPlaying, &spies.hasInteracted,
                            &spies.isSynchronized}) {
        EXPECT_EQ(spy->count(), 0);
    }
    // The follow goes on.
    tick();
    EXPECT_NEAR(playback->position(), 2.6, tolerance);

    // Also once the run's input is through.
    tick(300);
    const Fields through = fieldsOf(*playback);
    ASSERT_EQ(through, (Fields{30.0, 30.0, false, true, true}));
    playback->play(1.0);
    playback->seek(1.0);
    playback->pause();
    EXPECT_EQ(fieldsOf(*playback), through);
    EXPECT_TRUE(state->calls.isEmpty());
}

TEST_F(RevalidationPlaybackTest, ASynchronizedFollowWaitsForTheDeadlineThenTracksTheClockToTheEnd)
{
    auto state = prepare(60.0);
    playback->play(20.0);
    tick();
    ASSERT_TRUE(state->playing);

    const RevalidationReplayClock replay = replayClock(0.35);
    playback->beginSynchronized(1.0, replay);
    // The player is stopped and rewound; the run's duration is shown.
    EXPECT_FALSE(state->playing);
    EXPECT_EQ(state->time, 0.0);
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 1.0, true, true, true}));
    EXPECT_EQ(clock.pendingSleepers(), 1u);

    // Before the deadline: 0.
    for (int i = 0; i < 3; ++i) {
        tick();
        EXPECT_LT(clock.monotonicNow(), replay.deadline);
        EXPECT_EQ(playback->position(), 0.0);
    }
    // Then the time since the deadline.
    while (playback->isPlaying()) {
        tick();
        const double expected = std::min(clock.monotonicNow() - replay.deadline, 1.0);
        EXPECT_NEAR(playback->position(), expected, tolerance);
        ASSERT_LT(clock.monotonicNow(), replay.deadline + 2.0) << "the follow never ended";
    }
    EXPECT_EQ(fieldsOf(*playback), (Fields{1.0, 1.0, false, true, true}));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    // The player stayed where the run left it.
    EXPECT_FALSE(state->playing);
    EXPECT_EQ(state->time, 0.0);
}

TEST_F(RevalidationPlaybackTest, ADeadlineLongPastStartsTheFollowAtItsPlace)
{
    prepare(60.0);
    playback->beginSynchronized(90.0, replayClock(-12.0));
    tick();
    EXPECT_NEAR(playback->position(), 12.1, tolerance);
    EXPECT_TRUE(playback->isPlaying());
}

TEST_F(RevalidationPlaybackTest, FinishingARunLeavesThePositionOrTheEndAndMovesThePlayerThere)
{
    struct Case {
        const char* name;
        double fileLength;
        double runDuration;
        bool completed;
        double position;   // after finishing
        double playerTime; // after finishing
    };
    const Case cases[] = {
        {"cancelled midway", 60.0, 30.0, false, 2.0, 2.0},
        {"cancelled beyond the file's length", 1.5, 30.0, false, 2.0, 1.5},
        {"completed", 60.0, 30.0, true, 30.0, 30.0},
        {"completed, longer than the file", 20.0, 30.0, true, 30.0, 20.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto state = prepare(c.fileLength);
        playback->beginSynchronized(c.runDuration, replayClock(0.0));
        tick(20);
        ASSERT_NEAR(playback->position(), 2.0, tolerance);
        const double reached = playback->position();

        playback->finishSynchronized(c.completed);
        EXPECT_EQ(playback->position(), c.completed ? c.runDuration : reached);
        EXPECT_NEAR(playback->position(), c.position, tolerance);
        EXPECT_NEAR(state->time, c.playerTime, tolerance);
        EXPECT_FALSE(playback->isPlaying());
        EXPECT_FALSE(playback->isSynchronized());
        EXPECT_TRUE(playback->hasInteracted());
        // The run's duration stays until the next stop or play.
        EXPECT_EQ(playback->duration(), c.runDuration);
        EXPECT_EQ(clock.pendingSleepers(), 0u);
        tick(5);
        EXPECT_NEAR(playback->position(), c.position, tolerance);

        // A stop gives the file's length back and clears the interaction.
        playback->stop();
        EXPECT_EQ(fieldsOf(*playback), (Fields{0, c.fileLength, false, false, false}));
        EXPECT_EQ(state->time, 0.0);
    }
}

TEST_F(RevalidationPlaybackTest, PlayAfterARunTakesTheFilesLengthAgain)
{
    auto state = prepare(60.0);
    playback->beginSynchronized(100.0, replayClock(0.0));
    tick(10);
    playback->finishSynchronized(false);
    ASSERT_EQ(playback->duration(), 100.0);
    state->calls.clear();

    playback->play();
    EXPECT_EQ(playback->duration(), 60.0);
    EXPECT_NEAR(playback->position(), 1.0, tolerance);
    EXPECT_TRUE(playback->isPlaying());
    EXPECT_EQ(state->calls, QStringList{u"play"_s});
}

TEST_F(RevalidationPlaybackTest, StopDuringARunEndsTheFollowAndRestoresTheFile)
{
    prepare(45.0);
    playback->beginSynchronized(100.0, replayClock(0.0));
    tick(10);
    playback->stop();
    EXPECT_EQ(fieldsOf(*playback), (Fields{0, 45.0, false, false, false}));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    tick(5);
    EXPECT_EQ(playback->position(), 0.0);

    // A new run after another replaces the first follow.
    playback->beginSynchronized(100.0, replayClock(0.0));
    playback->beginSynchronized(50.0, replayClock(-1.0));
    EXPECT_EQ(clock.pendingSleepers(), 1u);
    tick();
    EXPECT_NEAR(playback->position(), 1.1, tolerance);
    EXPECT_EQ(playback->duration(), 50.0);
}

TEST_F(RevalidationPlaybackTest, EachFieldSignalsOncePerRealChange)
{
    Spies spies(playback.get());
    auto state = prepare(2.0);
    EXPECT_EQ(Spies::values(spies.duration), QList<QVariant>{2.0});
    // Preparing the same length again changes nothing.
    prepare(2.0);
    EXPECT_EQ(spies.duration.count(), 1);
    EXPECT_EQ(spies.position.count(), 0);
    EXPECT_EQ(spies.isPlaying.count(), 0);
    EXPECT_EQ(spies.hasInteracted.count(), 0);
    state = players.last();

    playback->play();
    playback->play();
    EXPECT_EQ(Spies::values(spies.isPlaying), QList<QVariant>{true});
    EXPECT_EQ(Spies::values(spies.hasInteracted), QList<QVariant>{true});
    // Ticks that find the player where it was are silent.
    tick(3);
    EXPECT_EQ(spies.position.count(), 0);
    state->moveTo(0.5);
    tick(2);
    state->moveTo(1.5);
    tick();
    EXPECT_EQ(Spies::values(spies.position), (QList<QVariant>{0.5, 1.5}));
    state->finish();
    tick(2);
    EXPECT_EQ(Spies::values(spies.position), (QList<QVariant>{0.5, 1.5, 2.0}));
    EXPECT_EQ(Spies::values(spies.isPlaying), (QList<QVariant>{true, false}));

    spies.clear();
    playback->beginSynchronized(2.0, replayClock(0.0));
    EXPECT_EQ(Spies::values(spies.position), QList<QVariant>{0.0});
    EXPECT_EQ(Spies::values(spies.isSynchronized), QList<QVariant>{true});
    EXPECT_EQ(Spies::values(spies.isPlaying), QList<QVariant>{true});
    // stop() cleared the interaction and the run set it again.
    EXPECT_EQ(Spies::values(spies.hasInteracted), (QList<QVariant>{false, true}));
    EXPECT_EQ(spies.duration.count(), 0);
    // Every tick of the follow moves the position, up to the end; then nothing more.
    int ticks = 0;
    while (playback->isPlaying() && ticks < 100) {
        tick();
        ++ticks;
    }
    tick(5);
    EXPECT_EQ(spies.position.count(), 1 + ticks);
    EXPECT_EQ(spies.position.last().value(0).toDouble(), 2.0);
    EXPECT_EQ(Spies::values(spies.isPlaying), (QList<QVariant>{true, false}));
    EXPECT_EQ(Spies::values(spies.isSynchronized), QList<QVariant>{true});

    spies.clear();
    playback->finishSynchronized(true);
    EXPECT_EQ(spies.position.count(), 0);
    EXPECT_EQ(spies.isPlaying.count(), 0);
    EXPECT_EQ(Spies::values(spies.isSynchronized), QList<QVariant>{false});
    playback->stop();
    playback->stop();
    EXPECT_EQ(Spies::values(spies.position), QList<QVariant>{0.0});
    EXPECT_EQ(Spies::values(spies.hasInteracted), QList<QVariant>{false});
    EXPECT_EQ(spies.duration.count(), 0);
}

TEST_F(RevalidationPlaybackTest, ATickerOutlivingItsObjectTouchesNothing)
{
    // Destroyed between ticks, playing and following a run.
    for (bool synchronized : {false, true}) {
        SCOPED_TRACE(synchronized ? "following a run" : "playing");
        playback = std::make_unique<RevalidationPlayback>(clock, players.opener());
        auto state = prepare(60.0);
        if (synchronized) {
            playback->beginSynchronized(30.0, replayClock(0.0));
        } else {
            playback->play();
        }
        tick();
        playback.reset();
        EXPECT_TRUE(state->destroyed);
        const QStringList calls = state->calls;
        tick(3);
        EXPECT_EQ(state->calls, calls);
        EXPECT_EQ(clock.pendingSleepers(), 0u);
    }

    // Destroyed by an observer of the position while the ticker writes it: at the end of the
    // file, and during a run.
    for (bool synchronized : {false, true}) {
        SCOPED_TRACE(synchronized ? "at a run's tick" : "at the end of the file");
        playback = std::make_unique<RevalidationPlayback>(clock, players.opener());
        auto state = prepare(1.0);
        bool isPlayingChanged = false;
        QObject::connect(playback.get(), &RevalidationPlayback::isPlayingChanged, [&] { isPlayingChanged = true; });
        QObject::connect(playback.get(), &RevalidationPlayback::positionChanged, [&] { playback.reset(); });
        if (synchronized) {
            playback->beginSynchronized(0.5, replayClock(-1.0));
        } else {
            playback->play();
            state->finish();
        }
        isPlayingChanged = false;
        tick();
        EXPECT_EQ(playback, nullptr);
        EXPECT_FALSE(isPlayingChanged);
        tick(3);
        EXPECT_EQ(clock.pendingSleepers(), 0u);
    }
}

} // namespace
