/*
 * Tests the live transcription client, from its pure functions up to whole connections. The format
 * tests pass JSON straight to the static functions that build the setup and turn frames into
 * events, durations and shapes. The fixture tests run a client against a fake WebSocket service:
 * start() sends the setup and waits for the answer, serve() pushes frames, and the client's
 * callbacks fill the shared events and debug records that the tests then compare. Time comes from
 * a manual clock, so the start's timeout passes only when a test advances it.
 */
#include "clients/gemini/gemini_test_support.h"
#include "clients/realtime/service_refusal.h"
#include "support/closed_port.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using GeminiLiveClient = GeminiTranscriptionClient;
using LiveEvent = GeminiLiveClient::LiveEvent;
using Kind = LiveEvent::Kind;
using Level = DebugEvent::Level;
using Step = FakeWebSocketServer::Step;

const QString liveModel = QStringLiteral("gemini-2.5-flash-live");
const QString livePath = QStringLiteral("/ws/google.ai.generativelanguage.v1beta.GenerativeService.BidiGenerateContent");

// Text that is not a JSON object gives an empty object instead of an error, so a mistyped frame in
// a table below would be tested as {}.
QJsonObject parse(const QString& text)
{
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

// Builds an expected event from the fields that matter. Earlier fields are skipped with {}, so
// event(Kind::goingAway, {}, {}, 50) has no text and no offset but 50 seconds left.
LiveEvent event(Kind kind, QString text = {}, QString offset = {}, std::optional<double> timeLeft = {}, QString message = {})
{
    return {kind, std::move(text), std::move(offset), timeLeft, std::move(message)};
}

// The service, session and clock are declared before the client, so they are destroyed after it
// and are still there while its destructor closes the connection.
class GeminiLiveTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        client.emplace(session, geminiEndpoints(service), clock);
    }

    // Runs a start to its end and returns what came of it. A null key stands for the one the fake
    // accepts; any other key is passed on unchanged, blanks included. A start that has not ended
    // after finish()'s 30 seconds adds a test failure and gives a default Outcome instead of
    // hanging the run.
    Outcome<bool> start(const GeminiLiveClient::Recognition& recognition = {}, const QString& key = {})
    {
        auto pending = attempt(completes(client->startLive(
            liveModel, recognition, key.isNull() ? service.apiKey() : key,
            [this](const LiveEvent& e) { events.push_back(e); }, debug.callback())));
        const auto outcome = finish(pending);
        EXPECT_TRUE(outcome) << "the start did not end";
        return outcome.value_or(Outcome<bool>{});
    }

    // Sends frames on the latest connection and waits until count events arrived.
    void serve(const std::vector<QString>& frames, std::size_t count)
    {
        for (const QString& frame : frames) {
            // Tests that replace the client leave earlier connections in the fake's list, so the
            // newest is the last index.
            service.live().sendText(service.live().connectionCount() - 1, frame);
        }
        // Frames that make no event do not count here. A caller that wants such frames handled
        // ends its list with one that does make an event, because frames are read in order.
        EXPECT_TRUE(waitUntil([&] { return events.size() >= count; }));
    }

    // The connection was ended by the client with 1001.
    void expectClosedGoingAway(int index = 0)
    {
        // A failed ASSERT in a helper leaves only the helper; the calling test goes on.
        ASSERT_TRUE(service.live().waitForDisconnect(index));
        EXPECT_EQ(service.live().connection(index).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
        EXPECT_EQ(service.live().openConnectionCount(), 0);
    }

    FakeGeminiService service;
    QNetworkAccessManager session;
    ManualClock clock;
    std::optional<GeminiLiveClient> client;
    DebugRecords debug;
    std::vector<LiveEvent> events;
};

