/*
 * Tests the speech client and its voice records against a fake HTTP service. The first tests need
 * no network: they check which languages a voice speaks, its cached JSON form, and how an error
 * body becomes a short reason. The fixture tests queue a reply, call speak() or allVoices(), and
 * then compare three things: the outcome, the request the fake received, and the debug records.
 * The fake and the settings last for a whole test, so tests that loop queue a reply per call, read
 * the latest request and, where they count records, clear them first.
 */
#include "clients/google/google_speech_client.h"

#include "base/json.h"
#include "base/text.h"
#include "clients/client_outcome.h"
#include "clients/google/google_speech_records.h"
#include "support/fake_google_speech_service.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using Language = SpeechSegment::Language;
using Level = DebugEvent::Level;
using Response = FakeHttpServer::Response;
using GoogleSpeechClientEndpoint = FakeGoogleSpeechService::Endpoint;

// The language codes decide when there are any; the name is read only when the list is empty. So
// ja-JP-x with the code en-US does not speak Japanese, while ja-JP-Neural2-B without codes does.
// Codes are case-sensitive, and both cmn and zh count as Chinese but yue does not.
TEST(GoogleVoiceTest, LanguagesComeFromTheCodesOrElseTheName)
{
    struct Case {
        GoogleVoice voice;
        bool japanese;
        bool chinese;
    };
    const Case cases[] = {
        {{QStringLiteral("cmn-CN-Wavenet-A"), QStringLiteral("FEMALE"), {QStringLiteral("cmn-CN")}}, false, true},
        {{QStringLiteral("yue-HK-Standard-A"), QString(), {QStringLiteral("yue-HK")}}, false, false},
        {{QStringLiteral("ja-JP-Neural2-B"), QString(), {}}, true, false},
        {{QStringLiteral("x"), QString(), {QStringLiteral("JA-JP")}}, false, false},
        {{QStringLiteral("ja-JP-x"), QString(), {QStringLiteral("en-US")}}, false, false},
        {{QStringLiteral("x"), QString(), {QStringLiteral("en-US"), QStringLiteral("zh-TW")}}, false, true},
        {{QStringLiteral("multi"), QString(), {QStringLiteral("ja-JP"), QStringLiteral("cmn-TW")}}, true, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.voice.speaks(Language::japanese), c.japanese) << qPrintable(c.voice.name);
        EXPECT_EQ(c.voice.speaks(Language::chinese), c.chinese) << qPrintable(c.voice.name);
    }
    // The tier is read from the name alone; the other two fields are empty here.
    EXPECT_EQ((GoogleVoice{QStringLiteral("ja-JP-Chirp3-HD-Aoede"), {}, {}}).tier(), GoogleVoice::Tier::chirpHD);
    EXPECT_EQ((GoogleVoice{QStringLiteral("cmn-CN-Standard-B"), {}, {}}).tier(), GoogleVoice::Tier::standard);
}

// Reading the cache is stricter than reading the service's list: each of the three fields must be
// there, whereas a listed voice may lack its gender and codes.
TEST(GoogleVoiceTest, TheCacheFormHoldsExactlyTheThreeFields)
{
    const GoogleVoice voice{QStringLiteral("ja-JP-Neural2-B"), QStringLiteral("MALE"), {QStringLiteral("ja-JP")}};
    // The bytes are compared, so the order of the keys, sorted by name, is part of the form.
    EXPECT_EQ(json::write(voice.toJson()), QByteArray(R"({"gender":"MALE","languageCodes":["ja-JP"],"name":"ja-JP-Neural2-B"})"));
    EXPECT_EQ(GoogleVoice::fromJson(voice.toJson()), voice);
    for (const char* key : {"name", "gender", "languageCodes"}) {
        QJsonObject missing = voice.toJson();
        missing.remove(QString::fromUtf8(key));
        EXPECT_THROW((void)GoogleVoice::fromJson(missing), JsonError) << key;
    }
}

