/*
 * Drives the trigger that opens an answer round by itself when the counterpart finishes a line
 * worth answering, then the round it opens, then the second look a corrected line gets. Text goes
 * in with hear on a channel, and close ends that channel's utterance, which is when the trigger
 * decides; say covers a whole line. The outcome is read from the view model: the round count, the
 * sentence being answered and the sentence last taken. Anything that should influence a decision,
 * such as marks or history, therefore has to be in place before close. Tests settle the rig before
 * counting requests, since answers and judgements arrive asynchronously.
 */
#include "session/assist/live_assist_rig.h"

#include "base/json.h"

#include <QJsonArray>
#include "base/uuid_text.h"
#include "session/passes/transcript_passes.h"
#include "session/library/recordings_library.h"
#include "support/capture_channels.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;
using aurelin::testing::mic;

// The default line of most tests. It passes the length and worthiness tests, so a case that keeps
// it and still opens nothing is turned down for its mode, screen, mark, channel or missing key,
// not for its wording.
const QString question = u"納期はいつですか？"_s;

// The round the trigger opened for sentence, if it opened one: the count went up by one and
// the round's question is that sentence.
bool openedRoundFor(const TranslatorViewModel& vm, int roundBefore, const Sentence& sentence)
{
    // Both halves are needed: the count alone would also rise for a round about another sentence,
    // and the question alone could be left over from a round opened earlier.
    return vm.suggestionRound() == roundBefore + 1 && vm.latestQuestionSentence() == sentence.id;
}

// The entry as "recordings.json" holds it once the index has been written.
RecordingEntry storedEntry(LiveAssistRig& rig)
{
    // Persisting starts the write and the wait lets it finish; read without the wait, the file
    // could still hold an older index.
    EXPECT_TRUE(rig.vm->recordingsLibrary().persistRecordingsNow());
    rig.vm->recordingsLibrary().waitForPendingWrites();
    const QJsonArray index = json::parseArray(rig.fixture.supportFile(u"recordings.json"_s));
    for (const QJsonValue& value : index) {
        RecordingEntry entry = RecordingEntry::fromJson(value, rig.fixture.clock.now());
        if (entry.id == rig.recordingID) {
            return entry;
        }
    }
    // ADD_FAILURE marks the test failed and carries on. The fatal ASSERT macros cannot be used
    // here, because they return without a value and this function has to return an entry.
    ADD_FAILURE() << "not in the index";
    return {};
}

