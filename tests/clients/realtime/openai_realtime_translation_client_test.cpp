/*
 * Runs a realtime translation client against a fake WebSocket server and compares what comes out
 * on each side: events passed to the caller, debug records, and the JSON frames the server
 * received. The fixture holds the server, a hand-driven clock and the collecting vectors, and its
 * callbacks fill those vectors while a test waits. A typical test connects, pushes server frames,
 * waits until the client has read them, then compares complete lists in order. Loops reuse one
 * server, so each pass gets a new client and the next connection number. Timeouts are tested by
 * advancing the clock, not by real waiting.
 */
#include "clients/realtime/openai_realtime_translation_client.h"

#include "clients/realtime/service_refusal.h"

#include "clients/client_outcome.h"
#include "support/fake_openai_service.h"
#include "support/fake_websocket_server.h"
#include "support/realtime_frames.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QTcpServer>
#include <QUrlQuery>

#include <memory>
#include <vector>

using namespace aurelin;
using namespace aurelin::testing;

namespace aurelin {

// GoogleTest finds this by argument-dependent lookup, which is why it sits in this namespace and
// not in the anonymous one below. A missing code prints as "-", so a failed comparison shows it
// apart from an empty code.
void PrintTo(const OpenAIDebugLog& record, std::ostream* out)
{
    *out << toRaw(record.level).toStdString() << " | " << record.title.toStdString() << " | "
         << record.details.toStdString() << " | " << record.code.value_or(QStringLiteral("-")).toStdString();
}

// Prints the case name with its text and code, so a mismatch in a vector of events can be read
// directly from the failure message.
void PrintTo(const RealtimeTranslationEvent& event, std::ostream* out)
{
    *out << toRaw(event.eventCase()).toStdString() << "(" << event.text().toStdString() << ", "
         << event.code().value_or(QStringLiteral("-")).toStdString() << ")";
}

} // namespace aurelin

namespace {

using Event = RealtimeTranslationEvent;
using Level = DebugEvent::Level;
using TranslationClientStep = FakeWebSocketServer::Step;

// Shared by the settings, the expected Authorization header and the service messages that echo the
// key, so the masking checks look for exactly the value the client was given.
const QString apiKey = QStringLiteral("sk-realtime-0123456789");
const QString& inputDelta = inputTranscriptDeltaType;
const QString& outputDelta = outputTranscriptDeltaType;

// Comparing parsed objects ignores key order and spacing in the frame. Text that is not a JSON
// object gives an empty object, so a bad frame shows up as a mismatch.
QJsonObject parsed(const QString& message)
{
    return QJsonDocument::fromJson(message.toUtf8()).object();
}

// Turns start() into a task with a value, so attempt() can report success as a set Outcome<bool>;
// an exception from start() leaves before the co_return. Settings and callbacks are taken by value
// because the coroutine frame must own them across suspension. The client is a reference and has
// to outlive the task.
QCoro::Task<bool> started(OpenAIRealtimeTranslationClient& client, TranslatorSettings settings, bool wantsSource,
                          OpenAIRealtimeTranslationClient::EventCallback onEvent, DebugCallback onDebug)
{
    co_await client.start(std::move(settings), QStringLiteral("zh"), wantsSource, std::move(onEvent), std::move(onDebug));
    co_return true;
}

// Holds one client at a time along with everything it talks to. The clock and the server are
// declared before the client, so at teardown the client is destroyed while both still exist.
class RealtimeTranslationClientTest : public ::testing::Test {
protected:
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test runs against a
    // server that is not listening.
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Sets just the key and leaves the rest at its defaults. It is static because start() and
    // connect() call it in default arguments, where a non-static member cannot be used.
    [[nodiscard]] static TranslatorSettings settings()
    {
        TranslatorSettings value;
        value.apiKey = apiKey;
        return value;
    }

    // The client gets the fixture's clock, so its waits run out when a test calls clock.advance()
    // and not with real time.
    std::unique_ptr<OpenAIRealtimeTranslationClient> makeClient()
    {
        return std::make_unique<OpenAIRealtimeTranslationClient>(ServiceEndpoint::fromUrl(server.url(QStringLiteral("/v1"))),
                                                                  clock);
    }

    // Creates a client only when there is none, so a test may inspect one from makeClient() first
    // and then start that same object. A failure comes back inside the Outcome instead of being
    // thrown, and nothing collected earlier is cleared here.
    Outcome<bool> start(const TranslatorSettings& with = settings(), bool wantsSource = false)
    {
        if (!client) {
            client = makeClient();
        }
        // waitFor() runs the event loop until the task ends, so events and records reported during
        // the start are already collected when this returns.
        return QCoro::waitFor(attempt(started(*client, with, wantsSource, [this](const Event& e) { events.push_back(e); },
                                              debug.callback())));
    }

    // A new client with nothing seen yet.
    void fresh()
    {
        // The assignment destroys the previous client. Clearing comes after it, so whatever that
        // client reported up to its end is dropped as well.
        client = makeClient();
        events.clear();
        debug.records.clear();
        // A new client counts event types from zero, and serve() waits for a count equal to this
        // number; an old value would make it wait for a count that is never reached.
        markers = 0;
    }

    // Starts against the server's current script and checks the connection came up.
    void connect(const TranslatorSettings& with = settings(), bool wantsSource = false)
    {
        // The checks below are fatal assertions in a void helper, which end this function but not
        // the test. Callers therefore wrap connect() in ASSERT_NO_FATAL_FAILURE.
        const Outcome<bool> outcome = start(with, wantsSource);
        ASSERT_TRUE(outcome.value) << (outcome.transportError ? qPrintable(outcome.transportError->errorDescription()) : "");
        // The connected event has to be delivered by the time start() completes. It and the
        // connection records are then cleared, so tests list just what happens afterwards.
        ASSERT_EQ(events, std::vector<Event>{Event::connected()});
        events.clear();
        debug.records.clear();
    }

    // Returns as soon as at least this many events are there, so a caller that needs an exact
    // number must check the size itself.
    bool waitForEvents(std::size_t count) { return waitUntil([&] { return events.size() >= count; }); }