// A message is used with its status in brackets, or alone when there is no status. Without a
// message the trimmed body itself is the reason, cut to 300 characters. Bodies that are empty,
// blank or not UTF-8 give a fixed text, so a reason is never empty.
TEST(GoogleSpeechReasonTest, ErrorBodiesReadAsShortReasons)
{
    const QByteArray long400(400, 'x');
    const std::pair<QByteArray, QString> cases[] = {
        {R"({"error":{"code":400,"message":"Invalid voice","status":"INVALID_ARGUMENT"}})",
         QStringLiteral("Invalid voice（INVALID_ARGUMENT）")},
        {R"({"error":{"message":"Quota exceeded"}})", QStringLiteral("Quota exceeded")},
        {R"({"error":{"status":"X"}})", QStringLiteral(R"({"error":{"status":"X"}})")},
        {"  \n upstream 错误 \n", QStringLiteral("upstream 错误")},
        {long400, QString(300, u'x')},
        {"", QStringLiteral("（没有返回内容）")},
        {" \n\t", QStringLiteral("（没有返回内容）")},
        {"\xff\xfe", QStringLiteral("（没有返回内容）")},
    };
    for (const auto& [body, reason] : cases) {
        EXPECT_EQ(GoogleSpeechClient::reason(body), reason) << body.left(60).constData();
    }
}

class GoogleSpeechClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(service.listen());
        // The key is stored with blanks around it, so the tests that use it also check that it is
        // trimmed before it is sent.
        settings.googleAPIKey = QStringLiteral(" \n") + service.apiKey() + QStringLiteral(" ");
    }

    [[nodiscard]] GoogleSpeechClient client() { return GoogleSpeechClient(session, ServiceEndpoint::fromUrl(service.baseUrl())); }

    Outcome<QByteArray> speak(const QString& text, Language language)
    {
        // The client is a temporary that lives to the end of this statement. Waiting in the same
        // statement keeps it alive until its task is done.
        return QCoro::waitFor(attempt(client().speak(text, language, settings, debug.callback())));
    }
    Outcome<std::vector<GoogleVoice>> allVoices()
    {
        return QCoro::waitFor(attempt(client().allVoices(settings, debug.callback())));
    }

    FakeGoogleSpeechService service;
    QNetworkAccessManager session;
    TranslatorSettings settings;
    DebugRecords debug;
};

// The language code sent follows the stored voice and not the language alone: cmn-TW-Wavenet-A is
// requested with cmn-TW, although the language is just Chinese.
TEST_F(GoogleSpeechClientTest, SpeakSendsTheVoiceOfTheLanguage)
{
    struct Case {
        Language language;
        QString storedVoice;
        const char* code;
        double rate;
        const char* rateText;
    };
    const Case cases[] = {
        {Language::japanese, QStringLiteral("ja-JP-Neural2-B"), "ja-JP", 1.0, "1.0"},
        {Language::chinese, QStringLiteral("cmn-CN-Wavenet-A"), "cmn-CN", 0.85, "0.85"},
        {Language::japanese, QString(), "ja-JP", 1.25, "1.25"},
        {Language::chinese, QStringLiteral("cmn-TW-Wavenet-A"), "cmn-TW", 1.0, "1.0"},
        {Language::chinese, QStringLiteral("cmn-CN-Chirp3-HD-Achernar"), "cmn-CN", 1.0, "1.0"},
    };
    // The length is given because the data holds a zero byte, where a constructor without a length
    // would stop. The 17 bytes are the 16 characters and the closing zero.
    const QByteArray mp3("ID3\x03\x00 mp3 frames", 17);
    for (const Case& c : cases) {
        debug.records.clear();
        (c.language == Language::japanese ? settings.googleJapaneseVoice : settings.googleChineseVoice) = c.storedVoice;
        settings.speechRate = c.rate;
        service.replyAudio(mp3);
        // The text goes out with its blanks. The record counts characters as a reader sees them: 2
        // blanks, 10 letters, 1 emoji with its skin tone and 1 blank make 14, while
        // QString::size() would give 17.
        const QString text = QStringLiteral("  よろしくお願いします👍🏽 ");
        const auto outcome = speak(text, c.language);
        ASSERT_TRUE(outcome.value) << c.code;
        EXPECT_EQ(*outcome.value, mp3);

        const FakeHttpServer::Request& sent = service.requests().back();
        EXPECT_EQ(sent.target, QByteArray("/v1/text:synthesize"));
        EXPECT_EQ(sent.header("x-goog-api-key"), service.apiKey().toUtf8());
        const QJsonObject expected{
            {QStringLiteral("input"), QJsonObject{{QStringLiteral("text"), text}}},
            {QStringLiteral("voice"), QJsonObject{{QStringLiteral("languageCode"), QString::fromUtf8(c.code)},
                                                  {QStringLiteral("name"), c.storedVoice}}},
            {QStringLiteral("audioConfig"),
             QJsonObject{{QStringLiteral("audioEncoding"), QStringLiteral("MP3")}, {QStringLiteral("speakingRate"), c.rate}}}};
        EXPECT_EQ(sent.json(), expected) << c.code;
        const OpenAIDebugLog request{Level::info, DebugEvent::Category::assistant, QStringLiteral("请求语音（Google）"),
                                     QStringLiteral("language: %1\nvoice: %2\nrate: %3\nchars: 14")
                                         .arg(QString::fromUtf8(c.code), c.storedVoice, QString::fromUtf8(c.rateText)),
                                     std::nullopt};
        // A successful call leaves only the request record, and that record has the length of the
        // text but not the text.
        EXPECT_EQ(debug.records, std::vector{request}) << c.code;
    }
}