TEST(AutomaticAnswerTriggerTest, OnlyAFinishedWorthyLineOfTheCounterpartInAnAssistSessionOnScreenOpensARound)
{
    // The defaults are a plain assist session with a question on the system channel, so a row
    // names just what it changes. A row that expects a round must say so, since opens defaults to
    // false. Designated initialisers have to follow the order of these fields, so a new field
    // belongs where the rows can still name it in order.
    struct Case {
        const char* name;
        AppMode mode = AppMode::assist;
        // Varied in the record mode rows alone: with the mode the same, the general scene opens
        // nothing and the assist scene opens a round.
        ConversationScene scene = ConversationScene::general;
        // Runs before the line is heard.
        std::function<void(LiveAssistRig&)> before;
        CaptureChannel channel = sys;
        QString line = question;
        // Runs once the line is heard, before its utterance closes.
        std::function<void(LiveAssistRig&, const Sentence&)> whileOpen;
        bool opens = false;
    };
    // The mark needs the id of a sentence that does not exist until the line is heard, so this
    // returns a step to run later. It captures disposition by value because the step outlives the
    // call that made it.
    const auto mark = [](AssistCaptionDisposition disposition) {
        return [disposition](LiveAssistRig& rig, const Sentence& open) {
            rig.vm->setAssistDisposition(disposition, {open.id});
        };
    };
    const Case cases[] = {
        {.name = "a question of the far side", .opens = true},
        {.name = "one character", .line = u"？"_s},
        {.name = "a filler passes the length test, not the worthiness test", .line = u"なるほど。"_s},
        {.name = "interpret mode", .mode = AppMode::interpret},
        {.name = "coach mode", .mode = AppMode::coach},
        {.name = "record mode returning to the general scene", .mode = AppMode::record},
        {.name = "record mode returning to assist",
         .mode = AppMode::record,
         .scene = ConversationScene::assist,
         .opens = true},
        {.name = "another recording on screen",
         .before =
             [](LiveAssistRig& rig) {
                 RecordingEntry other;
                 other.id = QUuid::createUuid();
                 // The other recording is an assist one too, so the mode of what is on screen
                 // cannot be the reason the line is passed over; what differs is that the live
                 // recording is no longer the selected one.
                 other.mode = SessionLabel::assist;
                 rig.vm->editRecordings([&](std::vector<RecordingEntry>& list) { list.push_back(other); });
                 rig.vm->setSelectedRecordingID(other.id);
             }},
        {.name = "marked as mine", .whileOpen = mark(AssistCaptionDisposition::mine)},
        {.name = "marked as blocked", .whileOpen = mark(AssistCaptionDisposition::blocked)},
        {.name = "a microphone line marked as theirs in a shared-microphone session",
         .channel = mic,
         .whileOpen = mark(AssistCaptionDisposition::theirs),
         .opens = true},
        {.name = "a microphone line once the far side was heard",
         .before = [](LiveAssistRig& rig) { (void)rig.say(sys, u"はい。"_s); },
         .channel = mic},
        {.name = "a system line once the far side was heard",
         .before = [](LiveAssistRig& rig) { (void)rig.say(sys, u"はい。"_s); },
         .opens = true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig rig(c.mode, c.scene);
        if (c.before) {
            c.before(rig);
        }
        const int roundBefore = rig.vm->suggestionRound();
        // Some rows speak a line in their before step, so the expectations compare with the state
        // at this point instead of assuming an untouched session.
        const std::optional<SentenceID> takenBefore = rig.vm->lastAutoSuggestedSentence();
        const Sentence open = rig.hear(c.channel, c.line);
        if (c.whileOpen) {
            c.whileOpen(rig, open);
        }
        rig.close(c.channel);
        // The copy returned by hear dates from when the line was still open, so the sentence is
        // fetched again by id to see its closed state.
        const Sentence closed = rig.sentence(open.id);
        ASSERT_TRUE(closed.isClosed);
        ASSERT_EQ(closed.text, c.line);

        // Checked before settling: the round has to be open as soon as close returns, without
        // waiting for any reply.
        EXPECT_EQ(openedRoundFor(*rig.vm, roundBefore, closed), c.opens);
        EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), c.opens ? std::optional(closed.id) : takenBefore);
        rig.settle();
        // Counted again after settling, because work still running when close returned could have
        // opened a round late. One question accounts for one round and one quick draft; a refused
        // line accounts for neither.
        EXPECT_EQ(rig.vm->suggestionRound(), roundBefore + (c.opens ? 1 : 0));
        EXPECT_EQ(rig.draftPrompts.size(), c.opens ? 1u : 0u);
        EXPECT_TRUE(rig.vm->autoAssistSkippedSentenceIDs().isEmpty()) << "passed over without a record";
        EXPECT_TRUE(rig.debug(u"assist_suggestion_echo"_s).empty());
    }
}

// The user's word that a microphone line is the counterpart's needs neither the judge's gate
// nor its judgement of the round.
TEST(AutomaticAnswerTriggerTest, ALineMarkedTheirsIsAnsweredWithoutAskingTheJudge)
{
    LiveAssistRig rig;
    const Sentence open = rig.hear(mic, question);
    // Set while the line is still open, so the mark is already there when close hands the sentence
    // to the trigger.
    rig.vm->setAssistDisposition(AssistCaptionDisposition::theirs, {open.id});
    rig.close(mic);

    ASSERT_TRUE(rig.answersAsked(1, 1));
    rig.settle();
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
    EXPECT_EQ(rig.zor.http().requestCount(), 0);
    EXPECT_FALSE(rig.vm->liveAssistGateSentence());
}

