/*
 * Runs the Gemini file transcription client against a fake local service and checks what it sends,
 * returns, throws and logs. The first tests feed tables of cases to the client's static helpers;
 * the fixture tests follow the whole path of upload, polling until the file is ACTIVE, and one
 * interaction request. The clock is manual, so a test moves the client's pauses along itself and
 * counts them as seconds waited. Replies are queued before the call that uses them, and where none
 * is queued the fake answers by its own rules.
 */
#include "clients/gemini/gemini_test_support.h"

#include "base/text.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QTemporaryDir>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Client = GeminiTranscriptionClient;
using Level = DebugEvent::Level;
using Response = FakeHttpServer::Response;
using Endpoint = FakeGeminiService::Endpoint;

// The expected records spell this name out as "model: gemini-2.5-flash", so a change here has to
// be made there too.
const QString model = QStringLiteral("gemini-2.5-flash");
const QString missingKey = QStringLiteral("没有配置 Gemini API Key。");

// Builds a whole record, so that one comparison covers level, category, title, details and code
// together. Records of success or progress carry no code, hence the default.
OpenAIDebugLog transcriptionRecord(Level level, const char* title, const QString& details,
                                   std::optional<QString> code = std::nullopt)
{
    return {level, DebugEvent::Category::transcription, QString::fromUtf8(title), details, std::move(code)};
}

// Serves both as reply body and as failure message. QJsonObject keeps its keys sorted, so the
// bytes follow key order and not the order of the initialiser.
QByteArray compact(const QJsonObject& object)
{
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// The media type is audio/wav whatever file was uploaded. A test that uploads an .m4a can thus
// tell a type taken from the reply from one derived from the extension.
QJsonObject file(const QString& name, const QString& state, const QString& uri)
{
    return {{QStringLiteral("name"), name}, {QStringLiteral("state"), state}, {QStringLiteral("uri"), uri},
            {QStringLiteral("mimeType"), QStringLiteral("audio/wav")}};
}

// Each test gets a fresh fixture, so queued replies, records and the pause count never leak from
// one test to the next. The client is declared after the service, session and clock it is built
// from, and is therefore destroyed before them.
class GeminiFileTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The service has to listen before its endpoints are read for the client. A fatal failure
        // here makes GoogleTest skip the test body, so no test runs with an empty client.
        ASSERT_TRUE(service.listen());
        client.emplace(session, geminiEndpoints(service), clock);
    }

    // Opening with WriteOnly truncates, so repeated calls with one name in a test reuse the same
    // path with fresh content. The QFile closes when it goes out of scope, which flushes the bytes
    // before the caller sees the path.
    QString audioFile(const QString& name = QStringLiteral("meeting.wav"), const QByteArray& bytes = "RIFF-fake-audio")
    {
        QFile out(dir.filePath(name));
        EXPECT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bytes);
        return out.fileName();
    }

    // Runs the call to its end, advancing the clock one second whenever it sleeps.
    template <class T>
    Outcome<T> drive(QCoro::Task<T> task)
    {
        // QCoro tasks start at once, so the call runs to its first suspension here. One that fails
        // before suspending is already ready, and the loop below is skipped.
        auto pending = attempt(std::move(task));
        // Each pass lets at most one sleep elapse, so the guard must stay above the longest wait
        // tested, 30 polls. It keeps a call that sleeps for ever from hanging the test.
        for (int guard = 0; guard < 100 && !pending.isReady(); ++guard) {
            EXPECT_TRUE(waitUntil([&] { return pending.isReady() || clock.pendingSleepers() > 0; }));
            // The wait also ends when the call is finished. Without this second look, a call that
            // ended without sleeping would be counted as one pause too many.
            if (clock.pendingSleepers() > 0) {
                ++pauses;
                clock.advance(1.0);
            }
        }
        // A time-out yields an Outcome with neither value nor error. The caller's own assertions
        // then fail cleanly instead of reading an empty optional.
        auto outcome = finish(pending);
        EXPECT_TRUE(outcome) << "the call did not end within the time-out";
        return outcome.value_or(Outcome<T>{});
    }

    // The key is a parameter so that tests can pass a padded, blank or unknown one. The
    // recognition default is a temporary bound to a reference; it outlives the call because
    // drive() waits for the end within the same expression.
    Outcome<Client::FileResult> transcribe(const QString& path, const QString& key,
                                                 const Client::Recognition& recognition = {}, CancelToken token = {})
    {
        return drive(client->transcribe(path, model, recognition, key, debug.callback(), token));
    }

    // Covers the upload and its polling alone, with no interaction after it, and uses the key the
    // service accepts.
    Outcome<Client::Uploaded> upload(const QString& path, CancelToken token = {})
    {
        return drive(client->upload(path, service.apiKey(), debug.callback(), token));
    }

    FakeGeminiService service;
    QNetworkAccessManager session;
    ManualClock clock;
    // Optional because it can be built only in SetUp(), once the service has an address.
    std::optional<Client> client;
    // Gathers the records of all calls in a test, so a test with several calls looks at the last
    // record or clears the list in between.
    DebugRecords debug;
    QTemporaryDir dir;
    // Adds up over all calls driven in a test; a test that compares it per call must reset it
    // first.
    int pauses = 0;
};

