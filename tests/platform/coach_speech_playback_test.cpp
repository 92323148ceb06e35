#include "platform/qt_queue_player.h"
#include "records/coach_speech_player.h"

#include "base/atomic_file.h"
#include "platform/media_backend.h"
#include "platform/sound_thread.h"
#include "support/event_loop_stall.h"
#include "support/held_up_stretch.h"
#include "support/mp3_tone.h"
#include "support/run_queue_wait.h"
#include "support/scoped_environment.h"
#include "support/sound_server_stand_in.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <optional>

using namespace aurelin;
using aurelin::testing::mp3Tone;

namespace {

bool haveTestSoundServer()
{
    return !qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR");
}

// Real playback on the test sound server. It takes several seconds: besides the clips' own
// 0.9 s, the null sink renders in blocks of up to 2 s, which delays each stream's start and end.
TEST(CoachSpeechPlaybackTest, ThreeClipsPlayInSegmentOrderAndFinishOnce)
{
    if (!haveTestSoundServer()) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    const std::vector<QByteArray> clips{mp3Tone(0.3, 440), mp3Tone(0.3, 660), mp3Tone(0.3, 880)};
    for (const QByteArray& clip : clips) {
        ASSERT_GT(clip.size(), 1000);
    }

    QTemporaryDir folder;
    SystemClock clock;
    QtQueuePlayer queue;
    CoachSpeechPlayer player(queue, clock, folder.path());

    QStringList events;
    std::map<QUuid, int> segmentOfClip;
    std::map<QUuid, Date> startOfClip;
    int finished = 0;
    player.onClipStarted = [&](const QUuid& id, const QUrl& url, Date startedAt) {
        const QByteArray content = readWholeFile(url.toLocalFile()).value_or(QByteArray());
        const auto segment = std::find(clips.begin(), clips.end(), content);
        ASSERT_NE(segment, clips.end()) << "played a file that is no clip";
        segmentOfClip[id] = int(segment - clips.begin());
        startOfClip[id] = startedAt;
        events << QStringLiteral("start %1").arg(segmentOfClip[id]);
    };
    player.onClipEnded = [&](const QUuid& id, Date endedAt, double played) {
        ASSERT_TRUE(segmentOfClip.contains(id));
        events << QStringLiteral("end %1").arg(segmentOfClip[id]);
        EXPECT_NEAR(played, 0.3, 0.1) << "clip " << segmentOfClip[id];
        EXPECT_NEAR(endedAt.secondsSince(startOfClip[id]), played, 1e-6);
    };
    player.onFinished = [&] { ++finished; };

    const int generation = player.begin(3);
    player.supply(clips[2], 2, generation);
    player.supply(clips[0], 0, generation);
    player.supply(clips[1], 1, generation);

    QElapsedTimer elapsed;
    elapsed.start();
    EXPECT_TRUE(QTest::qWaitFor([&] { return finished > 0; }, 30000)) << events.join(", ").toStdString();
    EXPECT_GT(elapsed.elapsed(), 800) << "three clips of 0.3 s really played";
    EXPECT_EQ(finished, 1);
    EXPECT_EQ(events.join(QStringLiteral(", ")).toStdString(), "start 0, end 0, start 1, end 1, start 2, end 2");
    EXPECT_EQ(queue.currentItem(), nullptr);

    player.stop();
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).isEmpty());
}

