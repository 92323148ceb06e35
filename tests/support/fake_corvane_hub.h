#pragma once

#include "fake_http_server.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

#include <array>
#include <deque>
#include <optional>

namespace aurelin::testing {

// The local model console on 127.0.0.1: its transcription server ("/v1/audio/transcriptions")
// and its state ("/api/state"). Like the console it refuses an upload without the header
// "X-Corvane-Hub: 1" or whose form is not the fields "model" ("active"), "language" ("auto",
// "Chinese", "Japanese"), "response_format" ("json") and "file" in this order (400), audio past
// 20 MiB (413), and an unknown path (404). Accepted requests get the replies scripted for their endpoint, in order;
// else 500. Replies enqueued on http() directly bypass all checks.
class FakeCorvaneHub {
public:
    enum class Endpoint { transcriptions, state };
    static constexpr qsizetype maxAudioBytes = 20 * 1024 * 1024;

    FakeCorvaneHub();

    bool listen();
    [[nodiscard]] QUrl transcriptionBase() const; // http://127.0.0.1:port/v1
    [[nodiscard]] QUrl consoleUrl() const;        // http://127.0.0.1:port/
    [[nodiscard]] FakeHttpServer& http() { return http_; }
    [[nodiscard]] const std::vector<FakeHttpServer::Request>& requests() const { return http_.requests(); }

    void enqueue(Endpoint endpoint, FakeHttpServer::Response response);
    // {"text": text} with the model and revision headers when given.
    void replyTranscription(const QString& text, std::optional<QByteArray> model = std::nullopt,
                            std::optional<QByteArray> revision = std::nullopt);
    void replyState(const QByteArray& json);

private:
    FakeHttpServer::Response answer(const FakeHttpServer::Request& request);

    FakeHttpServer http_;
    std::array<std::deque<FakeHttpServer::Response>, 2> queues_;
};

} // namespace aurelin::testing
