#include "clients/zor/zor_client.h"

#include "base/clock.h"
#include "base/json.h"
#include "clients/client_outcome.h"
#include "support/fake_zor_service.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonDocument>
#include <QNetworkAccessManager>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Level = DebugEvent::Level;
using Probabilities = ZorClient::Probabilities;
using Response = FakeHttpServer::Response;

ZorClient::Question question(const char* name, const char* statement = "对方已经说完了。")
{
    return {QString::fromUtf8(name), QString::fromUtf8(statement), QStringLiteral("停顿且语气完结"),
            QStringLiteral("句子明显没说完")};
}

OpenAIDebugLog zorClientErrorRecord(const char* title, const QString& details, const char* code)
{
    return {Level::error, DebugEvent::Category::assistant, QString::fromUtf8(title), details, QString::fromUtf8(code)};
}

QString translatorText(const std::optional<TranslatorError>& error)
{
    return error ? error->detail() : QStringLiteral("<no TranslatorError>");
}

class ZorClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        client.emplace(session, clock, ServiceEndpoint::fromUrl(service.baseUrl()));
    }

    // The client must outlive the calls it runs.
    QCoro::Task<Outcome<Probabilities>> start(std::vector<ZorClient::Question> questions, const QString& key)
    {
        return attempt(client->probabilities(QStringLiteral("对方：请问您什么时候方便？"), std::move(questions), key,
                                              debug.callback()));
    }
    Outcome<Probabilities> ask(std::vector<ZorClient::Question> questions, const QString& key)
    {
        return QCoro::waitFor(start(std::move(questions), key));
    }
    Outcome<Probabilities> ask(std::vector<ZorClient::Question> questions)
    {
        return ask(std::move(questions), QStringLiteral(" ") + service.apiKey() + QStringLiteral("\n"));
    }

    FakeZorService service;
    QNetworkAccessManager session;
    ManualClock clock;
    std::optional<ZorClient> client;
    DebugRecords debug;
};

TEST_F(ZorClientTest, OnePostAsksEveryQuestionByName)
{
    service.setProbability(QStringLiteral("finished_speaking"), 0.875);
    service.setProbability(QStringLiteral("their_turn"), 1);
    service.setProbability(QStringLiteral("wants_answer"), 0.01); // answered though not asked
    const auto outcome = ask({question("finished_speaking", "早先的说法"), question("their_turn"),
                              question("finished_speaking", "对方已经说完了。")});
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, (Probabilities{{QStringLiteral("finished_speaking"), 0.875}, {QStringLiteral("their_turn"), 1.0}}));
    EXPECT_TRUE(debug.records.empty());

    ASSERT_EQ(service.requests().size(), 1u);
    const FakeHttpServer::Request& sent = service.requests()[0];
    EXPECT_EQ(sent.target, QByteArray("/v1/systemone"));
    EXPECT_EQ(sent.header("authorization"), "Bearer " + service.apiKey().toUtf8());
    EXPECT_EQ(sent.header("content-type"), QByteArray("application/json"));
    EXPECT_EQ(sent.body, json::write(ZorClient::payload(QStringLiteral("对方：请问您什么时候方便？"),
                                                        {question("finished_speaking"), question("their_turn")})));
    const QJsonObject asked = sent.json().value(QStringLiteral("questions")).toObject();
    EXPECT_EQ(asked.keys(), (QStringList{QStringLiteral("finished_speaking"), QStringLiteral("their_turn")}));
    EXPECT_EQ(asked.value(QStringLiteral("finished_speaking")).toObject(),
              (QJsonObject{{QStringLiteral("type"), QStringLiteral("noul")},
                           {QStringLiteral("instructions"), QStringLiteral("对方已经说完了。")},
                           {QStringLiteral("criteria"), QJsonObject{{QStringLiteral("true"), QStringLiteral("停顿且语气完结")},
                                                                    {QStringLiteral("false"), QStringLiteral("句子明显没说完")}}}}));
}

