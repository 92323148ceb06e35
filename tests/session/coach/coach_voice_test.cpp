/*
 * Checks how a teacher's answer becomes speech: it is cut into segments, each is synthesised by
 * Google or OpenAI on the speech lane, and the clips are cached per card and queued in order. The
 * tests script the two fake services, wait for the lane runs, and compare the requests made with
 * the clips queued, which carry their text as bytes. They also cover who speaks when: a new card
 * replaces the old one, a recording learner silences the teacher, and the setup decides whether a
 * fresh card is read out.
 */
#include "session/coach/coach_voice_fixture.h"

#include "records/coach_turn.h"
#include "records/translator_error.h"

using namespace aurelin;
using namespace aurelin::testing;

namespace {

// What threeSegments is cut into. The brackets go, the closing full stop stays, and the index of a
// segment is also its key in the speech cache.
const QString first = QStringLiteral("说");
const QString second = QStringLiteral("おはようございます");
const QString third = QStringLiteral("就可以。");

TEST_F(CoachVoiceTest, SegmentsAreSpokenInOrderAndTheTeacherFallsQuietSevenTenthsAfterTheEnd)
{
    const CoachReview card = showCard(threeSegments);
    vm->speakCoachTurn(card.id);
    EXPECT_EQ(vm->coachSpeakingCardID(), card.id);
    EXPECT_TRUE(vm->isCoachSpeaking());

    waitForSegments(card.id, 3);
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(segmentRun(card.id, index)->outcome, LaneRun::Outcome::done()) << index;
    }
    EXPECT_EQ(openAISpoken(), (QStringList{first, second, third}));
    EXPECT_EQ(queued(), (QList<QByteArray>{clip(first), clip(second), clip(third)}));
    EXPECT_EQ(vm->coachSpeechCache().at(card.id), (SpeechClips{{0, clip(first)}, {1, clip(second)}, {2, clip(third)}}));

    // Only two of the three clips are played out before the card is checked, so a card cleared as
    // soon as one clip ends would fail here.
    playOut(0.4);
    playOut(0.4);
    EXPECT_EQ(vm->coachSpeakingCardID(), card.id) << "the last clip still plays";
    playOut(0.4);
    ASSERT_TRUE(stepUntil([&] { return !vm->coachSpeakingCardID(); }));
    EXPECT_TRUE(vm->isCoachSpeaking());
    // Checked 0.65 s and then 0.71 s after the card was seen to end, on either side of the 0.7 s
    // for which the teacher still counts as speaking.
    fixture.clock.advance(0.65);
    EXPECT_TRUE(vm->isCoachSpeaking());
    fixture.clock.advance(0.06);
    EXPECT_FALSE(vm->isCoachSpeaking());
}

TEST_F(CoachVoiceTest, ACardStartedWithinTheAfterglowKeepsTheTeacherSpeaking)
{
    const CoachReview a = showCard(QStringLiteral("「はい」"));
    const CoachReview b = showCard(QStringLiteral("「いいえ」"));
    vm->speakCoachTurn(a.id);
    waitForSegments(a.id, 1);
    playOut(0.3);
    ASSERT_TRUE(stepUntil([&] { return !vm->coachSpeakingCardID(); }));

    // The second card starts 0.3 s into the first one's afterglow, and the check comes at 0.3 +
    // 0.5 = 0.8 s. If the first card's pending quiet were still running, it would have ended the
    // speaking at 0.7 s.
    fixture.clock.advance(0.3);
    vm->speakCoachTurn(b.id);
    fixture.clock.advance(0.5);
    EXPECT_TRUE(vm->isCoachSpeaking());
    EXPECT_EQ(vm->coachSpeakingCardID(), b.id);
}

TEST_F(CoachVoiceTest, ACachedCardIsQueuedAtOnceWithoutAnyRequest)
{
    const CoachReview card = showCard(threeSegments);
    vm->speakCoachTurn(card.id);
    waitForSegments(card.id, 3);
    ASSERT_EQ(queued().size(), 3);

    vm->speakCoachTurn(card.id);
    // Checked without waiting for a lane run, since cached clips are queued within the call
    // itself. The player has been given 3 + 3 = 6 clips by now but holds only the last three.
    EXPECT_EQ(queued().mid(3), (QList<QByteArray>{clip(first), clip(second), clip(third)}));
    EXPECT_EQ(queue().queue.size(), 3u) << "the first playing was stopped";

    // A card spoken afterwards finds nothing queued on the lane before it.
    const CoachReview other = showCard(QStringLiteral("「いいえ」"));
    vm->speakCoachTurn(other.id);
    waitForSegments(other.id, 1);
    // Four requests for three playings: three for the first card, none for its replay, one for the
    // other card.
    EXPECT_EQ(openAISpoken(), (QStringList{first, second, third, QStringLiteral("いいえ")}));
}

