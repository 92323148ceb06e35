#include "records/response_suggestion.h"

#include "api_error_detail.h"
#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::apiErrorDetail;

namespace {

const QString notJson = QStringLiteral("回应建议解析失败：返回的内容不是预期的 JSON。");
const QString empty = QStringLiteral("回应建议解析失败：内容为空。");
const Date responseSuggestionNow{787140099};

ParsedReply reply(const char* text, const char* translation = "")
{
    return ParsedReply{QString::fromUtf8(text), QString::fromUtf8(translation)};
}

TEST(ResponseSuggestionTest, ParseReadsTheModelsAnswer)
{
    struct Case {
        const char* name;
        const char* text;
        std::optional<ParsedResponseSuggestion> expected; // nothing: fails with `error`
        QString error;
    };
    const Case cases[] = {
        {"fenced block with a tag",
         "```json\n{\"unclear\":false,\"keyPoints\":[\" 三年经验 \",\"  \"],\"replies\":[{\"text\":\" はい。 \",\"translation\":\" 是的。\\n\"}]}\n```",
         ParsedResponseSuggestion{{QStringLiteral("三年经验")}, {reply("はい。", "是的。")}, false}, {}},
        {"fenced block with CRLF lines", "```json\r\n{\"replies\":[{\"text\":\"はい\"}]}\r\n```",
         ParsedResponseSuggestion{{}, {reply("はい")}, false}, {}},
        {"prose before and after", "好的，回答如下：{\"keyPoints\":[\"A\"],\"unclear\":true} 希望有用。",
         ParsedResponseSuggestion{{QStringLiteral("A")}, {}, true}, {}},
        {"reply without translation", R"({"replies":[{"text":"R"}]})", ParsedResponseSuggestion{{}, {reply("R")}, false}, {}},
        {"nulls count as missing", R"({"keyPoints":null,"replies":[{"text":"R","translation":null},{"text":null}],"unclear":null})",
         ParsedResponseSuggestion{{}, {reply("R")}, false}, {}},
        {"blank entries are dropped", R"({"keyPoints":["A"," "],"replies":[{"text":" ","translation":"x"},{"text":"B"}]})",
         ParsedResponseSuggestion{{QStringLiteral("A")}, {reply("B")}, false}, {}},
        {"only blanks", R"({"keyPoints":["  "],"replies":[{"text":"\n","translation":"译"}]})", std::nullopt, empty},
        {"only unclear", R"({"unclear":true})", std::nullopt, empty},
        {"empty object", "{}", std::nullopt, empty},
        {"keyPoints as a string", R"({"keyPoints":"A","replies":[{"text":"R"}]})", std::nullopt, notJson},
        {"unclear as a string", R"({"unclear":"true","replies":[{"text":"R"}]})", std::nullopt, notJson},
        {"a reply that is no object", R"({"replies":["R"]})", std::nullopt, notJson},
        {"a reply text of the wrong type", R"({"replies":[{"text":5}]})", std::nullopt, notJson},
        {"two objects", R"({"keyPoints":["A"]} {"keyPoints":["B"]})", std::nullopt, notJson},
        {"no braces", "我不知道。", std::nullopt, notJson},
        {"nothing at all", "", std::nullopt, notJson},
    };
    for (const auto& c : cases) {
        std::optional<ParsedResponseSuggestion> parsed;
        const auto error = apiErrorDetail([&] { parsed = ResponseSuggestion::parse(QString::fromUtf8(c.text)); });
        EXPECT_EQ(parsed, c.expected) << c.name;
        EXPECT_EQ(error.value_or(QString()), c.error) << c.name;
    }
}

TEST(ResponseSuggestionTest, ExtractJSONObjectNeverFails)
{
    struct Case {
        const char* text;
        const char* expected;
    };
    const Case cases[] = {
        {"  ```json\n{\"a\":1}\n```  ", "{\"a\":1}"},
        {"```\n{\"a\":1}", "{\"a\":1}"},
        {"```json\nno object here\n```", "no object here"},
        {"  just prose \n", "just prose"},
        {"x {\"a\":1} y {\"b\":2} z", "{\"a\":1} y {\"b\":2}"},
        {"} then {", "} then {"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ResponseSuggestion::extractJSONObject(QString::fromUtf8(c.text)), QString::fromUtf8(c.expected)) << c.text;
    }
}

ResponseSuggestion card(QStringList keyPoints, std::vector<SuggestedReply> replies)
{
    ResponseSuggestion c;
    c.id = QUuid::createUuid();
    c.keyPoints = std::move(keyPoints);
    c.replies = std::move(replies);
    return c;
}

SuggestedReply suggested(const char* text, const char* translation)
{
    return SuggestedReply{QUuid::createUuid(), QString::fromUtf8(text), QString::fromUtf8(translation)};
}

TEST(ResponseSuggestionTest, CopyText)
{
    EXPECT_EQ(card({QStringLiteral("A"), QStringLiteral("B")}, {suggested("R", "T")}).copyText(),
              QStringLiteral("要点：\n· A\n· B\n\n可以直接说：\n1. R\n   （T）"));
    EXPECT_EQ(card({}, {suggested("はい", ""), suggested("いいえ", "不")}).copyText(),
              QStringLiteral("可以直接说：\n1. はい\n2. いいえ\n   （不）"));
    EXPECT_EQ(card({QStringLiteral("A")}, {}).copyText(), QStringLiteral("要点：\n· A"));
    EXPECT_EQ(card({}, {}).copyText(), QString());
}

TEST(ResponseSuggestionTest, StoredCardRoundTrips)
{
    ResponseSuggestion full = card({QStringLiteral("要点/一")}, {suggested("はい", "是")});
    full.createdAt = Date{787140000.25};
    full.basedOnLineCount = 7;
    full.kind = AnswerKind::expansion(QStringLiteral("短一点"));
    full.language = ReplyLanguage::Resolved::chinese;
    full.round = 3;
    full.isUnclear = true;
    full.question = QStringLiteral("納期は？");
    full.questionTranslation = QStringLiteral("交期呢？");
    full.questionIsMine = true;
    full.questionJudgedUnclear = true;
    EXPECT_EQ(ResponseSuggestion::fromJson(json::parseObject(json::write(full.toJson())), responseSuggestionNow), full);

    ResponseSuggestion plain = card({}, {});
    const QJsonObject written = plain.toJson();
    EXPECT_FALSE(written.contains(QStringLiteral("question")));
    EXPECT_FALSE(written.contains(QStringLiteral("questionTranslation")));
    EXPECT_EQ(written.value(QStringLiteral("language")), QJsonValue(QStringLiteral("japanese")));
}

TEST(ResponseSuggestionTest, MissingKeysTakeTheirDefaults)
{
    const auto read = ResponseSuggestion::fromJson(json::parseObject(R"({"question":null,"kind":null,"round":2})"), responseSuggestionNow);
    EXPECT_FALSE(read.id.isNull());
    EXPECT_TRUE(read.keyPoints.isEmpty());
    EXPECT_TRUE(read.replies.empty());
    EXPECT_EQ(read.createdAt, responseSuggestionNow);
    EXPECT_EQ(read.basedOnLineCount, 0);
    EXPECT_EQ(read.kind, AnswerKind::considered());
    EXPECT_EQ(read.language, ReplyLanguage::Resolved::japanese);
    EXPECT_EQ(read.round, 2);
    EXPECT_FALSE(read.isUnclear);
    EXPECT_EQ(read.question, std::nullopt);
    EXPECT_FALSE(read.questionIsMine);
    EXPECT_FALSE(read.questionJudgedUnclear);
    EXPECT_FALSE(read.toJson().contains(QStringLiteral("question")));
}

TEST(ResponseSuggestionTest, AWrongTypeMakesTheCardUnreadable)
{
    const char* unreadable[] = {
        R"({"id":"not-a-uuid"})",
        R"({"keyPoints":"A"})",
        R"({"keyPoints":[1]})",
        R"({"replies":[{"text":"R","translation":""}]})",
        R"({"replies":[{"id":"6F1C2A10-9B7D-4E55-8A3B-0123456789AB","text":"R"}]})",
        R"({"createdAt":"now"})",
        R"({"basedOnLineCount":1.5})",
        R"({"kind":{}})",
        R"({"kind":{"quick":{},"considered":{}}})",
        R"({"kind":{"expansion":{}}})",
        R"({"kind":{"quick":true}})",
        R"({"kind":"quick"})",
        R"({"language":"auto"})",
        R"({"round":"1"})",
        R"({"isUnclear":1})",
        R"({"question":5})",
        R"({"questionIsMine":"false"})",
    };
    for (const char* text : unreadable) {
        EXPECT_THROW((void)ResponseSuggestion::fromJson(json::parseObject(text), responseSuggestionNow), JsonError) << text;
    }
    EXPECT_THROW((void)ResponseSuggestion::fromJson(QJsonValue(QStringLiteral("{}")), responseSuggestionNow), JsonError);
}

TEST(AnswerKindTest, OneKeyObjectsAndShownLabels)
{
    struct Case {
        AnswerKind kind;
        const char* written;
        QString label;
    };
    const Case cases[] = {
        {AnswerKind::quick(), R"({"quick":{}})", QStringLiteral("先接住")},
        {AnswerKind::considered(), R"({"considered":{}})", QStringLiteral("想好的")},
        {AnswerKind::expansion(QStringLiteral("短一点")), R"({"expansion":{"_0":"短一点"}})", QStringLiteral("短一点")},
        {AnswerKind::expansion(QString()), R"({"expansion":{"_0":""}})", QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.kind.label(), c.label) << c.written;
        EXPECT_EQ(json::write(c.kind.toJson()), QByteArray(c.written));
        EXPECT_EQ(AnswerKind::fromJson(json::parseObject(c.written)), c.kind) << c.written;
    }
    // Keys beside the one case are ignored; the case's own contents are ignored but for "_0".
    EXPECT_EQ(AnswerKind::fromJson(json::parseObject(R"({"quick":{"x":1},"other":2})")), AnswerKind::quick());

    try {
        (void)AnswerKind::fromJson(json::parseObject(R"({"quick":{},"expansion":{"_0":"a"}})"));
        ADD_FAILURE() << "two cases read";
    } catch (const JsonError& error) {
        EXPECT_EQ(error.message(), QStringLiteral("Invalid number of keys found, expected one."));
    }

    EXPECT_NE(AnswerKind::expansion(QStringLiteral("短一点")), AnswerKind::expansion(QStringLiteral("更客气")));
    EXPECT_NE(AnswerKind::expansion(QString()), AnswerKind::considered());
    // A follow-up carrying the label a draft shows is still a follow-up.
    EXPECT_NE(AnswerKind::expansion(QStringLiteral("先接住")), AnswerKind::quick());
}

} // namespace
