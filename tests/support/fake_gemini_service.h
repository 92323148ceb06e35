#pragma once

#include "fake_http_server.h"
#include "fake_websocket_server.h"

#include <QByteArray>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace aurelin::testing {

// The Gemini API on 127.0.0.1: file upload and polling and "interactions" on top of
// FakeHttpServer, and the Live WebSocket on top of FakeWebSocketServer.
//
// REST: like the service it refuses a request without the right "x-goog-api-key" (400
// INVALID_ARGUMENT), an upload that is not a raw upload of audio (400), a poll of an unknown
// file (404), an interaction body of another shape, one naming an unknown or unready file, or
// one whose audio is longer than its model takes in one request (400: an hour for
// gemini-3.5-transcribe, eight for gemini-transcribe-1, nine and a half for other models), and
// an unknown path (404), each with a Google error body. An accepted upload stores
// the file; it becomes "ACTIVE" after pollsUntilActive polls (0: at once). Replies scripted for
// an endpoint replace the stored file's answer, in order; an interaction with none scripted
// gets a 500. Replies enqueued on http() directly bypass all checks.
//
// Live: every connection plays liveScript(): it waits for a setup of the right shape, confirms
// it with {"setupComplete":{}} and goes on with the steps given. A connection without the right
// "x-goog-api-key" is closed once its setup comes, with 1007 and the service's reason.
class FakeGeminiService {
public:
    enum class Endpoint { upload, poll, interactions };
    using Response = FakeHttpServer::Response;
    using Step = FakeWebSocketServer::Step;

    explicit FakeGeminiService(QString apiKey = QStringLiteral("AIza-test-0123456789"));

    bool listen();
    [[nodiscard]] QUrl restUrl() const; // http://127.0.0.1:port
    [[nodiscard]] QUrl liveUrl() const; // ws://127.0.0.1:port
    [[nodiscard]] const QString& apiKey() const { return apiKey_; }
    [[nodiscard]] FakeHttpServer& http() { return http_; }
    [[nodiscard]] FakeWebSocketServer& live() { return live_; }
    [[nodiscard]] const std::vector<FakeHttpServer::Request>& requests() const { return http_.requests(); }
    // The requests made to one endpoint, in order.
    [[nodiscard]] std::vector<FakeHttpServer::Request> requests(Endpoint endpoint) const;

    // Polls a file answers "PROCESSING" to before it turns "ACTIVE" (files uploaded from now on).
    void setPollsUntilActive(int polls) { pollsUntilActive_ = polls; }
    void enqueue(Endpoint endpoint, Response response);
    // An interaction reply whose one step holds one text content per entry.
    void replyInteraction(const QStringList& texts, const QString& status = QStringLiteral("completed"));

    // Answers a valid interaction for which no reply is scripted, given the audio of the uploaded
    // file it names (instead of the 500 such an interaction gets otherwise).
    using InteractionResponder = std::function<Response(const QByteArray& audio, const QString& mimeType)>;
    void setInteractionResponder(InteractionResponder responder) { interactionResponder_ = std::move(responder); }

    // The Live script: a valid setup is confirmed, then afterSetup plays.
    void setLiveScript(std::vector<Step> afterSetup);
    [[nodiscard]] static bool isValidSetup(const QString& message);

    // Bodies and frames as the service writes them.
    [[nodiscard]] static QByteArray errorBody(int code, const QString& message, const QString& status);
    [[nodiscard]] static QByteArray interactionBody(const QStringList& texts, const QString& status);
    // A 429 body naming metric, with "Please retry in " and retryHint when one is given, and
    // with the violated quotaId (and the retry delay) in its details when one is given.
    [[nodiscard]] static QByteArray quotaBody(const QString& metric, const std::optional<QString>& retryHint,
                                              const std::optional<QString>& quotaId = std::nullopt);
    [[nodiscard]] static QString transcriptionFrame(const QString& text);

private:
    struct StoredFile {
        QString mimeType;
        QByteArray bytes;
        int pollsLeft = 0;
    };

    Response answer(const FakeHttpServer::Request& request);
    Response uploaded(const FakeHttpServer::Request& request);
    Response polled(const QString& name);
    Response interaction(const FakeHttpServer::Request& request);
    std::optional<Response> scripted(Endpoint endpoint);
    [[nodiscard]] QJsonObject fileObject(const QString& name) const;

    QString apiKey_;
    FakeHttpServer http_;
    FakeWebSocketServer live_;
    int pollsUntilActive_ = 0;
    int nextFile_ = 1;
    std::map<QString, StoredFile> files_;
    std::set<QString> scriptedUris_; // named by scripted upload replies; always ready
    std::array<std::deque<Response>, 3> queues_;
    InteractionResponder interactionResponder_;
};

} // namespace aurelin::testing