    // Messages the client sent on connection index, parsed.
    std::vector<QJsonObject> sent(int index = 0)
    {
        std::vector<QJsonObject> messages;
        // Covers text frames in the order of arrival; binary frames are kept apart in the
        // connection's binaries.
        for (const QString& text : server.connection(index).texts) {
            messages.push_back(parsed(text));
        }
        return messages;
    }

    std::vector<QJsonObject> sentOfType(const QString& type, int index = 0)
    {
        std::vector<QJsonObject> messages;
        for (const QJsonObject& message : sent(index)) {
            if (message.value(QStringLiteral("type")).toString() == type) {
                messages.push_back(message);
            }
        }
        return messages;
    }

    // Sends event texts on connection 0 and waits until the client has read them all (a marker
    // event of an ignorable type travels behind them and is counted).
    void serve(const std::vector<QString>& texts, int index = 0)
    {
        // Frames on one WebSocket arrive in order, so once the marker has been counted, the texts
        // sent before it have been read. An empty list is useful too: it waits for frames sent by
        // other means.
        for (const QString& text : texts) {
            server.sendText(index, text);
        }
        // The count runs over the whole life of the client: the first call waits for "×1" and a
        // second call on the same client for "×2".
        ++markers;
        server.sendText(index, realtimeFrame({{QStringLiteral("type"), QStringLiteral("rate_limits.updated")}}));
        // This needs a client that is still reading. After a frame that ends the connection the
        // marker is never counted and the wait fails, so tests with such frames send them directly
        // and wait for the disconnect.
        ASSERT_TRUE(waitUntil([&] { return client->eventTypeReport().contains(QStringLiteral("rate_limits.updated ×%1").arg(markers)); }));
    }

    // For tests where which records appeared matters, but not their details.
    [[nodiscard]] std::vector<QString> titles() const
    {
        std::vector<QString> result;
        for (const OpenAIDebugLog& record : debug.records) {
            result.push_back(record.title);
        }
        return result;
    }

