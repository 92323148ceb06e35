#include "revalidation/playback/revalidation_playback.h"

#include "platform/platform_error.h"
#include "platform/qt_audio_player.h"
#include "support/await_task.h"
#include "support/clock_pump.h"
#include "support/qstring_printer.h"
#include "support/sound_files.h"
#include "support/temp_support.h"
#include "support/wait.h"

#include <QFile>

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

} // namespace
