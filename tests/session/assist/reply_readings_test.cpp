/*
 * Exercises two small additions to a suggested reply: kana readings for its kanji, and a Chinese
 * gloss for the first reply of a quick Japanese card. A test files a card into a selected
 * recording, queues what the fake service will return, starts the job and waits for it to finish.
 * Results are then checked in the view model and in the stored recording, which should agree while
 * the recording is selected. Replies have to be queued before the request is made. Failures are
 * expected to leave no error and no debug entry behind.
 */
#include "session/assist/answer_assistant.h"

#include "session/assist/assist_fixture.h"
#include "support/wait.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::testing;
using namespace Qt::Literals::StringLiterals;

namespace {

using Endpoint = FakeOpenAIService::Endpoint;

// The request's input is compared for equality with this text plus a tail, so a change to the
// prompt, even to a line break, has to be repeated here.
const QString instruction =
    u"给下面这句日语里的汉字标上读音假名，用「汉字(かな)」的行内形式标注。\n规则：\n- 只在汉字后面加括号注音；假名、标点、数字、字母一律原样保留，不要加括号。\n- 括号内只放该汉字词的读音，用平假名；外来语和外国人名地名用片假名。\n- 一个汉字词整体注一次音，不要逐字拆开。\n- 除了插入括号注音以外，不得增删或改动原句的任何字符，不要翻译，不要解释。\n例：今日は山東の潍坊に行きます。\n→ 今日(きょう)は山東(さんとう)の潍坊(ウェイファン)に行(い)きます。"_s;
const QString example = u"今日は山東の潍坊に行きます。"_s;
// Taking out the bracketed readings gives back the example sentence exactly. That property is what
// decides whether markup is kept.
const QString exampleMarkup = u"今日(きょう)は山東(さんとう)の潍坊(ウェイファン)に行(い)きます。"_s;

class ReplyReadingsTest : public AssistFixture {
protected:
    // The selected assist recording, with card filed into it as the latest answer.
    RecordingEntry showCard(const ResponseSuggestion& shown)
    {
        // Adds a new recording on every call, so cases in a loop do not share stored readings. It
        // is selected before the card is filed, which makes the card the view model's latest
        // answer as well.
        const RecordingEntry entry = add(SessionLabel::assist);
        select(entry.id);
        EXPECT_TRUE(vm->assist().rememberSuggestion(shown, entry.id));
        return entry;
    }
    // Runs the job to its end.
    static void finish(const std::optional<TaskRef>& job)
    {
        // A failed ASSERT leaves this helper but not the calling test. An empty optional means
        // that no job was started, which counts as a failure here.
        ASSERT_TRUE(job);
        ASSERT_TRUE(waitUntil([&] { return job->isFinished(); }));
    }
    [[nodiscard]] QJsonObject request(size_t index) const { return openAI.requests().at(index).json(); }