    ManualClock clock;
    FakeWebSocketServer server;
    std::unique_ptr<OpenAIRealtimeTranslationClient> client;
    // Filled by the callback that start() installs, which captures the fixture.
    std::vector<Event> events;
    DebugRecords debug;
    // Number of marker frames sent to the current client; it has to equal the marker count in that
    // client's event report.
    int markers = 0;
};

// The session part comes from the client's own payload function, so comparisons with this prove
// which model was sent and when, not how the payload is laid out.
QJsonObject transcriptionUpdate(const QString& model)
{
    return {{QStringLiteral("type"), QStringLiteral("session.update")},
            {QStringLiteral("session"), OpenAIRealtimeTranslationClient::transcriptionSessionPayload(model)}};
}

// Spelled out by hand, unlike the transcription update, so a change to the layout the client sends
// for the output language fails the tests.
QJsonObject outputLanguageUpdate(const QString& language)
{
    return {{QStringLiteral("type"), QStringLiteral("session.update")},
            {QStringLiteral("session"),
             QJsonObject{{QStringLiteral("audio"),
                          QJsonObject{{QStringLiteral("output"), QJsonObject{{QStringLiteral("language"), language}}}}}}}};
}

// Titles are Chinese literals and are decoded as UTF-8. Leaving out the code expects a record with
// no code at all, which differs from an empty one.
OpenAIDebugLog openAIRecord(Level level, const char* title, const QString& details, std::optional<QString> code = {})
{
    return {level, DebugEvent::Category::openAI, QString::fromUtf8(title), details, std::move(code)};
}

// Uses start() and not connect(), because connect() would clear the connection records compared at
// the end.
TEST_F(RealtimeTranslationClientTest, StartOpensTheTranslationSocketAndConfiguresTheSession)
{
    struct Case {
        const char* name;
        bool wantsSource;
        std::optional<QString> translateModel; // a stored model of the active mode
        std::optional<QString> transcribeModel;
        QString expectedModel;
        QString expectedTranscription;
    };
    const Case cases[] = {
        {"defaults", false, {}, {}, QStringLiteral("gpt-realtime-translate"), QStringLiteral("gpt-transcribe")},
        {"with the source transcript", true, {}, {}, QStringLiteral("gpt-realtime-translate"), QStringLiteral("gpt-transcribe")},
        // The model travels as one query value, whatever it holds.
        {"stored models", true, QStringLiteral("gpt-rt&x=1 #2"), QStringLiteral(" gpt-live-transcribe "),
         QStringLiteral("gpt-rt&x=1 #2"), QStringLiteral("gpt-live-transcribe")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranslatorSettings with = settings();
        // The translation model below is stored under this mode, so the client finds it only if it
        // looks up models by the active mode.
        with.activeMode = AppMode::assist;
        if (c.translateModel) {
            with.models.set(*c.translateModel, ModelJob::realtimeTranslate, AppMode::assist);
        }
        if (c.transcribeModel) {
            // Goes straight into the base map with spaces around the name; both the session update
            // and the debug record must carry the trimmed name.
            with.models.base.insert(toRaw(ModelJob::realtimeTranscribe), *c.transcribeModel);
        }
        fresh();
        ASSERT_NO_FATAL_FAILURE(start(with, c.wantsSource));
        // Connections are numbered from 0 and earlier ones keep their number, so the third case
        // looks at connection 2.
        ASSERT_TRUE(waitUntil([&] { return server.connectionCount() > index; }));
        EXPECT_EQ(events, std::vector<Event>{Event::connected()});

        const FakeWebSocketServer::Connection& connection = server.connection(index);
        const QUrl url = connection.request.url();
        EXPECT_EQ(url.path(), QStringLiteral("/v1/realtime/translations"));
        const QUrlQuery query(url);
        // Comparing the whole decoded list proves the escaping. With "gpt-rt&x=1 #2" unescaped,
        // "x=1 " would become a second item and "#2" would be cut off as the fragment.
        EXPECT_EQ(query.queryItems(QUrl::FullyDecoded),
                  (QList<QPair<QString, QString>>{{QStringLiteral("model"), c.expectedModel}}));
        EXPECT_EQ(connection.request.rawHeader("Authorization"), "Bearer " + apiKey.toUtf8());
        EXPECT_EQ(connection.request.rawHeader("OpenAI-Safety-Identifier"), QByteArray("velmora-app"));

        // start() can complete before the server has read the session messages. One is due without
        // the source transcript and two with it.
        ASSERT_TRUE(waitUntil([&] { return int(server.connection(index).texts.size()) >= (c.wantsSource ? 2 : 1); }));
        // The output language goes first and is sent in each case; the transcription update
        // follows it only when the source transcript is wanted.
        std::vector<QJsonObject> expectedMessages{outputLanguageUpdate(QStringLiteral("zh"))};
        if (c.wantsSource) {
            expectedMessages.push_back(transcriptionUpdate(c.expectedTranscription));
        }
        EXPECT_EQ(sent(index), expectedMessages);
        // The record names the transcription model even in the first case, where no transcription
        // update is sent.
        EXPECT_EQ(debug.records,
                  (std::vector<OpenAIDebugLog>{
                      openAIRecord(Level::info, "连接 Realtime 同传",
                                   QStringLiteral("endpoint: /v1/realtime/translations\nmodel: ") + c.expectedModel
                                       + QStringLiteral("\ntranscription: ") + c.expectedTranscription
                                       + QStringLiteral("\ntargetLanguage: zh")),
                      openAIRecord(Level::success, "Realtime 同传已连接", QStringLiteral("targetLanguage: zh"))}));
        ++index;
    }
}

// These failures come from checks on the settings and the endpoint, before a socket is opened.
TEST_F(RealtimeTranslationClientTest, UnusableKeysAndEndpointsFailBeforeAnyConnection)
{
    struct Case {
        const char* name;
        QString key;
        ServiceEndpoint endpoint;
        TranslatorError expected;
    };
    const ServiceEndpoint good = ServiceEndpoint::fromUrl(server.url(QStringLiteral("/v1")));
    // Blank includes U+3000, the ideographic space. A key with a line break inside counts as
    // missing too, since CR LF would start a new line in the HTTP header.
    const Case cases[] = {
        {"empty key", QString(), good, TranslatorError::missingAPIKey()},
        {"blank key", QStringLiteral(" \n\u3000\t"), good, TranslatorError::missingAPIKey()},
        {"key that would split the header", QStringLiteral("sk-abc\r\nX-Injected: 1"), good, TranslatorError::missingAPIKey()},
        {"no host", apiKey, ServiceEndpoint{QStringLiteral("wss"), QString(), -1, QStringLiteral("/v1")},
         TranslatorError::apiError(QStringLiteral("Realtime URL 无效。"))},
    };
    for (const auto& c : cases) {
        // A separate client, because the fixture's one is tied to the server's address and one
        // case needs an endpoint without a host.
        OpenAIRealtimeTranslationClient failing(c.endpoint, clock);
        TranslatorSettings with = settings();
        with.apiKey = c.key;
        const auto outcome = QCoro::waitFor(attempt(started(failing, with, true, [this](const Event& e) { events.push_back(e); },
                                                            debug.callback())));
        // Fatal, because the next line dereferences the optional.
        ASSERT_TRUE(outcome.translatorError) << c.name;
        EXPECT_EQ(*outcome.translatorError, c.expected) << c.name;
        // Nothing is open: no audio goes anywhere and a close has nothing to do.
        failing.append(QByteArray(480, '\1'));
        EXPECT_FALSE(failing.rearmTranscription());
        // Has to complete although the clock is never advanced, so closing an unopened client must
        // not wait for an answer.
        QCoro::waitFor(failing.close());
    }
    EXPECT_TRUE(events.empty());
    // Not even the record about connecting appears, so the checks come before it is made.
    EXPECT_TRUE(debug.records.empty());
    EXPECT_EQ(server.connectionCount(), 0);
}

// The whole text of a finished turn is used only when no delta of that stream came in the turn;
// otherwise the caller would get the text twice.
TEST_F(RealtimeTranslationClientTest, DeltasBecomeEventsAndATurnWithoutDeltasArrivesWhole)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // "こん" and "にちは" pass through as deltas, so the completed frame with "こんにちは" adds nothing. The
    // next completed frame had no deltas before it and becomes one delta; its transcript is empty,
    // so the text field "ありがとう" is used.
    serve({
        deltaFrame(inputDelta, QStringLiteral("こん")),
        realtimeFrame({{QStringLiteral("type"), QStringLiteral("session.updated")}}),
        deltaFrame(inputDelta, QStringLiteral("にちは")),
        deltaFrame(outputDelta, QStringLiteral("你好")),
        realtimeFrame({{QStringLiteral("type"), QStringLiteral("session.input_transcript.completed")},
               {QStringLiteral("transcript"), QStringLiteral("こんにちは")}}),
        realtimeFrame({{QStringLiteral("type"), QStringLiteral("session.output_transcript.done")},
               {QStringLiteral("transcript"), QStringLiteral("你好")}}),
        // A turn whose deltas never came.
        realtimeFrame({{QStringLiteral("type"), QStringLiteral("session.input_transcript.completed")},
               {QStringLiteral("transcript"), QString()}, {QStringLiteral("text"), QStringLiteral("ありがとう")}}),
        realtimeFrame({{QStringLiteral("type"), QStringLiteral("session.output_audio.delta")}, {QStringLiteral("delta"), QStringLiteral("AAAA")}}),
    });
    // Data frames count when they hold UTF-8 text.
    server.sendBinary(0, deltaFrame(outputDelta, QStringLiteral("谢谢")).toUtf8());
    // The length is given because the bytes are raw: 2 that are invalid in UTF-8 plus 16 of JSON.
    // Were the frame read as an error, it would produce a failed event and end the connection.
    server.sendBinary(0, QByteArray("\xff\xfe{\"type\":\"error\"}", 18));
    // Sends just the marker, which waits until both binary frames have been read.
    serve({});

    EXPECT_EQ(events, (std::vector<Event>{
                          Event::inputTranscriptDelta(QStringLiteral("こん")),
                          Event::inputTranscriptDelta(QStringLiteral("にちは")),
                          Event::outputTranscriptDelta(QStringLiteral("你好")),
                          Event::inputTranscriptDelta(QStringLiteral("ありがとう")),
                          Event::outputTranscriptDelta(QStringLiteral("谢谢")),
                      }));
    // The warning about the turn without deltas is the single record. The session update notice,
    // the audio delta and the undecodable binary frame pass without one.
    EXPECT_EQ(debug.records, (std::vector<OpenAIDebugLog>{openAIRecord(
                                 Level::warning, "整轮文本补回",
                                 QStringLiteral("stream: 原文\ntype: session.input_transcript.completed\n"
                                                "本轮没有收到任何 delta，改用整轮文本。"),
                                 QStringLiteral("realtime_completed_without_deltas"))}));
    EXPECT_EQ(server.openConnectionCount(), 1);
}

TEST_F(RealtimeTranslationClientTest, AnErrorNamingTheTranscriptionModelSwitchesToTheFallbackOnce)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // The model in use is "gpt-transcribe" and the message writes "GPT-Transcribe", so the name
    // has to be matched without regard to case.
    const QString modelError = errorFrame(QStringLiteral("Model GPT-Transcribe is not available for input transcription."),
                                          QStringLiteral("invalid_request_error"), QStringLiteral("model_not_found"));
    serve({modelError});
    // The first such error is handled by switching models, so the caller sees no event for it.
    EXPECT_TRUE(events.empty());
    // The switch travels back to the server on its own; wait for it before reading what arrived.
    ASSERT_TRUE(waitUntil([&] { return sentOfType(QStringLiteral("session.update")).size() >= 2; }));
    // The session began without the source transcript, so the one transcription update here is the
    // switch itself.
    EXPECT_EQ(sentOfType(QStringLiteral("session.update")),
              (std::vector<QJsonObject>{outputLanguageUpdate(QStringLiteral("zh")),
                                        transcriptionUpdate(QStringLiteral("gpt-4o-mini-transcribe"))}));
    EXPECT_EQ(debug.records, (std::vector<OpenAIDebugLog>{openAIRecord(
                                 Level::warning, "原文转写模型回退",
                                 QStringLiteral("gpt-transcribe 不可用，已改用 gpt-4o-mini-transcribe。译文不受影响。"),
                                 QStringLiteral("realtime_transcription_model_fallback"))}));