// The "models/" prefix is added unless the name already begins with exactly that. Neither case nor
// blanks are adjusted: "Models/x" becomes "models/Models/x", and " gemini-live" keeps its blank
// behind the prefix. An empty list is left out, yet inputAudioTranscription itself stays, as an
// empty object.
TEST(GeminiLiveFormatTest, SetupNamesTheModelAndOnlyTheListsGiven)
{
    const QStringList codes{QStringLiteral("cmn-Hans-CN")};
    const QStringList vocabulary{QStringLiteral("朝会 → 早会")};
    struct Case {
        const char* model;
        GeminiLiveClient::Recognition recognition;
        const char* sentModel;
        QJsonObject transcription;
    };
    // The third Recognition value is true in the second case and leaves no trace in the expected
    // setup.
    const Case cases[] = {
        {"gemini-2.5-flash-live", {}, "models/gemini-2.5-flash-live", {}},
        {"models/gemini-live", {codes, {}, true}, "models/gemini-live",
         {{QStringLiteral("language_codes"), QJsonArray::fromStringList(codes)}}},
        {" gemini-live", {{}, vocabulary, false}, "models/ gemini-live",
         {{QStringLiteral("custom_vocabulary"), QJsonArray::fromStringList(vocabulary)}}},
        {"Models/x", {codes, vocabulary, false}, "models/Models/x",
         {{QStringLiteral("language_codes"), QJsonArray::fromStringList(codes)},
          {QStringLiteral("custom_vocabulary"), QJsonArray::fromStringList(vocabulary)}}},
    };
    for (const Case& c : cases) {
        const QJsonObject expected{
            {QStringLiteral("setup"),
             QJsonObject{{QStringLiteral("model"), QString::fromUtf8(c.sentModel)},
                         {QStringLiteral("generationConfig"),
                          QJsonObject{{QStringLiteral("responseModalities"), QJsonArray{QStringLiteral("TEXT")}}}},
                         {QStringLiteral("inputAudioTranscription"), c.transcription}}}};
        EXPECT_EQ(GeminiLiveClient::liveSetupPayload(QString::fromUtf8(c.model), c.recognition), expected) << c.model;
    }
}

// The order of the rules shows where a frame fits several. An error object wins over content,
// interim text wins over final text, and text wins over the end of a turn. Empty final text is
// passed over, so a turnComplete beside it still counts, and so does one beside a voice activity
// of unknown type.
TEST(GeminiLiveFormatTest, FramesMapToEventsByTheFirstRuleThatApplies)
{
    // The end of a turn goes by the key being there, not by its value: {"turnComplete":false} ends
    // it too. A part of the wrong type, such as "goAway":"soon" or "error":"x", counts as absent.
    // An audioOffset that is a number is dropped, while timeLeft may be a number or a text.
    const std::pair<const char*, std::optional<LiveEvent>> cases[] = {
        {R"({"serverContent":{"inputTranscription":{"text":"こんにちは"}}})", event(Kind::final, QStringLiteral("こんにちは"))},
        {R"({"serverContent":{"input_transcription":{"text":"b"}}})", event(Kind::final, QStringLiteral("b"))},
        {R"({"serverContent":{"interimInputTranscription":{"text":"こん"}}})", event(Kind::interim, QStringLiteral("こん"))},
        {R"({"serverContent":{"inputTranscription":{"text":"b"},"interim_input_transcription":{"text":"a"}}})",
         event(Kind::interim, QStringLiteral("a"))},
        {R"({"serverContent":{"inputTranscription":{"text":"b"},"turnComplete":true}})", event(Kind::final, QStringLiteral("b"))},
        {R"({"serverContent":{"inputTranscription":{"text":""},"turnComplete":true}})", event(Kind::turnComplete)},
        {R"({"serverContent":{"inputTranscription":{"text":""}}})", std::nullopt},
        {R"({"serverContent":{"inputTranscription":"text"}})", std::nullopt},
        {R"({"serverContent":{"generationComplete":true}})", event(Kind::turnComplete)},
        {R"({"serverContent":{"turnComplete":false}})", event(Kind::turnComplete)},
        {R"({"serverContent":{"modelTurn":{"parts":[]}}})", std::nullopt},
        {R"({"serverContent":"x"})", std::nullopt},
        {R"({"goAway":{"timeLeft":"50s"}})", event(Kind::goingAway, {}, {}, 50)},
        {R"({"goAway":{"timeLeft":12}})", event(Kind::goingAway, {}, {}, 12)},
        {R"({"goAway":{}})", event(Kind::goingAway)},
        {R"({"goAway":"soon"})", std::nullopt},
        {R"({"voiceActivity":{"type":"ACTIVITY_START","audioOffset":"1.2s"}})",
         event(Kind::speechStarted, {}, QStringLiteral("1.2s"))},
        {R"({"voiceActivity":{"type":"VOICE_ACTIVITY_TYPE_ACTIVITY_END","audioOffset":3}})", event(Kind::speechEnded)},
        {R"({"voiceActivity":{"type":"ACTIVITY_PAUSED"}})", std::nullopt},
        {R"({"voiceActivity":{"type":"ACTIVITY_PAUSED"},"serverContent":{"turnComplete":true}})", event(Kind::turnComplete)},
        {R"({"error":{"message":"Quota exceeded"}})", event(Kind::failed, {}, {}, {}, QStringLiteral("Quota exceeded"))},
        {R"({"error":{"code":7}})", event(Kind::failed, {}, {}, {}, QStringLiteral("未知错误"))},
        {R"({"error":{"message":"x"},"serverContent":{"inputTranscription":{"text":"y"}}})",
         event(Kind::failed, {}, {}, {}, QStringLiteral("x"))},
        {R"({"error":"x"})", std::nullopt},
        {R"({"setupComplete":{}})", std::nullopt},
        {R"({})", std::nullopt},
    };
    for (const auto& [frame, expected] : cases) {
        EXPECT_EQ(GeminiLiveClient::liveEvent(parse(QString::fromUtf8(frame))), expected) << frame;
    }
}

