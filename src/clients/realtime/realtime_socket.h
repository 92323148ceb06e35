#pragma once

#include "base/clock.h"
#include "clients/transport_error.h"

#include <QByteArray>
#include <QCoroTask>
#include <QNetworkRequest>
#include <QString>
#include <QWebSocketProtocol>

#include <coroutine>
#include <deque>
#include <memory>
#include <optional>

class QWebSocket;

namespace aurelin {

// One WebSocket connection on the main thread whose incoming messages queue up for a single
// reader: what arrives while the reader is busy waits for it, in order. Sends are handed to the
// socket at once, so they leave in the order they were made.
class RealtimeSocket : public std::enable_shared_from_this<RealtimeSocket> {
public:
    struct Message {
        bool isBinary = false;
        QString text;      // a text frame
        QByteArray binary; // a binary frame
    };

    RealtimeSocket();
    // A connection still open is closed with 1001 (going away); the socket object goes once the
    // connection is down.
    ~RealtimeSocket();
    RealtimeSocket(const RealtimeSocket&) = delete;
    RealtimeSocket& operator=(const RealtimeSocket&) = delete;

    // Opens the connection. Throws TransportError when the handshake fails, when the connection
    // is closed meanwhile, or when no handshake completes within timeoutSeconds on clock.
    [[nodiscard]] QCoro::Task<> open(QNetworkRequest request, Clock& clock, double timeoutSeconds);

    // The next message in order of arrival; nothing once the connection has ended and every
    // message that came before the end has been read.
    [[nodiscard]] QCoro::Task<std::optional<Message>> next();

    // Hands one text frame to the connection; false when it is not open.
    bool sendText(const QString& text);

    // Ends the connection with code (one still opening is aborted); a waiting reader gets nothing.
    void close(QWebSocketProtocol::CloseCode code);

    [[nodiscard]] bool isOpen() const;
    // Why the connection ended, or why it cannot send.
    [[nodiscard]] TransportError failure() const;

private:
    struct Suspend;
    void wake();
    void fail(TransportError error);
    QCoro::Task<> limitOpening(Clock& clock, double timeoutSeconds, CancelToken settled);

    QWebSocket* socket_;
    std::deque<Message> inbox_;
    bool opened_ = false;
    bool ended_ = false;
    bool closedByUs_ = false;
    std::optional<TransportError> failure_;
    std::coroutine_handle<> waiter_;
};

} // namespace aurelin