TEST_F(CoachVoiceTest, GoogleSpeaksWhenItCanAndOpenAIStandsInWithTheReasonShown)
{
    vm->editSettings([&](TranslatorSettings& settings) {
        settings.speechVendor = SpeechVendor::google;
        settings.googleAPIKey = google.apiKey();
    });
    QList<std::optional<QString>> notes;
    QObject watching; // ends the observation before notes goes
    vm->observe(TranslatorViewModel::Field::googleSpeechFallback, &watching,
                [&] { notes.push_back(vm->googleSpeechFallback()); });
    // The replies are used in the order of the segments: an error, a proper clip, then audio with
    // no bytes. The error and the empty clip both send their segment to OpenAI, so the answer
    // still has three clips in the right order.
    google.replyError(FakeGoogleSpeechService::Endpoint::synthesize, 500, QStringLiteral("配额用完"),
                      QStringLiteral("RESOURCE_EXHAUSTED"));
    google.replyAudio("google:" + second.toUtf8());
    google.replyAudio(QByteArray());

    const CoachReview card = showCard(threeSegments);
    vm->speakCoachTurn(card.id);
    waitForSegments(card.id, 3);

    EXPECT_EQ(googleSpoken(), (QStringList{first, second, third}));
    EXPECT_EQ(openAISpoken(), (QStringList{first, third}));
    EXPECT_EQ(queued(), (QList<QByteArray>{clip(first), "google:" + second.toUtf8(), clip(third)}));
    const QString reason =
        TranslatorError::apiError(QStringLiteral("Google 语音合成失败（500）：配额用完（RESOURCE_EXHAUSTED）")).errorDescription();
    // Only the error gives a reason to show. The empty clip falls back as well but sets no note,
    // so the list ends with the cleared value.
    EXPECT_EQ(notes, (QList<std::optional<QString>>{reason, std::nullopt}))
        << "set by the failure, cleared by the next Google clip and left clear by the empty one";
    for (int index = 0; index < 3; ++index) {
        EXPECT_EQ(segmentRun(card.id, index)->outcome, LaneRun::Outcome::done()) << index;
    }
}

TEST_F(CoachVoiceTest, AGoogleKeyOfBlanksLeavesTheVoiceToOpenAI)
{
    vm->editSettings([&](TranslatorSettings& settings) {
        settings.speechVendor = SpeechVendor::google;
        // Blanks count as no key. Google isn't tried at all, so this is no fallback and no reason
        // is shown.
        settings.googleAPIKey = QStringLiteral("   ");
    });
    const CoachReview card = showCard(QStringLiteral("「はい」"));
    vm->speakCoachTurn(card.id);
    waitForSegments(card.id, 1);
    EXPECT_EQ(openAISpoken(), QStringList{QStringLiteral("はい")});
    EXPECT_TRUE(googleSpoken().isEmpty());
    EXPECT_EQ(vm->googleSpeechFallback(), std::nullopt);
}