TEST(GeminiFileFormatTest, MediaTypesFollowTheExtension)
{
    // The extension is matched without regard to case, and the last one decides: "a.wav.m4a" is
    // not taken for a WAV. An extension outside the known ones, such as .ogg, or none at all falls
    // back to audio/mp4.
    const std::pair<const char*, const char*> cases[] = {
        {"a.m4a", "audio/mp4"},  {"a.MP4", "audio/mp4"},   {"a.wav", "audio/wav"},   {"/x/b.WAV", "audio/wav"},
        {"a.mp3", "audio/mpeg"}, {"a.aiff", "audio/aiff"}, {"a.AIF", "audio/aiff"}, {"a.flac", "audio/flac"},
        {"a.ogg", "audio/mp4"},  {"noextension", "audio/mp4"}, {"a.wav.m4a", "audio/mp4"},
    };
    for (const auto& [path, type] : cases) {
        EXPECT_EQ(Client::mimeType(QString::fromUtf8(path)), QString::fromUtf8(type)) << path;
    }
}

TEST(GeminiFileFormatTest, RetryDelayReadsTheUnitsOfTheHint)
{
    // The units add up, so 1h2m3s is 3600 + 120 + 3 = 3723 seconds. Reading stops at the first
    // complete hint, which makes "5s, or 10s" give 5. The last two rows differ by a single zero
    // and pin the length limit from both sides.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"Please retry in 1m30s.", 90},
        {"x Please retry in 31.262533405s. y", 31.262533405},
        {"Please retry in 1h2m3s", 3723},
        {"Please retry in 2h", 7200},
        {"Please retry in 803.5ms.", 0.8035}, // milliseconds, not 803.5 minutes
        {"Please retry in 5s, or 10s", 5},
        {"Please retry in 5", std::nullopt},  // a number without a unit
        {"Please retry in s", std::nullopt},
        {"Please retry in 1.2.3s", std::nullopt},
        {"Please retry in 7d", std::nullopt},
        {"please retry in 5s", std::nullopt}, // case-sensitive
        {"Retry later", std::nullopt},
        {"Please retry in 0000000000000000000000000000000000000005s", std::nullopt}, // past the 40 characters
        {"Please retry in 000000000000000000000000000000000000005s", 5},
    };
    for (const auto& [body, expected] : cases) {
        const std::optional<double> delay = Client::retryDelay(QString::fromUtf8(body));
        // Both sides must agree on whether there is a delay before it is dereferenced below.
        ASSERT_EQ(delay.has_value(), expected.has_value()) << body;
        if (expected) {
            // Sums and divisions such as 803.5 / 1000 may differ in the last bits, so equality is
            // tested with a tolerance.
            EXPECT_DOUBLE_EQ(*delay, *expected) << body;
        }
    }
}

TEST(GeminiFileFormatTest, QuotaSummaryIsTheMetricLine)
{
    // The body is searched as raw text, so a line may end in a real newline or in the two
    // characters backslash and n that JSON uses to escape one. Blanks around the metric are
    // trimmed. A prefix with nothing behind it gives an empty summary, which is not the same as
    // none.
    const std::pair<const char*, std::optional<QString>> cases[] = {
        {R"({"message":"* Quota exceeded for metric: generate_requests_per_day, limit: 20\nPlease retry"})",
         QStringLiteral("generate_requests_per_day, limit: 20")},
        {"Quota exceeded for metric:\tfree_tier_requests \t\nnext line", QStringLiteral("free_tier_requests")},
        {"Quota exceeded for metric: a\nb\\nc", QStringLiteral("a")},
        {"Quota exceeded for metric: everything to the end", QStringLiteral("everything to the end")},
        {"Quota exceeded for metric:\\n", QString()},
        {"quota exceeded for metric: x", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [body, expected] : cases) {
        EXPECT_EQ(Client::quotaSummary(QString::fromUtf8(body)), expected) << body;
    }
}

TEST(GeminiFileFormatTest, InteractionPayloadCarriesOnlyWhatIsAsked)
{
    // Expected only when the third member of Recognition is true; it asks for speakers and word
    // timestamps together.
    const QJsonObject mode{{QStringLiteral("type"), QStringLiteral("verbatim")},
                           {QStringLiteral("diarization_mode"), QStringLiteral("speaker")},
                           {QStringLiteral("timestamp_granularities"), QJsonArray{QStringLiteral("word")}}};
    const QStringList codes{QStringLiteral("ja-JP")};
    const QStringList vocabulary{QStringLiteral("朝会"), QStringLiteral("議事録（识别常写成：ぎじろく）")};
    // An empty list leaves its key out instead of sending an empty array, and a false flag leaves
    // out "mode". With nothing asked, transcription_config is still sent, as an empty object.
    const std::pair<Client::Recognition, QJsonObject> cases[] = {
        {{}, {}},
        {{codes, {}, false}, {{QStringLiteral("language_codes"), QJsonArray::fromStringList(codes)}}},
        {{{}, vocabulary, false}, {{QStringLiteral("custom_vocabulary"), QJsonArray::fromStringList(vocabulary)}}},
        {{codes, vocabulary, true},
         {{QStringLiteral("language_codes"), QJsonArray::fromStringList(codes)},
          {QStringLiteral("custom_vocabulary"), QJsonArray::fromStringList(vocabulary)},
          {QStringLiteral("mode"), mode}}},
    };
    for (const auto& [recognition, transcription] : cases) {
        const QJsonObject expected{
            {QStringLiteral("model"), QStringLiteral("models/x")},
            {QStringLiteral("input"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("audio")},
                                                             {QStringLiteral("uri"), QStringLiteral("https://f/1")},
                                                             {QStringLiteral("mime_type"), QStringLiteral("audio/wav")}}}},
            {QStringLiteral("generation_config"), QJsonObject{{QStringLiteral("transcription_config"), transcription}}},
        };
        // Objects are compared, not bytes, so the order in which the client inserts keys doesn't
        // matter.
        EXPECT_EQ(Client::interactionPayload(QStringLiteral("models/x"), QStringLiteral("https://f/1"),
                                             QStringLiteral("audio/wav"), recognition),
                  expected)
            << compact(transcription).constData();
    }
}