// One trailing "s" is taken off and the rest must be a number: "50s" gives 50, but "5ss" leaves
// "5s" and "s" leaves nothing, so both fail. The undefined value is what QJsonObject returns for a
// missing key, which is how a goAway without timeLeft ends up without a time.
TEST(GeminiLiveFormatTest, DurationsAreSecondsOfNumbersOrTexts)
{
    const std::pair<QJsonValue, std::optional<double>> cases[] = {
        {QJsonValue(12), 12},
        {QJsonValue(0.25), 0.25},
        {QJsonValue(QStringLiteral("50s")), 50},
        {QJsonValue(QStringLiteral("1.5")), 1.5},
        {QJsonValue(QStringLiteral("5ss")), std::nullopt},
        {QJsonValue(QStringLiteral("s")), std::nullopt},
        {QJsonValue(QStringLiteral(" 5s")), std::nullopt},
        {QJsonValue(QStringLiteral("soon")), std::nullopt},
        {QJsonValue(true), std::nullopt},
        {QJsonValue(QJsonValue::Null), std::nullopt},
        {QJsonValue(QJsonValue::Undefined), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        // QJsonDocument holds only an object or an array, so the value is wrapped in an array to
        // print it.
        EXPECT_EQ(GeminiLiveClient::duration(value), expected) << QJsonDocument(QJsonArray{value}).toJson().constData();
    }
}

// A shape is the list of paths to the leaves, joined by "+", without their values. Arrays, null
// and empty objects are leaves: {"b":1,"a":{"d":[1],"c":{}},"A":null} gives A, a.c, a.d and b.
// Capitals sort before small letters.
TEST(GeminiLiveFormatTest, ShapesAreTheSortedKeyPaths)
{
    const std::pair<const char*, const char*> cases[] = {
        {R"({"setupComplete":{}})", "setupComplete"},
        {R"({"serverContent":{"inputTranscription":{"text":"x"}}})", "serverContent.inputTranscription.text"},
        {R"({"b":1,"a":{"d":[1],"c":{}},"A":null})", "A+a.c+a.d+b"},
        {R"({"a":{"b":{"c":{"d":"deep"}}}})", "a.b.c.d"},
        {R"({})", "<empty>"},
    };
    for (const auto& [frame, shape] : cases) {
        EXPECT_EQ(GeminiLiveClient::shapeKey(parse(QString::fromUtf8(frame))), QString::fromUtf8(shape)) << frame;
    }
}

TEST_F(GeminiLiveTest, StartsWithTheSetupAndStreamsAudio)
{
    const GeminiLiveClient::Recognition recognition{{QStringLiteral("ja-JP")}, {QStringLiteral("朝会"), QStringLiteral("議事録")}, true};
    // The blanks around the key must be gone by the time it reaches the header compared below.
    const auto outcome = start(recognition, QStringLiteral(" ") + service.apiKey() + QStringLiteral("\n"));
    ASSERT_TRUE(outcome.value);

    ASSERT_EQ(service.live().connectionCount(), 1);
    // This is a reference, so the later checks see the frames that arrive after this point.
    auto& connection = service.live().connection(0);
    EXPECT_EQ(connection.request.url().path(), livePath);
    // The key travels in a header only; the URL must not carry it.
    EXPECT_FALSE(connection.request.url().hasQuery());
    EXPECT_EQ(connection.request.rawHeader("x-goog-api-key"), service.apiKey().toUtf8());
    ASSERT_EQ(connection.texts.size(), 1u);
    EXPECT_EQ(parse(connection.texts[0]), GeminiLiveClient::liveSetupPayload(liveModel, recognition));
    // The record gives the number of glossary entries, not the entries themselves.
    const OpenAIDebugLog connected{Level::success, DebugEvent::Category::transcription, QStringLiteral("Gemini 原文流已连接"),
                                   QStringLiteral("model: gemini-2.5-flash-live\n语言: ja-JP\n术语表: 2 条"),
                                   QStringLiteral("gemini_live_connected")};
    EXPECT_EQ(debug.records, std::vector{connected});

    // The samples are 1, 32767, -32768 and -5 in little-endian order, followed by 15 bytes of
    // text. The bytes fb ff 20 encode as "+/8g", so a URL-style Base64 alphabet would fail here.
    // The odd total of 23 bytes must go out whole.
    const QByteArray pcm = QByteArray::fromHex("0100ff7f0080fbff") + QByteArray(" more samples?>");
    // An empty chunk sends nothing; a frame for it would take the place of the audio at texts[1].
    client->appendLivePCM16({});
    client->appendLivePCM16(pcm);
    client->endLiveAudioStream();
    ASSERT_TRUE(waitUntil([&] { return connection.texts.size() == 3; }));
    const QJsonObject audio{{QStringLiteral("data"), QString::fromLatin1(pcm.toBase64())},
                            {QStringLiteral("mimeType"), QStringLiteral("audio/pcm;rate=16000")}};
    EXPECT_EQ(parse(connection.texts[1]),
              (QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("audio"), audio}}}}));
    EXPECT_EQ(parse(connection.texts[2]),
              (QJsonObject{{QStringLiteral("realtimeInput"), QJsonObject{{QStringLiteral("audioStreamEnd"), true}}}}));
    // The audio goes out as Base64 inside text frames.
    EXPECT_TRUE(connection.binaries.empty());

    client->closeLive();
    // Closing twice is allowed, and later audio and stream ends are dropped without an error or an
    // event.
    client->closeLive();
    expectClosedGoingAway();
    client->appendLivePCM16(pcm);
    client->endLiveAudioStream();
    EXPECT_EQ(connection.texts.size(), 3u);
    EXPECT_TRUE(events.empty()); // the close ends the pending receive quietly
    EXPECT_EQ(debug.records.size(), 1u);
}