    // The same error again: no second switch, but it concerns the transcription.
    debug.records.clear();
    // The delta behind the repeated error shows that translation goes on after the source stream
    // is reported as failed.
    serve({modelError, deltaFrame(outputDelta, QStringLiteral("译文照常"))});
    EXPECT_EQ(events, (std::vector<Event>{
                          Event::sourceStreamFailed(QStringLiteral("Model GPT-Transcribe is not available for input transcription.")),
                          Event::outputTranscriptDelta(QStringLiteral("译文照常"))}));
    EXPECT_EQ(debug.records, (std::vector<OpenAIDebugLog>{openAIRecord(
                                 Level::warning, "原文转写报错（会话继续）",
                                 QStringLiteral("Model GPT-Transcribe is not available for input transcription."),
                                 QStringLiteral("model_not_found"))}));
    // Still the output language and the single switch; the repeated error sent no further update.
    EXPECT_EQ(sentOfType(QStringLiteral("session.update")).size(), 2u);
    EXPECT_EQ(server.openConnectionCount(), 1);
}

// Trouble with the source transcript is reported as a source stream failure and a warning, while
// the session and its translation carry on.
TEST_F(RealtimeTranslationClientTest, ErrorsAboutTheTranscriptionKeepTheConnection)
{
    // Both transcription jobs on one model: there is nothing to switch to.
    TranslatorSettings sameModels = settings();
    // This is also the fallback model, so an error that names it cannot lead to a switch.
    sameModels.models.set(QStringLiteral("gpt-4o-mini-transcribe"), ModelJob::realtimeTranscribe);
    ASSERT_NO_FATAL_FAILURE(connect(sameModels));
    const QString failedType = QStringLiteral("conversation.item.input_audio_transcription.failed");
    // The first error is tied to transcription by the model name in its message, the second by its
    // code alone. The three failed events take their text from the error message, then from the
    // transcript, and at last from a fixed sentence when both are absent.
    serve({
        errorFrame(QStringLiteral("gpt-4o-mini-transcribe overloaded"), QStringLiteral("server_error")),
        errorFrame(QStringLiteral("bad request"), QStringLiteral("invalid_request_error"), QStringLiteral("whisper_unavailable")),
        realtimeFrame({{QStringLiteral("type"), failedType},
               {QStringLiteral("error"), QJsonObject{{QStringLiteral("message"), QStringLiteral("audio too short")}}}}),
        realtimeFrame({{QStringLiteral("type"), failedType}, {QStringLiteral("transcript"), QStringLiteral("半句")}}),
        realtimeFrame({{QStringLiteral("type"), failedType}}),
    });
    EXPECT_EQ(events, (std::vector<Event>{Event::sourceStreamFailed(QStringLiteral("gpt-4o-mini-transcribe overloaded")),
                                          Event::sourceStreamFailed(QStringLiteral("bad request")),
                                          Event::sourceStreamFailed(QStringLiteral("audio too short")),
                                          Event::sourceStreamFailed(QStringLiteral("半句")),
                                          Event::sourceStreamFailed(QStringLiteral("转写未能完成。"))}));
    const QString failedCode = QStringLiteral("realtime_transcription_failed");
    // For error frames the record's code is the service's code or, without one, its type:
    // "server_error" in the first, "whisper_unavailable" in the second. Failed transcription
    // events share one fixed code.
    EXPECT_EQ(debug.records,
              (std::vector<OpenAIDebugLog>{
                  openAIRecord(Level::warning, "原文转写报错（会话继续）", QStringLiteral("gpt-4o-mini-transcribe overloaded"),
                               QStringLiteral("server_error")),
                  openAIRecord(Level::warning, "原文转写报错（会话继续）", QStringLiteral("bad request"),
                               QStringLiteral("whisper_unavailable")),
                  openAIRecord(Level::warning, "原文转写失败（译文不受影响）",
                               QStringLiteral("type: ") + failedType + QStringLiteral("\naudio too short"), failedCode),
                  openAIRecord(Level::warning, "原文转写失败（译文不受影响）",
                               QStringLiteral("type: ") + failedType + QStringLiteral("\n半句"), failedCode),
                  openAIRecord(Level::warning, "原文转写失败（译文不受影响）",
                               QStringLiteral("type: ") + failedType + QStringLiteral("\n转写未能完成。"), failedCode)}));
    // The single update is the output language sent at the start.
    EXPECT_EQ(sentOfType(QStringLiteral("session.update")).size(), 1u); // no switch
    EXPECT_EQ(server.openConnectionCount(), 1);
}