TEST(GeminiFileFormatTest, InteractionRepliesJoinTheirTextPieces)
{
    struct Case {
        QByteArray body;
        std::optional<Client::FileResult> result;
        std::optional<QString> message; // the apiError otherwise; neither: a JSON parse error
    };
    // Pieces are joined across steps as they stand, with their blanks kept. Speakers come out
    // sorted and without duplicates: 2, 1, 1 becomes 1, 2. Members of the wrong type, such as the
    // speaker 7 or the text 5, are skipped without failing the reply. The status matters only when
    // there is no text, and a missing one shows as "?". "[1,2]" parses but is no object, so it
    // gives the message and not a parse error.
    const Case cases[] = {
        {FakeGeminiService::interactionBody({QStringLiteral("第一段，"), QStringLiteral(" 第二段 ")}, QStringLiteral("completed")),
         Client::FileResult{QStringLiteral("第一段， 第二段 "), {}}, std::nullopt},
        {R"({"steps":[{"content":[{"text":"A","annotations":[{"speaker":"2"},{"speaker":"1"}]}]},)"
         R"({"content":[{"text":"B","annotations":[{"speaker":"1"},{"speaker":7},"x"]},{"text":5}]}]})",
         Client::FileResult{QStringLiteral("AB"), {QStringLiteral("1"), QStringLiteral("2")}}, std::nullopt},
        {R"({"steps":[7,{"content":"x"},{"content":[null,{"text":"只有这段"}]}],"status":3})",
         Client::FileResult{QStringLiteral("只有这段"), {}}, std::nullopt},
        {FakeGeminiService::interactionBody({QString(), QString()}, QStringLiteral("failed")), std::nullopt,
         QStringLiteral("Gemini 转写没有返回文本（status: failed）。")},
        {R"({"steps":[]})", std::nullopt, QStringLiteral("Gemini 转写没有返回文本（status: ?）。")},
        {"[1,2]", std::nullopt, QStringLiteral("Gemini 转写返回的不是 JSON。")},
        {"<html>", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        try {
            const Client::FileResult result = Client::readInteraction(c.body);
            // Also catches a case that should have thrown: it has no expected result, so returning
            // normally fails here.
            ASSERT_TRUE(c.result) << c.body.constData();
            EXPECT_EQ(result, *c.result) << c.body.constData();
        } catch (const TranslatorError& error) {
            ASSERT_TRUE(c.message) << c.body.constData();
            EXPECT_EQ(error.detail(), *c.message);
        } catch (const JsonError&) {
            // A parse error is right only for the case that expects neither a result nor a
            // message.
            EXPECT_FALSE(c.result || c.message) << c.body.constData();
        }
    }
}

TEST(GeminiFileFormatTest, RateLimitsTellTheUserWhenToRetry)
{
    // The delay is rounded up, 31.2 to 32 and 0.4 to 1, so the user isn't told to retry too early
    // or in 0 seconds. A daily quota replaces the delay altogether, even when one is known.
    const std::pair<RateLimited, const char*> cases[] = {
        {RateLimited(90, false, {}), "Gemini 请求过于频繁，请在 90 秒后重试。"},
        {RateLimited(0.4, false, {}), "Gemini 请求过于频繁，请在 1 秒后重试。"},
        {RateLimited(31.2, false, {}), "Gemini 请求过于频繁，请在 32 秒后重试。"},
        {RateLimited(std::nullopt, false, {}), "Gemini 请求过于频繁，请稍后重试。"},
        {RateLimited(90, true, {}), "Gemini 当日配额已用完，请明天再试或改用其他转写模型。"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), QString::fromUtf8(text));
    }
}