// Before the first start these calls do nothing: none of them opens a connection, and the shape
// report is empty.
TEST_F(GeminiLiveTest, NothingIsSentOutsideAConnection)
{
    client->appendLivePCM16("\x01\x02");
    client->endLiveAudioStream();
    client->closeLive();
    EXPECT_EQ(service.live().connectionCount(), 0);
    EXPECT_EQ(client->liveShapeReport(), QString());
}

TEST_F(GeminiLiveTest, ServerFramesBecomeEventsInOrder)
{
    ASSERT_TRUE(start().value);
    // generationComplete and turnComplete each give a turnComplete event. They are not merged,
    // which is why seven frames make seven events.
    serve({FakeGeminiService::transcriptionFrame(QStringLiteral("第一句。")),
           QStringLiteral(R"({"serverContent":{"interimInputTranscription":{"text":"第二"}}})"),
           QStringLiteral(R"({"voiceActivity":{"type":"ACTIVITY_START","audioOffset":"0.5s"}})"),
           QStringLiteral(R"({"voiceActivity":{"type":"ACTIVITY_END"}})"),
           QStringLiteral(R"({"serverContent":{"generationComplete":true}})"),
           QStringLiteral(R"({"serverContent":{"turnComplete":true}})"),
           QStringLiteral(R"({"goAway":{"timeLeft":"9.5s"}})")},
          7);
    // The readable binary frame is sent second as a marker: once its event has arrived, the
    // unreadable one before it has been dealt with. Binary frames are read like text frames when
    // they hold UTF-8.
    service.live().sendBinary(0, QByteArray("\xff\xfe not UTF-8"));
    service.live().sendBinary(0, FakeGeminiService::transcriptionFrame(QStringLiteral("二进制帧")).toUtf8());
    ASSERT_TRUE(waitUntil([&] { return events.size() == 8; }));
    EXPECT_EQ(events, (std::vector{event(Kind::final, QStringLiteral("第一句。")), event(Kind::interim, QStringLiteral("第二")),
                                   event(Kind::speechStarted, {}, QStringLiteral("0.5s")), event(Kind::speechEnded),
                                   event(Kind::turnComplete), event(Kind::turnComplete), event(Kind::goingAway, {}, {}, 9.5),
                                   event(Kind::final, QStringLiteral("二进制帧"))}));
    EXPECT_EQ(debug.records.size(), 1u); // a binary frame that is not UTF-8 is skipped without a report

    // Audio still flows after goAway: the engine ends the old connection itself.
    client->appendLivePCM16("\x01\x02");
    EXPECT_TRUE(service.live().waitForText(0, QStringLiteral("realtimeInput")));
}

