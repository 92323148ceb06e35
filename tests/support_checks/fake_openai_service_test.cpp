#include "support/fake_openai_service.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>

using namespace aurelin::testing;

namespace {

struct Answer {
    int status = 0;
    QByteArray contentType;
    QByteArray body;

    [[nodiscard]] QString errorCode() const
    {
        return QJsonDocument::fromJson(body).object().value(QStringLiteral("error")).toObject().value(QStringLiteral("code")).toString();
    }
};

class FakeOpenAIServiceTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(service.listen()); }

    QNetworkRequest request(const QString& endpoint, const QByteArray& key)
    {
        QNetworkRequest request(QUrl(service.baseUrl().toString() + u'/' + endpoint));
        if (!key.isNull()) {
            request.setRawHeader("Authorization", "Bearer " + key);
        }
        return request;
    }

    Answer finish(QNetworkReply* reply)
    {
        EXPECT_TRUE(waitUntil([&] { return reply->isFinished(); }));
        reply->deleteLater();
        return {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
                reply->header(QNetworkRequest::ContentTypeHeader).toByteArray(), reply->readAll()};
    }

    Answer postJson(const QString& endpoint, const QJsonObject& body, const QByteArray& key)
    {
        QNetworkRequest r = request(endpoint, key);
        r.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        return finish(manager.post(r, QJsonDocument(body).toJson(QJsonDocument::Compact)));
    }

    Answer postJson(const QString& endpoint, const QJsonObject& body) { return postJson(endpoint, body, service.apiKey().toUtf8()); }

    Answer postForm(const std::vector<std::pair<QByteArray, QByteArray>>& fields)
    {
        auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        for (const auto& [name, value] : fields) {
            QHttpPart part;
            const QByteArray file = name == "file" ? QByteArray("; filename=\"chunk.m4a\"") : QByteArray();
            part.setRawHeader("Content-Disposition", "form-data; name=\"" + name + "\"" + file);
            part.setBody(value);
            form->append(part);
        }
        QNetworkReply* reply = manager.post(request(QStringLiteral("audio/transcriptions"), service.apiKey().toUtf8()), form);
        form->setParent(reply);
        return finish(reply);
    }

    FakeOpenAIService service;
    QNetworkAccessManager manager;
};

QJsonObject responses(const char* model, std::initializer_list<std::pair<QString, QJsonValue>> extra = {})
{
    QJsonObject body{{QStringLiteral("model"), QString::fromUtf8(model)}, {QStringLiteral("input"), QStringLiteral("你好")}};
    for (const auto& [key, value] : extra) {
        body.insert(key, value);
    }
    return body;
}

TEST_F(FakeOpenAIServiceTest, RefusesWhatTheServiceRefuses)
{
    const QJsonValue minimal = QJsonObject{{QStringLiteral("effort"), QStringLiteral("minimal")}};
    struct Case {
        const char* name;
        Answer answer;
        int status;
        const char* code;
    };
    const Case cases[] = {
        {"wrong key", postJson(QStringLiteral("responses"), responses("gpt-4.1"), "sk-other"), 401, "invalid_api_key"},
        {"no key", postJson(QStringLiteral("responses"), responses("gpt-4.1"), QByteArray()), 401, "invalid_api_key"},
        {"unknown path", postJson(QStringLiteral("chat/completions"), responses("gpt-4.1")), 404, "unknown_url"},
        {"temperature for reasoning", postJson(QStringLiteral("responses"), responses("gpt-5", {{QStringLiteral("temperature"), 0.2}})),
         400, "unsupported_parameter"},
        {"effort for sampling", postJson(QStringLiteral("responses"), responses("gpt-4.1", {{QStringLiteral("reasoning"), minimal}})),
         400, "unsupported_parameter"},
        {"unknown key", postJson(QStringLiteral("responses"), responses("gpt-4.1", {{QStringLiteral("stream"), true}})), 400,
         "unknown_parameter"},
        {"no model", postJson(QStringLiteral("responses"), QJsonObject{{QStringLiteral("input"), QStringLiteral("x")}}), 400,
         "missing_required_parameter"},
        {"transcription without file", postForm({{"model", "gpt-4o-mini-transcribe"}, {"response_format", "json"}}), 400,
         "missing_required_parameter"},
        {"transcription as text", postForm({{"file", "audio"}, {"model", "m"}, {"response_format", "text"}}), 400,
         "invalid_value"},
        {"speech as wav", postJson(QStringLiteral("audio/speech"), {{QStringLiteral("model"), QStringLiteral("gpt-4o-mini-tts")},
                                                                     {QStringLiteral("input"), QStringLiteral("你好")},
                                                                     {QStringLiteral("voice"), QStringLiteral("nova")},
                                                                     {QStringLiteral("instructions"), QString()},
                                                                     {QStringLiteral("response_format"), QStringLiteral("wav")}}),
         400, "invalid_value"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.answer.status, c.status) << c.name;
        EXPECT_EQ(c.answer.errorCode(), QString::fromUtf8(c.code)) << c.name;
    }
}