TEST_F(GeminiFileTest, TranscribesAnUploadedFileWithOneInteraction)
{
    // Contains a zero byte, so a body handled as a C string would arrive cut off after "RIFF".
    const QByteArray audio = QByteArray("RIFF") + QByteArray::fromHex("000102") + QByteArray(" audio bytes");
    // The name combines non-ASCII characters, a space and an upper-case extension: it has to
    // arrive as UTF-8 in the header and still give audio/wav.
    const QString path = audioFile(QStringLiteral("会议 1.WAV"), audio);
    const Client::Recognition recognition{{QStringLiteral("ja-JP")}, {QStringLiteral("朝会"), QStringLiteral("議事録")}, false};
    service.replyInteraction({QStringLiteral("おはよう"), QStringLiteral("ございます")});

    // Blanks and the newline around the key are trimmed: the headers checked below hold the bare
    // key.
    const auto outcome = transcribe(path, QStringLiteral("  ") + service.apiKey() + QStringLiteral("\n"), recognition);
    ASSERT_TRUE(outcome.value);
    EXPECT_EQ(*outcome.value, (Client::FileResult{QStringLiteral("おはようございます"), {}}));
    EXPECT_EQ(pauses, 0); // ready at once: no poll

    // One upload and one interaction, and no poll in between, because the upload reply already
    // says ACTIVE. The size is asserted before the requests are indexed.
    ASSERT_EQ(service.requests().size(), 2u);
    const FakeHttpServer::Request& sent = service.requests()[0];
    EXPECT_EQ(sent.method, QByteArray("POST"));
    EXPECT_EQ(sent.path(), QByteArray("/upload/v1beta/files"));
    EXPECT_EQ(sent.header("x-goog-api-key"), service.apiKey().toUtf8());
    EXPECT_EQ(sent.header("x-goog-upload-protocol"), QByteArray("raw"));
    EXPECT_EQ(sent.header("x-goog-upload-file-name"), QStringLiteral("会议 1.WAV").toUtf8());
    EXPECT_EQ(sent.header("content-type"), QByteArray("audio/wav"));
    EXPECT_EQ(sent.body, audio);

    const QString uri = service.restUrl().toString() + QStringLiteral("/v1beta/files/fake1");
    const FakeHttpServer::Request& asked = service.requests()[1];
    EXPECT_EQ(asked.path(), QByteArray("/v1beta/interactions"));
    EXPECT_EQ(asked.header("x-goog-api-key"), service.apiKey().toUtf8());
    EXPECT_EQ(asked.json(), Client::interactionPayload(model, uri, QStringLiteral("audio/wav"), recognition));

    // The whole list is compared, so an additional record would fail too. The last figure counts
    // the characters of the joined text, 4 + 5 = 9, and the 2 before it the vocabulary entries.
    EXPECT_EQ(debug.records,
              (std::vector{transcriptionRecord(Level::info, "Gemini 文件已上传", QStringLiteral("uri: ") + uri + QStringLiteral("\nstate: ACTIVE")),
                           transcriptionRecord(Level::success, "Gemini 转写完成",
                                               QStringLiteral("model: gemini-2.5-flash\n语言: ja-JP\n术语表: 2 条\n字数: 9"))}));
}

TEST_F(GeminiFileTest, PollsOncePerSecondUntilTheFileIsActive)
{
    // With 2 set here the third poll is the one that ends the wait. The client pauses before each
    // poll, the first included, so there are as many pauses as polls.
    service.setPollsUntilActive(2);
    service.replyInteraction({QStringLiteral("好")});
    const auto outcome = transcribe(audioFile(), service.apiKey(), {{}, {}, false});
    ASSERT_TRUE(outcome.value) << (outcome.translatorError ? outcome.translatorError->detail().toStdString() : "");
    EXPECT_EQ(pauses, 3);
    const auto polls = service.requests(Endpoint::poll);
    ASSERT_EQ(polls.size(), 3u);
    EXPECT_EQ(polls[0].method, QByteArray("GET"));
    EXPECT_EQ(polls[0].path(), QByteArray("/v1beta/files/fake1"));
    EXPECT_EQ(polls[0].header("x-goog-api-key"), service.apiKey().toUtf8());
    // Drops the first line, which holds the uri, and compares the rest.
    EXPECT_EQ(debug.records.front().details.section(u'\n', 1), QStringLiteral("state: PROCESSING"));
    // Without language codes the record names automatic detection instead of leaving the line
    // blank.
    EXPECT_EQ(debug.records.back().details,
              QStringLiteral("model: gemini-2.5-flash\n语言: 自动（含语内切换）\n术语表: 0 条\n字数: 1"));
}

TEST_F(GeminiFileTest, AFileThatNeverTurnsActiveFailsAfterThirtyPolls)
{
    // Far above the client's own limit, so it is that limit which ends the wait.
    service.setPollsUntilActive(1000);
    const auto outcome = transcribe(audioFile(), service.apiKey());
    ASSERT_TRUE(outcome.translatorError);
    EXPECT_EQ(outcome.translatorError->detail(), QStringLiteral("Gemini 上传的音频 30 秒后仍未就绪（state: PROCESSING）。"));
    // Thirty pauses of one second are the 30 seconds named in the message, and each is followed by
    // one poll.
    EXPECT_EQ(pauses, 30);
    EXPECT_EQ(service.requests(Endpoint::poll).size(), 30u);
    EXPECT_TRUE(service.requests(Endpoint::interactions).empty());
}