// The teacher's voice where the sound server stops answering once the application has played
// sound (a server that hangs), or goes away and comes back without answering: the next answer
// gives up within the bound of the wait for sound, saying why, and the window's thread never
// waits for the server meanwhile (the one real-time check of that bound); once the server
// answers again, the next answer plays.
TEST(CoachSpeechPlaybackTest, AnAnswerWhileTheSoundServerDoesNotAnswerGivesUpInItsBoundAndTheNextPlaysOnceItIsBack)
{
    if (!haveTestSoundServer()) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    using Behaviour = aurelin::testing::SoundServerStandIn::Behaviour;
    aurelin::testing::SoundServerStandIn server(Behaviour::answering);
    ASSERT_TRUE(server.isRunning());
    const aurelin::testing::ScopedEnvironment address("PULSE_SERVER", server.address());
    const aurelin::testing::ScopedEnvironment config("PULSE_CLIENTCONFIG", server.clientConfig());
    const QByteArray clip = mp3Tone(0.3, 440);

    QTemporaryDir folder;
    SystemClock clock;
    QtQueuePlayer queue;
    CoachSpeechPlayer player(queue, clock, folder.path());
    std::optional<QueuePlayer::Failure> failure;
    queue.onFailure([&](const QueuePlayer::Failure& why) { failure = why; });
    int finished = 0;
    std::vector<double> played;
    player.onFinished = [&] { ++finished; };
    player.onClipEnded = [&](const QUuid&, Date, double seconds) { played.push_back(seconds); };
    // Speaks an answer of one clip.
    const auto speak = [&] {
        const int generation = player.begin(1);
        player.supply(clip, 0, generation);
    };
    // The same, and waits for the answer's end; whether its clip played.
    const auto answer = [&] {
        const std::size_t playedBefore = played.size();
        const int finishedBefore = finished;
        speak();
        return QTest::qWaitFor([&] { return finished > finishedBefore; }, 60000) && played.size() > playedBefore;
    };
    // The media backend starts, and Qt Multimedia's list of sound devices is made on the server.
    ASSERT_TRUE(answer()) << (failure ? failure->detail.toStdString() : std::string());

    struct Case {
        const char* server;
        std::vector<Behaviour> turns;
    };
    const Case cases[] = {
        {"stops answering", {Behaviour::silent}},
        {"goes away and comes back without answering", {Behaviour::gone, Behaviour::silent}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.server);
        for (const Behaviour turn : c.turns) {
            server.become(turn);
        }
        failure.reset();
        const std::size_t playedBefore = played.size();
        const int finishedBefore = finished;
        const aurelin::testing::EventLoopStallMeter meter;
        // The voice gives up by a timer of its own: only this thread's hold-ups at the stretch's
        // ends can have delayed it.
        aurelin::testing::HeldUpStretch waited([] { return aurelin::testing::runQueueWaitNs(); });
        speak();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                waited.note();
                return failure.has_value();
            },
            60000));
        EXPECT_LT(waited.ownMs(), mediaBackend::startWaitLimitSeconds * 1000 + aurelin::testing::noticeableStallMs)
            << "ms from the answer to giving up, the hold-ups that can have delayed it left out";
        ASSERT_TRUE(QTest::qWaitFor([&] { return finished == finishedBefore + 1; }, 60000));
        EXPECT_EQ(played.size(), playedBefore) << "played while the server did not answer";
        EXPECT_EQ(failure->description, QStringLiteral("声音服务器没有应答，暂时无法播放。"));
        EXPECT_LT(meter.longestStallMs(), aurelin::testing::noticeableStallMs);

        server.become(Behaviour::answering);
        EXPECT_TRUE(answer()) << "the next answer played";
        EXPECT_NEAR(played.back(), 0.3, 0.1);
    }
    player.stop();
}

