/*
 * Exercises sessions in which both people speak into one microphone, so the audio channel cannot
 * tell who is talking. One group of tests checks the notice given when the lines heard show this,
 * the other the gate that has a judge service decide by text whether a line deserves an automatic
 * answer. A finished microphone line starts the gate, the judge's probabilities come back, and the
 * line then either opens a round or is marked as skipped. Judge replies must be set up before the
 * line is spoken, and held replies let a test act while the judgement is pending. Each test builds
 * its own rig and most let it settle at the end.
 */
#include "session/assist/live_assist_rig.h"

#include "support/capture_channels.h"
#include "support/fake_openai_service.h"

#include <QJsonDocument>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
using aurelin::testing::mic;

const QString question = u"納期はいつですか？"_s;
// Stands directly after the judged line in the text sent to the judge, so it is matched together
// with the question at the end of that text.
const QString judgedMarker = u"\n\u3000← 要判断的就是这一句"_s;

// Two situations with two wordings each: the speakers share a language or use two, and a judge key
// is set or missing. The tests compare the full text, so the wording has to match exactly.
const QString sameLanguageWithZor =
    u"你们共用一支麦克风，我无法靠声道认人。Zor 会按文字判断后再自动助答；你也可以在字幕上标记说话人或手动助答。"_s;
const QString sameLanguageWithoutZor = u"你们共用一支麦克风，我无法靠声道认人。未配置 Zor 时自动助答暂停；你可以在字幕上手动助答。"_s;
const QString twoSpeakersWithZor = u"两个人共用一支麦克风，Zor 会按文字判断后再自动助答；你也可以在字幕上标记说话人或手动助答。"_s;
const QString twoSpeakersWithoutZor = u"两个人共用一支麦克风。未配置 Zor 时自动助答暂停；你可以在字幕上手动助答。"_s;

// A judge reply with these probabilities, held until released.
FakeHttpServer::Response heldAnswer(const std::map<QString, double>& answers = {{u"their_turn"_s, 0.9},
                                                                                {u"wants_answer"_s, 0.9},
                                                                                {u"question_is_clear"_s, 0.9}})
{
    // Builds the body the judge would send, with every probability wrapped in an object of its
    // own, such as {"answers":{"their_turn":{"noul":0.9}}}.
    QJsonObject named;
    for (const auto& [name, probability] : answers) {
        named.insert(name, QJsonObject{{u"noul"_s, probability}});
    }
    FakeHttpServer::Response response = FakeHttpServer::Response::json(
        200, QJsonDocument(QJsonObject{{u"answers"_s, named}}).toJson(QJsonDocument::Compact));
    response.hold = true;
    return response;
}

// Sets the standing answers of the fake judge. A response queued on its server is used first, so a
// test can hold one reply and have the following request answered with these values.
void setAnswers(LiveAssistRig& rig, double theirTurn, double wantsAnswer, double clear)
{
    rig.zor.setProbability(u"their_turn"_s, theirTurn);
    rig.zor.setProbability(u"wants_answer"_s, wantsAnswer);
    rig.zor.setProbability(u"question_is_clear"_s, clear);
}

