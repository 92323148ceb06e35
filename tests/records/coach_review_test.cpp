/*
 * Checks how a model's reply is turned into an answer and how a stored card is read back from
 * JSON. Parsing finds the JSON object inside fences or prose and trims its answer; a failure is
 * thrown as an API error, whose detail apiErrorDetail hands back for comparison. Reading a card is
 * lenient key by key, but the value as a whole must be an object.
 */
#include "records/coach_review.h"

#include "api_error_detail.h"
#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;
using aurelin::testing::apiErrorDetail;

namespace {

TEST(CoachReviewTest, ParseGivesTheTrimmedAnswer)
{
    const QString notJson = QStringLiteral("陪练回答解析失败：返回的内容不是预期的 JSON。");
    const QString empty = QStringLiteral("陪练回答为空。");
    struct Case {
        const char* name;
        const char* reply;
        QString answer;
        QString error;
    };
    // A null or absent answer counts as empty, the same as blanks. An answer of another type, or a
    // reply without an object, gets the message about unexpected JSON.
    const Case cases[] = {
        {"spaces and a final line break", "{\"answer\":\"  いいですね。\\n\"}", QStringLiteral("いいですね。"), {}},
        {"fenced with a tag", "```json\n{\"answer\":\"いいですね。\",\"note\":1}\n```", QStringLiteral("いいですね。"), {}},
        {"after a sentence of prose", "老师的回答：{\"answer\":\"いいですね。\"}", QStringLiteral("いいですね。"), {}},
        {"empty", R"({"answer":""})", {}, empty},
        {"only spaces", R"({"answer":"   \n"})", {}, empty},
        {"null", R"({"answer":null})", {}, empty},
        {"absent", R"({"reply":"x"})", {}, empty},
        {"a number", R"({"answer":3})", {}, notJson},
        {"no brace", "いいですね。", {}, notJson},
        {"an array", R"(["いいですね。"])", {}, notJson},
    };
    for (const auto& c : cases) {
        QString answer;
        // The assignment is not reached when parse throws, so answer stays empty in the failing
        // cases.
        const auto error = apiErrorDetail([&] { answer = CoachReview::parse(QString::fromUtf8(c.reply)); });
        EXPECT_EQ(answer, c.answer) << c.name;
        EXPECT_EQ(error.value_or(QString()), c.error) << c.name;
    }
}

TEST(CoachReviewTest, StoredCardsReadKeyByKey)
{
    const Date now{787140500};
    const CoachReview card{QUuid::createUuid(), QStringLiteral("聞/こえた"), QStringLiteral("答(こた)え"), Date{787140000.5}};
    EXPECT_EQ(CoachReview::fromJson(json::parseObject(json::write(card.toJson())), now), card);

    // Each unusable key gets its own substitute: the bad id a new one, the number an empty text,
    // and the absent time the moment passed in as now.
    const CoachReview partial = CoachReview::fromJson(json::parseObject(R"({"heard":"はい","answer":3,"id":"x"})"), now);
    EXPECT_FALSE(partial.id.isNull());
    EXPECT_EQ(partial.heard, QStringLiteral("はい"));
    EXPECT_EQ(partial.answer, QString());
    EXPECT_EQ(partial.createdAt, now);

    EXPECT_THROW((void)CoachReview::fromJson(QJsonValue(QStringLiteral("card")), now), JsonError);

    CoachReview other = card;
    // Cards with the same texts and time still differ if their ids do.
    other.id = QUuid::createUuid();
    EXPECT_NE(other, card);
}

} // namespace