TEST_F(CoachVoiceTest, ASegmentNeitherVendorCanSpeakIsSkippedAndTheRestPlaysInOrder)
{
    vm->editSettings([&](TranslatorSettings& settings) {
        settings.speechVendor = SpeechVendor::google;
        settings.googleAPIKey = google.apiKey();
    });
    google.replyAudio(clip(first));
    google.replyError(FakeGoogleSpeechService::Endpoint::synthesize, 503, QStringLiteral("忙"), QStringLiteral("UNAVAILABLE"));
    google.replyAudio(clip(third));
    // Google speaks the first segment, so the first request OpenAI sees is the second segment,
    // after Google's 503. That is the one this error meets.
    openAI.replyError(FakeOpenAIService::Endpoint::speech, 500, QStringLiteral("down"));

    const CoachReview card = showCard(threeSegments);
    vm->speakCoachTurn(card.id);
    waitForSegments(card.id, 3);

    EXPECT_EQ(segmentRun(card.id, 0)->outcome, LaneRun::Outcome::done());
    EXPECT_EQ(segmentRun(card.id, 1)->outcome, LaneRun::Outcome::failed(QStringLiteral("老师语音失败")));
    EXPECT_EQ(segmentRun(card.id, 2)->outcome, LaneRun::Outcome::done());
    // The gap closes up: the third clip follows the first directly, and the cache has no entry for
    // index 1. The failure stays in the lane run and isn't raised as the view model's last error.
    EXPECT_EQ(queued(), (QList<QByteArray>{clip(first), clip(third)}));
    EXPECT_EQ(vm->coachSpeechCache().at(card.id).count(1), 0u);
    EXPECT_EQ(vm->lastError(), std::nullopt);

    playOut(0.3);
    playOut(0.3);
    EXPECT_TRUE(stepUntil([&] { return !vm->coachSpeakingCardID(); })) << "the answer ends without the missing clip";
}

TEST_F(CoachVoiceTest, ANewCardSilencesTheOldOneWhoseLateClipsAreCachedButNeverPlayed)
{
    const QString answerB = QStringLiteral("晚上说「こんばんは」就行。");
    // Holding the first reply keeps the first card's synthesis under way while the second card
    // takes over. The body is written out here because a queued reply bypasses the responder that
    // would build it from the request.
    FakeHttpServer::Response held;
    held.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("audio/mpeg")));
    held.body = clip(first);
    held.hold = true;
    openAI.http().enqueue(held);

    const CoachReview a = showCard(threeSegments);
    const CoachReview b = showCard(answerB);
    vm->speakCoachTurn(a.id);
    // The request must have arrived before the second card is spoken; otherwise the test would not
    // cover a clip that comes in late.
    ASSERT_TRUE(waitUntil([&] { return openAISpoken().size() == 1; }));
    vm->speakCoachTurn(b.id);
    EXPECT_EQ(vm->coachSpeakingCardID(), b.id);
    openAI.http().release();
    waitForSegments(b.id, 3);

    // The old card's remaining segments are still requested, and before those of the new card.
    // That work isn't lost: all three clips end up in the cache, though none of them reaches the
    // player.
    EXPECT_EQ(openAISpoken(), (QStringList{first, second, third, QStringLiteral("晚上说"), QStringLiteral("こんばんは"),
                                           QStringLiteral("就行。")}));
    EXPECT_EQ(vm->coachSpeechCache().at(a.id), (SpeechClips{{0, clip(first)}, {1, clip(second)}, {2, clip(third)}}));
    EXPECT_EQ(queued(), (QList<QByteArray>{clip(QStringLiteral("晚上说")), clip(QStringLiteral("こんばんは")),
                                           clip(QStringLiteral("就行。"))}));
}

TEST_F(CoachVoiceTest, NothingIsSpokenForAnAnswerWithoutSegmentsOrWhileTheLearnerRecords)
{
    const CoachReview playing = showCard(QStringLiteral("「はい」"));
    vm->speakCoachTurn(playing.id);
    waitForSegments(playing.id, 1);
    const QStringList callsBefore = queue().calls;

    // Only blanks, punctuation and empty brackets, which leaves no segment to speak. The call must
    // return before it stops anything, so the card already playing goes on.
    const CoachReview silent = showCard(QStringLiteral(" ，。！ \n「」"));
    vm->speakCoachTurn(silent.id);
    EXPECT_EQ(vm->coachSpeakingCardID(), playing.id);
    EXPECT_EQ(queue().calls, callsBefore) << "the playing card was not stopped";

    // While the learner is being recorded even a cached card is refused, before the player is
    // touched, and the refusal is logged as information rather than as a failure.
    vm->setCoachTurn(CoachTurn::listening);
    vm->speakCoachTurn(playing.id);
    EXPECT_EQ(queue().calls, callsBefore);
    const std::vector<DebugEvent> refused = debugTitled(QStringLiteral("陪练：正在录你说话，老师先不出声"));
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_EQ(refused[0].level, DebugEvent::Level::info);
    EXPECT_EQ(refused[0].category, DebugEvent::Category::audio);
    EXPECT_EQ(refused[0].details, QStringLiteral("replay ignored while listening"));
    EXPECT_EQ(refused[0].code, std::nullopt);
}