// Lines are spoken one at a time, and the notice is checked after each of them, so the test sees
// when it first appears as well as that it stays. In one shared language the first microphone line
// is enough, while two languages need a Chinese and a Japanese line, in either order. Interpret
// mode, or a far side heard first through the system channel, gives no notice.
TEST(SharedMicrophoneNoticeTest, TheNoticeComesOnceWhenTheMicrophoneShowsBothPeople)
{
    struct Line {
        CaptureChannel channel;
        QString text;
    };
    struct Case {
        const char* name;
        AppMode mode = AppMode::assist;
        bool sameLanguage = false;
        bool zorKey = true;
        std::vector<Line> lines;
        // The notice, and after how many of the lines it was first given.
        std::optional<QString> notice;
        // Counts lines from one. With 3, the notice is missing after the lines at index 0 and 1
        // and present from index 2 on. The value is not looked at when no notice is expected.
        size_t givenAfter = 0;
        std::optional<QString> code;
    };
    const Line japanese{mic, u"こんにちは。"_s};
    const Line moreJapanese{mic, u"よろしくお願いします。"_s};
    const Line chinese{mic, u"你好，我是王。"_s};
    const Line moreChinese{mic, u"我们先看价格。"_s};
    const Line farSide{sys, u"はい。"_s};
    const QString same = u"shared_microphone_same_language"_s;
    const QString two = u"shared_microphone"_s;
    const Case cases[] = {
        {"same language: the first microphone line", AppMode::assist, true, true, {japanese, moreJapanese},
         sameLanguageWithZor, 1, same},
        {"same language without a judge key", AppMode::assist, true, false, {japanese, moreJapanese},
         sameLanguageWithoutZor, 1, same},
        {"two languages: Japanese alone is no evidence", AppMode::assist, false, true, {japanese, moreJapanese},
         std::nullopt, 0, std::nullopt},
        {"two languages: Chinese next to Japanese", AppMode::assist, false, true,
         {japanese, moreJapanese, chinese, moreChinese}, twoSpeakersWithZor, 3, two},
        {"two languages: Chinese first", AppMode::assist, false, true, {chinese, japanese, moreJapanese},
         twoSpeakersWithZor, 2, two},
        {"two languages without a judge key", AppMode::assist, false, false, {chinese, japanese},
         twoSpeakersWithoutZor, 2, two},
        {"the far side was heard first", AppMode::assist, true, true, {farSide, japanese, chinese}, std::nullopt, 0,
         std::nullopt},
        {"a system line is no evidence", AppMode::assist, true, true, {farSide}, std::nullopt, 0, std::nullopt},
        {"interpret mode", AppMode::interpret, true, true, {japanese, chinese}, std::nullopt, 0, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig rig(c.mode);
        rig.vm->editSettings([&](TranslatorSettings& s) {
            // Chinese recognition with Chinese captions makes the same-language situation.
            // Automatic recognition leaves the languages to be told from the text of the lines.
            s.recognitionLanguage = c.sameLanguage ? RecognitionLanguage::chinese : RecognitionLanguage::auto_;
            s.targetLanguage = TargetLanguage::simplifiedChinese;
            if (!c.zorKey) {
                s.zorAPIKey.clear();
            }
        });
        for (size_t i = 0; i < c.lines.size(); ++i) {
            (void)rig.say(c.lines[i].channel, c.lines[i].text);
            const bool given = c.notice && i + 1 >= c.givenAfter;
            EXPECT_EQ(rig.vm->warnedAboutSharedMicrophone(), given) << "after line " << i;
            EXPECT_EQ(rig.vm->liveNotice(), given ? c.notice : std::nullopt) << "after line " << i;
        }
        // Both codes are looked up in every case, so an entry of the wrong kind is noticed too.
        // Further lines after the notice must not add a second entry.
        for (const QString& code : {same, two}) {
            const std::vector<DebugEvent> entries = rig.debug(code);
            EXPECT_EQ(entries.size(), c.code == code ? 1u : 0u) << code.toStdString();
            for (const DebugEvent& entry : entries) {
                EXPECT_EQ(entry.level, DebugEvent::Level::warning);
                EXPECT_EQ(entry.category, DebugEvent::Category::transcription);
                EXPECT_EQ(entry.title, code == same ? u"同语种共用一支麦克风"_s : u"两个说话人共用一支麦克风"_s);
                EXPECT_EQ(entry.details, code == same ? u"同语种现场无法靠声道或语言识别说话人；自动助答需 Zor 文字判断"_s
                                                      : u"无法靠声道认人；自动助答需 Zor 文字判断"_s);
            }
        }
        rig.settle();
    }
}

// The key is missing at the first line and present at the second. The first line alone is no
// evidence under automatic recognition, so the notice comes with the second and has to use the
// wording for a key that is set.
TEST(SharedMicrophoneNoticeTest, TheKeyDecidesTheWordingWhenTheNoticeIsGiven)
{
    LiveAssistRig rig;
    rig.vm->editSettings([](TranslatorSettings& s) {
        s.recognitionLanguage = RecognitionLanguage::auto_;
        s.zorAPIKey.clear();
    });
    (void)rig.say(mic, u"こんにちは。"_s);
    EXPECT_FALSE(rig.vm->warnedAboutSharedMicrophone());
    rig.vm->editSettings([&](TranslatorSettings& s) { s.zorAPIKey = rig.zor.apiKey(); });
    (void)rig.say(mic, u"你好，我是王。"_s);
    EXPECT_EQ(rig.vm->liveNotice(), twoSpeakersWithZor);
    rig.settle();
}

// The system line turns the session into a remote conversation after the notice was given. The
// notice must neither be withdrawn nor repeated by the microphone line that follows.
TEST(SharedMicrophoneNoticeTest, AFarSideHeardLaterKeepsTheNoticeAndGivesNoOther)
{
    LiveAssistRig rig;
    rig.vm->editSettings([](TranslatorSettings& s) { s.recognitionLanguage = RecognitionLanguage::chinese; });
    (void)rig.say(mic, u"你好。"_s);
    ASSERT_EQ(rig.vm->liveNotice(), sameLanguageWithZor);
    (void)rig.say(sys, u"喂，听得到吗？"_s);
    ASSERT_TRUE(rig.vm->isRemoteConversation());
    (void)rig.say(mic, u"听得到。"_s);
    EXPECT_TRUE(rig.vm->warnedAboutSharedMicrophone());
    EXPECT_EQ(rig.vm->liveNotice(), sameLanguageWithZor);
    EXPECT_EQ(rig.debug(u"shared_microphone_same_language"_s).size(), 1u);
    rig.settle();
}

// Once the far side came through the computer's sound, the microphone is the user's: no gate.
TEST(SharedMicrophoneGateTest, ASessionWhoseFarSideSpokeFirstNeverGates)
{
    LiveAssistRig rig;
    // These answers would open a round if the judge were asked. That the round stays at 0
    // therefore shows that the gate did not run, along with the request count.
    setAnswers(rig, 0.9, 0.9, 0.9);
    (void)rig.say(sys, u"はい。"_s);
    const Sentence mine = rig.say(mic, question);
    rig.settle();
    EXPECT_EQ(rig.zor.http().requestCount(), 0);
    EXPECT_FALSE(rig.vm->liveAssistGateSentence());
    EXPECT_FALSE(rig.vm->autoAssistSkippedSentenceIDs().contains(mine.id));
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
}

// Without a key there is nobody to ask, so the line is skipped as part of its finalisation. The
// checks before the rig settles hold the code to that, and the request count afterwards rules out
// a late request.
TEST(SharedMicrophoneGateTest, WithoutAJudgeKeyTheLineIsSkipped)
{
    LiveAssistRig rig;
    rig.vm->editSettings([](TranslatorSettings& s) { s.zorAPIKey.clear(); });
    const Sentence line = rig.say(mic, question);
    EXPECT_TRUE(rig.vm->autoAssistSkippedSentenceIDs().contains(line.id));
    EXPECT_FALSE(rig.vm->liveAssistGateSentence());
    EXPECT_FALSE(rig.vm->liveAssistGateTask());
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    const std::vector<DebugEvent> logged = rig.debug(u"assist_shared_mic_no_zor"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(logged.front().category, DebugEvent::Category::assistant);
    EXPECT_EQ(logged.front().title, u"现场自动助答需要 Zor；这句可从字幕手动助答"_s);
    EXPECT_TRUE(logged.front().details.isEmpty());
    rig.settle();
    EXPECT_EQ(rig.zor.http().requestCount(), 0);
}

// The finalisation has put the line into the recording's rows before the trigger runs, and
// the notice follows the trigger.
TEST(SharedMicrophoneGateTest, TheFinalisationProjectsTriggersThenNotices)
{
    LiveAssistRig rig;
    rig.vm->editSettings([](TranslatorSettings& s) {
        s.recognitionLanguage = RecognitionLanguage::chinese;
        s.zorAPIKey.clear();
    });
    (void)rig.say(mic, u"价格能不能再便宜一点？"_s);
    // The three codes of interest are picked out of the log in sequence, so unrelated entries
    // between them do not disturb the comparison.
    std::vector<QString> order;
    for (const QString& code : rig.codes()) {
        if (code == u"assist_shared_mic_no_zor"_s || code == u"shared_microphone_same_language"_s
            || code == u"同传片段完成"_s) {
            order.push_back(code);
        }
    }
    EXPECT_EQ(order, (std::vector<QString>{u"assist_shared_mic_no_zor"_s, u"shared_microphone_same_language"_s,
                                           u"同传片段完成"_s}));
    rig.settle();
}

// Pins the limits on both sides. Turn and wish must both reach 0.50, so 0.49 on either one blocks
// the line, and the clarity of the question does not block but marks the round: 0.149 is unclear,
// 0.15 is clear. In the blocked cases an early draft already exists for the line, which the gate
// has to withdraw.
TEST(SharedMicrophoneGateTest, TheJudgeOpensTheRoundOnlyWhenBothAnswersReachOneHalf)
{
    struct Case {
        const char* name;
        double theirTurn;
        double wantsAnswer;
        double clear;
        bool opens;
        bool unclear;
        QString details;
    };
    const Case cases[] = {
        {"both at one half, the question unclear", 0.50, 0.50, 0.149, true, true, {}},
        {"both at one half, the question just clear", 0.50, 0.50, 0.15, true, false, {}},
        {"not their turn", 0.49, 0.50, 0.9, false, false, u"their_turn=0.49 · wants_answer=0.50（两项均需 ≥0.50）"_s},
        {"no answer wanted", 0.50, 0.49, 0.9, false, false, u"their_turn=0.50 · wants_answer=0.49（两项均需 ≥0.50）"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig rig;
        setAnswers(rig, c.theirTurn, c.wantsAnswer, c.clear);
        // The line is left open at first, so an early draft can be made while it is still being
        // spoken. Closing it further down is what starts the gate.
        const Sentence open = rig.hear(mic, question);
        if (!c.opens) {
            // An early draft was made for the line while it was spoken: round 1.
            rig.vm->suggestResponse({.replacingInFlight = true, .draftOnly = true, .answering = open});
            // The round and the sentence are recorded together, as they tie the early draft to
            // this line. Both are expected to be empty once the judge has said no.
            rig.vm->setSpeculatedRound(1);
            rig.vm->setSpeculatedSentenceID(open.id);
        }
        rig.close(mic);
        // Checked before the judge can have answered. The gate has claimed the line, but the round
        // is still 0, or 1 where the early draft had opened it.
        EXPECT_EQ(rig.vm->liveAssistGateSentence(), open.id);
        EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), open.id);
        EXPECT_EQ(rig.vm->suggestionRound(), c.opens ? 0 : 1) << "the gate asks first";

        const std::optional<QString> state = rig.zorState(0);
        ASSERT_TRUE(state);
        // The line is in the recording's rows already, marked as the one judged.
        EXPECT_TRUE(state->endsWith(u"："_s + question + judgedMarker)) << state->toStdString();
        // The line exists both as the live sentence and as a row of the recording, and it must not
        // reach the judge twice.
        EXPECT_EQ(state->count(question), 1);
        const QJsonObject questions = rig.zor.requests().front().json().value(u"questions").toObject();
        // The keys of a Qt JSON object come back sorted, so this list is alphabetical whatever
        // order the questions were sent in.
        EXPECT_EQ(questions.keys(), (QStringList{u"question_is_clear"_s, u"their_turn"_s, u"wants_answer"_s}));
        ASSERT_TRUE(waitUntil([&] { return !rig.vm->liveAssistGateSentence(); }));
        EXPECT_FALSE(rig.vm->liveAssistGateTask());

        // The number is 1 in all cases but for different reasons: the judge opened the round, or
        // the early draft did so before and the refusal added none.
        EXPECT_EQ(rig.vm->suggestionRound(), 1);
        EXPECT_EQ(rig.vm->autoAssistSkippedSentenceIDs().contains(open.id), !c.opens);
        if (c.opens) {
            EXPECT_EQ(rig.vm->latestQuestionSentence(), open.id);
            ASSERT_TRUE(rig.answersAsked(1, 1));
        } else {
            EXPECT_FALSE(rig.vm->speculatedRound()) << "the line's early draft is withdrawn";
            EXPECT_FALSE(rig.vm->speculatedSentenceID());
            EXPECT_FALSE(rig.vm->draftTask());
            EXPECT_FALSE(rig.vm->draftingRound());
            EXPECT_TRUE(rig.consideredPrompts.empty());
        }
        rig.settle();
        EXPECT_EQ(rig.vm->unclearRounds().contains(1), c.unclear);
        // The clarity answer came with the gate's own request and is used for the round, so
        // opening it must not cost a second request.
        EXPECT_EQ(rig.zor.http().requestCount(), 1) << "the gate's answers judge the round";
        const std::vector<DebugEvent> blocked = rig.debug(u"assist_shared_mic_blocked"_s);
        ASSERT_EQ(blocked.size(), c.opens ? 0u : 1u);
        if (!c.opens) {
            EXPECT_EQ(blocked.front().level, DebugEvent::Level::info);
            EXPECT_EQ(blocked.front().category, DebugEvent::Category::assistant);
            EXPECT_EQ(blocked.front().title, u"Zor 拦住现场自动助答；可从字幕手动发起"_s);
            // The entry gives both values with two decimals and names the limit, so a case blocked
            // by one value still shows the other.
            EXPECT_EQ(blocked.front().details, c.details);
        }
    }
}

// Answers the client would never hand over (it wants every answer) still decide: nothing
// counts as no.
TEST(SharedMicrophoneGateTest, AnEmptyAnswerSkipsTheLineUnlessTheUserMarkedItTheirs)
{
    for (const bool markedTheirs : {false, true}) {
        SCOPED_TRACE(markedTheirs ? "marked theirs meanwhile" : "unmarked");
        LiveAssistRig rig;
        // The held reply keeps the gate pending, so the test can hand over an empty result itself
        // while the real one is still under way.
        rig.zor.http().enqueue(heldAnswer());
        const Sentence line = rig.say(mic, question);
        ASSERT_TRUE(waitUntil([&] { return rig.zor.http().heldCount() == 1; }));
        // The reference is taken now because applying the result clears the view model's own, and
        // the end of this job still has to be awaited.
        const std::optional<TaskRef> gate = rig.vm->liveAssistGateTask();
        ASSERT_TRUE(gate);
        if (markedTheirs) {
            rig.vm->setAssistDisposition(AssistCaptionDisposition::theirs, {line.id});
        }

        // Called directly with no answers at all. The two deciding values then count as 0.00 and
        // the line is blocked, unless the user has marked it as spoken by the other person, which
        // outweighs the judge and opens round 1.
        rig.vm->assist().applySharedMicrophoneAnswer(line, rig.recordingID, {});
        EXPECT_EQ(rig.vm->suggestionRound(), markedTheirs ? 1 : 0);
        EXPECT_EQ(rig.vm->autoAssistSkippedSentenceIDs().contains(line.id), !markedTheirs);
        EXPECT_FALSE(rig.vm->liveAssistGateSentence());
        const std::vector<DebugEvent> blocked = rig.debug(u"assist_shared_mic_blocked"_s);
        ASSERT_EQ(blocked.size(), markedTheirs ? 0u : 1u);
        if (!markedTheirs) {
            EXPECT_EQ(blocked.front().details, u"their_turn=0.00 · wants_answer=0.00（两项均需 ≥0.50）"_s);
        }

        // The answer still held for the line comes too late to count.
        rig.zor.http().release();
        // The released reply says 0.9 to everything and would open a round. The line has been
        // decided by then, so neither the round nor the number of log entries may change.
        ASSERT_TRUE(waitUntil([&] { return gate->isFinished(); }));
        runQueuedCalls();
        EXPECT_EQ(rig.vm->suggestionRound(), markedTheirs ? 1 : 0);
        EXPECT_EQ(rig.debug(u"assist_shared_mic_blocked"_s).size(), markedTheirs ? 0u : 1u);
        rig.settle();
        // A missing clarity answer is not taken as unclear, unlike the two deciding answers, whose
        // absence counts against the line.
        EXPECT_FALSE(rig.vm->unclearRounds().contains(1));
        EXPECT_EQ(rig.zor.http().requestCount(), 1) << "an empty answer asks nothing more";
    }
}

// The held reply would open a round with 0.9 for every question. The user's mark arrives first and
// wins, and the line is neither skipped nor logged as blocked, since it was the user and not the
// judge who settled it.
TEST(SharedMicrophoneGateTest, ALineMarkedMineWhileTheJudgeThinksOpensNothing)
{
    LiveAssistRig rig;
    rig.zor.http().enqueue(heldAnswer());
    const Sentence line = rig.say(mic, question);
    ASSERT_TRUE(waitUntil([&] { return rig.zor.http().heldCount() == 1; }));
    const std::optional<TaskRef> gate = rig.vm->liveAssistGateTask();
    ASSERT_TRUE(gate);

    rig.vm->setAssistDisposition(AssistCaptionDisposition::mine, {line.id});
    rig.zor.http().release();
    ASSERT_TRUE(waitUntil([&] { return gate->isFinished(); }));
    runQueuedCalls();
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    EXPECT_FALSE(rig.vm->autoAssistSkippedSentenceIDs().contains(line.id));
    EXPECT_TRUE(rig.debug(u"assist_shared_mic_blocked"_s).empty());
}

TEST(SharedMicrophoneGateTest, ANewerLineAbortsTheJudgementOfTheOneBefore)
{
    LiveAssistRig rig;
    setAnswers(rig, 0.9, 0.9, 0.9);
    // The held reply is used up by the first line, so the second one gets the standing answers and
    // can open the round.
    rig.zor.http().enqueue(heldAnswer());
    const Sentence first = rig.say(mic, question);
    ASSERT_TRUE(waitUntil([&] { return rig.zor.http().heldCount() == 1; }));

    const Sentence second = rig.say(mic, u"価格はどうなりますか？"_s);
    EXPECT_EQ(rig.vm->liveAssistGateSentence(), second.id);
    ASSERT_TRUE(waitUntil([&] { return rig.zor.http().abortedCount() == 1; }));
    ASSERT_TRUE(waitUntil([&] { return rig.vm->suggestionRound() == 1; }));
    EXPECT_EQ(rig.vm->latestQuestionSentence(), second.id);
    // A judgement that was overtaken is no refusal, so the first line does not get the skipped
    // mark either.
    EXPECT_FALSE(rig.vm->autoAssistSkippedSentenceIDs().contains(first.id));
    EXPECT_FALSE(rig.vm->autoAssistSkippedSentenceIDs().contains(second.id));
    rig.settle();
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
}

// The recording shown is changed while the judge is thinking. The late result must then touch
// nothing, so even the gate's sentence stays as it was, and no assistant entry is logged.
TEST(SharedMicrophoneGateTest, AnAnswerForARecordingNoLongerShownIsDroppedQuietly)
{
    LiveAssistRig rig;
    rig.zor.http().enqueue(heldAnswer());
    const Sentence line = rig.say(mic, question);
    ASSERT_TRUE(waitUntil([&] { return rig.zor.http().heldCount() == 1; }));
    const std::optional<TaskRef> gate = rig.vm->liveAssistGateTask();
    ASSERT_TRUE(gate);

    RecordingEntry other;
    other.id = QUuid::createUuid();
    other.mode = SessionLabel::assist;
    rig.vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(other); });
    rig.vm->setSelectedRecordingID(other.id);
    const qsizetype entriesBefore = rig.vm->debugEvents().size();
    rig.zor.http().release();
    ASSERT_TRUE(waitUntil([&] { return gate->isFinished(); }));
    runQueuedCalls();

    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    EXPECT_EQ(rig.vm->liveAssistGateSentence(), line.id) << "the result was dropped, nothing applied";
    EXPECT_FALSE(rig.vm->autoAssistSkippedSentenceIDs().contains(line.id));
    const QList<DebugEvent>& events = rig.vm->debugEvents();
    // The log is read with its newest entries in front, so the ones added since the count was
    // taken are the leading ones. With 12 before and 14 now, these are indexes 0 and 1.
    for (qsizetype i = 0; i < events.size() - entriesBefore; ++i) {
        EXPECT_NE(events[i].category, DebugEvent::Category::assistant) << events[i].title.toStdString();
    }
}

