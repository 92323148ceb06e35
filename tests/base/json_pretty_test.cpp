#include "base/json.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace aurelin;

namespace {

const QJsonObject nested{
    {QStringLiteral("zeta"), QJsonArray{1, 2.5, QJsonObject{{QStringLiteral("b"), true}, {QStringLiteral("a"), QJsonValue()}}}},
    {QStringLiteral("path"), QStringLiteral("a/b\\/c")},
    {QStringLiteral("名前"), QStringLiteral("東京")},
    {QStringLiteral("emptyObject"), QJsonObject{}},
    {QStringLiteral("emptyArray"), QJsonArray{}},
    {QStringLiteral("count"), 3.0},
};

TEST(JsonPrettyTest, WritesOneKeyPerLineSortedAndIndentedByTwo)
{
    const QByteArray expected = "{\n"
                                "  \"count\": 3,\n"
                                "  \"emptyArray\": [],\n"
                                "  \"emptyObject\": {},\n"
                                "  \"path\": \"a\\/b\\\\\\/c\",\n"
                                "  \"zeta\": [\n"
                                "    1,\n"
                                "    2.5,\n"
                                "    {\n"
                                "      \"a\": null,\n"
                                "      \"b\": true\n"
                                "    }\n"
                                "  ],\n"
                                "  \"名前\": \"東京\"\n"
                                "}";
    EXPECT_EQ(json::writePretty(nested), expected);
    EXPECT_EQ(json::writePretty(QJsonArray{}), QByteArray("[]"));
    EXPECT_EQ(json::writePretty(QJsonObject{}), QByteArray("{}"));
}

TEST(JsonPrettyTest, RawSlashesLeaveOtherEscapesAlone)
{
    const QByteArray raw = json::writePretty(nested, json::Slashes::raw);
    // "a/b\/c": the backslash stays escaped, both slashes are raw.
    EXPECT_TRUE(raw.contains(R"("path": "a/b\\/c")")) << raw.constData();
    EXPECT_FALSE(raw.contains("\\/b"));
}

TEST(JsonPrettyTest, ReadsBackAsTheCompactForm)
{
    for (const auto slashes : {json::Slashes::escaped, json::Slashes::raw}) {
        const QJsonDocument pretty = QJsonDocument::fromJson(json::writePretty(nested, slashes));
        const QJsonDocument compact = QJsonDocument::fromJson(json::write(nested));
        ASSERT_TRUE(pretty.isObject());
        EXPECT_EQ(pretty, compact);
    }
}

TEST(JsonPrettyTest, DateCodings)
{
    // 5 March 2025 06:20:05.0005 UTC: between two whole milliseconds.
    const Date date{762848405.0005};
    const QJsonObject object{{QStringLiteral("seconds"), json::toJson(date, json::DateCoding::secondsSince2001)},
                             {QStringLiteral("millis"), json::toJson(date, json::DateCoding::millisecondsSince1970)}};
    const QByteArray written = json::write(object);
    EXPECT_TRUE(written.contains(R"("millis":1741155605000.5)")) << written.constData();
    EXPECT_TRUE(written.contains(R"("seconds":762848405.0005)")) << written.constData();

    const QJsonObject back = json::parseObject(written);
    EXPECT_NEAR(json::requiredDate(back, u"millis", json::DateCoding::millisecondsSince1970).seconds, date.seconds,
                1e-6);
    EXPECT_EQ(json::requiredDate(back, u"seconds", json::DateCoding::secondsSince2001), date);
    EXPECT_EQ(json::requiredDate(back, u"seconds"), date);
    EXPECT_THROW((void)json::requiredDate(json::parseObject(R"({"d":"1"})"), u"d",
                                          json::DateCoding::millisecondsSince1970),
                 JsonError);
}

} // namespace