    // What the view model logged on its own before a test's requests (its launch entry).
    const size_t debugBefore = vm->debugEvents().size();
};

// The reply begins with a space and ends with a line break, and the expected tail contains both,
// so the sentence must be sent untrimmed. The glossary is trimmed: one made up of plain and
// ideographic spaces adds no section, while the one with blanks around it appears as a bare line
// ahead of the sentence.
TEST_F(ReplyReadingsTest, TheReadingsRequestCarriesTheInstructionTheFixedTermsAndTheReplyAsStored)
{
    struct Case {
        const char* what;
        QString glossary;
        AppMode mode;
        QString expectedModel;
        QString expectedTail;
    };
    const QString reply = u" 明日、佐藤さんに会います。\n"_s;
    const Case cases[] = {
        {"no glossary, a model that takes a temperature", QString(), AppMode::interpret, u"gpt-4.1"_s,
         u"\n\n待处理的原句：\n"_s + reply},
        {"a glossary of spaces", u"  \u3000 "_s, AppMode::interpret, u"gpt-4.1"_s, u"\n\n待处理的原句：\n"_s + reply},
        {"a glossary with blanks around it, a reasoning model", u"\n 佐藤 → 佐藤\n"_s, AppMode::assist,
         u"gpt-5-mini"_s,
         u"\n\n固定译法（人名/产品名等，必须照用）：\n佐藤 → 佐藤\n\n待处理的原句：\n"_s + reply},
    };
    // The first model is the general choice and the second applies to assist mode, so switching
    // the mode in a case also switches the model that the request should name.
    vm->editSettings([](TranslatorSettings& s) {
        s.models.set(u"gpt-4.1"_s, ModelJob::strongText);
        s.models.set(u"gpt-5-mini"_s, ModelJob::strongText, AppMode::assist);
    });
    size_t sent = 0;
    for (const Case& c : cases) {
        vm->editSettings([&](TranslatorSettings& s) {
            s.glossary = c.glossary;
            s.activeMode = c.mode;
        });
        // This markup does not match the reply, which is of no concern here: the test looks at the
        // request, and the reply is not part of any filed card.
        openAI.replyText({u"明日(あした)"_s});
        finish(vm->assist().annotate(SuggestedReply{QUuid::createUuid(), reply, {}}));
        // Counting up inside the comparison demands exactly one request per case and leaves sent -
        // 1 as the index of the newest one.
        ASSERT_EQ(openAI.requests().size(), ++sent) << c.what;
        const QJsonObject body = request(sent - 1);
        EXPECT_EQ(body.value(u"input").toString(), instruction + c.expectedTail) << c.what;
        EXPECT_EQ(body.value(u"model").toString(), c.expectedModel) << c.what;
        // The mode stands in for the kind of model. The first kind takes a low temperature and no
        // reasoning field, the second takes the reasoning field and no temperature.
        if (c.mode == AppMode::interpret) {
            EXPECT_EQ(body.value(u"temperature").toDouble(), 0.1) << c.what;
            EXPECT_FALSE(body.contains(u"reasoning")) << c.what;
        } else {
            EXPECT_FALSE(body.contains(u"temperature")) << c.what;
            EXPECT_TRUE(body.contains(u"reasoning")) << c.what;
        }
        EXPECT_EQ(openAI.requests().back().header("Authorization"), "Bearer " + openAI.apiKey().toUtf8());
        EXPECT_EQ(openAI.requests().back().path(), "/v1/responses");
    }
    EXPECT_EQ(vm->debugEvents().size(), debugBefore) << "no debug entry for readings";
}

// Markup is accepted if removing the readings restores the reply character for character. The
// rejected cases differ by a single character each: は turned into が, and the missing 。 at the end.
TEST_F(ReplyReadingsTest, OnlyMarkupThatAddsNothingButReadingsIsKept)
{
    struct Case {
        const char* what;
        QString markup;
        bool kept;
    };
    const Case cases[] = {
        {"the instruction's own example", exampleMarkup, true},
        {"one kana changed", u"今日(きょう)が山東(さんとう)の潍坊(ウェイファン)に行(い)きます。"_s, false},
        {"the full stop dropped", u"今日(きょう)は山東(さんとう)の潍坊(ウェイファン)に行(い)きます"_s, false},
    };
    for (const Case& c : cases) {
        vm->assist().clearSuggestion();
        const ResponseSuggestion shown = card(1, {example});
        const RecordingEntry entry = showCard(shown);
        const SuggestedReply& reply = shown.replies.front();
        // The blanks around the markup are not part of the sentence. The kept value is compared
        // with the bare markup, so they have to be trimmed and must not cause a rejection.
        openAI.replyText({u"  "_s + c.markup + u"\n"_s});
        finish(vm->assist().annotate(reply));

        EXPECT_EQ(vm->furigana(reply), c.kept ? std::optional(c.markup) : std::nullopt) << c.what;
        const auto onDisk = stored(entry.id).suggestionFurigana;
        // Rejected markup must leave no entry at all for the reply, not an empty one.
        EXPECT_EQ(onDisk.contains(reply.id), c.kept) << c.what;
        if (c.kept) {
            EXPECT_EQ(onDisk.at(reply.id), c.markup);
        }
    }
}

TEST_F(ReplyReadingsTest, TheLatestAnswersRepliesWithKanjiAreAnnotated)
{
    const ResponseSuggestion shown = card(1, {example, u"はい、そうです。"_s});
    showCard(shown);
    openAI.replyText({exampleMarkup});
    vm->assist().annotateSuggestion();
    // No job is taken from this call, so the test waits for the effect to appear. One service
    // reply was queued, and the all-kana second reply should not ask for another.
    ASSERT_TRUE(waitUntil([&] { return vm->furigana(shown.replies.front()).has_value(); }));
    EXPECT_EQ(openAI.requests().size(), 1u) << "a reply without kanji needs no readings";
    EXPECT_EQ(vm->furigana(shown.replies.front()), exampleMarkup);
}

// Proves an absence by what comes next. The two cases queue no service reply, and a later card
// under permissive settings must then produce the first request the service has seen.
TEST_F(ReplyReadingsTest, NoReadingsAreAskedWhenTheyAreOffOrTheConversationIsNotTranslated)
{
    struct Case {
        const char* what;
        bool showFurigana;
        RecognitionLanguage heard;
    };
    const Case cases[] = {
        {"readings off", false, RecognitionLanguage::auto_},
        {"Chinese heard with Chinese captions", true, RecognitionLanguage::chinese},
    };
    for (const Case& c : cases) {
        vm->editSettings([&](TranslatorSettings& s) {
            s.showFurigana = c.showFurigana;
            // In the second case the conversation is heard in Chinese and captioned in Chinese, so
            // nothing is translated. Automatic recognition in the first case leaves the display
            // switch as the reason for silence.
            s.recognitionLanguage = c.heard;
            s.targetLanguage = TargetLanguage::simplifiedChinese;
        });
        vm->assist().clearSuggestion();
        showCard(card(1, {example}));
        vm->assist().annotateSuggestion();
    }
    // A request asked afterwards is the first the service sees.
    vm->editSettings([](TranslatorSettings& s) {
        s.showFurigana = true;
        s.recognitionLanguage = RecognitionLanguage::auto_;
    });
    const ResponseSuggestion later = card(2, {u"承知しました。"_s});
    showCard(later);
    openAI.replyText({u"承知(しょうち)しました。"_s});
    vm->assist().annotateSuggestion();
    ASSERT_TRUE(waitUntil([&] { return vm->furigana(later.replies.front()).has_value(); }));
    ASSERT_EQ(openAI.requests().size(), 1u);
    // The sentence is checked as well as the count, because a late request from one of the earlier
    // cases would carry the example sentence instead.
    EXPECT_TRUE(request(0).value(u"input").toString().endsWith(u"承知しました。"_s));
}

// Covers three ways for readings to come to nothing: the card is replaced while the request is
// running, the service answers with an error, and the answer is blank. All of them must stay
// silent.
TEST_F(ReplyReadingsTest, ReadingsOfAReplacedReplyOrAFailedRequestChangeNothing)
{
    const ResponseSuggestion first = card(1, {example});
    const RecordingEntry entry = showCard(first);
    FakeHttpServer::Response held;
    held.body = FakeOpenAIService::responsesBody({exampleMarkup}, std::nullopt);
    held.hold = true;
    openAI.enqueue(Endpoint::responses, held);
    const std::optional<TaskRef> late = vm->assist().annotate(first.replies.front());
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));
    // The new card goes into the same recording while the first request is held, so the markup
    // that is released afterwards is valid but belongs to a reply that is no longer shown.
    EXPECT_TRUE(vm->assist().rememberSuggestion(card(2, {u"別の返事です。"_s}), entry.id));
    openAI.http().release();
    finish(late);
    EXPECT_EQ(vm->furigana(first.replies.front()), std::nullopt) << "replaced before its readings came";

    const ResponseSuggestion shown = card(3, {example});
    EXPECT_TRUE(vm->assist().rememberSuggestion(shown, entry.id));
    openAI.replyError(Endpoint::responses, 500, u"boom"_s);
    finish(vm->assist().annotate(shown.replies.front()));
    // An answer of blanks is a successful response with nothing in it, so it takes a different
    // path than the error 500 before it.
    openAI.replyText({u" \n"_s});
    finish(vm->assist().annotate(shown.replies.front()));
    EXPECT_TRUE(vm->suggestionFurigana().empty());
    EXPECT_TRUE(stored(entry.id).suggestionFurigana.empty());
    EXPECT_EQ(vm->lastError(), std::nullopt);
    EXPECT_EQ(vm->suggestionError(), std::nullopt);
    EXPECT_EQ(vm->debugEvents().size(), debugBefore);
}