// An error that does not concern the transcription ends the session with one failed event, one
// error record and a close from the client's side.
TEST_F(RealtimeTranslationClientTest, OtherServiceErrorsFailAndEndTheConnection)
{
    struct Case {
        const char* name;
        QString event;
        QString message;
        QString code;
    };
    // The reported code is the service's code if there is one, else the error type, else
    // "realtime_error". Without an error object the message is a fixed sentence.
    const Case cases[] = {
        {"rate limit", errorFrame(QStringLiteral("Rate limit reached for requests"), QStringLiteral("requests"),
                                  QStringLiteral("rate_limit_exceeded")),
         QStringLiteral("Rate limit reached for requests"), QStringLiteral("rate_limit_exceeded")},
        {"type only", errorFrame(QStringLiteral("Session expired"), QStringLiteral("invalid_request_error")),
         QStringLiteral("Session expired"), QStringLiteral("invalid_request_error")},
        {"message only", errorFrame(QStringLiteral("Internal error")), QStringLiteral("Internal error"),
         QStringLiteral("realtime_error")},
        {"no error object", realtimeFrame({{QStringLiteral("type"), QStringLiteral("error")}}),
         QStringLiteral("Realtime 返回未知错误。"), QStringLiteral("realtime_error")},
        {"a failed translation", realtimeFrame({{QStringLiteral("type"), QStringLiteral("response.output_audio_transcript.failed")}}),
         QStringLiteral("Realtime 返回未知错误。"), QStringLiteral("realtime_error")},
        // A key the service echoes never reaches an event or a record.
        {"echoed key", errorFrame(QStringLiteral("Incorrect API key provided: ") + apiKey, {}, QStringLiteral("invalid_api_key")),
         QStringLiteral("Incorrect API key provided: ***"), QStringLiteral("invalid_api_key")},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_NO_FATAL_FAILURE(connect());
        // Sent directly and not through serve(), whose marker would never be read after the
        // failure.
        server.sendText(index, deltaFrame(inputDelta, QStringLiteral("前")));
        server.sendText(index, c.event);
        // Anything after the failure is no longer read.
        server.sendText(index, deltaFrame(inputDelta, QStringLiteral("后")));
        ASSERT_TRUE(server.waitForDisconnect(index));
        EXPECT_EQ(server.connection(index).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
        EXPECT_EQ(events, (std::vector<Event>{Event::inputTranscriptDelta(QStringLiteral("前")),
                                              Event::failed(c.message, c.code)}));
        const QString type = parsed(c.event).value(QStringLiteral("type")).toString();
        // The statistics include the failing event itself. The delta stands at ×1 although two
        // were sent, because the one behind the failure is not counted.
        const QString report = QStringLiteral("session.input_transcript.delta ×1\n") + type + QStringLiteral(" ×1");
        EXPECT_EQ(debug.records, (std::vector<OpenAIDebugLog>{openAIRecord(
                                     Level::error, "Realtime 同传错误",
                                     c.message + QStringLiteral("\n本次会话事件统计：\n") + report, c.code)}));
        EXPECT_EQ(server.openConnectionCount(), 0);
        ++index;
    }
}

// Limits the noise in the debug log: repeats of a type are silent, and after eight reports further
// types are silent too.
TEST_F(RealtimeTranslationClientTest, UnrecognisedEventsAreReportedOncePerTypeAndAtMostEight)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // 508 characters long: 8 in front and 500 repeated. The record keeps the first 400, that is
    // the 8 and 392 of the repeated ones.
    const QString longGarbage = QStringLiteral("不是 JSON ") + QString(500, u'字');
    // The second text is JSON, but its type is a number. It counts as undecodable like the first
    // and shares that one report.
    std::vector<QString> texts{longGarbage, QStringLiteral("{\"type\": 7}")};
    // Eight types, each sent twice, so a second report for the same type would show.
    for (int i = 0; i < 8; ++i) {
        const QString type = QStringLiteral("future.event_%1").arg(i);
        texts.push_back(realtimeFrame({{QStringLiteral("type"), type}}));
        texts.push_back(realtimeFrame({{QStringLiteral("type"), type}}));
    }
    serve(texts);

    std::vector<OpenAIDebugLog> expected{
        openAIRecord(Level::warning, "收到未识别的 Realtime 事件",
                     QStringLiteral("type: <undecodable>\n") + longGarbage.left(400), QStringLiteral("realtime_unknown_event"))};
    // Seven and not eight: the undecodable report takes the first of the eight places,
    // future.event_0 to future.event_6 take the rest, and future.event_7 goes unreported.
    for (int i = 0; i < 7; ++i) {
        expected.push_back(openAIRecord(Level::warning, "收到未识别的 Realtime 事件",
                                        QStringLiteral("type: future.event_%1").arg(i),
                                        QStringLiteral("realtime_unknown_event")));
    }
    EXPECT_EQ(debug.records, expected);
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(server.openConnectionCount(), 1);
}

