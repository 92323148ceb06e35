#include "clients/realtime_transcription/transcription_audio_turn.h"

#include "support/synthetic_pcm.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// 4800 bytes whose samples are all `base` except one of `spike`.
QByteArray spiked(qint16 base, qint16 spike)
{
    std::vector<qint16> samples(2400, base);
    samples[1200] = spike;
    return realtimePcm(samples);
}

// Appends buffers the way the client does, resetting the turn after each commit; gives the
// byte count of the turn at each commit.
std::vector<qint64> commitPoints(TranscriptionAudioTurn& turn, const QByteArray& buffer, int buffers)
{
    std::vector<qint64> points;
    for (int i = 0; i < buffers; ++i) {
        if (turn.append(buffer, testMeasures)) {
            points.push_back(turn.bytes);
            turn.bytes = 0;
            turn.quietBytes = 0;
            turn.heardSpeech = false;
        }
    }
    return points;
}

TEST(TranscriptionAudioTurnTest, ABufferIsSpeechByItsPeakOrWhileSpeechGoesOnByItsLevel)
{
    struct Case {
        const char* name;
        QByteArray buffer;
        bool continuing;
        bool speech;
    };
    const Case cases[] = {
        // peak 327/32767 = 0.00998 is below the threshold, 328/32767 = 0.01001 reaches it
        {"peak 0.00998", spiked(0, 327), false, false},
        {"peak 0.01001", spiked(0, 328), false, true},
        {"full-scale negative sample", spiked(0, -32768), false, true},
        // peak 0.005, level 0.0071
        {"quieter buffer, speech going on", spiked(29, 164), true, true},
        {"quieter buffer, no speech going on", spiked(29, 164), false, false},
        // peak 0.005 but level 0.0002: a click in silence
        {"lone click, speech going on", spiked(0, 164), true, false},
        // peak 0.002 never counts, however high its level (0.0159)
        {"peak 0.002 at a steady level", realtimePcm(std::vector<qint16>(2400, 65)), true, false},
        {"silence", silence(4800), true, false},
    };
    for (const Case& c : cases) {
        TranscriptionAudioTurn turn;
        turn.continuingSpeech = c.continuing;
        (void)turn.append(c.buffer, testMeasures);
        EXPECT_EQ(turn.heardSpeech, c.speech) << c.name;
        EXPECT_EQ(turn.continuingSpeech, c.speech || c.continuing) << c.name;
        EXPECT_EQ(turn.quietBytes, c.speech ? 0 : c.buffer.size()) << c.name;
        EXPECT_EQ(turn.bytes, c.buffer.size()) << c.name;
    }
}

TEST(TranscriptionAudioTurnTest, QuietAfterSpeechEndsTheTurnAtSixTenthsOfASecond)
{
    TranscriptionAudioTurn turn;
    EXPECT_FALSE(turn.append(tone(2400), testMeasures)); // 0.05 s of speech: under 0.1 s
    for (int i = 1; i <= 11; ++i) {
        EXPECT_FALSE(turn.append(silence(2400), testMeasures)) << "silent buffer " << i;
        EXPECT_TRUE(turn.continuingSpeech) << "silent buffer " << i;
    }
    EXPECT_TRUE(turn.append(silence(2400), testMeasures)); // quiet reaches 28800 bytes
    EXPECT_FALSE(turn.continuingSpeech);
    EXPECT_EQ(turn.bytes, 2400 * 13);

    // Without speech, quiet never ends a turn.
    TranscriptionAudioTurn silent;
    EXPECT_EQ(commitPoints(silent, silence(9600), 20), std::vector<qint64>{});
    EXPECT_EQ(silent.bytes, 192'000);
}

TEST(TranscriptionAudioTurnTest, SpeechIsCommittedAtTheLimitInForce)
{
    struct Case {
        const char* model;
        qint64 maximum;
        qint64 initial;
        std::vector<qint64> beforeText;
        std::vector<qint64> afterText;
    };
    // 9600-byte buffers (0.2 s) of continuous speech, 60 buffers each way.
    const Case cases[] = {
        {"gpt-transcribe", 384'000, 144'000, std::vector<qint64>(4, 144'000), std::vector<qint64>(1, 384'000)},
        {"gpt-live-transcribe", 192'000, 192'000, std::vector<qint64>(3, 192'000), std::vector<qint64>(3, 192'000)},
        {"other models", 384'000, 384'000, std::vector<qint64>(1, 384'000), std::vector<qint64>(1, 384'000)},
    };
    for (const Case& c : cases) {
        TranscriptionAudioTurn turn;
        turn.maximumBytes = c.maximum;
        turn.initialMaximumBytes = c.initial;
        EXPECT_EQ(commitPoints(turn, tone(9600), 60), c.beforeText) << c.model;
        turn.bytes = 0;
        turn.hasTranscript = true;
        EXPECT_EQ(commitPoints(turn, tone(9600), 60), c.afterText) << c.model;
    }
}

TEST(TranscriptionAudioTurnTest, QuietBuffersEndATurnThatReachedItsLimit)
{
    TranscriptionAudioTurn turn;
    turn.maximumBytes = 19'200;
    turn.initialMaximumBytes = 19'200;
    EXPECT_FALSE(turn.append(tone(9600), testMeasures));
    EXPECT_TRUE(turn.append(silence(9600), testMeasures)); // 19200 bytes, only 0.2 s of quiet
    EXPECT_TRUE(turn.continuingSpeech);

    // The limit never lets a turn end under 0.1 s.
    TranscriptionAudioTurn tiny;
    tiny.maximumBytes = 100;
    tiny.initialMaximumBytes = 100;
    EXPECT_FALSE(tiny.append(tone(2400), testMeasures));
    EXPECT_FALSE(tiny.append(tone(2398), testMeasures));
    EXPECT_TRUE(tiny.append(tone(2), testMeasures));
}

} // namespace