TEST_F(ReplyReadingsTest, AReadingsRequestInFlightEndsWithTheViewModel)
{
    const ResponseSuggestion shown = card(1, {example});
    showCard(shown);
    FakeHttpServer::Response held;
    held.body = FakeOpenAIService::responsesBody({exampleMarkup}, std::nullopt);
    held.hold = true;
    openAI.enqueue(Endpoint::responses, held);
    const std::optional<TaskRef> job = vm->assist().annotate(shown.replies.front());
    ASSERT_TRUE(job);
    // Waiting for the held request makes sure it has reached the service. Destroying the view
    // model earlier could end the job before there was a connection to abort.
    ASSERT_TRUE(waitUntil([&] { return openAI.http().heldCount() == 1; }));

    vm.reset();

    // The test's own reference to the job makes it possible to ask for its state after the view
    // model is gone. Both the connection and the job have to end.
    EXPECT_TRUE(waitUntil([&] { return openAI.http().abortedCount() == 1 && job->isFinished(); }));
}

// The gloss is written into the translation of the first reply and nowhere else. The expected card
// is a copy of the original with that one field set, so comparing whole cards also catches a
// change to the second reply.
TEST_F(ReplyReadingsTest, AJapaneseQuickCardReadInChineseGetsItsFirstReplyGlossed)
{
    ResponseSuggestion quick = card(1, {u"来週の火曜日です。"_s, u"少々お待ちください。"_s}, AnswerKind::quick());
    const RecordingEntry entry = showCard(quick);
    openAI.replyText({u"  下周二。\n"_s});
    finish(vm->assist().glossQuickAnswer(quick));

    ResponseSuggestion glossed = quick;
    glossed.replies.front().translation = u"下周二。"_s;
    EXPECT_EQ(vm->suggestionHistory().back(), glossed);
    EXPECT_EQ(vm->latestSuggestion(), glossed);
    // One stored card means that the existing one was updated in place and no second one was
    // added.
    ASSERT_EQ(stored(entry.id).suggestions.size(), 1u);
    EXPECT_EQ(stored(entry.id).suggestions.front().replies, glossed.replies) << "only the first reply changes";
    EXPECT_EQ(vm->debugEvents().size(), debugBefore);
}

