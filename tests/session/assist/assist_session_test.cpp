#include "base/json.h"
#include "clients/openai_client.h"
#include "records/debug_event.h"
#include "session/assist/answer_assistant.h"
#include "session/library/recordings_library.h"
#include "session/live_session_harness.h"
#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <QJsonArray>
#include <QRegularExpression>

#include <algorithm>

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using aurelin::testing::sys;

const QString quickReply = u"来週の火曜日です。"_s;
const QString consideredReply = u"来週の火曜日にお届けします。"_s;
// The readings the fake gives each reply: its text with readings added, nothing else.
const std::map<QString, QString> readingsOf{
    {quickReply, u"来週(らいしゅう)の火曜日(かようび)です。"_s},
    {consideredReply, u"来週(らいしゅう)の火曜日(かようび)にお届(とど)けします。"_s},
};

// The OpenAI fake answers by the kind of prompt: quick drafts, considered answers, readings,
// and a Chinese text for everything else (sentence translations, glosses).
FakeHttpServer::Response answerByPrompt(const FakeHttpServer::Request& request, std::vector<QString>& drafts,
                                        std::vector<QString>& considered)
{
    const QString input = request.json().value(u"input").toString();
    QString reply = u"下周二。"_s;
    if (input.startsWith(u"下面是一段对话的最近内容。"_s)) {
        drafts.push_back(input);
        reply = quickReply;
    } else if (input.startsWith(u"你是会议 / 面试场景下的实时中文助手。"_s)) {
        considered.push_back(input);
        reply = uR"({"unclear": false, "keyPoints": ["确认交期"], "replies": [{"text": "来週の火曜日にお届けします。", "translation": "下周二送到。"}]})"_s;
    } else if (input.startsWith(OpenAIClient::readingsInstruction())) {
        const QString sentence = input.section(u"待处理的原句：\n"_s, -1);
        const auto found = readingsOf.find(sentence);
        reply = found == readingsOf.end() ? sentence : found->second;
    }
    return FakeHttpServer::Response::json(200, FakeOpenAIService::responsesBody({reply}, std::pair{5, 3}));
}

// The passes that would add requests of their own (glossary, summary, source and context repair)
// stay off.
void withoutPassesOfTheirOwn(TranslatorSettings& s)
{
    s.learnGlossary = false;
    s.runningSummary = false;
    s.repairSource = false;
    s.contextRepair = false;
}

const ResponseSuggestion* cardOf(const std::vector<ResponseSuggestion>& cards, const AnswerKind& kind)
{
    for (const ResponseSuggestion& card : cards) {
        if (card.kind == kind) {
            return &card;
        }
    }
    return nullptr;
}