TEST(AutomaticAnswerTriggerTest, ASentenceIsTakenOnceAndANewerOneTakesItsPlace)
{
    LiveAssistRig rig;
    const Sentence first = rig.say(sys, question);
    ASSERT_EQ(rig.vm->suggestionRound(), 1);
    // Hands over the same closed sentence by hand, as a repeated finalisation would. Its id equals
    // lastAutoSuggestedSentence, so the count stays at 1.
    rig.vm->assist().autoSuggestIfOtherSideFinished(first);
    EXPECT_EQ(rig.vm->suggestionRound(), 1) << "the same sentence handed over twice opens one round";

    // The microphone closes an unfinished line: that finalisation closed nothing to answer.
    (void)rig.hear(mic, u"えっと"_s);
    rig.close(mic);
    ASSERT_EQ(rig.vm->liveTranscript()->snapshot().sentences.back().text, u"えっと"_s);
    ASSERT_FALSE(rig.vm->liveTranscript()->snapshot().sentences.back().isClosed);
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
    EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), first.id);

    // Nothing has been settled since the first question, so round 2 opens without waiting for
    // round 1's answers to be finished.
    const Sentence second = rig.say(sys, u"価格はどうなりますか？"_s);
    EXPECT_EQ(rig.vm->suggestionRound(), 2);
    EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), second.id);
    rig.settle();
}

// Each finalisation hands the trigger the newest sentence of the utterance it ended, on its own
// channel: the user's back-channel ("はい。") on the microphone, closing in the middle of or
// after the counterpart's question, never stands in for the question.
TEST(AutomaticAnswerTriggerTest, TheCounterpartsQuestionIsAnsweredWhateverTheUserMurmursMeanwhile)
{
    // A close step acts on its channel alone, so its text is left empty and is not read.
    struct Step {
        enum { hear, close } what;
        CaptureChannel channel;
        QString text;
    };
    const QString murmur = u"はい。"_s;
    struct Case {
        const char* name;
        std::vector<Step> steps; // the first system text begins the question
        QString asked = question;
    };
    const Case cases[] = {
        {"the user's murmur begins first, the question closes last",
         {{Step::hear, mic, murmur}, {Step::hear, sys, question}, {Step::close, mic, {}}, {Step::close, sys, {}}}},
        {"the question begins first, the murmur closes first",
         {{Step::hear, sys, question}, {Step::hear, mic, murmur}, {Step::close, mic, {}}, {Step::close, sys, {}}}},
        {"both at once, the question closes first",
         {{Step::hear, sys, question}, {Step::hear, mic, murmur}, {Step::close, sys, {}}, {Step::close, mic, {}}}},
        {"a murmur inside a long question",
         {{Step::hear, sys, u"来週の納期について、"_s},
          {Step::hear, mic, murmur},
          {Step::close, mic, {}},
          {Step::hear, sys, u"確認してもいいですか？"_s},
          {Step::close, sys, {}}},
         u"来週の納期について、確認してもいいですか？"_s},
        // The question closed as the next words began; the finalisation closes only the
        // utterance, the unfinished word staying open.
        {"the question, then an unfinished word of the counterpart",
         {{Step::hear, sys, question}, {Step::hear, sys, u"えっと"_s}, {Step::close, sys, {}}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig rig;
        std::optional<SentenceID> questionID;
        for (const Step& step : c.steps) {
            if (step.what == Step::close) {
                rig.close(step.channel);
                continue;
            }
            const Sentence heard = rig.hear(step.channel, step.text);
            // Keeps the id of the first system text. In the long question the second piece joins
            // that same sentence, while in the last case "えっと" starts a new one; either way the
            // first id is the question's.
            if (step.channel == sys && !questionID) {
                questionID = heard.id;
            }
        }
        ASSERT_TRUE(questionID);
        const Sentence asked = rig.sentence(*questionID);
        ASSERT_TRUE(asked.isClosed);
        ASSERT_EQ(asked.text, c.asked);

        EXPECT_TRUE(openedRoundFor(*rig.vm, 0, asked));
        EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), asked.id);
        ASSERT_TRUE(rig.answersAsked(1, 1));
        rig.settle();
        EXPECT_EQ(rig.vm->suggestionRound(), 1) << "the murmur opened nothing";
        // For the long question this requires both pieces in the prompt, the "来週の納期について、" heard
        // before the murmur as well as the "確認してもいいですか？" heard after it.
        EXPECT_TRUE(rig.consideredPrompts.back().contains(c.asked));
    }
}