TEST_F(ZorClientTest, TheKeyIsCheckedFirstAndNoQuestionsSendNothing)
{
    for (const auto& questions : {std::vector<ZorClient::Question>{}, std::vector{question("their_turn")}}) {
        for (const QString& key : {QStringLiteral(" \n\t"), QString(), service.apiKey() + QStringLiteral("\r\nX-Injected: 1")}) {
            const auto outcome = ask(questions, key);
            EXPECT_EQ(outcome.translatorError, TranslatorError::missingAPIKey()) << qPrintable(key);
        }
    }
    const auto none = ask({});
    ASSERT_TRUE(none.value);
    EXPECT_TRUE(none.value->isEmpty());
    EXPECT_EQ(service.http().requestCount(), 0);
    EXPECT_TRUE(debug.records.empty());
}

TEST_F(ZorClientTest, ARefusalIsRecordedWithItsStatus)
{
    const auto wrongKey = ask({question("their_turn")}, QStringLiteral("zor-wrong"));
    EXPECT_EQ(translatorText(wrongKey.translatorError), QStringLiteral(R"(Zor HTTP 401：{"detail":"Invalid API key"})"));
    EXPECT_EQ(debug.records, std::vector{zorClientErrorRecord("Zor 拒绝了这次判断",
                                                     QStringLiteral("HTTP 401\n{\"detail\":\"Invalid API key\"}"),
                                                     "zor_http_401")});

    debug.records.clear();
    const QByteArray slowDown(600, 'z');
    service.http().enqueue(Response::text(429, slowDown));
    const auto limited = ask({question("their_turn")});
    const QString cut = QString(500, u'z') + QStringLiteral("…（共 600 字，已截断）");
    EXPECT_EQ(translatorText(limited.translatorError), QStringLiteral("Zor HTTP 429：") + cut);
    ASSERT_EQ(debug.records.size(), 1u);
    EXPECT_EQ(debug.records[0].code, QStringLiteral("zor_http_429"));
    EXPECT_EQ(debug.records[0].details, QStringLiteral("HTTP 429\n") + cut);

    // A body echoing the key shows it masked.
    service.http().enqueue(Response::text(403, "forbidden: " + service.apiKey().toUtf8()));
    EXPECT_EQ(translatorText(ask({question("their_turn")}).translatorError), QStringLiteral("Zor HTTP 403：forbidden: ***"));
}

TEST_F(ZorClientTest, AnUnreadableAnswerIsRecordedThenThrown)
{
    struct Case {
        const char* name;
        QByteArray body;
        std::optional<QString> message; // nothing: the parser's error
    };
    const Case cases[] = {
        {"missing value", R"({"answers":{"finished_speaking":{"noul":0.4}}})",
         QStringLiteral("Zor 没有回答「their_turn」，或者它不是一个 noul 答案。")},
        {"no answers", R"({"result":{}})", QStringLiteral("Zor 返回的内容里没有 answers。")},
        {"not JSON", "<html>gateway</html>", std::nullopt},
    };
    for (const Case& c : cases) {
        debug.records.clear();
        service.http().enqueue(Response::json(200, c.body));
        const auto outcome = ask({question("finished_speaking"), question("their_turn")});
        ASSERT_TRUE(outcome.failed()) << c.name;
        if (c.message) {
            EXPECT_EQ(translatorText(outcome.translatorError), *c.message) << c.name;
        } else {
            EXPECT_TRUE(outcome.decodingError) << c.name;
        }
        EXPECT_EQ(debug.records,
                  std::vector{zorClientErrorRecord("Zor 的回答读不出来", QString::fromUtf8(c.body), "zor_unreadable_answer")})
            << c.name;
    }
}

