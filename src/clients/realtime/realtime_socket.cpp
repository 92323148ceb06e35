#include "clients/realtime/realtime_socket.h"

#include <QWebSocket>

namespace aurelin {
namespace {

QNetworkReply::NetworkError networkError(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::ConnectionRefusedError: return QNetworkReply::ConnectionRefusedError;
    case QAbstractSocket::RemoteHostClosedError: return QNetworkReply::RemoteHostClosedError;
    case QAbstractSocket::HostNotFoundError: return QNetworkReply::HostNotFoundError;
    case QAbstractSocket::SocketTimeoutError: return QNetworkReply::TimeoutError;
    case QAbstractSocket::SslHandshakeFailedError: return QNetworkReply::SslHandshakeFailedError;
    case QAbstractSocket::NetworkError: return QNetworkReply::TemporaryNetworkFailureError;
    default: return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

// Always suspends; the waiting coroutine re-checks its condition when woken.
struct RealtimeSocket::Suspend {
    RealtimeSocket& socket;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { socket.waiter_ = handle; }
    void await_resume() const noexcept {}
};

RealtimeSocket::RealtimeSocket() : socket_(new QWebSocket)
{
    QObject::connect(socket_, &QWebSocket::connected, socket_, [this] {
        opened_ = true;
        wake();
    });
    QObject::connect(socket_, &QWebSocket::textMessageReceived, socket_, [this](const QString& text) {
        inbox_.push_back(Message{false, text, {}});
        wake();
    });
    QObject::connect(socket_, &QWebSocket::binaryMessageReceived, socket_, [this](const QByteArray& bytes) {
        inbox_.push_back(Message{true, {}, bytes});
        wake();
    });
    QObject::connect(socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), socket_,
                     [this](QAbstractSocket::SocketError error) {
                         if (!failure_) {
                             failure_ = TransportError(networkError(error), socket_->errorString());
                         }
                     });
    QObject::connect(socket_, &QWebSocket::disconnected, socket_, [this] {
        // A connection that could not be made reports its state before its error: read the
        // error now, so that a refusal is not taken for a dropped connection.
        if (!failure_ && socket_->error() != QAbstractSocket::UnknownSocketError) {
            failure_ = TransportError(networkError(socket_->error()), socket_->errorString());
        }
        ended_ = true;
        wake();
    });
}

RealtimeSocket::~RealtimeSocket()
{
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    if (socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->close(QWebSocketProtocol::CloseCodeGoingAway);
    } else if (socket_->state() != QAbstractSocket::UnconnectedState && !ended_) {
        socket_->abort();
    }
    // The close frame still has to leave: free the socket only once it is down.
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        socket_->deleteLater();
    } else {
        QObject::connect(socket_, &QWebSocket::disconnected, socket_, &QObject::deleteLater);
    }
}

QCoro::Task<> RealtimeSocket::open(QNetworkRequest request, Clock& clock, double timeoutSeconds)
{
    const auto keepAlive = shared_from_this();
    const CancelToken settled;
    limitOpening(clock, timeoutSeconds, settled);
    if (!ended_) {
        socket_->open(request);
    }
    while (!opened_ && !ended_) {
        co_await Suspend{*this};
    }
    settled.cancel();
    if (!isOpen()) {
        throw failure();
    }
}

QCoro::Task<> RealtimeSocket::limitOpening(Clock& clock, double timeoutSeconds, CancelToken settled)
{
    const std::weak_ptr<RealtimeSocket> weak = weak_from_this();
    const bool elapsed = co_await clock.sleep(timeoutSeconds, settled);
    if (!elapsed) {
        co_return;
    }
    if (const auto self = weak.lock(); self && !self->opened_ && !self->ended_) {
        self->fail(TransportError(QNetworkReply::TimeoutError, QStringLiteral("WebSocket handshake timed out")));
    }
}

QCoro::Task<std::optional<RealtimeSocket::Message>> RealtimeSocket::next()
{
    while (inbox_.empty() && !ended_) {
        co_await Suspend{*this};
    }
    if (inbox_.empty()) {
        co_return std::nullopt;
    }
    Message message = std::move(inbox_.front());
    inbox_.pop_front();
    co_return message;
}

bool RealtimeSocket::sendText(const QString& text)
{
    if (!isOpen()) {
        return false;
    }
    return socket_->sendTextMessage(text) == text.toUtf8().size();
}

void RealtimeSocket::close(QWebSocketProtocol::CloseCode code)
{
    if (closedByUs_) {
        return;
    }
    // Closing may resume the reader, which may drop the last other reference.
    const auto keepAlive = shared_from_this();
    closedByUs_ = true;
    if (!failure_) {
        failure_ = TransportError::cancelled();
    }
    ended_ = true;
    if (socket_->state() == QAbstractSocket::ConnectedState) {
        socket_->close(code);
    } else if (socket_->state() != QAbstractSocket::UnconnectedState) {
        socket_->abort();
    }
    wake();
}

bool RealtimeSocket::isOpen() const
{
    return opened_ && !ended_ && socket_->state() == QAbstractSocket::ConnectedState;
}

TransportError RealtimeSocket::failure() const
{
    return failure_.value_or(TransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("connection closed")));
}

void RealtimeSocket::fail(TransportError error)
{
    failure_ = std::move(error);
    ended_ = true;
    socket_->abort();
    wake();
}

void RealtimeSocket::wake()
{
    // The woken coroutine may drop the last reference to this object: touch nothing after.
    if (waiter_) {
        std::exchange(waiter_, {}).resume();
    }
}

} // namespace aurelin