// The ideographic space U+3000 counts as blank too. The key is checked before anything is recorded
// or sent, so there is neither a request nor a record.
TEST_F(GoogleSpeechClientTest, ABlankKeySendsNothing)
{
    settings.googleAPIKey = QStringLiteral(" \n\u3000");
    const auto spoken = speak(QStringLiteral("你好"), Language::chinese);
    const auto listed = allVoices();
    for (const auto& error : {spoken.translatorError, listed.translatorError}) {
        ASSERT_TRUE(error);
        // errorDescription() puts a general prefix before the text; detail(), used in the tests
        // below, is the text without it.
        EXPECT_EQ(error->errorDescription(), QStringLiteral("OpenAI API 错误：没有配置 Google API Key。"));
    }
    // A key that would split its header is no key either.
    settings.googleAPIKey = service.apiKey() + QStringLiteral("\r\nX-Injected: 1");
    EXPECT_EQ(speak(QStringLiteral("你好"), Language::chinese).translatorError,
              TranslatorError::apiError(QStringLiteral("没有配置 Google API Key。")));
    EXPECT_EQ(service.http().requestCount(), 0);
    EXPECT_TRUE(debug.records.empty());
}

TEST_F(GoogleSpeechClientTest, SpeechFailuresReadTheirReason)
{
    // The reply is used up by one call, so the loop below queues its own.
    service.replyError(GoogleSpeechClientEndpoint::synthesize, 400, QStringLiteral("Voice 'x' does not exist."), QStringLiteral("INVALID_ARGUMENT"));
    const auto refused = speak(QStringLiteral("你好"), Language::chinese);
    ASSERT_TRUE(refused.translatorError);
    EXPECT_EQ(refused.translatorError->detail(),
              QStringLiteral("Google 语音合成失败（400）：Voice 'x' does not exist.（INVALID_ARGUMENT）"));
    ASSERT_EQ(debug.records.size(), 2u);
    // The failure record follows the request record and holds the raw body, while the error has
    // only the reason read from it.
    EXPECT_EQ(debug.records[1],
              (OpenAIDebugLog{Level::warning, DebugEvent::Category::assistant, QStringLiteral("语音失败（Google）"),
                              QStringLiteral("status: 400\n")
                                  + QString::fromUtf8(FakeGoogleSpeechService::errorBody(
                                      400, QStringLiteral("Voice 'x' does not exist."), QStringLiteral("INVALID_ARGUMENT"))),
                              QStringLiteral("google_speech_failed")}));

    // Undecodable replies: the one text, no further record.
    for (const QByteArray& body : {QByteArray(R"({"audioContent":"not base64!"})"), QByteArray(R"({"audioContent":"QUJ"})"), QByteArray(R"({"audioContent":"QU JD"})"),
                                   QByteArray(R"({"audioContent":7})"), QByteArray(R"({"audio":"QUJD"})"), QByteArray("ok")}) {
        debug.records.clear();
        // These replies have status 200, so only decoding can fail. It must be strict: "QU JD"
        // would decode to "ABC" if the blank were skipped, as QByteArray::fromBase64 does by
        // default, and "QUJ" lacks its padding.
        service.enqueue(GoogleSpeechClientEndpoint::synthesize, Response::json(200, body));
        const auto outcome = speak(QStringLiteral("你好"), Language::chinese);
        ASSERT_TRUE(outcome.translatorError) << body.constData();
        EXPECT_EQ(outcome.translatorError->detail(), QStringLiteral("Google 语音返回的内容无法解码。"));
        // The one record is the request; a reply that cannot be decoded adds none.
        EXPECT_EQ(debug.records.size(), 1u);
    }
}