TEST_F(ReplyReadingsTest, NoGlossIsAskedForCardsThatNeedNone)
{
    struct Case {
        const char* what;
        ResponseSuggestion card;
        TargetLanguage read;
    };
    ResponseSuggestion japanese = card(1, {u"来週です。"_s}, AnswerKind::quick());
    // The cards below are copies of this one with a single property changed, so each case names
    // the one reason for which no gloss is asked. The first case keeps the card as it is and
    // changes the caption language.
    ResponseSuggestion chinese = japanese;
    chinese.language = ReplyLanguage::Resolved::chinese;
    ResponseSuggestion followUp = japanese;
    followUp.kind = AnswerKind::expansion(u"短一点"_s);
    ResponseSuggestion translated = japanese;
    translated.replies.front().translation = u"下周。"_s;
    const Case cases[] = {
        {"captions read in Japanese", japanese, TargetLanguage::japanese},
        {"a Chinese card", chinese, TargetLanguage::simplifiedChinese},
        {"a follow-up card", followUp, TargetLanguage::simplifiedChinese},
        {"a first reply with a translation", translated, TargetLanguage::simplifiedChinese},
    };
    for (const Case& c : cases) {
        vm->editSettings([&](TranslatorSettings& s) { s.targetLanguage = c.read; });
        EXPECT_FALSE(vm->assist().glossQuickAnswer(c.card).has_value()) << c.what;
    }
    // Any request that was posted but not yet sent gets its chance before the service is checked.
    runQueuedCalls();
    EXPECT_TRUE(openAI.requests().empty());
}

// With no recording selected, the additions have nowhere to be stored, yet the cards in memory
// should still receive them.
TEST_F(ReplyReadingsTest, WithoutASelectionReadingsAndGlossesChangeOnlyMemory)
{
    ResponseSuggestion quick = card(1, {example}, AnswerKind::quick());
    const RecordingEntry entry = showCard(quick);
    vm->deselectRecording();
    // The card is put back into memory by hand after the deselection, so the jobs find it there
    // without a recording behind it.
    vm->setSuggestionHistory(std::vector<ResponseSuggestion>{quick});
    vm->setLatestSuggestion(quick);

    openAI.replyText({u"今天去潍坊。"_s});
    finish(vm->assist().glossQuickAnswer(quick));
    openAI.replyText({exampleMarkup});
    // The readings are asked for with the reply from before the gloss. They still find their card,
    // so the gloss must have kept the reply's id.
    finish(vm->assist().annotate(quick.replies.front()));

    EXPECT_EQ(vm->latestSuggestion()->replies.front().translation, u"今天去潍坊。"_s);
    EXPECT_EQ(vm->furigana(quick.replies.front()), exampleMarkup);
    // The stored copy was filed while the recording was selected, so the card itself is on disk.
    // It is the later gloss and readings that must be missing.
    const RecordingEntry onDisk = stored(entry.id);
    EXPECT_EQ(onDisk.suggestions.front().replies.front().translation, QString());
    EXPECT_TRUE(onDisk.suggestionFurigana.empty());
}

} // namespace
