/*
 * Plays a two-segment card through the real QtQueuePlayer instead of the fixture's recording one,
 * and checks that its clips are timed, stored and followed by the teacher's quiet period. The fake
 * OpenAI service returns real mp3 tones, the player plays them, and two observers note when the
 * card ends and when the teacher falls quiet. Actual sound needs actual time, so a ClockPump
 * drives the clock while the test waits.
 */
#include "session/coach/coach_voice_fixture.h"

#include "platform/qt_queue_player.h"
#include "records/coach_speech.h"
#include "support/clock_pump.h"
#include "support/mp3_tone.h"

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// Real playback through the test sound server. It takes a few seconds: the null sink renders
// in blocks of up to 2 s, which delays each clip's start and end.
TEST_F(CoachVoiceTest, ACardPlaysToItsEndThroughTheSoundServerAndItsClipsAreTimed)
{
    // Without this variable there is no test sound server to play to, so the test is skipped
    // rather than failed.
    if (qEnvironmentVariableIsEmpty("AURELIN_TEST_PULSE_DIR")) {
        GTEST_SKIP() << "needs the test sound server of scripts/test";
    }
    auto speaker = std::make_shared<QtQueuePlayer>();
    ViewModelEnvironment environment = fixture.environment();
    environment.coachSpeechQueue = speaker;
    remakeViewModel(environment);
    // Set again because the view model the fixture had set up was replaced just above.
    vm->editSettings([](TranslatorSettings& settings) { settings.coach.wantsReadings = false; });

    const QString answer = QStringLiteral("早上说「おはようございます」");
    const std::vector<SpeechSegment> segments = CoachSpeech::segments(answer);
    ASSERT_EQ(segments.size(), 2u);
    // The two pitches make the two mp3 files differ, so the stored bytes tell which segment a file
    // belongs to. The "clip:" bytes of the fixture would not do, as a real player has to decode
    // them.
    const std::map<QString, QByteArray> tones{{segments[0].text, mp3Tone(0.3, 440)}, {segments[1].text, mp3Tone(0.3, 660)}};
    openAI.setResponder(FakeOpenAIService::Endpoint::speech, [&](const FakeHttpServer::Request& request) {
        FakeHttpServer::Response response;
        response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
        response.body = tones.at(request.json().value(u"input").toString());
        return response;
    });

    std::optional<Date> finishedAt;
    std::optional<Date> quietAt;
    QObject watching; // ends the observations before what they write to
    vm->observe(TranslatorViewModel::Field::coachSpeakingCardID, &watching, [&] {
        // The observer also runs when a card starts, so only the change to no card counts as the
        // end.
        if (!vm->coachSpeakingCardID()) {
            finishedAt = now();
        }
    });
    vm->observe(TranslatorViewModel::Field::isCoachSpeaking, &watching, [&] {
        if (!vm->isCoachSpeaking()) {
            quietAt = now();
        }
    });

    // The practice has to run before the card is spoken, or its clips would not be kept for
    // replay.
    const QUuid id = startPractice();
    const CoachReview card = showCard(answer, id);
    ClockPump pump(fixture.clock);
    vm->speakCoachTurn(card.id, id);
    ASSERT_TRUE(waitUntil([&] { return quietAt.has_value(); }, 30000));
    ASSERT_TRUE(finishedAt.has_value());
    // A lower bound only: the quiet comes 0.7 s after the card's end or a little later, depending
    // on how the clock is pumped.
    EXPECT_GE(quietAt->secondsSince(*finishedAt), 0.7);

    const std::vector<RecordingReplayPerformance::Speech> speech = vm->replayPerformances().at(id).speech;
    ASSERT_EQ(speech.size(), 2u);
    for (const RecordingReplayPerformance::Speech& entry : speech) {
        EXPECT_EQ(entry.cardID, card.id);
        ASSERT_TRUE(entry.playedDuration.has_value());
        EXPECT_GT(*entry.playedDuration, 0);
        ASSERT_TRUE(entry.endedAt.has_value());
        EXPECT_GE(entry.endedAt->seconds, entry.startedAt.seconds);
        // The entry's position in the list picks the segment: the first entry must hold the 440 Hz
        // tone, the second the 660 Hz one.
        EXPECT_EQ(fixture.supportFile(QStringLiteral("replay-performance/") + uuidText(id) + QStringLiteral("/")
                                      + uuidText(entry.id) + QStringLiteral(".mp3")),
                  tones.at(segments[&entry - speech.data()].text));
    }
    EXPECT_EQ(speaker->currentItem(), nullptr);
}

} // namespace