TEST_F(RealtimeTranslationClientTest, TheEventReportCountsEveryDecodedEventMostFrequentFirst)
{
    // Made by hand so the report can be read before a connection exists; connect() then starts
    // this same client.
    client = makeClient();
    EXPECT_EQ(client->eventTypeReport(), QStringLiteral("（未收到任何事件）"));
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<QString> texts;
    // Sent in the order a, c, b with two equal counts, so the expected order cannot come from
    // arrival.
    for (const auto& [type, count] : {std::pair{"a", 3}, std::pair{"c", 5}, std::pair{"b", 3}}) {
        for (int i = 0; i < count; ++i) {
            texts.push_back(realtimeFrame({{QStringLiteral("type"), QString::fromUtf8(type)}}));
        }
    }
    texts.push_back(QStringLiteral("not counted"));
    serve(texts);
    // Types the client does not recognise are counted, but text that cannot be decoded is not. On
    // equal counts the names run backwards, so b stands before a although a came first. The last
    // line is the marker from serve().
    EXPECT_EQ(client->eventTypeReport(), QStringLiteral("c ×5\nb ×3\na ×3\nrate_limits.updated ×1"));
}

TEST_F(RealtimeTranslationClientTest, TheServiceEndingTheSessionIsReportedAsClosed)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // The session end closes the connection, so the frames are sent directly and the test waits
    // for the disconnect instead of a marker.
    server.sendText(0, deltaFrame(outputDelta, QStringLiteral("最后")));
    server.sendText(0, realtimeFrame({{QStringLiteral("type"), QStringLiteral("session.closed")}}));
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
    EXPECT_EQ(events, (std::vector<Event>{Event::outputTranscriptDelta(QStringLiteral("最后")), Event::closed()}));
    // An end announced by the service is a success without a code, and its own event is part of
    // the statistics.
    EXPECT_EQ(debug.records,
              (std::vector<OpenAIDebugLog>{openAIRecord(
                  Level::success, "Realtime 同传已关闭",
                  QStringLiteral("本次会话事件统计：\nsession.output_transcript.delta ×1\nsession.closed ×1"))}));
    client->append(QByteArray(480, '\1'));
    EXPECT_FALSE(client->rearmTranscription());
    EXPECT_EQ(server.openConnectionCount(), 0);
}

// A connection that ends without a session.closed event is a failure, even when the server closes
// it with the normal code.
TEST_F(RealtimeTranslationClientTest, ALostConnectionFailsWithItsCode)
{
    struct Case {
        const char* name;
        std::function<void(FakeWebSocketServer&, int)> end;
    };
    const Case cases[] = {
        {"dropped", [](FakeWebSocketServer& s, int i) { s.drop(i); }},
        {"closed without a session end", [](FakeWebSocketServer& s, int i) { s.close(i, QWebSocketProtocol::CloseCodeNormal); }},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fresh();
        ASSERT_NO_FATAL_FAILURE(connect());
        c.end(server, index);
        // The loss is noticed on the client's side, so the test waits for the event and then
        // checks that there is exactly one.
        ASSERT_TRUE(waitForEvents(1));
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(events[0].eventCase(), Event::Case::failed);
        EXPECT_EQ(events[0].code(), QStringLiteral("realtime_receive_failed"));
        EXPECT_EQ(events[0].message(), QStringLiteral("网络连接已中断。"));
        ASSERT_EQ(debug.records.size(), 1u);
        // The description, the system's words on a line of their own, then the statistics.
        const OpenAIDebugLog& record = debug.records[0];
        EXPECT_EQ(record.title, QStringLiteral("Realtime 接收失败"));
        EXPECT_EQ(record.code, QStringLiteral("realtime_receive_failed"));
        // The middle of the details is the system's own wording, so just the beginning and the end
        // are compared.
        EXPECT_TRUE(record.details.startsWith(events[0].message() + u'\n')) << qPrintable(record.details);
        EXPECT_TRUE(record.details.endsWith(QStringLiteral("\n本次会话事件统计：\n（未收到任何事件）"))) << qPrintable(record.details);
        EXPECT_EQ(server.openConnectionCount(), 0);
        ++index;
    }
}

// Audio and configuration share one outgoing order: an update made between two buffers must arrive
// between them.
TEST_F(RealtimeTranslationClientTest, AppendsReachTheSocketInTheOrderMadeAsBase64)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    std::vector<QByteArray> buffers;
    for (int i = 0; i < 40; ++i) {
        // Sizes run from 960 to 1038 bytes, a different one for each buffer, so swapped, merged or
        // split buffers cannot match the expected list.
        QByteArray pcm(960 + i * 2, Qt::Uninitialized);
        for (qsizetype b = 0; b < pcm.size(); ++b) {
            // 7 is odd, so b * 7 takes all 256 values within 256 steps; i * 13 shifts the pattern
            // from one buffer to the next.
            pcm[b] = char((b * 7 + i * 13) & 0xff); // every byte value, so "/" and "+" appear in Base64
        }
        buffers.push_back(pcm);
    }
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        client->append(buffers[i]);
        // An empty buffer must not become a frame; one here would break the exact list compared
        // below.
        client->append(QByteArray()); // nothing to send
        // Placed in the middle of the audio, so the update has to arrive right after buffer 20 and
        // before buffer 21.
        if (i == 20) {
            EXPECT_EQ(client->rearmTranscription(), QStringLiteral("gpt-4o-mini-transcribe"));
        }
    }
    // 42 frames: the output language, 40 audio buffers and one transcription update.
    ASSERT_TRUE(waitUntil([&] { return server.connection(0).texts.size() >= 1 + buffers.size() + 1; }));
    std::vector<QJsonObject> expected{outputLanguageUpdate(QStringLiteral("zh"))};
    for (std::size_t i = 0; i < buffers.size(); ++i) {
        expected.push_back({{QStringLiteral("type"), QStringLiteral("session.input_audio_buffer.append")},
                            {QStringLiteral("audio"), QString::fromLatin1(buffers[i].toBase64())}});
        if (i == 20) {
            expected.push_back(transcriptionUpdate(QStringLiteral("gpt-4o-mini-transcribe")));
        }
    }
    EXPECT_EQ(sent(), expected);
    EXPECT_TRUE(server.connection(0).binaries.empty());
}