// An error from the judge has the same effect on the line as a refusal, but it is logged as a
// warning under a code of its own, with the HTTP status in the details.
TEST(SharedMicrophoneGateTest, AFailingJudgeSkipsTheLine)
{
    LiveAssistRig rig;
    rig.zor.http().enqueue(FakeHttpServer::Response::json(500, R"({"error":"overloaded"})"));
    const Sentence line = rig.say(mic, question);
    ASSERT_TRUE(waitUntil([&] { return rig.vm->autoAssistSkippedSentenceIDs().contains(line.id); }));
    EXPECT_FALSE(rig.vm->liveAssistGateSentence());
    EXPECT_FALSE(rig.vm->liveAssistGateTask());
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    const std::vector<DebugEvent> logged = rig.debug(u"assist_shared_mic_zor_unavailable"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::warning);
    EXPECT_EQ(logged.front().category, DebugEvent::Category::assistant);
    EXPECT_EQ(logged.front().title, u"Zor 无法判断现场说话人；这句可从字幕手动助答"_s);
    EXPECT_TRUE(logged.front().details.contains(u"500"_s)) << logged.front().details.toStdString();
}

// Calls the context builder directly and checks which replies it reads out ahead of the
// conversation lines. Age is judged per card, with 180 seconds still included and 181 left out,
// and the limit of six counts single replies across cards.
TEST(SharedMicrophoneGateTest, TheJudgeReadsTheNewestSixRepliesOfTheLastThreeMinutesFirst)
{
    LiveAssistRig rig;
    const QStringList lines{u"现场发言：价格怎么样？"_s, u"现场发言：納期はいつですか？\n\u3000← 要判断的就是这一句"_s};
    const QString prefix = u"我刚看到的助答建议（可能正在复述）："_s;
    struct Case {
        const char* name;
        std::vector<ResponseSuggestion> history;
        QStringList readOut;
    };
    const Case cases[] = {
        {"no replies", {}, {}},
        {"only replies older than three minutes", {rig.suggested(1, 181, {u"旧的建议"_s})}, {}},
        {"three minutes exactly", {rig.suggested(1, 180, {u"刚好三分钟"_s})}, {u"刚好三分钟"_s}},
        {"the newest six of eight",
         {rig.suggested(1, 200, {u"太旧"_s}), rig.suggested(2, 100, {u"一"_s, u"二"_s, u"三"_s}),
          rig.suggested(3, 50, {u"四"_s, u"五"_s, u"六"_s, u"七"_s, u"八"_s})},
         {u"三"_s, u"四"_s, u"五"_s, u"六"_s, u"七"_s, u"八"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        rig.vm->setSuggestionHistory(c.history);
        QStringList expected;
        for (const QString& reply : c.readOut) {
            // Every reply repeats the prefix, so each stands as a separate block and the whole
            // text is joined by blank lines.
            expected << prefix + reply;
        }
        expected << lines;
        EXPECT_EQ(rig.vm->assist().sharedMicrophoneJudgeContext(lines), expected.join(u"\n\n"_s));
    }
}

// The same context, end to end: the gate sends it with the judged line marked.
TEST(SharedMicrophoneGateTest, TheGateSendsTheRepliesAheadOfTheMarkedLine)
{
    LiveAssistRig rig;
    // Low values keep the gate shut. The test is about the text that is sent, and an opened round
    // would add nothing to it.
    setAnswers(rig, 0.1, 0.1, 0.9);
    rig.vm->setSuggestionHistory(std::vector<ResponseSuggestion>{rig.suggested(1, 60, {u"我们下周二可以交货。"_s})});
    (void)rig.say(mic, question);
    const std::optional<QString> state = rig.zorState(0);
    ASSERT_TRUE(state);
    EXPECT_TRUE(state->startsWith(u"我刚看到的助答建议（可能正在复述）：我们下周二可以交货。\n\n"_s)) << state->toStdString();
    EXPECT_TRUE(state->endsWith(u"："_s + question + judgedMarker)) << state->toStdString();
    // The marker sits behind a single line break, so it does not count as a separator. One blank
    // line therefore means two blocks, with no further rows or replies in between.
    EXPECT_EQ(state->count(u"\n\n"_s), 1) << "the reply, then the one line";
    rig.settle();
}

} // namespace