// The sound server stops answering (it hangs) while the teacher's voice plays: the user clears
// the voice, or the next answer comes and takes its place, or nothing comes and the voice stands
// still. None holds the window's thread, whose queue talks to the server only from the sound
// thread; the next answer gives up within the bound of the wait for sound, saying why, and so
// does the voice that stands still, from its position's last move.
TEST(CoachSpeechPlaybackTest, AVoiceThatPlaysWhenTheServerStopsAnsweringIsLeftWithoutHoldingTheWindow)
{
    if (!haveTestSoundServer()) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    using Behaviour = aurelin::testing::SoundServerStandIn::Behaviour;
    enum class Then { clear, nextAnswer, nothing };
    struct Case {
        const char* user;
        Then then;
    };
    const Case cases[] = {{"clears the voice, and the next answer comes", Then::clear},
                          {"the next answer comes", Then::nextAnswer},
                          {"nothing comes", Then::nothing}};
    const QByteArray longClip = mp3Tone(6.0, 440);
    const QByteArray clip = mp3Tone(0.3, 660);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.user);
        aurelin::testing::SoundServerStandIn server(Behaviour::answering);
        ASSERT_TRUE(server.isRunning());
        const aurelin::testing::ScopedEnvironment address("PULSE_SERVER", server.address());
        const aurelin::testing::ScopedEnvironment config("PULSE_CLIENTCONFIG", server.clientConfig());
        QTemporaryDir folder;
        SystemClock clock;
        QtQueuePlayer queue;
        CoachSpeechPlayer player(queue, clock, folder.path());
        std::optional<QueuePlayer::Failure> failure;
        queue.onFailure([&](const QueuePlayer::Failure& why) { failure = why; });
        int finished = 0;
        player.onFinished = [&] { ++finished; };

        int generation = player.begin(1);
        player.supply(longClip, 0, generation);
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return failure || (queue.currentItem() && queue.currentItem()->currentTime() > 0.3
                                   && queue.timeControlStatus() == QueuePlayer::TimeControlStatus::playing);
            },
            60000))
            << "the voice plays";
        ASSERT_FALSE(failure) << failure->detail.toStdString();
        const QueuePlayer::ItemPointer voice = queue.currentItem();

        server.become(Behaviour::silent);
        const aurelin::testing::EventLoopStallMeter meter;
        if (c.then == Then::clear) {
            player.stop();
            EXPECT_EQ(queue.currentItem(), nullptr);
        }
        // The voice that stands gives up by a timer of its own, due the wait for sound after its
        // position last moved (this thread sees that move after it): only this thread's hold-ups
        // at the stretch's ends can have delayed it. So does the next answer, from its coming.
        std::optional<aurelin::testing::HeldUpStretch> waited(std::in_place, [] { return aurelin::testing::runQueueWaitNs(); });
        double stood = voice->currentTime();
        const int finishedBefore = finished;
        if (c.then != Then::nothing) {
            generation = player.begin(1);
            player.supply(clip, 0, generation);
        }
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                if (c.then == Then::nothing && voice->currentTime() != stood) {
                    stood = voice->currentTime();
                    waited.emplace([] { return aurelin::testing::runQueueWaitNs(); });
                }
                waited->note();
                return failure.has_value();
            },
            60000));
        EXPECT_LT(waited->ownMs(), mediaBackend::startWaitLimitSeconds * 1000 + aurelin::testing::noticeableStallMs)
            << "ms from the answer or the voice's last move to giving up, the hold-ups that can have delayed it left out";
        EXPECT_EQ(failure->description, QStringLiteral("声音服务器没有应答，暂时无法播放。"));
        EXPECT_TRUE(QTest::qWaitFor([&] { return finished > finishedBefore; }, 60000)) << "the answer ended";
        EXPECT_EQ(queue.currentItem(), nullptr);
        EXPECT_LT(meter.longestStallMs(), aurelin::testing::noticeableStallMs)
            << "ms the window's thread went without turning";
        std::fprintf(stderr, "the window's thread went %.0f ms at most without turning\n", meter.longestStallMs());

        player.stop();
        // The server goes: what it held on the sound thread is let go for the next row.
        server.become(Behaviour::gone);
        ASSERT_TRUE(QTest::qWaitFor([] { return !soundThread::isBusy(); }, 60000));
    }
}

// About a second and a half: the clip's stream waits for the null sink's next block.
TEST(QtQueuePlayerTest, AnUnplayableFileIsPassedOver)
{
    if (!haveTestSoundServer()) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    QTemporaryDir folder;
    const QString broken = QDir(folder.path()).filePath(QStringLiteral("broken.mp3"));
    const QString clip = QDir(folder.path()).filePath(QStringLiteral("clip.mp3"));
    ASSERT_FALSE(writeFileAtomically(broken, QByteArray("{\"error\":\"quota\"}")));
    ASSERT_FALSE(writeFileAtomically(clip, mp3Tone(0.3, 440)));

    QtQueuePlayer queue;
    EXPECT_EQ(queue.rate(), 0);
    queue.insertAtEnd(QUrl::fromLocalFile(broken));
    const QueuePlayer::ItemPointer playable = queue.insertAtEnd(QUrl::fromLocalFile(clip));
    queue.play();
    EXPECT_EQ(queue.rate(), 1);
    EXPECT_TRUE(QTest::qWaitFor(
        [&] {
            return queue.currentItem() == playable && playable->currentTime() > 0
                && queue.timeControlStatus() == QueuePlayer::TimeControlStatus::playing;
        }, 30000));

    queue.pause();
    queue.removeAllItems();
    EXPECT_EQ(queue.currentItem(), nullptr);
    EXPECT_EQ(queue.timeControlStatus(), QueuePlayer::TimeControlStatus::paused);
    EXPECT_GT(playable->currentTime(), 0) << "a removed item keeps the time it played";
}

} // namespace
