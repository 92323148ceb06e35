/*
 * Pins the JSON forms of the transcript's small value types by comparing exact bytes and reading
 * them back. Identifiers are objects with one "raw" string, reasons and origins are bare strings,
 * and a glossary term omits the fields it lacks. Decoding ignores unknown keys but throws
 * JsonError when a required key is missing or a value is not recognised.
 */
#include "base/json.h"
#include "transcript/glossary_term.h"
#include "transcript/transcript_enums.h"
#include "transcript/transcript_ids.h"

#include <gtest/gtest.h>

#include <QSet>

using namespace aurelin;

namespace {

TEST(TranscriptIdsTest, JsonIsAnObjectWithRaw)
{
    const SentenceID id{QUuid::fromString(QStringLiteral("6f1c2a10-9b7d-4e55-8a3b-0123456789ab"))};
    // Lower-case input comes out in upper case and without braces, while reading accepts either
    // case.
    EXPECT_EQ(json::write(id.toJson()), QByteArray(R"({"raw":"6F1C2A10-9B7D-4E55-8A3B-0123456789AB"})"));
    EXPECT_EQ(SentenceID::fromJson(json::parseObject(R"({"raw":"6f1c2a10-9b7d-4e55-8a3b-0123456789ab","x":1})")), id);
    EXPECT_THROW((void)SentenceID::fromJson(json::parseObject(R"({"id":"6f1c2a10-9b7d-4e55-8a3b-0123456789ab"})")),
                 JsonError);
    EXPECT_THROW((void)UtteranceID::fromJson(json::parseObject(R"({"raw":"nope"})")), JsonError);
    // The repeated identifier collapses, so three entries leave two; this needs equality and qHash
    // to agree.
    QSet<SentenceID> set{id, id, SentenceID::make()};
    EXPECT_EQ(set.size(), 2);
}

TEST(TranscriptIdsTest, ReasonsAndOriginsAreBareStrings)
{
    EXPECT_EQ(json::write(QJsonArray{json::toJson(BoundaryReason::lengthCap), json::toJson(TranslationOrigin::reverseToJapanese),
                                     json::toJson(SourceRevisionOrigin::contextual)}),
              QByteArray(R"(["lengthCap","reverseToJapanese","contextual"])"));
    EXPECT_THROW((void)json::decodeEnum<BoundaryReason>(QJsonValue(QStringLiteral("timeout"))), JsonError);
}

TEST(GlossaryTermTest, JsonLeavesAbsentOptionalsOut)
{
    const GlossaryTerm full{QStringLiteral("佐藤"), QStringLiteral("砂糖"), QStringLiteral("佐藤")};
    EXPECT_EQ(GlossaryTerm::fromJson(full.toJson()), full);
    const GlossaryTerm bare{QStringLiteral("渋谷"), std::nullopt, std::nullopt};
    EXPECT_EQ(json::write(bare.toJson()), QByteArray(R"({"written":"渋谷"})"));
    // An explicit null reads as an absent field.
    EXPECT_EQ(GlossaryTerm::fromJson(json::parseObject(R"({"written":"渋谷","heard":null,"other":3})")), bare);
    EXPECT_THROW((void)GlossaryTerm::fromJson(json::parseObject(R"({"heard":"x"})")), JsonError);
    // An empty optional differs from an absent one.
    EXPECT_NE(bare, (GlossaryTerm{QStringLiteral("渋谷"), QString(), std::nullopt}));
    // "e" plus U+0301 and the single U+00E9 must hash alike, or a hash container could hold one
    // term twice.
    EXPECT_EQ(qHash(GlossaryTerm{QStringLiteral("cafe\u0301"), std::nullopt, std::nullopt}), qHash(GlossaryTerm{QStringLiteral("caf\u00E9"), std::nullopt, std::nullopt}));
}

} // namespace