TEST_F(CoachVoiceTest, EachSegmentsCharactersCountAsSpeechOfTheRecordingActiveAtTheStart)
{
    struct Case {
        const char* name;
        bool google;
        QString model;
    };
    for (const Case& c : {Case{"OpenAI", false, QString()},
                          Case{"Google", true, QStringLiteral("google:") + QStringLiteral("cmn-CN-Wavenet-A").toLower()}}) {
        SCOPED_TRACE(c.name);
        vm->editSettings([&](TranslatorSettings& settings) {
            settings.speechVendor = c.google ? SpeechVendor::google : SpeechVendor::openAI;
            // The Google key is set in both cases, so the chosen vendor alone decides who speaks.
            // A usable key doesn't draw the OpenAI case to Google.
            settings.googleAPIKey = google.apiKey();
        });
        if (c.google) {
            google.replyAudio(clip(QStringLiteral("好的")));
        }
        const QUuid billed = startPractice();
        // A new card in each pass, so the clip of the first can't be served from the cache, which
        // would leave nothing to count.
        const CoachReview card = showCard(QStringLiteral("好的，"), billed);
        vm->speakCoachTurn(card.id);
        // Another recording becomes active before the synthesis runs.
        const QUuid later = startPractice();
        waitForSegments(card.id, 1);

        const QString model = c.google ? c.model : vm->settings().models.resolved(ModelJob::speech, vm->settings().activeMode);
        // The usage may be booked after the lane run has ended, so it is waited for. The count is
        // 3 because the comma of 好的， is included, and speech adds no tokens.
        ASSERT_TRUE(waitUntil([&] { return recording(billed).usage.requests.count(QStringLiteral("speech")) > 0; }));
        const ModelSpend spend = recording(billed).usage.byKind.at(QStringLiteral("speech")).at(model);
        EXPECT_EQ(spend.characters, 3);
        EXPECT_EQ(spend.inputTokens, 0);
        EXPECT_EQ(spend.outputTokens, 0);
        EXPECT_EQ(recording(later).usage.requests.count(QStringLiteral("speech")), 0u);
    }
}

TEST_F(CoachVoiceTest, AFiledCardIsSpokenWhenTheSetupSpeaksAloudAsTheTeacherAnswers)
{
    // The setting is changed between the teacher's request and the reply. The two mixed cases show
    // that its value at the reply decides, whatever it was when the question went out.
    const struct {
        const char* name;
        bool whenAsked;
        bool whenAnswered;
    } cases[] = {
        {"speaks aloud", true, true},
        {"silenced while the teacher thought", true, false},
        {"turned on while the teacher thought", false, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The first case leaves its card in the list and marked as speaking; both are cleared so
        // that the checks below see this pass's card only.
        vm->setCoachCards({});
        vm->setCoachSpeakingCardID(std::nullopt);
        vm->editSettings([&](TranslatorSettings& settings) { settings.coach.speaksAloud = c.whenAsked; });
        FakeHttpServer::Response held = teacherReply(QStringLiteral(R"({"answer":"「はい」"})"));
        held.hold = true;
        teacherReplies.push_back(held);
        const QUuid id = startPractice();
        const size_t runs = teacherRuns().size();
        flushTurn(id, QStringLiteral("はい"));
        // Waits until the question has reached the service, where the reply is held. Changing the
        // setting earlier could take effect before the teacher was even asked.
        ASSERT_TRUE(waitUntil([&] { return teacherBodies.size() > runs; }));
        vm->editSettings([&](TranslatorSettings& settings) { settings.coach.speaksAloud = c.whenAnswered; });
        openAI.http().release();
        waitForTeacherRuns(runs + 1);

        ASSERT_EQ(vm->coachCards().size(), 1u);
        const QUuid cardID = vm->coachCards()[0].id;
        if (c.whenAnswered) {
            EXPECT_EQ(vm->coachSpeakingCardID(), cardID);
            waitForSegments(cardID, 1);
            EXPECT_EQ(queued().back(), clip(QStringLiteral("はい")));
        } else {
            EXPECT_EQ(vm->coachSpeakingCardID(), std::nullopt);
            // Nothing was synthesised either: the card isn't merely kept quiet, its first segment
            // never got a run on the speech lane.
            EXPECT_FALSE(segmentRun(cardID, 0).has_value());
        }
    }
}

} // namespace