TEST(ZorReplyTest, EveryAskedNameNeedsANumericNoul)
{
    const QStringList asked{QStringLiteral("a"), QStringLiteral("b")};
    const QString noAnswers = QStringLiteral("Zor 返回的内容里没有 answers。");
    const auto missing = [](const char* name) {
        return QStringLiteral("Zor 没有回答「%1」，或者它不是一个 noul 答案。").arg(QString::fromUtf8(name));
    };
    const std::pair<QByteArray, QString> failures[] = {
        {R"({"answers":{"a":{"noul":"0.5"},"b":{"noul":0.2}}})", missing("a")},
        {R"({"answers":{"a":{"noul":0.5},"b":{"noul":true}}})", missing("b")},
        {R"({"answers":{"a":{"noul":0.5},"b":0.2}})", missing("b")},
        {R"({"answers":{"a":{"noul":0.5},"b":{"p":0.2}}})", missing("b")},
        {R"({"answers":{"a":{"noul":null},"b":{"noul":0.2}}})", missing("a")},
        {R"({"answers":[]})", noAnswers},
        {R"({"answers":null})", noAnswers},
        {R"([{"answers":{}}])", noAnswers},
    };
    for (const auto& [body, message] : failures) {
        try {
            (void)ZorClient::probabilities(body, asked);
            ADD_FAILURE() << "read " << body.constData();
        } catch (const TranslatorError& error) {
            EXPECT_EQ(error.detail(), message) << body.constData();
        }
    }
    EXPECT_THROW((void)ZorClient::probabilities("", asked), JsonError);
    EXPECT_THROW((void)ZorClient::probabilities("{\"answers\":", asked), JsonError);

    // Probabilities come back as given, neither clamped nor rounded.
    EXPECT_EQ(ZorClient::probabilities(R"({"answers":{"a":{"noul":1.5},"b":{"noul":-0.25},"c":{"noul":1}}})", asked),
              (Probabilities{{QStringLiteral("a"), 1.5}, {QStringLiteral("b"), -0.25}}));
    EXPECT_TRUE(ZorClient::probabilities(R"({"answers":{}})", {}).isEmpty());
}

TEST(ZorReplyTest, ReadableBodiesAreCutAtFiveHundredCharacters)
{
    const QString family = QStringLiteral("👨‍👩‍👧");
    const std::pair<QByteArray, QString> cases[] = {
        {QByteArray(500, 'a'), QString(500, u'a')},
        {QByteArray(600, 'a'), QString(500, u'a') + QStringLiteral("…（共 600 字，已截断）")},
        {family.repeated(501).toUtf8(), family.repeated(500) + QStringLiteral("…（共 501 字，已截断）")},
        {"", QString()},
        {QByteArray("\xff\xfe\x00\x01\x02\x03\x04\x05\x06\x07\x08\x09", 12), QStringLiteral("12 bytes, not UTF-8")},
    };
    for (const auto& [body, readable] : cases) {
        EXPECT_EQ(ZorClient::readable(body), readable) << body.left(20).toHex().constData();
    }
}

// The fake answers after 3 real seconds; the 2-second limit runs on the test's clock.
TEST_F(ZorClientTest, TheCallEndsAtTheTwoSecondLimit)
{
    service.setProbability(QStringLiteral("their_turn"), 0.9);
    Response late = Response::json(200, R"({"answers":{"their_turn":{"noul":0.9}}})");
    late.delayMs = 3000;
    service.http().enqueue(late);
    auto pending = start({question("their_turn")}, service.apiKey());
    ASSERT_TRUE(service.http().waitForRequests(1));
    clock.advance(1.9);
    QCoreApplication::processEvents();
    EXPECT_FALSE(pending.isReady());
    clock.advance(0.1);
    const auto outcome = QCoro::waitFor(pending);
    ASSERT_TRUE(outcome.transportError);
    EXPECT_TRUE(outcome.transportError->isTimeout());
    EXPECT_TRUE(debug.records.empty());
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // A reply within the limit leaves no sleeper behind.
    EXPECT_TRUE(ask({question("their_turn")}).value);
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_EQ(ZorClient(session, clock).endpoint().toString(), QStringLiteral("https://zor.dazidevo.com/v1/systemone"));
}

} // namespace