// A live assist session heard through the computer's sound: while the counterpart is still
// asking, the judge keeps the timer, the timer drafts round 1 early, and the question's end
// continues that round with the considered answer, all stored with the recording.
TEST(AssistSessionTest, AQuestionStillBeingAskedIsDraftedEarlyAndAnsweredInTheSameRound)
{
    LiveSessionHarness h;
    std::vector<QString> drafts;
    std::vector<QString> considered;
    h.openai.setResponder(FakeOpenAIService::Endpoint::responses,
                          [&](const FakeHttpServer::Request& request) { return answerByPrompt(request, drafts, considered); });
    h.zor.setProbability(u"their_turn"_s, 0.9);
    h.zor.setProbability(u"finished_speaking"_s, 0.3);
    h.zor.setProbability(u"wants_answer"_s, 0.9);
    h.zor.setProbability(u"question_is_clear"_s, 0.9);
    h.vm->setMode(AppMode::assist);
    h.vm->editSettings([&](TranslatorSettings& s) {
        s.zorAPIKey = h.zor.apiKey();
        s.recognitionLanguage = RecognitionLanguage::japanese;
        s.targetLanguage = TargetLanguage::simplifiedChinese;
        s.showFurigana = true;
        withoutPassesOfTheirOwn(s);
    });
    h.beginLiveSession();
    h.connectTranslation(sys);
    ManualClock& clock = h.fixture.clock;

    // The question without its ender: the live engine would wait its long idle time.
    h.serveSource(sys, u"来週の納期について"_s);
    h.serveTranslation(sys, u"关于下周的交期"_s);
    clock.advance(0.3);
    runQueuedCalls();
    h.serveSource(sys, u"確認してもいいです"_s);
    h.serveTranslation(sys, u"可以确认一下吗"_s);
    ASSERT_TRUE(h.vm->isRemoteConversation());

    // The judge is asked 0.45 s after the last delta and leaves the timer running.
    clock.advance(0.45);
    ASSERT_TRUE(waitUntil([&] { return !debugEntries(*h.vm, u"zor_turn_no_action"_s).empty(); }));
    ASSERT_EQ(h.zor.requests().size(), 1u);
    EXPECT_TRUE(h.zor.requests()[0].json().value(u"state").toString().endsWith(
        u"（现场有人正在说，还没说完）：来週の納期について確認してもいいです\n\u3000← 要判断的就是这一句"_s));
    EXPECT_EQ(h.vm->suggestionRound(), 0);

    // 0.85 s after the last delta the timer drafts round 1, glossed and with readings.
    clock.advance(0.4);
    ASSERT_EQ(h.vm->suggestionRound(), 1);
    EXPECT_EQ(h.vm->speculatedRound(), 1);
    ASSERT_TRUE(waitUntil([&] {
        const ResponseSuggestion* quick = cardOf(h.vm->suggestionHistory(), AnswerKind::quick());
        return quick && !quick->replies.front().translation.isEmpty()
            && h.vm->assist().furigana(quick->replies.front()).has_value();
    }));
    const ResponseSuggestion quick = *cardOf(h.vm->suggestionHistory(), AnswerKind::quick());
    EXPECT_EQ(quick.round, 1);
    EXPECT_EQ(quick.replies.front().text, quickReply);
    EXPECT_EQ(quick.replies.front().translation, u"下周二。"_s);
    EXPECT_EQ(h.vm->assist().furigana(quick.replies.front()), readingsOf.at(quickReply));
    EXPECT_EQ(drafts.size(), 1u);
    EXPECT_TRUE(considered.empty());

    // The ender arrives: its short wait arms neither timer nor question, and the finalisation
    // closes the sentence, which continues round 1.
    h.serveSource(sys, u"か？"_s);
    EXPECT_FALSE(h.vm->speculateTasks().contains(sys));
    EXPECT_FALSE(h.vm->turnTasks().contains(sys));
    clock.advance(0.6);
    runQueuedCalls();
    const Sentence closed = h.vm->liveTranscript()->snapshot().sentences.back();
    ASSERT_TRUE(closed.isClosed);
    EXPECT_EQ(closed.text, u"来週の納期について確認してもいいですか？"_s);
    // The round's work has ended and the considered answer has its readings.
    const auto settled = [&] {
        for (const std::optional<TaskRef>& job : {h.vm->draftTask(), h.vm->suggestionTask(), h.vm->judgeTask()}) {
            if (job && !job->isFinished()) {
                return false;
            }
        }
        const ResponseSuggestion* card = cardOf(h.vm->suggestionHistory(), AnswerKind::considered());
        return card && h.vm->assist().furigana(card->replies.front()).has_value();
    };
    ASSERT_TRUE(waitUntil(settled)) << [&] {
        std::string why;
        for (const std::optional<TaskRef>& job : {h.vm->draftTask(), h.vm->suggestionTask(), h.vm->judgeTask()}) {
            why += job ? (job->isFinished() ? "done " : "running ") : "none ";
        }
        for (const ResponseSuggestion& card : h.vm->suggestionHistory()) {
            why += "\n" + card.kind.label().toStdString() + " " + card.replies.front().text.toStdString()
                + (h.vm->assist().furigana(card.replies.front()) ? " read" : " unread");
        }
        return why;
    }();
    EXPECT_FALSE(h.vm->assist().awaitsAnswer());
    EXPECT_EQ(debugEntries(*h.vm, u"zor_kept"_s).size(), 1u);
    EXPECT_EQ(h.vm->suggestionRound(), 1);
    EXPECT_EQ(considered.size(), 1u);
    const ResponseSuggestion answer = *cardOf(h.vm->suggestionHistory(), AnswerKind::considered());
    EXPECT_EQ(answer.round, 1);
    EXPECT_EQ(answer.keyPoints, QStringList{u"确认交期"_s});
    EXPECT_EQ(h.vm->assist().furigana(answer.replies.front()), readingsOf.at(consideredReply));
    EXPECT_EQ(debugEntries(*h.vm, u"assist_speculated"_s).size(), 1u);

    // The index holds the round's cards and the readings of their replies.
    ASSERT_TRUE(h.vm->recordingsLibrary().persistRecordingsNow());
    h.vm->recordingsLibrary().waitForPendingWrites();
    const QJsonArray index = json::parseArray(h.fixture.supportFile(u"recordings.json"_s));
    std::optional<RecordingEntry> stored;
    for (const QJsonValue& value : index) {
        RecordingEntry entry = RecordingEntry::fromJson(value, clock.now());
        if (entry.id == h.recordingID) {
            stored = entry;
        }
    }
    ASSERT_TRUE(stored);
    // The continued round may file a second quick draft of the whole question beside the first
    // (read only while it is the latest answer).
    ASSERT_GE(stored->suggestions.size(), 2u);
    for (const ResponseSuggestion& card : stored->suggestions) {
        EXPECT_EQ(card.round, 1);
    }
    for (const ResponseSuggestion& card : {quick, answer}) {
        const auto kept = std::find_if(stored->suggestions.begin(), stored->suggestions.end(),
                                       [&](const ResponseSuggestion& filed) { return filed.id == card.id; });
        ASSERT_NE(kept, stored->suggestions.end());
        EXPECT_EQ(kept->replies.front().translation, card.replies.front().translation);
        const auto readings = stored->suggestionFurigana.find(card.replies.front().id);
        ASSERT_NE(readings, stored->suggestionFurigana.end());
        EXPECT_EQ(readings->second, readingsOf.at(card.replies.front().text));
    }
}


