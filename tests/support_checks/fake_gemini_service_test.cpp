#include "support/fake_gemini_service.h"
#include "support/silent_wav.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace aurelin::testing;

namespace {

struct Answer {
    int status = 0;
    QJsonObject body;

    [[nodiscard]] QString errorStatus() const
    {
        return body.value(QStringLiteral("error")).toObject().value(QStringLiteral("status")).toString();
    }
};

class FakeGeminiServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    QNetworkRequest request(const QString& path, const QByteArray& key)
    {
        QNetworkRequest request(QUrl(service.restUrl().toString() + path));
        request.setRawHeader("x-goog-api-key", key);
        return request;
    }

    Answer finish(QNetworkReply* reply)
    {
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        reply->deleteLater();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                QJsonDocument::fromJson(reply->readAll()).object()};
    }

    Answer upload(const QByteArray& contentType, const QByteArray& protocol = "raw", const QByteArray& bytes = "RIFF")
    {
        QNetworkRequest r = request(QStringLiteral("/upload/v1beta/files"), service.apiKey().toUtf8());
        r.setRawHeader("X-Goog-Upload-Protocol", protocol);
        r.setRawHeader("X-Goog-Upload-File-Name", "a.wav");
        r.setRawHeader("Content-Type", contentType);
        return finish(manager.post(r, bytes));
    }

    Answer interact(const QJsonObject& body)
    {
        QNetworkRequest r = request(QStringLiteral("/v1beta/interactions"), service.apiKey().toUtf8());
        r.setRawHeader("Content-Type", "application/json");
        return finish(manager.post(r, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }

    static QJsonObject interaction(const QString& uri, const QJsonObject& transcription = {},
                                   const QString& model = QStringLiteral("gemini-2.5-flash"))
    {
        return {{QStringLiteral("model"), model},
                {QStringLiteral("input"), QJsonArray{QJsonObject{{QStringLiteral("type"), QStringLiteral("audio")},
                                                                 {QStringLiteral("uri"), uri},
                                                                 {QStringLiteral("mime_type"), QStringLiteral("audio/wav")}}}},
                {QStringLiteral("generation_config"), QJsonObject{{QStringLiteral("transcription_config"), transcription}}}};
    }

    FakeGeminiService service;
    QNetworkAccessManager manager;
};

TEST_F(FakeGeminiServiceTest, StoresUploadsAndReportsThemReadyAfterTheirPolls)
{
    QNetworkRequest wrongKey = request(QStringLiteral("/upload/v1beta/files"), "AIza-wrong");
    wrongKey.setRawHeader("Content-Type", "audio/wav");
    EXPECT_EQ(finish(manager.post(wrongKey, QByteArray("x"))).errorStatus(), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(upload("audio/wav", "resumable").status, 400);
    EXPECT_EQ(upload("application/octet-stream").status, 400);

    service.setPollsUntilActive(1);
    const Answer accepted = upload("audio/wav");
    ASSERT_EQ(accepted.status, 200);
    const QJsonObject file = accepted.body.value(QStringLiteral("file")).toObject();
    EXPECT_EQ(file.value(QStringLiteral("name")), QStringLiteral("files/fake1"));
    EXPECT_EQ(file.value(QStringLiteral("state")), QStringLiteral("PROCESSING"));
    const QString uri = file.value(QStringLiteral("uri")).toString();

    service.replyInteraction({QStringLiteral("好")});
    EXPECT_EQ(interact(interaction(uri)).errorStatus(), QStringLiteral("FAILED_PRECONDITION"));
    const auto poll = [&] {
        return finish(manager.get(request(QStringLiteral("/v1beta/files/fake1"), service.apiKey().toUtf8())));
    };
    EXPECT_EQ(poll().body.value(QStringLiteral("state")), QStringLiteral("PROCESSING"));
    EXPECT_EQ(poll().body.value(QStringLiteral("state")), QStringLiteral("ACTIVE"));
    EXPECT_EQ(interact(interaction(uri)).status, 200);
    EXPECT_EQ(finish(manager.get(request(QStringLiteral("/v1beta/files/other"), service.apiKey().toUtf8()))).status, 404);
}

TEST_F(FakeGeminiServiceTest, RefusesInteractionsOfAnotherShape)
{
    const QString uri = upload("audio/wav").body.value(QStringLiteral("file")).toObject().value(QStringLiteral("uri")).toString();
    QJsonObject extraKey = interaction(uri);
    extraKey.insert(QStringLiteral("stream"), true);
    QJsonObject twoInputs = interaction(uri);
    twoInputs.insert(QStringLiteral("input"), QJsonArray{twoInputs.value(QStringLiteral("input")).toArray().first(),
                                                         twoInputs.value(QStringLiteral("input")).toArray().first()});
    const std::pair<const char*, QJsonObject> refused[] = {
        {"extra key", extraKey},
        {"two inputs", twoInputs},
        {"empty list", interaction(uri, {{QStringLiteral("language_codes"), QJsonArray()}})},
        {"unknown config", interaction(uri, {{QStringLiteral("diarize"), true}})},
        {"other mode", interaction(uri, {{QStringLiteral("mode"), QJsonObject{{QStringLiteral("type"), QStringLiteral("verbatim")}}}})},
        {"unknown file", interaction(QStringLiteral("https://elsewhere/files/x"))},
    };
    for (const auto& [name, body] : refused) {
        EXPECT_GE(interact(body).status, 400) << name;
    }
    EXPECT_EQ(service.requests(FakeGeminiService::Endpoint::interactions).size(), std::size(refused));
}

TEST(FakeGeminiLiveTest, AcceptsOnlyASetupOfTheServicesShape)
{
    const std::pair<const char*, bool> cases[] = {
        {R"({"setup":{"model":"models/g","generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{}}})", true},
        {R"({"setup":{"model":"models/g","generationConfig":{"responseModalities":["TEXT"]},)"
         R"("inputAudioTranscription":{"language_codes":["ja-JP"],"custom_vocabulary":["朝会"]}}})", true},
        {R"({"setup":{"model":"g","generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{}}})", false},
        {R"({"setup":{"model":"models/g","generationConfig":{"responseModalities":["AUDIO"]},"inputAudioTranscription":{}}})", false},
        {R"({"setup":{"model":"models/g","generationConfig":{"responseModalities":["TEXT"]}}})", false},
        {R"({"setup":{"model":"models/g","generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{"language_codes":[]}}})", false},
        {R"({"setup":{"model":"models/g","generationConfig":{"responseModalities":["TEXT"]},"inputAudioTranscription":{}},"x":1})", false},
        {R"({"realtimeInput":{"audioStreamEnd":true}})", false},
    };
    for (const auto& [message, valid] : cases) {
        EXPECT_EQ(FakeGeminiService::isValidSetup(QString::fromUtf8(message)), valid) << message;
    }
}