TEST_F(FakeOpenAIServiceTest, AnswersAcceptedRequestsFromItsScript)
{
    const QJsonValue minimal = QJsonObject{{QStringLiteral("effort"), QStringLiteral("minimal")}};
    service.replyText({QStringLiteral("一"), QStringLiteral("二")});
    service.setResponder(FakeOpenAIService::Endpoint::responses, [](const FakeHttpServer::Request& request) {
        return FakeHttpServer::Response::json(
            200, FakeOpenAIService::responsesBody({request.json().value(QStringLiteral("input")).toString()}, std::nullopt));
    });
    service.replyTranscription(QStringLiteral("こんにちは"));
    service.replySpeech();

    const Answer first = postJson(QStringLiteral("responses"), responses(" GPT-5-mini", {{QStringLiteral("reasoning"), minimal}}));
    EXPECT_EQ(first.status, 200);
    EXPECT_EQ(first.body, FakeOpenAIService::responsesBody({QStringLiteral("一"), QStringLiteral("二")}, std::pair<qint64, qint64>{12, 7}));
    const Answer second = postJson(QStringLiteral("responses"), responses("gpt-4.1", {{QStringLiteral("temperature"), 0}}));
    EXPECT_EQ(second.body, FakeOpenAIService::responsesBody({QStringLiteral("你好")}, std::nullopt));

    const Answer transcription = postForm({{"file", "audio"}, {"model", "gpt-4o-mini-transcribe"}, {"response_format", "json"},
                                           {"language", "ja"}, {"prompt", "会议"}});
    EXPECT_EQ(transcription.status, 200);
    EXPECT_EQ(QJsonDocument::fromJson(transcription.body).object().value(QStringLiteral("text")).toString(), QStringLiteral("こんにちは"));
    // Nothing more scripted for transcriptions.
    EXPECT_EQ(postForm({{"file", "audio"}, {"model", "m"}, {"response_format", "json"}}).status, 500);

    const Answer speech = postJson(QStringLiteral("audio/speech"), {{QStringLiteral("model"), QStringLiteral("gpt-4o-mini-tts")},
                                                                    {QStringLiteral("input"), QStringLiteral("你好")},
                                                                    {QStringLiteral("voice"), QStringLiteral("nova")},
                                                                    {QStringLiteral("instructions"), QStringLiteral("慢一点")},
                                                                    {QStringLiteral("response_format"), QStringLiteral("mp3")},
                                                                    {QStringLiteral("speed"), 0.9}});
    EXPECT_EQ(speech.status, 200);
    EXPECT_EQ(speech.contentType, QByteArray("audio/mpeg"));
    EXPECT_EQ(speech.body, FakeOpenAIService::silentMp3());
    EXPECT_EQ(service.requests().size(), 5u);
}

} // namespace
