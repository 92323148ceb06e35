#pragma once

#include "clients/transport_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QObject>
#include <QString>
#include <QWebSocket>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>
#include <variant>

namespace aurelin {

// One Gemini Live connection seen as a queue of received messages that a coroutine reads one
// at a time, in order. Shared by the client and its receive loop on the main thread. Once it
// has ended (closed by us, by the service, or failed) every later read fails; a connection whose
// last reference goes while it is still open closes with 1001 and lives on until the close is
// through, so the service always sees the close frame.
class GeminiLiveSocket : public QObject {
public:
    // A text message, or the bytes of a binary one.
    using Message = std::variant<QString, QByteArray>;

    // Starts the handshake of request.
    [[nodiscard]] static std::shared_ptr<GeminiLiveSocket> open(const QNetworkRequest& request);
    ~GeminiLiveSocket() override;

    // Resumes once the handshake is through; throws the TransportError that ended the
    // connection before that.
    [[nodiscard]] QCoro::Task<> connected();
    // The next message; throws the TransportError that ended the connection once no earlier
    // message waits.
    [[nodiscard]] QCoro::Task<Message> receive();
    // One text frame; throws TransportError when the connection is not open or the frame
    // could not be written whole.
    void sendText(const QString& text);

    // Ends the connection: a close frame with 1001 (going away) and no reason when it is open;
    // messages not read yet are dropped and reads fail as cancelled.
    void close();
    // Ends reading with error (a time-out) without touching the socket; close() follows.
    void expire(TransportError error);

private:
    // Suspends the one reader until something it waits for happened.
    struct Wait {
        GeminiLiveSocket& socket;
        bool await_ready() const noexcept { return false; }
        void await_suspend(std::coroutine_handle<> reader) noexcept { socket.reader_ = reader; }
        void await_resume() const noexcept {}
    };

    GeminiLiveSocket();
    // Resumes a waiting reader from the event loop, never inside the socket's own signal:
    // the reader may close the connection or let its last reference go. A reader resumed
    // for nothing checks again and waits again.
    void wakeReader();
    void end(TransportError error);
    // The shared pointer's deleter: delete now, or once a close in progress is through.
    void release();

    QWebSocket socket_;
    std::deque<Message> inbox_;
    bool wasConnected_ = false;
    bool closing_ = false;
    std::optional<TransportError> ended_;
    std::coroutine_handle<> reader_;
};

} // namespace aurelin
