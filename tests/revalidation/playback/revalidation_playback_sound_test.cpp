#include "revalidation/playback/revalidation_playback.h"

#include "platform/platform_error.h"
#include "platform/qt_audio_player.h"
#include "platform/sound_thread.h"
#include "revalidation/revalidation_controller_fixture.h"
#include "support/await_task.h"
#include "support/clock_pump.h"
#include "support/qstring_printer.h"
#include "support/scoped_environment.h"
#include "support/sound_files.h"
#include "support/sound_server_stand_in.h"
#include "support/temp_support.h"
#include "support/test_sound.h"
#include "support/wait.h"

#include <QFile>
#include <QSignalSpy>

#include <algorithm>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

constexpr int rate = 48000;

// A 1.5 s tone as the recording's audio file.
QString writeRecording(const TempSupport& temp)
{
    const QString path = temp.path(u"recording.wav"_s);
    test::writeWav(path, {test::sine(997.0, 0.3, rate, 1.5)}, rate);
    return path;
}

// With the player the application uses. This case takes a few seconds: the test sound server's
// null sink starts a new stream up to about 2 s late, and the ticker must see the file end.
TEST(RevalidationPlaybackSoundTest, AGeneratedFilePlaysToItsEndThroughTheSoundServer)
{
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    TempSupport temp;
    ManualClock clock;
    RevalidationPlayback playback(clock, &QtAudioPlayer::open);
    awaitTask(playback.prepare(writeRecording(temp)));
    EXPECT_NEAR(playback.duration(), 1.5, 0.001);

    // Positions the ticker copied from the player while it played.
    std::vector<double> followed;
    QObject::connect(&playback, &RevalidationPlayback::positionChanged, [&](double position) {
        if (playback.isPlaying()) {
            followed.push_back(position);
        }
    });
    ClockPump pump(clock);
    playback.play();
    EXPECT_TRUE(playback.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return !playback.isPlaying(); }, 60000));

    EXPECT_EQ(playback.position(), playback.duration());
    EXPECT_TRUE(playback.hasInteracted());
    ASSERT_FALSE(followed.empty()) << "the position never advanced";
    for (std::size_t i = 0; i < followed.size(); ++i) {
        EXPECT_GT(followed[i], 0.0);
        EXPECT_LE(followed[i], playback.duration());
        if (i > 0) {
            EXPECT_GE(followed[i], followed[i - 1]);
        }
    }
}

TEST(RevalidationPlaybackSoundTest, AFileThatIsNotSoundFailsToPrepareWithTheDecodersWords)
{
    TempSupport temp;
    const QString notes = temp.path(u"notes.wav"_s);
    {
        QFile file(notes);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("these are words, not sound\n");
    }
    QString decoderWords;
    try {
        (void)awaitTask(QtAudioPlayer::open(notes));
    } catch (const PlatformError& error) {
        decoderWords = error.errorDescription();
    }
    ASSERT_FALSE(decoderWords.trimmed().isEmpty());

    ManualClock clock;
    RevalidationPlayback playback(clock, &QtAudioPlayer::open);
    awaitTask(playback.prepare(writeRecording(temp)));
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            awaitTask(playback.prepare(notes));
            ADD_FAILURE() << "prepared";
        } catch (const PlatformError& error) {
            EXPECT_EQ(error.errorDescription(), decoderWords);
        }
        // The recording prepared before stays.
        EXPECT_NEAR(playback.duration(), 1.5, 0.001);
        EXPECT_EQ(playback.position(), 0.0);
        EXPECT_FALSE(playback.isPlaying());
    }
}

class RevalidationPlaybackFailureSoundTest : public RevalidationControllerFixture {};

// The application's player, the last one opened noted.
QCoro::Task<std::unique_ptr<AudioPlayer>> openNoting(QString path, CancelToken token, AudioPlayer** noted)
{
    QCoro::Task<std::unique_ptr<AudioPlayer>> opening = QtAudioPlayer::open(std::move(path), std::move(token));
    std::unique_ptr<AudioPlayer> opened = co_await std::move(opening);
    *noted = opened.get();
    co_return opened;
}

// The sound server stops taking the sound of the recording the sheet plays (it hangs): the play
// fails where the sound stopped and the sheet says so, rather than jumping to the end as if the
// recording had played; once the server answers again, the next press plays on from there.
TEST_F(RevalidationPlaybackFailureSoundTest, SoundThatStopsWhilePlayingFailsWhereItStoodAndTheNextPressPlaysOn)
{
    AURELIN_SKIP_WITHOUT_SOUND_SERVER();
    SoundServerStandIn server(SoundServerStandIn::Behaviour::answering);
    ASSERT_TRUE(server.isRunning());
    const ScopedEnvironment address("PULSE_SERVER", server.address());
    const ScopedEnvironment config("PULSE_CLIENTCONFIG", server.clientConfig());
    writeArchive();
    logTwoSentences();
    // Longer than the wait for sound: far from its end when the sound stops.
    {
        QFile file(audioPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_GT(file.write(monoWav(std::vector<float>(std::size_t(30 * rate), 0.0f), rate)), 0);
    }
    AudioPlayer* player = nullptr;
    players.through = [&player](QString path, CancelToken token) {
        return openNoting(std::move(path), std::move(token), &player);
    };
    auto controller = prepared();
    ASSERT_EQ(controller->error(), std::nullopt);
    ASSERT_TRUE(player);
    RevalidationPlayback& playback = controller->playback();
    ASSERT_NEAR(playback.duration(), 30.0, 0.01);
    ClockPump pump(clock);

    controller->togglePlayback();
    ASSERT_TRUE(playback.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return playback.position() > 0.3 || !playback.isPlaying(); }, 60000));
    ASSERT_TRUE(playback.isPlaying());
    server.become(SoundServerStandIn::Behaviour::silent);
    ASSERT_TRUE(waitUntil([&] { return controller->error() || !playback.isPlaying(); }, 60000));
    EXPECT_EQ(controller->error(), u"回听失败：声音服务器没有应答，暂时无法播放。"_s);
    EXPECT_FALSE(playback.isPlaying());
    ASSERT_TRUE(player->failure());
    const double stood = player->currentTime();
    EXPECT_GT(stood, 0.3);
    EXPECT_LT(stood, playback.duration() - 2.0) << "the sound stood far from the end";
    EXPECT_NEAR(playback.position(), stood, 0.001) << "the position stays where the sound stopped, not at the end";

    server.become(SoundServerStandIn::Behaviour::answering);
    std::vector<double> ticked;
    QObject::connect(&playback, &RevalidationPlayback::positionChanged, [&](double position) {
        if (playback.isPlaying()) {
            ticked.push_back(position);
        }
    });
    QSignalSpy failures(&playback, &RevalidationPlayback::failed);
    controller->togglePlayback();
    ASSERT_TRUE(playback.isPlaying());
    ASSERT_TRUE(waitUntil([&] { return !playback.isPlaying() || playback.position() > stood + 0.3; }, 60000));
    EXPECT_TRUE(playback.isPlaying());
    EXPECT_EQ(failures.count(), 0);
    EXPECT_EQ(player->failure(), std::nullopt) << "the press asked the player anew";
    ASSERT_FALSE(ticked.empty());
    EXPECT_GE(*std::min_element(ticked.begin(), ticked.end()), stood - 0.01) << "played on from where it stopped";
    controller->togglePlayback();
    // The server goes: what it held on the sound thread is let go before the next test.
    server.become(SoundServerStandIn::Behaviour::gone);
    EXPECT_TRUE(waitUntil([] { return !soundThread::isBusy(); }, 60000));
}

} // namespace