// The speaker of each line the judge is told of: the text before the line's first "：" or "｜".
QStringList speakersIn(const QString& state)
{
    QStringList speakers;
    for (const QString& line : state.split(u"\n\n"_s)) {
        speakers << line.section(QRegularExpression(u"[：｜]"_s), 0, 0);
    }
    return speakers;
}

// A live session that captures one channel labels neither its captions nor its stored rows by
// channel, yet the judge hears who spoke by the channel each line came in on: in the room
// ("面对面", the microphone alone) every line is the room's, and through the computer's sound
// alone every line is the counterpart's, whatever language it is in; so too in the question
// early drafting asks while a line is still being spoken. One mixed stream carries both people
// on its one channel, so there the language still tells them apart.
TEST(AssistSessionTest, InAOneChannelSessionTheJudgeIsToldWhoSpokeByTheChannel)
{
    struct Case {
        const char* name;
        AudioCaptureMode capture;
        CaptureChannel channel;
        RecognitionLanguage heard;
        TargetLanguage read;
        QString filler; // opens nothing
        QString asked;
        QStringList speakers;
    };
    const Case cases[] = {
        {"in the room, the microphone alone: the shared microphone's judge", AudioCaptureMode::microphone,
         CaptureChannel::microphone, RecognitionLanguage::japanese, TargetLanguage::simplifiedChinese,
         u"なるほど。"_s, u"納期はいつですか？"_s, {u"现场发言"_s, u"现场发言"_s}},
        {"in the room, a line still being spoken: the turn question of early drafting", AudioCaptureMode::microphone,
         CaptureChannel::microphone, RecognitionLanguage::japanese, TargetLanguage::simplifiedChinese,
         u"なるほど。"_s, u"納期について確認したいのですが"_s, {u"现场发言"_s, u"（现场有人正在说，还没说完）"_s}},
        {"the computer's sound alone, a Chinese-speaking counterpart: the round's judge",
         AudioCaptureMode::systemAudio, sys, RecognitionLanguage::chinese, TargetLanguage::japanese, u"好的。"_s,
         u"下周能交货吗？"_s, {u"对方"_s, u"对方"_s}},
        {"one mixed stream: the round's judge", AudioCaptureMode::mixed, sys, RecognitionLanguage::japanese,
         TargetLanguage::simplifiedChinese, u"好的。"_s, u"納期はいつですか？"_s, {u"我"_s, u"对方"_s}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        LiveSessionHarness h;
        h.openai.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request&) {
            return FakeHttpServer::Response::json(200,
                                                  FakeOpenAIService::responsesBody({u"下周二。"_s}, std::pair{5, 3}));
        });
        h.zor.setProbability(u"their_turn"_s, 0.1);
        h.zor.setProbability(u"wants_answer"_s, 0.1);
        h.zor.setProbability(u"question_is_clear"_s, 0.9);
        h.vm->setMode(AppMode::assist);
        h.vm->editSettings([&](TranslatorSettings& s) {
            s.zorAPIKey = h.zor.apiKey();
            s.captureMode = c.capture;
            s.separateChannels = false;
            s.recognitionLanguage = c.heard;
            s.targetLanguage = c.read;
            s.showFurigana = false;
            withoutPassesOfTheirOwn(s);
        });
        h.beginLiveSession();
        h.connectTranslation(c.channel);
        ManualClock& clock = h.fixture.clock;
        for (const QString& line : {c.filler, c.asked}) {
            h.serveSource(c.channel, line);
            // A punctuated utterance closes; an unfinished one is asked about.
            clock.advance(0.6);
            runQueuedCalls();
        }
        ASSERT_TRUE(waitUntil([&] { return !h.zor.requests().empty(); }));
        ASSERT_EQ(h.zor.requests().size(), 1u) << "only the question is asked about";
        const QString state = h.zor.requests().front().json().value(u"state").toString();
        EXPECT_TRUE(state.contains(c.filler) && state.contains(c.asked)) << state.toStdString();
        EXPECT_EQ(speakersIn(state), c.speakers) << state.toStdString();

        // The rows stay as a one-channel recording stores them.
        EXPECT_FALSE(h.vm->liveTranscript()->labelsChannels());
        const RecordingEntry& entry = recordingWithID(*h.vm, h.recordingID);
        ASSERT_EQ(entry.segments.size(), 2u);
        for (const TranscriptSegment& row : entry.segments) {
            EXPECT_FALSE(row.channel);
        }
        EXPECT_TRUE(waitUntil([&] {
            for (const std::optional<TaskRef>& job :
                 {h.vm->draftTask(), h.vm->suggestionTask(), h.vm->judgeTask(), h.vm->liveAssistGateTask()}) {
                if (job && !job->isFinished()) {
                    return false;
                }
            }
            return std::all_of(h.vm->turnTasks().begin(), h.vm->turnTasks().end(),
                               [](const auto& entry) { return entry.second.isFinished(); });
        }));
        runQueuedCalls();
    }
}

} // namespace