// Polling goes on while the latest description has a state other than ACTIVE and a name to ask
// for. A description without a state counts as usable, while a poll without a readable reply ends
// the wait as a failure.
TEST_F(GeminiFileTest, PollingStopsAtAReplyItCannotFollow)
{
    const QString uri = QStringLiteral("https://files.example/abc");
    const QByteArray processing = compact({{QStringLiteral("file"), file(QStringLiteral("files/abc"), QStringLiteral("PROCESSING"), uri)}});
    Response dropped;
    dropped.drop = true;
    struct Case {
        const char* name;
        QByteArray uploadReply;
        std::vector<Response> pollReplies;
        int pauses;
        std::size_t polls;
        std::optional<QString> failure; // success with uri otherwise
        QString mimeType = QStringLiteral("audio/wav");
    };
    // The error object has neither state nor name, so it replaces the description, costs a second
    // pause and sends no further poll: 2 pauses, 1 poll. FAILED is polled like PROCESSING up to
    // the limit. Some upload replies wrap the description in "file" and others are the bare
    // description; both are read.
    const Case cases[] = {
        {"no state and no name", compact({{QStringLiteral("uri"), uri}}), {}, 1, 0, std::nullopt, QStringLiteral("audio/mp4")},
        {"poll answers an error object", processing,
         {Response::json(200, R"({"error":{"message":"gone"}})")}, 2, 1, std::nullopt},
        {"poll answers no JSON", processing, {Response::text(200, "<html>")}, 1, 1,
         QStringLiteral("Gemini 上传的音频 1 秒后仍未就绪（state: PROCESSING）。")},
        {"poll gets no reply", processing, {dropped, dropped}, 1, 2, // Qt sends once more after a drop
         QStringLiteral("Gemini 上传的音频 1 秒后仍未就绪（state: PROCESSING）。")},
        {"file failed", compact(file(QStringLiteral("files/abc"), QStringLiteral("FAILED"), uri)),
         std::vector<Response>(30, Response::json(200, compact(file(QStringLiteral("files/abc"), QStringLiteral("FAILED"), uri)))), 30, 30,
         QStringLiteral("Gemini 上传的音频 30 秒后仍未就绪（state: FAILED）。")},
        {"turns active", processing,
         {Response::json(200, compact(file(QStringLiteral("files/abc"), QStringLiteral("ACTIVE"), QStringLiteral("https://other"))))},
         1, 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        pauses = 0;
        // The service keeps the requests of earlier cases, so each case is judged by the
        // difference.
        const std::size_t before = service.requests(Endpoint::poll).size();
        service.enqueue(Endpoint::upload, Response::json(200, c.uploadReply));
        for (const Response& reply : c.pollReplies) {
            service.enqueue(Endpoint::poll, reply);
        }
        // The extension stands for audio/mp4 while the replies say audio/wav, which shows that the
        // reply's type wins. Only the case whose reply names no type expects audio/mp4.
        const auto outcome = upload(audioFile(QStringLiteral("a.m4a")));
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(service.requests(Endpoint::poll).size() - before, c.polls);
        if (c.failure) {
            ASSERT_TRUE(outcome.translatorError);
            EXPECT_EQ(outcome.translatorError->detail(), *c.failure);
        } else {
            ASSERT_TRUE(outcome.value);
            EXPECT_EQ(*outcome.value, (Client::Uploaded{uri, c.mimeType})); // the first reply's uri
        }
    }
}

TEST_F(GeminiFileTest, AnErrorStatusWhilePollingFailsTheUpload)
{
    // Makes the fake's own upload reply report a file that isn't ready yet, so the client starts
    // to poll.
    service.setPollsUntilActive(5);
    // The first poll is answered normally and the second with 503, hence two pauses. The error is
    // reported as a failed upload, since polling is part of that step.
    service.enqueue(Endpoint::poll, Response::json(200, compact(file(QStringLiteral("files/fake1"), QStringLiteral("PROCESSING"), QStringLiteral("u")))));
    service.enqueue(Endpoint::poll, Response::json(503, FakeGeminiService::errorBody(503, QStringLiteral("overloaded"), QStringLiteral("UNAVAILABLE"))));
    const auto outcome = upload(audioFile());
    ASSERT_TRUE(outcome.translatorError);
    EXPECT_EQ(outcome.translatorError->detail(), QStringLiteral("Gemini 上传失败（HTTP 503）。"));
    EXPECT_EQ(pauses, 2);
    EXPECT_EQ(debug.records.back().code, QStringLiteral("gemini_upload_failed"));
    EXPECT_TRUE(debug.records.back().details.startsWith(QStringLiteral("HTTP 503\n{\"error\"")));

    // A file the service no longer knows, and a rate limit on the poll.
    service.enqueue(Endpoint::upload, Response::json(200, compact(file(QStringLiteral("files/gone"), QStringLiteral("PROCESSING"), QStringLiteral("u")))));
    // No poll reply is queued for this name, so the fake answers the poll itself, with 404.
    const auto gone = upload(audioFile());
    ASSERT_TRUE(gone.translatorError);
    EXPECT_EQ(gone.translatorError->detail(), QStringLiteral("Gemini 上传失败（HTTP 404）。"));

    // The upload is left to the fake, which again reports an unready file; the queued 429 then
    // meets the first poll. Its hint of "2s" becomes the delay of 2.0.
    service.enqueue(Endpoint::poll, Response::json(429, FakeGeminiService::quotaBody(QStringLiteral("requests_per_minute"), QStringLiteral("2s"))));
    const auto limited = upload(audioFile());
    ASSERT_TRUE(limited.error<RateLimited>());
    EXPECT_EQ(limited.error<RateLimited>()->retryAfter(), 2.0);
}

TEST_F(GeminiFileTest, OnlyThePlainFileNamesOfTheServiceArePolled)
{
    // The name becomes part of the path that is polled, where '/', '?', '#' or '%' would change
    // the address asked for. The "files/" prefix is case-sensitive and something must follow it.
    // An empty name is refused as well, whereas a missing one, as tested above, merely ends the
    // polling.
    const char* refused[] = {"files/../../v1beta/interactions", "files/a?alt=media", "files/a/b", "files/", "files/a b",
                             "files/é", "operations/abc", "FILES/abc", "", "files/a%2Fb", "files/a#b"};
    for (const char* name : refused) {
        SCOPED_TRACE(name);
        service.enqueue(Endpoint::upload,
                        Response::json(200, compact(file(QString::fromUtf8(name), QStringLiteral("PROCESSING"), QStringLiteral("u")))));
        const auto outcome = upload(audioFile());
        ASSERT_TRUE(outcome.translatorError);
        EXPECT_EQ(outcome.translatorError->detail(), QStringLiteral("Gemini 上传返回的文件名无效。"));
    }
    // Checked once after the loop: none of the refused names led to a request.
    EXPECT_TRUE(service.requests(Endpoint::poll).empty());

    // Letters of both cases, digits, '-' and '_' are accepted and reach the path unchanged.
    service.enqueue(Endpoint::upload,
                    Response::json(200, compact(file(QStringLiteral("files/a-Z_09"), QStringLiteral("PROCESSING"), QStringLiteral("u")))));
    service.enqueue(Endpoint::poll, Response::json(200, compact(file(QStringLiteral("files/a-Z_09"), QStringLiteral("ACTIVE"), QStringLiteral("u")))));
    EXPECT_TRUE(upload(audioFile()).value);
    ASSERT_EQ(service.requests(Endpoint::poll).size(), 1u);
    EXPECT_EQ(service.requests(Endpoint::poll)[0].path(), QByteArray("/v1beta/files/a-Z_09"));
}

TEST_F(GeminiFileTest, RateLimitsCarryTheDelayAndTheQuota)
{
    const QByteArray minuteQuota = FakeGeminiService::quotaBody(QStringLiteral("generate_content_free_tier_requests"), QStringLiteral("1m30s"));
    const QByteArray dailyQuota = FakeGeminiService::quotaBody(QStringLiteral("generate_requests_per_model_per_day"), QStringLiteral("5s"));
    const QString freeTier = QStringLiteral("generativelanguage.googleapis.com/generate_content_free_tier_requests");
    // This body and the next share metric and delay and differ only in the quota id, so the id
    // alone has to tell a daily quota from one per minute.
    const QByteArray dailyById =
        FakeGeminiService::quotaBody(freeTier, QStringLiteral("36s"), QStringLiteral("GenerateRequestsPerDayPerProjectPerModel-FreeTier"));
    const QByteArray minuteById = FakeGeminiService::quotaBody(freeTier, QStringLiteral("36s"),
                                                               QStringLiteral("GenerateRequestsPerMinutePerProjectPerModel-FreeTier"));
    // Longer than the 200 characters kept in the error's detail but shorter than the 400 kept in
    // the record, so the two cuts can be told apart.
    const QByteArray plain = QByteArray("Too many requests. ").repeated(20); // 380 bytes
    struct Case {
        const char* name;
        Endpoint endpoint;
        std::optional<QByteArray> retryAfterHeader;
        QByteArray body;
        std::optional<double> retryAfter;
        bool daily;
        QString detail;
    };
    // A numeric header comes first: 12 wins over the body's 1m30s. A date is not read as a number,
    // so the body's 90 seconds apply. A daily quota keeps its delay too. The detail is the quota
    // line when the body has one, otherwise the start of the body.
    const Case cases[] = {
        {"header wins over the body", Endpoint::upload, QByteArray("12"), minuteQuota, 12, false,
         QStringLiteral("generate_content_free_tier_requests, limit: 20")},
        {"body hint", Endpoint::upload, std::nullopt, minuteQuota, 90, false,
         QStringLiteral("generate_content_free_tier_requests, limit: 20")},
        {"date header falls back to the body", Endpoint::interactions, QByteArray("Wed, 21 Oct 2015 07:28:00 GMT"),
         minuteQuota, 90, false, QStringLiteral("generate_content_free_tier_requests, limit: 20")},
        {"decimal header", Endpoint::interactions, QByteArray("1.5"), plain, 1.5, false, QString::fromUtf8(plain.left(200))},
        {"daily quota", Endpoint::interactions, std::nullopt, dailyQuota, 5, true,
         QStringLiteral("generate_requests_per_model_per_day, limit: 20")},
        {"nothing to go by", Endpoint::upload, std::nullopt, plain, std::nullopt, false, QString::fromUtf8(plain.left(200))},
        {"daily quota named by its id", Endpoint::interactions, std::nullopt, dailyById, 36, true,
         freeTier + QStringLiteral(", limit: 20")},
        {"minute quota named by its id", Endpoint::interactions, std::nullopt, minuteById, 36, false,
         freeTier + QStringLiteral(", limit: 20")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        debug.records.clear();
        Response reply = Response::json(429, c.body);
        if (c.retryAfterHeader) {
            reply.headers.append({QByteArray("Retry-After"), *c.retryAfterHeader});
        }
        // A 429 queued for the interactions endpoint is met only after the fake has accepted the
        // upload, so the same call exercises either step.
        service.enqueue(c.endpoint, reply);
        const auto outcome = transcribe(audioFile(), service.apiKey());
        ASSERT_TRUE(outcome.error<RateLimited>());
        EXPECT_EQ(outcome.error<RateLimited>()->retryAfter(), c.retryAfter);
        EXPECT_EQ(outcome.error<RateLimited>()->isDailyQuota(), c.daily);
        EXPECT_EQ(outcome.error<RateLimited>()->detail(), c.detail);
        // In the interaction cases the upload has left a record of its own, so the last one is
        // compared.
        EXPECT_EQ(debug.records.back(),
                  transcriptionRecord(Level::warning, c.daily ? "Gemini 当日配额已用完" : "Gemini 限流",
                                      QStringLiteral("HTTP 429\n") + QString::fromUtf8(c.body.left(400)),
                                      c.daily ? QStringLiteral("gemini_daily_quota") : QStringLiteral("gemini_rate_limited")));
    }
}

TEST_F(GeminiFileTest, OtherStatusesFailWithTheStepName)
{
    // 8 characters repeated 100 times make 800, so the record's cut at 500 takes effect. They are
    // multi-byte in UTF-8, so the cut has to be made on the decoded text.
    const QByteArray longBody = QByteArray("服务器内部错误。").repeated(100);
    service.enqueue(Endpoint::upload, Response::text(500, longBody));
    // This local hides the fixture's upload() for the rest of the test.
    const auto upload = transcribe(audioFile(), service.apiKey());
    ASSERT_TRUE(upload.translatorError);
    // The description puts a general prefix before the detail; the other checks compare the detail
    // alone.
    EXPECT_EQ(upload.translatorError->errorDescription(), QStringLiteral("OpenAI API 错误：Gemini 上传失败（HTTP 500）。"));
    EXPECT_EQ(debug.records.back(),
              transcriptionRecord(Level::error, "Gemini 上传失败",
                                  QStringLiteral("HTTP 500\n") + text::prefix(QString::fromUtf8(longBody), 500),
                                  QStringLiteral("gemini_upload_failed")));

    service.enqueue(Endpoint::interactions, Response::json(400, FakeGeminiService::errorBody(400, QStringLiteral("bad"), QStringLiteral("INVALID_ARGUMENT"))));
    const auto interaction = transcribe(audioFile(), service.apiKey());
    ASSERT_TRUE(interaction.translatorError);
    EXPECT_EQ(interaction.translatorError->detail(), QStringLiteral("Gemini 转写失败（HTTP 400）。"));
    EXPECT_EQ(debug.records.back().title, QStringLiteral("Gemini 转写失败"));
    EXPECT_EQ(debug.records.back().code, QStringLiteral("gemini_transcribe_failed"));

    // The service itself refuses a key it does not know.
    const auto wrongKey = transcribe(audioFile(), QStringLiteral("AIza-not-mine"));
    ASSERT_TRUE(wrongKey.translatorError);
    EXPECT_EQ(wrongKey.translatorError->detail(), QStringLiteral("Gemini 上传失败（HTTP 400）。"));
}

TEST_F(GeminiFileTest, UploadRepliesWithoutAnAddressFail)
{
    // The flag separates valid JSON without a uri string, which gives the client's own message,
    // from a body that is no JSON, which gives a decoding error. A uri of the wrong type, here 7,
    // counts as missing.
    const std::pair<QByteArray, bool> cases[] = {
        {R"(["files/abc"])", true},
        {R"({"file":{"name":"files/abc","state":"ACTIVE"}})", true},
        {R"({"file":"https://f/abc","name":"files/abc"})", true}, // "file" not an object: the reply is the description
        {R"({"file":{"uri":7}})", true},
        {"upload accepted", false},
    };
    for (const auto& [body, apiError] : cases) {
        service.enqueue(Endpoint::upload, Response::json(200, body));
        const auto outcome = transcribe(audioFile(), service.apiKey());
        if (apiError) {
            ASSERT_TRUE(outcome.translatorError) << body.constData();
            EXPECT_EQ(outcome.translatorError->detail(), QStringLiteral("Gemini 上传没有返回文件地址。"));
        } else {
            EXPECT_TRUE(outcome.decodingError) << body.constData();
        }
    }
    // Without an address there is nothing to transcribe, so none of the cases gets as far as the
    // interaction.
    EXPECT_TRUE(service.requests(Endpoint::interactions).empty());
}

TEST_F(GeminiFileTest, NothingIsSentWithoutAUsableKeyOrFile)
{
    // An ideographic space is trimmed like the other blanks. A line break inside the key can't be
    // trimmed away and would start a new header line, so such a key is treated as if none were
    // configured.
    for (const QString& key : {QString(), QStringLiteral(" \n\t\u3000"), QStringLiteral("AIza\r\nX-Injected: 1")}) {
        const auto outcome = transcribe(audioFile(), key);
        ASSERT_TRUE(outcome.translatorError);
        EXPECT_EQ(outcome.translatorError->detail(), missingKey);
    }
    const auto missing = transcribe(dir.filePath(QStringLiteral("不存在.m4a")), service.apiKey());
    ASSERT_TRUE(missing.error<FileError>());
    EXPECT_EQ(missing.error<FileError>()->errorDescription(), QStringLiteral("未能打开文件“不存在.m4a”，因为它不存在。"));
    // A directory exists but can't be read as an audio file, so it ends in the same error type as
    // a missing file.
    const auto folder = transcribe(dir.path(), service.apiKey());
    EXPECT_TRUE(folder.error<FileError>());
    // Holds for all five calls above: key and file are checked before the first request and the
    // first record.
    EXPECT_EQ(service.requests().size(), 0u);
    EXPECT_TRUE(debug.records.empty());
}

TEST_F(GeminiFileTest, AFileNameThatWouldBreakTheHeaderIsSentDefused)
{
    service.replyInteraction({QStringLiteral("好")});
    // The file system has to allow a carriage return and a colon in names for this test to create
    // its file.
    ASSERT_TRUE(transcribe(audioFile(QStringLiteral("a\rX-Injected: 1.wav")), service.apiKey()).value);
    const FakeHttpServer::Request sent = service.requests(Endpoint::upload).at(0);
    // The carriage return becomes an underscore and the rest of the name is kept, so the text
    // after it stays within the one header.
    EXPECT_EQ(sent.header("x-goog-upload-file-name"), QByteArray("a_X-Injected: 1.wav"));
    EXPECT_FALSE(sent.hasHeader("x-injected"));
}

TEST_F(GeminiFileTest, CancellingEndsThePauseOrTheOpenRequest)
{
    service.setPollsUntilActive(10);
    CancelToken token;
    // Started without drive(), which would advance the clock and so end the very pause to be
    // cancelled.
    auto paused = attempt(client->transcribe(audioFile(), model, {}, service.apiKey(), debug.callback(), token));
    ASSERT_TRUE(waitUntil([&] { return clock.pendingSleepers() == 1; }));
    token.cancel();
    const auto outcome = finish(paused);
    ASSERT_TRUE(outcome && outcome->transportError);
    EXPECT_TRUE(outcome->transportError->isCancelled());
    // The cancelled sleep has left the clock, and no poll follows it.
    EXPECT_EQ(clock.pendingSleepers(), 0u);
    EXPECT_TRUE(service.requests(Endpoint::poll).empty());

    Response held = Response::json(200, "{}");
    held.hold = true;
    // The clock is not advanced in this half, so the request held open is the upload itself.
    service.http().enqueue(held);
    CancelToken second;
    auto open = attempt(client->transcribe(audioFile(), model, {}, service.apiKey(), debug.callback(), second));
    ASSERT_TRUE(waitUntil([&] { return service.http().heldCount() == 1; }));
    second.cancel();
    const auto aborted = finish(open);
    ASSERT_TRUE(aborted && aborted->transportError);
    EXPECT_TRUE(aborted->transportError->isCancelled());
    // The server notices the closed connection only when the event loop runs, so this has to be
    // waited for.
    EXPECT_TRUE(waitUntil([&] { return service.http().abortedCount() == 1; }));
}

// The interaction's reply waits for the service to work through the audio: the request may take
// as long as the audio needs, and ends as timed out only after that.
TEST_F(GeminiFileTest, TheInteractionWaitsAsLongAsItsAudioNeedsAndNoLonger)
{
    const AudioRequestTime time{&clock, 1400};
    // Queues one reply that is held back until release(). It is bound to the interactions
    // endpoint, so the upload before it is answered normally, and it must be called once before
    // each attempt.
    const auto hold = [&] {
        Response held = Response::json(200, FakeGeminiService::interactionBody({QStringLiteral("长会议")},
                                                                               QStringLiteral("completed")));
        held.hold = true;
        service.enqueue(Endpoint::interactions, held);
    };
    const auto interactions = [&] { return service.requests(Endpoint::interactions); };

    hold();
    auto answered = attempt(client->transcribe(audioFile(), model, {}, service.apiKey(), debug.callback(), {}, time));
    ASSERT_TRUE(waitUntil([&] { return service.http().heldCount() == 1; }));
    // The allowed time depends on the size of the request body, so it is worked out from the body
    // that was really sent.
    const double bound = time.seconds(interactions().back().body.size());
    EXPECT_GT(bound, 600.0);
    // One second short of the limit the call must still be waiting, and the reply released then is
    // accepted.
    clock.advance(bound - 1);
    EXPECT_FALSE(answered.isReady());
    service.http().release();
    const auto outcome = finish(answered);
    ASSERT_TRUE(outcome && outcome->value);
    EXPECT_EQ(outcome->value->text, QStringLiteral("长会议"));

    hold();
    auto silent = attempt(client->transcribe(audioFile(), model, {}, service.apiKey(), debug.callback(), {}, time));
    ASSERT_TRUE(waitUntil([&] { return service.http().heldCount() == 1; }));
    // The limit worked out for the first request is used again, so both requests must be allowed
    // the same time. The two steps add up to bound + 1: still waiting one second before the limit,
    // timed out one second after it.
    clock.advance(bound - 1);
    EXPECT_FALSE(silent.isReady());
    clock.advance(2);
    const auto timedOut = finish(silent);
    ASSERT_TRUE(timedOut && timedOut->transportError);
    EXPECT_TRUE(timedOut->transportError->isTimeout());
    // The timer of the finished request must not stay behind on the clock.
    EXPECT_EQ(clock.pendingSleepers(), 0u);
}

TEST_F(GeminiFileTest, NoRecordCarriesTheKey)
{
    const QString key = service.apiKey();
    // The two replies are used up in order, one by each call below. Both bodies repeat the key, as
    // a proxy or service might echo it.
    service.enqueue(Endpoint::upload, Response::text(500, "proxy saw x-goog-api-key: " + key.toUtf8()));
    service.enqueue(Endpoint::upload, Response::json(429, "quota for key " + key.toUtf8() + " used up"));
    EXPECT_TRUE(transcribe(audioFile(), key).translatorError);
    const auto limited = transcribe(audioFile(), key);
    ASSERT_TRUE(limited.error<RateLimited>());
    // With no quota line in the body, the detail is taken from the body's text, so the key has to
    // be masked there as well as in the records.
    EXPECT_FALSE(limited.error<RateLimited>()->detail().contains(key));
    // Both calls end at the upload and leave one record each.
    ASSERT_EQ(debug.records.size(), 2u);
    // Only the key's value is replaced by ***; the header name and the other text stay readable.
    EXPECT_EQ(debug.records[0].details, QStringLiteral("HTTP 500\nproxy saw x-goog-api-key: ***"));
    EXPECT_EQ(debug.records[1].details, QStringLiteral("HTTP 429\nquota for key *** used up"));
}

} // namespace
