#include "clients/gemini/gemini_live_socket.h"

#include <QMetaObject>
#include <QtGlobal>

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
    default: return QNetworkReply::UnknownNetworkError;
    }
}

} // namespace

GeminiLiveSocket::GeminiLiveSocket()
{
    connect(&socket_, &QWebSocket::connected, this, [this] {
        wasConnected_ = true;
        wakeReader();
    });
    connect(&socket_, &QWebSocket::textMessageReceived, this, [this](const QString& text) {
        if (!ended_) {
            inbox_.emplace_back(text);
            wakeReader();
        }
    });
    connect(&socket_, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray& bytes) {
        if (!ended_) {
            inbox_.emplace_back(bytes);
            wakeReader();
        }
    });
    const auto onError = [this](QAbstractSocket::SocketError error) {
        end(TransportError(networkError(error), socket_.errorString()));
    };
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    connect(&socket_, &QWebSocket::errorOccurred, this, onError);
#else
    connect(&socket_, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this, onError);
#endif
    connect(&socket_, &QWebSocket::disconnected, this, [this] {
        // Qt reports a failed connection's state before its error: let the error speak first.
        const QString detail = QStringLiteral("closed by the service (%1 %2)")
                                   .arg(int(socket_.closeCode()))
                                   .arg(socket_.closeReason());
        QMetaObject::invokeMethod(
            this, [this, detail] { end(TransportError(QNetworkReply::RemoteHostClosedError, detail)); },
            Qt::QueuedConnection);
    });
}

GeminiLiveSocket::~GeminiLiveSocket()
{
    // The socket outlives the members its handlers touch: nothing it says at its end is heard.
    socket_.disconnect(this);
}

std::shared_ptr<GeminiLiveSocket> GeminiLiveSocket::open(const QNetworkRequest& request)
{
    std::shared_ptr<GeminiLiveSocket> socket(new GeminiLiveSocket, [](GeminiLiveSocket* s) { s->release(); });
    socket->socket_.open(request);
    return socket;
}

QCoro::Task<> GeminiLiveSocket::connected()
{
    while (!wasConnected_ && !ended_) {
        co_await Wait{*this};
    }
    if (!wasConnected_) {
        throw *ended_;
    }
}

QCoro::Task<GeminiLiveSocket::Message> GeminiLiveSocket::receive()
{
    while (inbox_.empty() && !ended_) {
        co_await Wait{*this};
    }
    if (inbox_.empty()) {
        throw *ended_;
    }
    Message message = std::move(inbox_.front());
    inbox_.pop_front();
    co_return message;
}

void GeminiLiveSocket::sendText(const QString& text)
{
    if (ended_ || socket_.state() != QAbstractSocket::ConnectedState) {
        throw ended_.value_or(TransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("not connected")));
    }
    const qint64 size = text.toUtf8().size();
    if (socket_.sendTextMessage(text) != size) {
        throw TransportError(QNetworkReply::UnknownNetworkError, socket_.errorString());
    }
}

void GeminiLiveSocket::close()
{
    if (closing_) {
        return;
    }
    closing_ = true;
    inbox_.clear();
    end(TransportError::cancelled());
    if (socket_.state() == QAbstractSocket::ConnectedState) {
        socket_.close(QWebSocketProtocol::CloseCodeGoingAway);
    } else if (socket_.state() != QAbstractSocket::UnconnectedState) {
        socket_.abort();
    }
}

void GeminiLiveSocket::expire(TransportError error)
{
    end(std::move(error));
}

void GeminiLiveSocket::wakeReader()
{
    if (!reader_) {
        return;
    }
    QMetaObject::invokeMethod(
        this,
        [this] {
            if (const std::coroutine_handle<> reader = std::exchange(reader_, {})) {
                reader.resume();
            }
        },
        Qt::QueuedConnection);
}

void GeminiLiveSocket::end(TransportError error)
{
    if (!ended_) {
        ended_ = std::move(error);
        wakeReader();
    }
}

void GeminiLiveSocket::release()
{
    close();
    if (socket_.state() == QAbstractSocket::UnconnectedState) {
        deleteLater();
    } else {
        connect(&socket_, &QWebSocket::disconnected, this, &QObject::deleteLater);
    }
}

} // namespace aurelin