// Reading a suggested reply aloud is recognised even without an OpenAI key; anything else
// without a key opens nothing.
TEST(AutomaticAnswerTriggerTest, WithoutAKeyOnlyAnEchoOfASuggestedReplyIsMarked)
{
    LiveAssistRig rig;
    rig.vm->editSettings([](TranslatorSettings& s) { s.apiKey.clear(); });
    // Gives the trigger a reply to compare with. The echo below repeats its text exactly, whereas
    // the question spoken first does not match it.
    rig.vm->setSuggestionHistory(
        std::vector<ResponseSuggestion>{rig.suggested(1, 30, {u"来週の火曜日にお届けします。"_s})});

    const Sentence other = rig.say(mic, question);
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    EXPECT_FALSE(rig.vm->lastAutoSuggestedSentence());
    EXPECT_TRUE(rig.debug(u"assist_shared_mic_no_zor"_s).empty()) << "no key: the gate is never reached";

    const Sentence echo = rig.say(mic, u"来週の火曜日にお届けします。"_s);
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    // The echo counts as taken although no round opened: lastAutoSuggestedSentence records that a
    // sentence has been dealt with, not that it was answered. The plain question above left it
    // empty.
    EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), echo.id);
    // Read back from the written index, which shows that the mark is stored with the recording and
    // is not just held in memory.
    const RecordingEntry stored = storedEntry(rig);
    ASSERT_TRUE(stored.assistCaptionDispositions.contains(echo.id.raw));
    EXPECT_EQ(stored.assistCaptionDispositions.at(echo.id.raw), AssistCaptionDisposition::mine);
    EXPECT_FALSE(stored.assistCaptionDispositions.contains(other.id.raw));
    const std::vector<DebugEvent> logged = rig.debug(u"assist_suggestion_echo"_s);
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(logged.front().level, DebugEvent::Level::info);
    EXPECT_EQ(logged.front().category, DebugEvent::Category::assistant);
    EXPECT_EQ(logged.front().title, u"识别为我在复述助答，跳过自动助答"_s);
    EXPECT_TRUE(logged.front().details.isEmpty());
}

// The same echo in a remote session is the far side's business: the microphone line is simply
// the user's and is not marked.
TEST(AutomaticAnswerTriggerTest, AnEchoOnceTheFarSideWasHeardIsNotMarked)
{
    LiveAssistRig rig;
    rig.vm->setSuggestionHistory(
        std::vector<ResponseSuggestion>{rig.suggested(1, 30, {u"来週の火曜日にお届けします。"_s})});
    (void)rig.say(sys, u"はい。"_s);
    // Guards the premise. Were the conversation still counted as in the room, the checks below
    // would exercise the path on which a reply read aloud is recognised as an echo.
    ASSERT_TRUE(rig.vm->isRemoteConversation());
    const Sentence echo = rig.say(mic, u"来週の火曜日にお届けします。"_s);
    EXPECT_FALSE(rig.entry().assistCaptionDispositions.contains(echo.id.raw));
    EXPECT_TRUE(rig.debug(u"assist_suggestion_echo"_s).empty());
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
}