// Calling again when the fallback is already in use sends the same configuration once more instead
// of looking for another model.
TEST_F(RealtimeTranslationClientTest, RearmingSwitchesOnceThenOnlyResendsTheConfiguration)
{
    struct Case {
        const char* name;
        std::optional<QString> realtimeTranscribe;
        // What each call gives back: the name of the model switched to, or nothing when the
        // configuration was just sent again.
        std::vector<std::optional<QString>> returned;
        std::vector<QString> models;
        std::vector<OpenAIDebugLog> records;
    };
    const QString rearmed = QStringLiteral("realtime_transcription_rearmed");
    // In the first case the first call switches and the second resends. In the second case the
    // stored model equals the fallback, so both calls resend and return nothing.
    const Case cases[] = {
        {"a distinct fallback", {}, {QStringLiteral("gpt-4o-mini-transcribe"), std::nullopt},
         {QStringLiteral("gpt-4o-mini-transcribe"), QStringLiteral("gpt-4o-mini-transcribe")},
         {openAIRecord(Level::warning, "原文流静默，换用更稳的转写模型",
                       QStringLiteral("gpt-transcribe → gpt-4o-mini-transcribe\n"
                                      "译文仍在返回，说明音频送达正常，只有转写这一路停了。"),
                       rearmed),
          openAIRecord(Level::warning, "原文流静默，重下转写配置",
                       QStringLiteral("model: gpt-4o-mini-transcribe\n已经是备用模型，只能重下一次配置。"), rearmed)}},
        {"the fallback is the model in use", QStringLiteral("gpt-4o-mini-transcribe"), {std::nullopt, std::nullopt},
         {QStringLiteral("gpt-4o-mini-transcribe"), QStringLiteral("gpt-4o-mini-transcribe")},
         {openAIRecord(Level::warning, "原文流静默，重下转写配置",
                       QStringLiteral("model: gpt-4o-mini-transcribe\n已经是备用模型，只能重下一次配置。"), rearmed),
          openAIRecord(Level::warning, "原文流静默，重下转写配置",
                       QStringLiteral("model: gpt-4o-mini-transcribe\n已经是备用模型，只能重下一次配置。"), rearmed)}},
    };
    int index = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TranslatorSettings with = settings();
        if (c.realtimeTranscribe) {
            with.models.set(*c.realtimeTranscribe, ModelJob::realtimeTranscribe);
        }
        fresh();
        ASSERT_NO_FATAL_FAILURE(connect(with));
        // rearmTranscription() takes its own callback, so its records are collected apart from
        // those of the callback given at the start.
        DebugRecords rearmRecords;
        std::vector<std::optional<QString>> returned;
        for (std::size_t i = 0; i < c.returned.size(); ++i) {
            returned.push_back(client->rearmTranscription(rearmRecords.callback()));
        }
        EXPECT_EQ(returned, c.returned);
        EXPECT_EQ(rearmRecords.records, c.records);
        // Each call sends an update, switch or not: the output language and two updates make three
        // frames.
        ASSERT_TRUE(waitUntil([&] { return server.connection(index).texts.size() >= 1 + c.models.size(); }));
        std::vector<QJsonObject> expected{outputLanguageUpdate(QStringLiteral("zh"))};
        for (const QString& model : c.models) {
            expected.push_back(transcriptionUpdate(model));
        }
        EXPECT_EQ(sent(index), expected);
        // After the switch an error naming the first model no longer counts as a model failure.
        serve({errorFrame(QStringLiteral("gpt-transcribe failed"))}, index);
        EXPECT_EQ(events, std::vector<Event>{Event::sourceStreamFailed(QStringLiteral("gpt-transcribe failed"))});
        // Equal to the count before the error, so the error caused no further update.
        EXPECT_EQ(sent(index).size(), expected.size());
        ++index;
    }
}

TEST_F(RealtimeTranslationClientTest, CloseEndsTheSessionPolitelyAndReportsNothing)
{
    // Set before connecting, because a connection runs the script in force when it is made. The
    // server answers the client's close message, which lets close() finish without the clock
    // moving.
    server.setScript({TranslationClientStep::waitFor(QStringLiteral("\"session.close\"")),
                      TranslationClientStep::send(realtimeFrame({{QStringLiteral("type"), QStringLiteral("session.closed")}}))});
    ASSERT_NO_FATAL_FAILURE(connect());
    QCoro::waitFor(client->close());

    EXPECT_EQ(sent().back(), (QJsonObject{{QStringLiteral("type"), QStringLiteral("session.close")}}));
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
    // The caller asked for the end, so no closed event is delivered; just the debug record tells
    // of it.
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Realtime 同传已关闭")});
    // The wait for the service's answer must be given up once the answer is there, leaving no
    // sleeper on the clock.
    EXPECT_EQ(clock.pendingSleepers(), 0u);

    // Closed: no audio, no second close message.
    const std::size_t count = server.connection(0).texts.size();
    client->append(QByteArray(480, '\1'));
    // A second close has to return at once and send nothing.
    QCoro::waitFor(client->close());
    EXPECT_EQ(server.connection(0).texts.size(), count);
    EXPECT_EQ(server.openConnectionCount(), 0);
}

// While waiting for the answer the client still reads but no longer sends audio, and after
// closeWaitSeconds it ends the connection itself.
TEST_F(RealtimeTranslationClientTest, ACloseTheServiceDoesNotAnswerIsCancelledOnceItsWaitIsOver)
{
    ASSERT_NO_FATAL_FAILURE(connect());
    // A QCoro task starts running when it is created, so the close message goes out although
    // nothing awaits the task yet.
    QCoro::Task<> closing = client->close();
    ASSERT_TRUE(server.waitForText(0, QStringLiteral("session.close")));
    // While closing, audio stays home and the service's late errors are not failures.
    client->append(QByteArray(480, '\1'));
    EXPECT_FALSE(client->rearmTranscription());
    // A late translation is still delivered. The late error leaves a debug record but no failed
    // event, and the client keeps reading, or the marker would not be counted.
    serve({deltaFrame(outputDelta, QStringLiteral("迟到的译文")), errorFrame(QStringLiteral("Rate limit reached"))});
    EXPECT_EQ(events, std::vector<Event>{Event::outputTranscriptDelta(QStringLiteral("迟到的译文"))});
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("Realtime 同传错误")});

    // Stops just short of the limit to show that the client does not give up early; the next
    // advance reaches it.
    clock.advance(OpenAIRealtimeTranslationClient::closeWaitSeconds - 0.1);
    EXPECT_FALSE(closing.isReady());
    EXPECT_EQ(server.openConnectionCount(), 1);
    clock.advance(0.1);
    QCoro::waitFor(std::move(closing));
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
    // No third frame, so neither the audio appended while closing nor the rearm call sent
    // anything.
    EXPECT_EQ(server.connection(0).texts.size(), 2u); // the output language and the close
    EXPECT_EQ(events.size(), 1u);
}