// Eight is the number of different shapes reported, and text that is not JSON counts as one of
// them, <undecodable>. With it, a1 to a7 use up the eight; a8 and the empty transcription come too
// late. The counting behind liveShapeReport() has no such stop.
TEST_F(GeminiLiveTest, UnrecognisedShapesAreReportedOnceEachUpToEight)
{
    ASSERT_TRUE(start().value);
    std::vector<QString> frames{QStringLiteral("not json"), QStringLiteral(R"({"a1":1})")};
    for (int i = 1; i <= 8; ++i) {
        // The first pass sends a1 again. With the one before the loop and the one near the end
        // that makes three, but only one report.
        frames.push_back(QStringLiteral(R"({"a%1":1})").arg(i));
    }
    frames.push_back(QStringLiteral(R"({"serverContent":{"inputTranscription":{"text":""}}})"));
    frames.push_back(QStringLiteral(R"({"a1":1})"));
    frames.push_back(FakeGeminiService::transcriptionFrame(QStringLiteral("到此为止")));
    // Only the last frame makes an event, so its arrival shows that the ones before it were
    // handled.
    serve(frames, 1);
    ASSERT_EQ(events.size(), 1u);

    ASSERT_EQ(debug.records.size(), 9u); // connected, then eight shapes
    EXPECT_EQ(debug.records[1], (OpenAIDebugLog{Level::warning, DebugEvent::Category::transcription,
                                                QStringLiteral("收到未识别的 Gemini 实时帧"),
                                                QStringLiteral("shape: <undecodable>\nnot json"),
                                                QStringLiteral("gemini_live_unknown_frame")}));
    EXPECT_EQ(debug.records[2].details, QStringLiteral("shape: a1\n{\"a1\":1}"));
    EXPECT_EQ(debug.records[8].details, QStringLiteral("shape: a7\n{\"a7\":1}"));
    // a8 and the empty transcription came after the eighth shape: counted, never reported.
    EXPECT_TRUE(client->liveShapeReport().contains(QStringLiteral("1× a8")));
    EXPECT_TRUE(client->liveShapeReport().contains(QStringLiteral("3× a1")));
}

// The report sorts by count, highest first, and equal counts by shape. That is why
// serverContent.turnComplete stands before x, although x came first. The confirmation read during
// the start is counted too.
TEST_F(GeminiLiveTest, TheShapeReportListsTheMostFrequentFirst)
{
    ASSERT_TRUE(start().value);
    std::vector<QString> frames;
    for (int i = 0; i < 5; ++i) {
        frames.push_back(FakeGeminiService::transcriptionFrame(QStringLiteral("句")));
    }
    for (int i = 0; i < 2; ++i) {
        frames.push_back(QStringLiteral(R"({"x":1})"));
        frames.push_back(QStringLiteral(R"({"serverContent":{"turnComplete":true}})"));
    }
    frames.push_back(FakeGeminiService::transcriptionFrame(QStringLiteral("末")));
    // Eight events are five sentences, two turn ends and the last sentence, which brings that
    // shape to 6. The two x frames are counted in the report but make no event.
    serve(frames, 8);
    EXPECT_EQ(client->liveShapeReport(), QStringLiteral("6× serverContent.inputTranscription.text\n"
                                                        "2× serverContent.turnComplete\n"
                                                        "2× x\n"
                                                        "1× setupComplete"));
}