// The rows run in order of precedence. A mark wins over the channel: theirs on a call's microphone
// gives true. On a call the channel wins over language: Chinese on the system channel is still the
// counterpart's. In the room the channel says nothing, so Japanese on the microphone is the
// counterpart's and Chinese on the system channel the user's, unless the counterpart's language is
// set to Chinese. A Japanese line that repeats a suggested reply is the user's.
TEST(AutomaticAnswerTriggerTest, TheOtherSideIsTheMarkThenTheChannelOfACallThenLanguageAndEcho)
{
    struct Case {
        const char* name;
        std::optional<AssistCaptionDisposition> mark;
        bool remote = false;
        CaptureChannel channel = sys;
        RecognitionLanguage counterpart = RecognitionLanguage::auto_;
        QString text = question;
        bool otherSide = false;
    };
    const QString chinese = u"交期是什么时候？"_s;
    const QString readOut = u"来週の火曜日にお届けします。"_s;
    const Case cases[] = {
        {"marked theirs on the microphone of a call", AssistCaptionDisposition::theirs, true, mic, {}, question, true},
        {"marked mine on the system channel of a call", AssistCaptionDisposition::mine, true, sys, {}, question, false},
        {"marked blocked", AssistCaptionDisposition::blocked, false, sys, {}, question, false},
        {"a call: the system channel", std::nullopt, true, sys, {}, question, true},
        {"a call: the microphone", std::nullopt, true, mic, {}, question, false},
        {"a call: Chinese on the system channel", std::nullopt, true, sys, {}, chinese, true},
        {"in the room, translated: Chinese is the user's", std::nullopt, false, sys, {}, chinese, false},
        {"in the room, translated: Japanese", std::nullopt, false, mic, {}, question, true},
        {"in the room, one language: Chinese", std::nullopt, false, mic, RecognitionLanguage::chinese, chinese, true},
        {"in the room: a reply read out", std::nullopt, false, sys, {}, readOut, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig rig;
        rig.vm->editSettings([&](TranslatorSettings& s) {
            s.recognitionLanguage = c.counterpart;
            s.targetLanguage = TargetLanguage::simplifiedChinese;
        });
        // Every row gets the same card, so the echo test has something to match throughout and the
        // last row differs from the others by its text alone.
        rig.vm->setSuggestionHistory(std::vector<ResponseSuggestion>{rig.suggested(1, 30, {readOut})});
        rig.vm->setIsRemoteConversation(c.remote);
        // Built by hand and not heard, so it is not in the live transcript. Its fresh id carries
        // no mark until the row sets one, since marks are looked up by sentence id.
        Sentence sentence;
        sentence.id = SentenceID{QUuid::createUuid()};
        sentence.channel = c.channel;
        sentence.text = c.text;
        sentence.isClosed = true;
        if (c.mark) {
            rig.vm->setAssistDisposition(*c.mark, {sentence.id});
        }
        EXPECT_EQ(rig.vm->assist().isTheOtherSide(sentence), c.otherSide);
    }
}

// The round of a question: a draft, a considered answer, and the judge's look at the
// conversation with the question marked.
TEST(AutomaticAnswerRoundTest, TheRoundAsksBothAnswersAndOnceTheJudgeWithTheQuestionMarked)
{
    LiveAssistRig rig;
    rig.zor.setProbability(u"their_turn"_s, 0.9);
    rig.zor.setProbability(u"wants_answer"_s, 0.9);
    rig.zor.setProbability(u"question_is_clear"_s, 0.9);
    (void)rig.say(sys, u"はい。"_s);
    rig.settle();
    ASSERT_EQ(rig.vm->suggestionRound(), 0) << "a filler opens nothing";
    // The filler must not reach the judge at all; this also makes request 0 below the question's
    // own.
    ASSERT_EQ(rig.zor.http().requestCount(), 0);

    const Sentence asked = rig.say(sys, question);
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
    ASSERT_TRUE(rig.answersAsked(1, 1));
    const std::optional<QString> state = rig.zorState(0);
    ASSERT_TRUE(state);
    rig.settle();
    EXPECT_EQ(rig.zor.http().requestCount(), 1);
    EXPECT_TRUE(state->endsWith(u"对方："_s + question + u"\n\u3000← 需要回应的就是这一句"_s)) << state->toStdString();
    EXPECT_EQ(rig.vm->suggestionSpeechEndedAt(), asked.endedAt);
    EXPECT_TRUE(rig.vm->runs(uuidText(asked.id.raw)).contains(LaneID::assist));
}

TEST(AutomaticAnswerRoundTest, AnEarlyDraftOfThisSentenceInThisRoundIsContinuedAnyOtherIsDropped)
{
    // Continuing needs both flags. An early draft for another sentence answers the wrong line, and
    // one from an older round belongs to a round already replaced; in either case the finished
    // line opens round 3 instead of staying in round 2.
    struct Case {
        const char* name;
        bool draftedForThisSentence;
        bool draftedInThisRound;
        bool continues;
    };
    const Case cases[] = {
        {"this sentence, this round", true, true, true},
        {"another sentence", false, true, false},
        {"an older round", true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig rig;
        const Sentence first = rig.say(sys, question);
        ASSERT_EQ(rig.vm->suggestionRound(), 1);
        rig.settle();

        // An early draft for the line still being spoken opened round 2.
        const Sentence open = rig.hear(sys, u"価格はどうなりますか？"_s);
        rig.vm->suggestResponse({.replacingInFlight = true, .draftOnly = true, .answering = open});
        ASSERT_EQ(rig.vm->suggestionRound(), 2);
        // Deliberately earlier than the moment the line closes, so the check on
        // suggestionSpeechEndedAt can tell a kept time from one overwritten by the closed
        // sentence's end.
        const Date draftedAt = rig.fixture.clock.now() - 0.1;
        rig.vm->setSuggestionSpeechEndedAt(draftedAt);
        // Overwrites the early-draft state to stage the row. Round 2 is open in each row; what
        // changes is which round and which sentence the early draft claims to belong to.
        rig.vm->setSpeculatedRound(c.draftedInThisRound ? 2 : 1);
        rig.vm->setSpeculatedSentenceID(c.draftedForThisSentence ? open.id : first.id);

        rig.close(sys);
        const Sentence closed = rig.sentence(open.id);
        const int round = c.continues ? 2 : 3;
        EXPECT_EQ(rig.vm->suggestionRound(), round);
        // The early-draft state is used up by the close whether it was continued or dropped, so it
        // cannot attach itself to a later sentence.
        EXPECT_FALSE(rig.vm->speculatedRound());
        EXPECT_FALSE(rig.vm->speculatedSentenceID());
        EXPECT_EQ(rig.vm->suggestionSpeechEndedAt(), c.continues ? draftedAt : closed.endedAt);
        EXPECT_EQ(rig.vm->latestQuestionSentence(), open.id);
        // Round 1's considered answer and this one's.
        ASSERT_TRUE(rig.answersAsked(2, 2));
        rig.settle();
        // Quick drafts are filed under their round number, whereas the considered answer's run is
        // filed under the sentence's id.
        EXPECT_TRUE(rig.vm->runs(u"draft-"_s + QString::number(round)).contains(LaneID::assistDraft));
        std::vector<qint64> consideredRounds;
        for (const ResponseSuggestion& card : rig.vm->suggestionHistory()) {
            if (card.kind == AnswerKind::considered()) {
                consideredRounds.push_back(card.round);
            }
        }
        // The early draft was draftOnly, so a dropped round 2 leaves no considered card: the
        // rounds are 1 and 2 when continued, 1 and 3 when dropped.
        EXPECT_EQ(consideredRounds, (std::vector<qint64>{1, round}));
    }
}

// Repairs of the newest sentence can turn a passed-over line into a question.
class AutomaticAnswerReconsiderationTest : public ::testing::Test {
protected:
    static inline const QString repairStart = u"下面是语音识别得到的一句话，可能有听错。"_s;
    static inline const QString contextStart = u"下面是同一场对话里连续的几句语音识别结果"_s;

    // The source repair of sentence, the fake answering it with corrected.
    void repair(const Sentence& sentence, const QString& corrected) { repair(rig, sentence, corrected); }
    // Takes the rig as an argument because the table test below builds a new one for each row and
    // cannot share the fixture's.
    static void repair(LiveAssistRig& rig, const Sentence& sentence, const QString& corrected)
    {
        rig.otherReply = [corrected](const QString& input) -> std::optional<QString> {
            if (input.startsWith(repairStart)) {
                return corrected;
            }
            return std::nullopt;
        };
        TranscriptPasses::Request request;
        request.sentenceID = sentence.id;
        request.text = sentence.text;
        request.channel = sentence.channel;
        rig.vm->passes().performSourceRepair(request, rig.recordingID);
        // The repair is answered asynchronously, so this waits for the corrected text to show.
        // Running the queued calls afterwards gives the reconsideration its chance; without that,
        // a test expecting no round could pass just by looking too early.
        ASSERT_TRUE(waitUntil([&] { return rig.sentence(sentence.id).bestText() == corrected; }));
        runQueuedCalls();
    }

    LiveAssistRig rig;
};

TEST_F(AutomaticAnswerReconsiderationTest, ARepairedFillerThatBecameAQuestionOpensItsRound)
{
    const Sentence filler = rig.say(sys, u"そうですね。"_s);
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    EXPECT_FALSE(rig.vm->lastAutoSuggestedSentence());

    repair(filler, u"そうですか？"_s);
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
    EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), filler.id);
    ASSERT_TRUE(rig.vm->latestSuggestionQuestion());
    // The round is about the corrected text, not the words first heard.
    EXPECT_EQ(rig.vm->latestSuggestionQuestion()->source, u"そうですか？"_s);
    rig.settle();
}