TEST_F(GoogleSpeechClientTest, TheVoiceListKeepsTheServiceOrder)
{
    // Sorting by name would put the second voice first, so this order shows that the list is left
    // as it came. The sample rate is ignored, and a missing gender or missing codes become empty.
    service.replyVoices(QJsonArray{
        QJsonObject{{QStringLiteral("name"), QStringLiteral("ja-JP-Neural2-B")},
                    {QStringLiteral("ssmlGender"), QStringLiteral("MALE")},
                    {QStringLiteral("languageCodes"), QJsonArray{QStringLiteral("ja-JP")}},
                    {QStringLiteral("naturalSampleRateHertz"), 24000}},
        QJsonObject{{QStringLiteral("name"), QStringLiteral("cmn-CN-Standard-A")}},
    });
    const auto listed = allVoices();
    ASSERT_TRUE(listed.value);
    EXPECT_EQ(*listed.value, (std::vector<GoogleVoice>{
                                 {QStringLiteral("ja-JP-Neural2-B"), QStringLiteral("MALE"), {QStringLiteral("ja-JP")}},
                                 {QStringLiteral("cmn-CN-Standard-A"), QString(), {}}}));
    EXPECT_EQ(service.requests().back().method, QByteArray("GET"));
    EXPECT_EQ(service.requests().back().target, QByteArray("/v1/voices"));
    EXPECT_TRUE(debug.records.empty());

    // An empty list is a valid answer, but a missing "voices" key is not. One voice without a
    // name, or with codes that are not an array, fails the whole list.
    service.enqueue(GoogleSpeechClientEndpoint::voices, Response::json(200, R"({"voices":[]})"));
    EXPECT_EQ(allVoices().value, std::vector<GoogleVoice>());
    for (const char* body : {R"({})", R"({"voices":[{"ssmlGender":"MALE"}]})", R"({"voices":[{"name":"a","languageCodes":"ja"}]})"}) {
        service.enqueue(GoogleSpeechClientEndpoint::voices, Response::json(200, body));
        // Unlike speech that cannot be decoded, this comes out as a decoding error and not as a
        // TranslatorError.
        EXPECT_TRUE(allVoices().decodingError) << body;
    }
    EXPECT_TRUE(debug.records.empty());
}

TEST_F(GoogleSpeechClientTest, AVoiceListFailureIsRecordedWithoutTheKey)
{
    settings.googleAPIKey = QStringLiteral("AIza-wrong");
    const auto refused = allVoices();
    ASSERT_TRUE(refused.translatorError);
    EXPECT_EQ(refused.translatorError->detail(),
              QStringLiteral("取不到 Google 音色列表（403）：API key not valid. Please pass a valid API key.（PERMISSION_DENIED）"));
    // Listing voices records no request, so the failure is the first record and not the second as
    // with speech.
    ASSERT_EQ(debug.records.size(), 1u);
    EXPECT_EQ(debug.records[0].level, Level::warning);
    EXPECT_EQ(debug.records[0].title, QStringLiteral("音色列表失败（Google）"));
    EXPECT_EQ(debug.records[0].code, QStringLiteral("google_voices_failed"));
    EXPECT_TRUE(debug.records[0].details.startsWith(QStringLiteral("status: 403\n{\"error\"")));

    // A proxy that echoes the key: neither the record nor the message carries it; long bodies are cut.
    settings.googleAPIKey = service.apiKey();
    // The body contains the key, followed by 600 dots that make it longer than the record's limit.
    service.http().enqueue(Response::text(502, "bad gateway for key " + service.apiKey().toUtf8() + QByteArray(600, '.')));
    const auto echoed = allVoices();
    ASSERT_TRUE(echoed.translatorError);
    EXPECT_FALSE(echoed.translatorError->detail().contains(service.apiKey()));
    EXPECT_TRUE(echoed.translatorError->detail().startsWith(QStringLiteral("取不到 Google 音色列表（502）：bad gateway for key ***")));
    EXPECT_FALSE(debug.records.back().details.contains(service.apiKey()));
    // The body is cut to 500 characters first and masked afterwards. The mask *** is 10 characters
    // shorter than the key, so 490 are left after the status line; masking first would leave the
    // full 500.
    EXPECT_EQ(text::length(debug.records.back().details), QStringLiteral("status: 502\n").size() + 500 - 10);
}

} // namespace