// After an error frame the client stops reading but can still send, and the connection stays open
// until closeLive().
TEST_F(GeminiLiveTest, AnErrorFrameEndsReadingButNotTheConnection)
{
    ASSERT_TRUE(start().value);
    serve({QStringLiteral(R"({"error":{"code":429}})"), FakeGeminiService::transcriptionFrame(QStringLiteral("不再读取"))}, 1);
    // Waiting for this audio at the service also gives the second frame time to arrive before the
    // events are compared.
    client->appendLivePCM16("\x01\x02");
    ASSERT_TRUE(service.live().waitForText(0, QStringLiteral("realtimeInput")));
    EXPECT_EQ(events, std::vector{event(Kind::failed, {}, {}, {}, QStringLiteral("未知错误"))});
    EXPECT_EQ(service.live().openConnectionCount(), 1);
    client->closeLive();
    expectClosedGoingAway();
    EXPECT_EQ(events.size(), 1u);
}

// Losing an open connection gives one failed event and one debug record, whichever way it was
// lost. The event has only the sentence for the user; the record adds the close code, the
// service's reason and the frame counts.
TEST_F(GeminiLiveTest, ALostConnectionIsReportedOnce)
{
    struct Case {
        const char* name;
        bool drop;
        QString message;
        QString words; // what the debug record keeps of the service's own words
    };
    const Case cases[] = {
        {"dropped", true, QStringLiteral("网络连接已中断。"), QString()},
        {"closed by the service", false, QStringLiteral("Gemini 断开了连接（代码 1011）。"),
         QStringLiteral("\nclose 1011\nInternal error\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        debug.records.clear();
        // Replacing the client destroys the previous one, so each case starts with fresh shape
        // counts. The expected "1×" lines depend on that.
        client.emplace(session, geminiEndpoints(service), clock);
        ASSERT_TRUE(start().value);
        const int index = service.live().connectionCount() - 1;
        // The sentence must arrive before the connection is cut, so that the failure is the second
        // event.
        serve({FakeGeminiService::transcriptionFrame(QStringLiteral("最后一句"))}, 1);
        if (c.drop) {
            service.live().drop(index);
        } else {
            // CloseCodeBadOperation is 1011, the number shown in the message and in the record.
            service.live().close(index, QWebSocketProtocol::CloseCodeBadOperation, QStringLiteral("Internal error"));
        }
        ASSERT_TRUE(waitUntil([&] { return events.size() == 2; }));
        EXPECT_EQ(events[1], event(Kind::failed, {}, {}, {}, c.message));
        ASSERT_EQ(debug.records.size(), 2u);
        const OpenAIDebugLog& record = debug.records[1];
        EXPECT_EQ(record.title, QStringLiteral("Gemini 原文流接收失败"));
        EXPECT_EQ(record.code, QStringLiteral("gemini_live_receive_failed"));
        EXPECT_TRUE(record.details.startsWith(c.message + u'\n')) << qPrintable(record.details);
        EXPECT_TRUE(record.details.contains(c.words)) << qPrintable(record.details);
        EXPECT_TRUE(record.details.endsWith(
            QStringLiteral("\n本次帧统计：\n1× serverContent.inputTranscription.text\n1× setupComplete")))
            << qPrintable(record.details);
        // Using the client after the loss neither sends nor reports again: the service still has
        // only the setup, and there are still two events.
        client->appendLivePCM16("\x01\x02");
        client->closeLive();
        EXPECT_EQ(service.live().connection(index).texts.size(), 1u);
        EXPECT_EQ(events.size(), 2u);
    }
}

// Gemini Live turns a bad key down by closing the connection with a code and a reason: the
// start fails with what the user can do about it, and the reason goes to the debug log.
TEST_F(GeminiLiveTest, AKeyTheServiceRefusesIsNamedAsTheReason)
{
    const auto outcome = start({}, QStringLiteral("AIza-not-this-one"));
    const std::optional<ServiceRefusal> refusal = outcome.error<ServiceRefusal>();
    ASSERT_TRUE(refusal);
    // The typed error keeps two texts apart: the description tells the user what to do, while
    // systemDetail holds the close code and the service's own words on separate lines.
    EXPECT_EQ(refusal->reason(), ServiceRefusal::Reason::key);
    EXPECT_EQ(refusal->errorDescription(), QStringLiteral("Gemini 断开了连接：Key 未通过验证，请检查是否复制完整。"));
    EXPECT_EQ(refusal->systemDetail(), QStringLiteral("close 1007\nAPI key not valid. Please pass a valid API key."));
    // The failure reaches the caller through the start's result and is not repeated as a failed
    // event.
    EXPECT_TRUE(events.empty());
}

// Each script makes the fake behave differently once it has the setup. Whatever the failure, the
// client must leave no open connection, waiting timer or debug record behind, and must send no
// audio afterwards.
TEST_F(GeminiLiveTest, AFailedStartLeavesNoConnectionOpen)
{
    // The frame is 452 characters long. The message keeps the first 300, that is 48 of JSON
    // opening and 252 of the 400 repeated characters.
    const QString longFrame = QStringLiteral(R"({"serverContent":{"inputTranscription":{"text":"%1"}}})")
                                  .arg(QStringLiteral("长").repeated(400));
    const QString unconfirmed = QStringLiteral("Gemini 实时会话没有返回可解析的握手响应。");
    struct Case {
        const char* name;
        std::vector<Step> script;
        std::optional<QString> message; // an apiError; else a refusal when refused, a transport error otherwise
        bool refused = false;
    };
    // Readable objects without a confirmation are quoted in the message, with the key masked as
    // ***. Anything that is not a JSON object gets the fixed text instead, even an array with a
    // confirmation inside. A close for a bad key is recognised here with code 1008, and in the
    // test above with 1007.
    const Case cases[] = {
        {"content before the confirmation", {Step::waitFor(QStringLiteral("setup")), Step::send(longFrame)},
         QStringLiteral("Gemini 实时会话未确认配置：") + longFrame.left(300)},
        {"not JSON", {Step::waitFor(QStringLiteral("setup")), Step::send(QStringLiteral("hello"))}, unconfirmed},
        {"not an object", {Step::waitFor(QStringLiteral("setup")), Step::send(QStringLiteral(R"([{"setupComplete":{}}])"))},
         unconfirmed},
        {"binary, not UTF-8", {Step::waitFor(QStringLiteral("setup")), Step::sendBinaryFrame("\xff\xfe")}, unconfirmed},
        {"key echoed", {Step::waitFor(QStringLiteral("setup")), Step::send(QStringLiteral(R"({"error":{"message":"bad key %1"}})").arg(service.apiKey()))},
         QStringLiteral(R"(Gemini 实时会话未确认配置：{"error":{"message":"bad key ***"}})")},
        {"closed before confirming",
         {Step::waitFor(QStringLiteral("setup")), Step::closeWith(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("API key not valid"))},
         std::nullopt, true},
        {"dropped before confirming", {Step::waitFor(QStringLiteral("setup")), Step::dropConnection()}, std::nullopt},
    };
    // The fake keeps the connections of earlier cases, and each case opens exactly one, so the
    // index grows by one per case.
    int index = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debug.records.clear();
        service.live().setScript(c.script);
        client.emplace(session, geminiEndpoints(service), clock);
        const auto outcome = start();
        // With a message the client itself gave up, so it must have closed with 1001. In the other
        // two branches the service ended the connection, so only the disconnect is awaited.
        if (c.message) {
            ASSERT_TRUE(outcome.translatorError);
            EXPECT_EQ(outcome.translatorError->detail(), *c.message);
            expectClosedGoingAway(index);
        } else if (c.refused) {
            ASSERT_TRUE(outcome.error<ServiceRefusal>());
            EXPECT_EQ(outcome.error<ServiceRefusal>()->reason(), ServiceRefusal::Reason::key);
            ASSERT_TRUE(service.live().waitForDisconnect(index));
        } else {
            ASSERT_TRUE(outcome.transportError);
            ASSERT_TRUE(service.live().waitForDisconnect(index));
        }
        EXPECT_EQ(service.live().openConnectionCount(), 0);
        // The connected record is written only after a confirmation, and the error itself is in
        // the outcome.
        EXPECT_TRUE(debug.records.empty());
        EXPECT_EQ(clock.pendingSleepers(), 0u);
        client->appendLivePCM16("\x01\x02");
        EXPECT_EQ(service.live().connection(index).texts.size(), 1u); // the setup only
        ++index;
    }
}

// The setupComplete key alone confirms the setup. Its value may be true or null, other keys may
// stand beside it, and the frame may be binary.
TEST_F(GeminiLiveTest, AnyConfirmationStartsTheConnection)
{
    for (const QString& confirmation : {QStringLiteral(R"({"setupComplete":true})"), QStringLiteral(R"({"setupComplete":null,"x":1})")}) {
        service.live().setScript({Step::waitFor(QStringLiteral("setup")), Step::send(confirmation)});
        client.emplace(session, geminiEndpoints(service), clock);
        EXPECT_TRUE(start().value) << confirmation.toStdString();
    }
    service.live().setScript({Step::waitFor(QStringLiteral("setup")),
                              Step::sendBinaryFrame(QByteArray(R"({"setupComplete":{}})"))});
    client.emplace(session, geminiEndpoints(service), clock);
    EXPECT_TRUE(start().value);
}

TEST_F(GeminiLiveTest, StartFailsWithoutAKeyOrAServer)
{
    // The first key is empty once trimmed. The second has a line break in the middle, which
    // trimming leaves in place and which would start a new header line. Both are refused before a
    // connection is opened.
    for (const QString& key : {QStringLiteral(" \n"), QStringLiteral("AIza\r\nX-Injected: 1")}) {
        const auto outcome = start({}, key);
        ASSERT_TRUE(outcome.translatorError);
        EXPECT_EQ(outcome.translatorError->detail(), QStringLiteral("没有配置 Gemini API Key。"));
    }
    EXPECT_EQ(service.live().connectionCount(), 0);

    // Only the live port changes, so the failure comes from the connection and not from the key.
    ServiceEndpoints nowhere = geminiEndpoints(service);
    nowhere.geminiLive.port = closedPort();
    ASSERT_NE(nowhere.geminiLive.port, 0);
    client.emplace(session, nowhere, clock);
    const auto refused = start();
    ASSERT_TRUE(refused.transportError);
    EXPECT_EQ(refused.transportError->errorDescription(), QStringLiteral("未能连接到服务器。"));
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(GeminiLiveTest, AServiceThatNeverConfirmsTimesOutAfterSixtySeconds)
{
    // With an empty script the fake takes the connection and never answers the setup.
    service.live().setScript({});
    // start() would wait for the end, so the task is kept here and the clock can be moved while it
    // is pending.
    auto pending = attempt(completes(client->startLive(liveModel, {}, service.apiKey(), {}, debug.callback())));
    // Once the setup has arrived the client is waiting for the answer and its timer is running.
    // Advancing the clock earlier could miss the timer.
    ASSERT_TRUE(service.live().waitForText(0, QStringLiteral("setup")));
    ASSERT_EQ(clock.pendingSleepers(), 1u);
    clock.advance(59.9);
    // Gives a timeout that fired too early the chance to finish the task, so that the next check
    // would notice it.
    QCoreApplication::processEvents();
    EXPECT_FALSE(pending.isReady());
    clock.advance(0.1);
    const auto outcome = finish(pending);
    ASSERT_TRUE(outcome && outcome->transportError);
    EXPECT_TRUE(outcome->transportError->isTimeout());
    expectClosedGoingAway();
}

// Closing while the setup is unanswered ends the start as cancelled, not as timed out, and
// withdraws its timer.
TEST_F(GeminiLiveTest, ClosingDuringTheStartEndsIt)
{
    service.live().setScript({});
    auto pending = attempt(completes(client->startLive(liveModel, {}, service.apiKey(), {}, debug.callback())));
    ASSERT_TRUE(service.live().waitForText(0, QStringLiteral("setup")));
    client->closeLive();
    const auto outcome = finish(pending);
    ASSERT_TRUE(outcome && outcome->transportError);
    EXPECT_TRUE(outcome->transportError->isCancelled());
    expectClosedGoingAway();
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

// The destructor closes as closeLive() does, with 1001 and without a failed event.
TEST_F(GeminiLiveTest, DestroyingTheClientClosesItsConnection)
{
    ASSERT_TRUE(start().value);
    client.reset();
    expectClosedGoingAway();
    EXPECT_TRUE(events.empty());
}

} // namespace