// The user's murmur after the counterpart's line does not make the line old; the user's own
// answer to it, or a word of it still being heard, does.
TEST_F(AutomaticAnswerReconsiderationTest, ARepairedLineOfTheCounterpartIsReconsideredBehindTheUsersMurmur)
{
    struct Case {
        const char* name;
        std::vector<QString> after; // the user's words on the microphone, closed
        bool answered;
        bool lastOpen = false; // the last of them is still being heard
    };
    const Case cases[] = {
        {"a murmur", {u"はい。"_s}, true},
        {"two murmurs", {u"はい。"_s, u"うん。"_s}, true},
        {"the user's answer", {u"来週の火曜日にお届けします。"_s}, false},
        {"a murmur, then the user's answer", {u"はい。"_s, u"来週の火曜日にお届けします。"_s}, false},
        {"a murmur still being heard", {u"はい"_s}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveAssistRig live;
        const SentenceID heard = live.hear(sys, u"そうですね。"_s).id;
        for (std::size_t i = 0; i < c.after.size(); ++i) {
            (void)live.hear(mic, c.after[i]);
            // Leaves the final microphone line open when lastOpen is set. With the single line
            // "はい", i + 1 is 1 and the size is 1, so it is not closed.
            if (!c.lastOpen || i + 1 < c.after.size()) {
                live.close(mic);
            }
        }
        // The counterpart's line began first but closes last, so the microphone lines stand after
        // it in the transcript, as the check on the last sentence confirms.
        live.close(sys);
        const Sentence filler = live.sentence(heard);
        ASSERT_TRUE(filler.isClosed);
        ASSERT_EQ(live.vm->liveTranscript()->snapshot().sentences.back().text, c.after.back());
        ASSERT_EQ(live.vm->suggestionRound(), 0);

        repair(live, filler, u"そうですか？"_s);
        EXPECT_EQ(live.vm->suggestionRound(), c.answered ? 1 : 0);
        EXPECT_EQ(live.vm->lastAutoSuggestedSentence() == filler.id, c.answered);
        live.settle();
    }
}

// Unlike the user's murmur, a later line of the counterpart makes the earlier one old, even when
// that later line is itself a filler that opened nothing.
TEST_F(AutomaticAnswerReconsiderationTest, ARepairOfAnOlderSentenceOpensNothing)
{
    const Sentence older = rig.say(sys, u"そうですね。"_s);
    (void)rig.say(sys, u"なるほど。"_s);
    repair(older, u"そうですか？"_s);
    EXPECT_EQ(rig.vm->suggestionRound(), 0);
    EXPECT_FALSE(rig.vm->lastAutoSuggestedSentence());
}

TEST_F(AutomaticAnswerReconsiderationTest, ARepairOfTheSentenceAlreadyTakenOpensNothing)
{
    const Sentence asked = rig.say(sys, question);
    ASSERT_EQ(rig.vm->suggestionRound(), 1);
    rig.settle();
    // The correction changes the text but not the sentence's id, and it is the id that marks a
    // sentence as taken, so the reworded question does not get a second round.
    repair(asked, u"納期はいつでしょうか？"_s);
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
    rig.settle();
}

TEST_F(AutomaticAnswerReconsiderationTest, AContextCorrectionReconsidersEachRevisedSentenceInOrder)
{
    rig.vm->editSettings([](TranslatorSettings& s) { s.contextRepair = true; });
    const Sentence older = rig.say(sys, u"そうですね。"_s);
    const Sentence newest = rig.say(sys, u"なるほど。"_s);
    ASSERT_EQ(rig.vm->suggestionRound(), 0);
    rig.otherReply = [](const QString& input) -> std::optional<QString> {
        if (input.startsWith(contextStart)) {
            // The keys number the sentences from the oldest, so "0" revises the first line and "1"
            // the second. Both become questions: the older is passed over because another line of
            // the counterpart follows it, and the newest opens the single round.
            return uR"({"0": "そうですか？", "1": "なるほどね？"})"_s;
        }
        return std::nullopt;
    };

    rig.vm->passes().dispatchContextRepair(rig.recordingID, true);
    ASSERT_TRUE(waitUntil([&] { return !rig.debug(u"context_repair_applied"_s).empty(); }));
    EXPECT_EQ(rig.sentence(older.id).bestText(), u"そうですか？"_s);
    EXPECT_EQ(rig.sentence(newest.id).bestText(), u"なるほどね？"_s);
    // Only the newest of the revised sentences can be answered.
    EXPECT_EQ(rig.vm->suggestionRound(), 1);
    EXPECT_EQ(rig.vm->latestQuestionSentence(), newest.id);
    EXPECT_EQ(rig.vm->lastAutoSuggestedSentence(), newest.id);
    rig.settle();
}

} // namespace