// One request takes at most the model's length of audio: an hour for gemini-3.5-transcribe.
TEST_F(FakeGeminiServiceTest, RefusesAudioLongerThanItsModelTakesInOneRequest)
{
    const auto uriOf = [](const Answer& answer) {
        return answer.body.value(QStringLiteral("file")).toObject().value(QStringLiteral("uri")).toString();
    };
    const QString hour = uriOf(upload("audio/wav", "raw", silentWav(3600)));
    const QString longer = uriOf(upload("audio/wav", "raw", silentWav(3601)));
    service.setInteractionResponder([](const QByteArray&, const QString&) {
        return FakeHttpServer::Response::json(200, FakeGeminiService::interactionBody({QStringLiteral("好")},
                                                                                      QStringLiteral("completed")));
    });
    const Answer refused = interact(interaction(longer, {}, QStringLiteral("gemini-3.5-transcribe")));
    EXPECT_EQ(refused.status, 400);
    EXPECT_EQ(refused.errorStatus(), QStringLiteral("INVALID_ARGUMENT"));
    EXPECT_EQ(interact(interaction(hour, {}, QStringLiteral("gemini-3.5-transcribe"))).status, 200);
    EXPECT_EQ(interact(interaction(longer)).status, 200) << "other models take hours";
}

} // namespace
