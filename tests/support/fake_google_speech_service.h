#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QJsonArray>
#include <QString>
#include <QUrl>

#include <array>
#include <deque>

namespace aurelin::testing {

// Google Cloud text-to-speech on 127.0.0.1 ("/v1/voices", "/v1/text:synthesize"). Like the
// service it refuses a request without the right "X-Goog-Api-Key" (403) and a synthesis body
// that is not {"input": {"text"}, "voice": {"languageCode", "name"}, "audioConfig":
// {"audioEncoding", "speakingRate"}} or whose language code is not that of the named voice (400),
// each with an error envelope. Accepted requests get
// the replies scripted for their endpoint, in order; else 500. Replies enqueued on http()
// directly bypass all checks.
class FakeGoogleSpeechService {
public:
    enum class Endpoint { voices, synthesize };

    explicit FakeGoogleSpeechService(QString apiKey = QStringLiteral("AIza-test-key"));

    bool listen();
    [[nodiscard]] QUrl baseUrl() const; // http://127.0.0.1:port/v1
    [[nodiscard]] const QString& apiKey() const { return apiKey_; }
    [[nodiscard]] FakeHttpServer& http() { return http_; }
    [[nodiscard]] const std::vector<FakeHttpServer::Request>& requests() const { return http_.requests(); }

    void enqueue(Endpoint endpoint, FakeHttpServer::Response response);
    void replyVoices(const QJsonArray& voices);
    void replyAudio(const QByteArray& audio); // {"audioContent": Base64 of audio}
    void replyError(Endpoint endpoint, int status, const QString& message, const QString& googleStatus);

    [[nodiscard]] static QByteArray errorBody(int status, const QString& message, const QString& googleStatus);

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request& request);

    QString apiKey_;
    FakeHttpServer http_;
    std::array<std::deque<FakeHttpServer::Response>, 2> queues_;
};

} // namespace aurelin::testing
