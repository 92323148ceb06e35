#include "base/json.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace aurelin;

namespace {

enum class Fruit { apple, blueBerry, default_ };

} // namespace

template <> struct aurelin::EnumRaw<Fruit> { static constexpr std::array raw{"apple", "blueBerry", "default"}; };

namespace {

TEST(JsonTest, WritesCompactWithRawNonAsciiAndEscapedSlash)
{
    const QJsonObject object{{QStringLiteral("path"), QStringLiteral("a/b")},
                             {QStringLiteral("text"), QStringLiteral("東京\"\\\n\u0001")}};
    EXPECT_EQ(json::write(object),
              QByteArray(R"({"path":"a\/b","text":"東京\"\\\n\u0001"})"));
}

TEST(JsonTest, WritesShortestRoundTripNumbers)
{
    struct Case {
        QJsonValue value;
        const char* expected;
    };
    const Case cases[] = {
        {QJsonValue(787140030.0), "787140030"},
        {QJsonValue(qint64(787140030)), "787140030"},
        {QJsonValue(787140030.25), "787140030.25"},
        {QJsonValue(0.1), "0.1"},
        {QJsonValue(-3.0), "-3"},
        {QJsonValue(1e300), "1e+300"},
        {QJsonValue(qint64(9007199254740993)), "9007199254740993"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(json::write(QJsonArray{c.value}), QByteArray("[") + c.expected + "]");
    }
}

TEST(JsonTest, DatesAndTextsRoundTripExactly)
{
    const Date at{787140030.123456789};
    const QString text = QStringLiteral("https://example.com/会議?x=1");
    const QUuid id = QUuid::fromString(QStringLiteral("{6f1c2a10-9b7d-4e55-8a3b-0123456789ab}"));
    QJsonObject object;
    object.insert(QStringLiteral("at"), json::toJson(at));
    object.insert(QStringLiteral("text"), text);
    object.insert(QStringLiteral("id"), json::toJson(id));
    const QByteArray bytes = json::write(object);
    EXPECT_TRUE(bytes.contains("6F1C2A10-9B7D-4E55-8A3B-0123456789AB"));
    EXPECT_TRUE(bytes.contains("https:\\/\\/example.com\\/"));

    const QJsonObject back = json::parseObject(bytes);
    EXPECT_EQ(json::date(back, u"at"), at);
    EXPECT_EQ(json::string(back, u"text"), text);
    EXPECT_EQ(json::uuid(back, u"id"), id);
}

// An emoji whose halves arrive in two pieces is stored half by half: a lone surrogate is written
// as its escape and reads back as itself, while whole pairs stay raw UTF-8.
TEST(JsonTest, LoneSurrogatesAreEscapedAndReadBackUnchanged)
{
    const QString emoji = QStringLiteral("😀");
    const QString high = emoji.first(1);
    const QString low = emoji.last(1);
    struct Case {
        QString text;
        QByteArray written;
    };
    const Case cases[] = {
        {QStringLiteral("好") + high, "\"好\\ud83d\""},
        {low + QStringLiteral("/a"), "\"\\ude00\\/a\""},
        {low + high, "\"\\ude00\\ud83d\""},
        {high + emoji + high, "\"\\ud83d😀\\ud83d\""},
        {emoji, "\"😀\""},
    };
    for (const Case& c : cases) {
        const QJsonObject object{{QStringLiteral("text"), c.text}, {c.text, 1}};
        const QByteArray bytes = json::write(object);
        EXPECT_TRUE(bytes.contains(":" + c.written + "}") || bytes.contains(":" + c.written + ",")) << bytes.constData();
        const QJsonObject back = json::parseObject(bytes);
        EXPECT_EQ(json::string(back, u"text"), c.text) << bytes.constData();
        EXPECT_TRUE(back.contains(c.text)) << bytes.constData();
    }
}

TEST(JsonTest, LenientReadersGiveNothingForMissingNullOrMistyped)
{
    const QJsonObject object = json::parseObject(
        R"({"s":"x","n":2.5,"i":3,"fi":3.0,"frac":3.5,"b":true,"nul":null,"wrong":[1],"e":"blueBerry","bad":"BlueBerry"})");
    EXPECT_EQ(json::string(object, u"s"), QStringLiteral("x"));
    EXPECT_EQ(json::string(object, u"n"), std::nullopt);
    EXPECT_EQ(json::string(object, u"nul"), std::nullopt);
    EXPECT_EQ(json::string(object, u"missing"), std::nullopt);
    EXPECT_EQ(json::number(object, u"n"), 2.5);
    EXPECT_EQ(json::integer(object, u"i"), 3);
    EXPECT_EQ(json::integer(object, u"fi"), 3);
    EXPECT_EQ(json::integer(object, u"frac"), std::nullopt);
    EXPECT_EQ(json::boolean(object, u"b"), true);
    EXPECT_EQ(json::boolean(object, u"i"), std::nullopt);
    EXPECT_EQ(json::array(object, u"wrong")->size(), 1);
    EXPECT_EQ(json::object(object, u"wrong"), std::nullopt);
    EXPECT_EQ(json::enumeration<Fruit>(object, u"e"), Fruit::blueBerry);
    EXPECT_EQ(json::enumeration<Fruit>(object, u"bad"), std::nullopt);
}

TEST(JsonTest, StrictReadersThrow)
{
    const QJsonObject object = json::parseObject(R"({"s":"x","n":1,"u":"not-a-uuid","e":"pear"})");
    EXPECT_THROW((void)json::requiredString(object, u"missing"), JsonError);
    EXPECT_THROW((void)json::requiredString(object, u"n"), JsonError);
    EXPECT_THROW((void)json::requiredUuid(object, u"u"), JsonError);
    EXPECT_THROW((void)json::requiredEnum<Fruit>(object, u"e"), JsonError);
    EXPECT_EQ(json::requiredEnum<Fruit>(json::parseObject(R"({"e":"default"})"), u"e"), Fruit::default_);
    EXPECT_THROW((void)json::parseObject("[1]"), JsonError);
    EXPECT_THROW((void)json::parseObject("{"), JsonError);
}

TEST(JsonTest, OneKeyEnumerations)
{
    const std::initializer_list<QStringView> cases{u"sourceDelta", u"sentenceClosed"};

    const auto read = json::readOneKey(json::parseObject(R"({"sourceDelta":{"_0":"x"}})"), cases);
    EXPECT_EQ(read.name, QStringLiteral("sourceDelta"));
    EXPECT_EQ(read.values.value(QStringLiteral("_0")).toString(), QStringLiteral("x"));

    // Keys that name no case are ignored.
    EXPECT_EQ(json::readOneKey(json::parseObject(R"({"extra":1,"sentenceClosed":{}})"), cases).name,
              QStringLiteral("sentenceClosed"));

    for (const char* bad : {R"({})", R"({"sourceDelta":{},"sentenceClosed":{}})", R"({"other":{}})"}) {
        try {
            (void)json::readOneKey(json::parseObject(bad), cases);
            ADD_FAILURE() << bad;
        } catch (const JsonError& error) {
            EXPECT_EQ(error.message(), QStringLiteral("Invalid number of keys found, expected one."));
        }
    }
    EXPECT_EQ(json::write(json::oneKey(QStringLiteral("idle"))), QByteArray(R"({"idle":{}})"));
}

TEST(JsonTest, UuidKeyedMapsAreFlatArrays)
{
    const QUuid a = QUuid::createUuid();
    const QUuid b = QUuid::createUuid();
    const QJsonArray array = json::flatMap({{a, QJsonValue(1)}, {b, QJsonValue(QStringLiteral("two"))}});
    ASSERT_EQ(array.size(), 4);
    EXPECT_EQ(array.at(0).toString(), uuidText(a));
    const auto back = json::readFlatMap(array);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[1].first, b);
    EXPECT_EQ(back[1].second.toString(), QStringLiteral("two"));
    EXPECT_THROW((void)json::readFlatMap(QJsonArray{uuidText(a)}), JsonError);
    EXPECT_THROW((void)json::readFlatMap(QJsonArray{QStringLiteral("nope"), 1}), JsonError);
}

TEST(EnumRawTest, ExactMatchesOnly)
{
    EXPECT_EQ(toRaw(Fruit::default_), QStringLiteral("default"));
    EXPECT_EQ(fromRaw<Fruit>(u"default"), Fruit::default_);
    EXPECT_EQ(fromRaw<Fruit>(u"default_"), std::nullopt);
    EXPECT_EQ(fromRaw<Fruit>(u"BlueBerry"), std::nullopt);
    EXPECT_EQ(fromRaw<Fruit>(u" apple"), std::nullopt);
    constexpr auto all = allCases<Fruit>();
    EXPECT_EQ(all.size(), 3u);
    EXPECT_EQ(all[1], Fruit::blueBerry);
}

} // namespace
