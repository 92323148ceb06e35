#include "records/reply_language.h"

#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using R = ReplyLanguage::Resolved;

TEST(ReplyLanguageTest, ResolvedFollowsTheQuestionOnlyOnAuto)
{
    struct Case {
        const char* name;
        ReplyLanguage setting;
        std::optional<QString> question;
        R fallback;
        R expected;
    };
    const Case cases[] = {
        {"auto, no question", ReplyLanguage::auto_, std::nullopt, R::chinese, R::chinese},
        {"auto, blank question", ReplyLanguage::auto_, QStringLiteral(" \n\u3000\n"), R::chinese, R::chinese},
        {"auto, Chinese question", ReplyLanguage::auto_, QStringLiteral("你们的交付周期是多久？"), R::japanese, R::chinese},
        {"auto, untrimmed Chinese question", ReplyLanguage::auto_, QStringLiteral("  价格呢 \n"), R::japanese, R::chinese},
        {"auto, Japanese question", ReplyLanguage::auto_, QStringLiteral("納期はどのくらいですか"), R::chinese, R::japanese},
        {"auto, kanji only counts as Chinese", ReplyLanguage::auto_, QStringLiteral("納期"), R::japanese, R::chinese},
        {"auto, Latin question is not Chinese", ReplyLanguage::auto_, QStringLiteral("OK?"), R::chinese, R::japanese},
        {"fixed Japanese, Chinese question", ReplyLanguage::japanese, QStringLiteral("你好吗"), R::chinese, R::japanese},
        {"fixed Chinese, Japanese question", ReplyLanguage::chinese, QStringLiteral("ですか"), R::japanese, R::chinese},
        {"fixed Chinese, no question", ReplyLanguage::chinese, std::nullopt, R::japanese, R::chinese},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.setting.resolved(c.question, c.fallback), c.expected) << c.name;
    }
}

TEST(ReplyLanguageTest, ExpectedAndGloss)
{
    using RL = RecognitionLanguage;
    using TL = TargetLanguage;
    EXPECT_EQ(ReplyLanguage::expected(RL::chinese, TL::simplifiedChinese), R::chinese);
    EXPECT_EQ(ReplyLanguage::expected(RL::japanese, TL::japanese), R::japanese);
    EXPECT_EQ(ReplyLanguage::expected(RL::auto_, TL::japanese), R::chinese);
    EXPECT_EQ(ReplyLanguage::expected(RL::auto_, TL::simplifiedChinese), R::japanese);

    EXPECT_TRUE(needsGloss(R::japanese, TL::simplifiedChinese));
    EXPECT_TRUE(needsGloss(R::chinese, TL::japanese));
    EXPECT_FALSE(needsGloss(R::japanese, TL::japanese));
    EXPECT_FALSE(needsGloss(R::chinese, TL::simplifiedChinese));
}

TEST(ReplyLanguageTest, StoredAsBareRawValues)
{
    EXPECT_EQ(toRaw(ReplyLanguage(ReplyLanguage::auto_)), QStringLiteral("auto"));
    EXPECT_EQ(fromRaw<ReplyLanguage::Value>(u"chinese"), ReplyLanguage::chinese);
    EXPECT_EQ(fromRaw<ReplyLanguage::Value>(u"Auto"), std::nullopt);
    EXPECT_EQ(json::write(QJsonArray{json::toJson(R::chinese)}), QByteArray(R"(["chinese"])"));
    EXPECT_EQ(json::decodeEnum<R>(QJsonValue(QStringLiteral("japanese"))), R::japanese);
    EXPECT_THROW((void)json::decodeEnum<R>(QJsonValue(QStringLiteral("auto"))), JsonError);
}

} // namespace