// Unlike close(), both ways skip the session.close message and leave no event or record.
TEST_F(RealtimeTranslationClientTest, CancellingOrDestroyingTheClientDropsTheConnectionQuietly)
{
    for (const bool destroy : {false, true}) {
        SCOPED_TRACE(destroy ? "destroyed" : "cancelled");
        // Read before connecting, so it is the number the next connection will get: 0 in the first
        // pass and 1 in the second.
        const int index = server.connectionCount();
        fresh();
        ASSERT_NO_FATAL_FAILURE(connect());
        if (destroy) {
            client.reset();
        } else {
            client->cancel();
            client->append(QByteArray(480, '\1'));
        }
        ASSERT_TRUE(server.waitForDisconnect(index));
        EXPECT_EQ(server.connection(index).clientCloseCode, QWebSocketProtocol::CloseCodeGoingAway);
        // The single text is the output language from the start: no audio after the cancel and no
        // close message.
        EXPECT_EQ(server.connection(index).texts.size(), 1u);
        EXPECT_TRUE(events.empty());
        EXPECT_TRUE(debug.records.empty());
    }
    EXPECT_EQ(server.openConnectionCount(), 0);
}

// The service turns the upgrade down with a status and its error body: the start fails with
// what the user can do about it, and the service's words (without the key) go to the debug log.
TEST_F(RealtimeTranslationClientTest, ARefusedUpgradeSaysWhyInChineseAndKeepsTheServicesWords)
{
    struct Case {
        FakeWebSocketServer::RefusalReply reply;
        QString description;
        QString words;
    };
    // The status decides the description shown to the user, while the service's own words stay in
    // the detail. In the 401 case the echoed key appears there as "***", followed by the code and
    // the type.
    const Case cases[] = {
        {FakeOpenAIService::upgradeRefusal(401, QStringLiteral("Incorrect API key provided: ") + apiKey + QStringLiteral("."),
                                           QStringLiteral("invalid_request_error"), QStringLiteral("invalid_api_key")),
         QStringLiteral("OpenAI 拒绝了连接：Key 未通过验证，请检查是否复制完整。"),
         QStringLiteral("HTTP 401\nIncorrect API key provided: ***. (invalid_api_key, invalid_request_error)")},
        {FakeOpenAIService::upgradeRefusal(403, QStringLiteral("Country, region, or territory not supported"),
                                           QStringLiteral("request_forbidden"), QStringLiteral("unsupported_country_region_territory")),
         QStringLiteral("OpenAI 拒绝了连接：Key 已收到，但此账号无权访问该接口。"),
         QStringLiteral("HTTP 403\nCountry, region, or territory not supported")},
        {FakeOpenAIService::upgradeRefusal(
             429, QStringLiteral("You exceeded your current quota, please check your plan and billing details."),
             QStringLiteral("insufficient_quota"), QStringLiteral("insufficient_quota")),
         QStringLiteral("OpenAI 拒绝了连接：请求过于频繁或额度已用完，请稍后重试或检查账号额度。"),
         QStringLiteral("HTTP 429\nYou exceeded your current quota")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply.status);
        server.refuseHandshakes({QStringLiteral("/v1/realtime/translations"), std::nullopt, server.handshakeCount()}, c.reply);
        fresh();
        // Calls start() itself because connect() would assert success.
        const Outcome<bool> outcome = start();
        const std::optional<ServiceRefusal> refusal = outcome.error<ServiceRefusal>();
        // Fatal, because the lines below dereference the refusal.
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->errorDescription(), c.description);
        // Compares just the beginning, so the detail may say more after the expected words.
        EXPECT_TRUE(refusal->systemDetail().startsWith(c.words)) << qPrintable(refusal->systemDetail());
        EXPECT_FALSE(refusal->systemDetail().contains(apiKey));
        EXPECT_TRUE(events.empty());
    }
    // A refused handshake does not count as a connection.
    EXPECT_EQ(server.connectionCount(), 0);
}

TEST_F(RealtimeTranslationClientTest, AHandshakeWithoutAnswerTimesOutOnTheClock)
{
    // A plain TCP server and not the fake one, so the connection is made at the TCP level and the
    // WebSocket upgrade stays open.
    QTcpServer silent; // accepts the connection, never answers the upgrade
    ASSERT_TRUE(silent.listen(QHostAddress::LocalHost));
    const QUrl base(QStringLiteral("ws://127.0.0.1:%1/v1").arg(silent.serverPort()));
    OpenAIRealtimeTranslationClient waiting(ServiceEndpoint::fromUrl(base), clock);
    auto task = attempt(started(waiting, settings(), false, [this](const Event& e) { events.push_back(e); }, debug.callback()));
    // The clock must not move before the client has reached the server; otherwise the test would
    // not show the wait for the upgrade answer.
    ASSERT_TRUE(waitUntil([&] { return silent.hasPendingConnections(); }));

    // 59.9 and 0.1 add up to the limit of 60 seconds; at 59.9 the start must still be pending.
    clock.advance(59.9);
    EXPECT_FALSE(task.isReady());
    clock.advance(0.1);
    const Outcome<bool> outcome = QCoro::waitFor(std::move(task));
    ASSERT_TRUE(outcome.transportError);
    EXPECT_TRUE(outcome.transportError->isTimeout());
    EXPECT_TRUE(events.empty());
    // The timeout reaches the caller through the thrown error alone; the debug log holds just the
    // record about connecting.
    EXPECT_EQ(titles(), std::vector<QString>{QStringLiteral("连接 Realtime 同传")});
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

} // namespace
