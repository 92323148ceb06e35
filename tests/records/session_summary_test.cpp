#include "records/session_summary.h"

#include "base/json.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const Date made{787140030.5};

SessionSummary summary(QString overview, std::vector<SessionSummary::Topic> topics, QStringList actions)
{
    return SessionSummary{std::move(overview), std::move(topics), std::move(actions), made, 12};
}

TEST(SessionSummaryTest, ParseCutsTheObjectOutOfTheReply)
{
    using T = SessionSummary::Topic;
    struct Case {
        const char* name;
        const char* reply;
        std::optional<SessionSummary> expected;
    };
    const Case cases[] = {
        {"prose and a fence around the object",
         "这是总结：\n```json\n{\"overview\":\"  谈了报价。\\n\",\"topics\":[{\"title\":\" 报价 \",\"points\":[\" 三月交付 \",\"\",7]}],"
         "\"actions\":[\"确认预算\",\"  \"]}\n```",
         summary(QStringLiteral("谈了报价。"), {T{QStringLiteral("报价"), {QStringLiteral("三月交付")}}},
                 {QStringLiteral("确认预算")})},
        {"two objects one after the other", R"({"overview":"a"} {"overview":"b"})", std::nullopt},
        {"closing brace before the only opening one", R"(} {"overview":"a")", std::nullopt},
        {"no braces", "没有内容", std::nullopt},
        {"not JSON between the braces", "{overview: a}", std::nullopt},
        {"a non-object topic empties topics; old flat points take over",
         R"({"topics":[{"title":"T","points":["a"]},"stray"],"points":[" p "]})",
         summary(QString(), {T{QStringLiteral("要点"), {QStringLiteral("p")}}}, {})},
        {"a non-object topic and no flat points", R"({"overview":"O","topics":[{"title":"T","points":["a"]},1]})",
         summary(QStringLiteral("O"), {}, {})},
        {"blank titles and empty points drop topics",
         R"({"overview":"O","topics":[{"title":"   ","points":["a"]},{"title":"T","points":["",3,{}]},{"points":["a"]}]})",
         summary(QStringLiteral("O"), {}, {})},
        {"flat points ignored once a topic was kept",
         R"({"topics":[{"title":"T","points":["a"]}],"points":["ignored"]})",
         summary(QString(), {T{QStringLiteral("T"), {QStringLiteral("a")}}}, {})},
        {"actions as one string", R"({"overview":"O","actions":"确认预算"})", summary(QStringLiteral("O"), {}, {})},
        {"nothing in it", R"({"overview":"","topics":[],"actions":[]})", std::nullopt},
        {"blank overview only", R"({"overview":" \n "})", std::nullopt},
        {"only an overview", R"({"overview":"  O \n"})", summary(QStringLiteral("O"), {}, {})},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SessionSummary::parse(QString::fromUtf8(c.reply), made, 12), c.expected) << c.name;
    }
}

TEST(SessionSummaryTest, CopyTextJoinsBlocksWithABlankLine)
{
    using T = SessionSummary::Topic;
    struct Case {
        const char* name;
        SessionSummary summary;
        QString expected;
    };
    const Case cases[] = {
        {"overview, topic and action",
         summary(QStringLiteral("O"), {T{QStringLiteral("T"), {QStringLiteral("a"), QStringLiteral("b")}}},
                 {QStringLiteral("x")}),
         QStringLiteral("O\n\nT\n· a\n· b\n\n待办\n· x")},
        {"topic without points", summary(QString(), {T{QStringLiteral("T"), {}}}, {}), QStringLiteral("T\n")},
        {"white-space overview is still a block", summary(QStringLiteral(" "), {}, {QStringLiteral("x")}),
         QStringLiteral(" \n\n待办\n· x")},
        {"two topics", summary(QString(), {T{QStringLiteral("A"), {QStringLiteral("1")}}, T{QStringLiteral("B"), {QStringLiteral("2")}}}, {}),
         QStringLiteral("A\n· 1\n\nB\n· 2")},
        {"nothing", summary(QString(), {}, {}), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.summary.copyText(), c.expected) << c.name;
    }
}

TEST(SessionSummaryTest, EmptinessAndPoints)
{
    using T = SessionSummary::Topic;
    EXPECT_TRUE(summary(QStringLiteral(" \n"), {}, {}).isEmpty());
    EXPECT_FALSE(summary(QString(), {T{QStringLiteral("T"), {}}}, {}).isEmpty());
    EXPECT_FALSE(summary(QString(), {}, {QStringLiteral("x")}).isEmpty());
    const SessionSummary two = summary(QString(), {T{QStringLiteral("A"), {QStringLiteral("1"), QStringLiteral("2")}},
                                                   T{QStringLiteral("B"), {QStringLiteral("3")}}},
                                       {});
    EXPECT_EQ(two.points(), (QStringList{QStringLiteral("1"), QStringLiteral("2"), QStringLiteral("3")}));
}

TEST(SessionSummaryTest, StoredFormIsStrict)
{
    using T = SessionSummary::Topic;
    const SessionSummary full = summary(QStringLiteral("O/x"), {T{QStringLiteral("T"), {QStringLiteral("a")}}, T{QStringLiteral("U"), {}}},
                                        {QStringLiteral("x")});
    const QByteArray written = json::write(full.toJson());
    EXPECT_EQ(SessionSummary::fromJson(json::parseObject(written)), full);
    EXPECT_TRUE(written.contains(R"("createdAt":787140030.5)"));
    EXPECT_TRUE(written.contains(R"("basedOnSentenceCount":12)"));

    const QJsonObject good = full.toJson();
    QJsonObject withUnknown = good;
    withUnknown.insert(QStringLiteral("extra"), 1);
    EXPECT_EQ(SessionSummary::fromJson(withUnknown), full);

    for (const QString& key : good.keys()) {
        QJsonObject missing = good;
        missing.remove(key);
        EXPECT_THROW((void)SessionSummary::fromJson(missing), JsonError) << key.toStdString();
        QJsonObject null = good;
        null.insert(key, QJsonValue::Null);
        EXPECT_THROW((void)SessionSummary::fromJson(null), JsonError) << key.toStdString();
    }
    const char* wrongTypes[] = {
        R"({"overview":"O","topics":[],"actions":[],"createdAt":1,"basedOnSentenceCount":1.5})",
        R"({"overview":"O","topics":[],"actions":[],"createdAt":"1","basedOnSentenceCount":1})",
        R"({"overview":"O","topics":[],"actions":[2],"createdAt":1,"basedOnSentenceCount":1})",
        R"({"overview":"O","topics":["T"],"actions":[],"createdAt":1,"basedOnSentenceCount":1})",
        R"({"overview":"O","topics":[{"title":"T"}],"actions":[],"createdAt":1,"basedOnSentenceCount":1})",
        R"({"overview":"O","topics":[{"title":"T","points":[1]}],"actions":[],"createdAt":1,"basedOnSentenceCount":1})",
    };
    for (const char* text : wrongTypes) {
        EXPECT_THROW((void)SessionSummary::fromJson(json::parseObject(text)), JsonError) << text;
    }
}

} // namespace
