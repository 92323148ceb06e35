#include "clients/realtime/realtime_socket.h"

#include "clients/http_exchange.h"
#include "clients/realtime/service_refusal.h"

#include <QCryptographicHash>
#include <QHash>
#include <QTimer>
#include <QRandomGenerator>
#include <QSslSocket>
#include <QStringDecoder>
#include <QTcpSocket>
#include <QUrlQuery>
#include <QtEndian>

namespace aurelin {
namespace {

enum Opcode { continuationFrame = 0x0, textFrame = 0x1, binaryFrame = 0x2, closeFrame = 0x8, pingFrame = 0x9, pongFrame = 0xA };

const QByteArray acceptSuffix = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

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

TransportError protocolError(const QString& why)
{
    return {QNetworkReply::ProtocolFailure, why};
}

// The header fields of a response, names lower-cased; nothing when the status line is not HTTP.
struct ResponseHead {
    int status = 0;
    QHash<QByteArray, QByteArray> fields;
};

std::optional<ResponseHead> parseHead(const QByteArray& head)
{
    const QList<QByteArray> lines = head.split('\n');
    const QList<QByteArray> statusLine = lines.value(0).trimmed().split(' ');
    if (statusLine.size() < 2 || !statusLine[0].startsWith("HTTP/")) {
        return std::nullopt;
    }
    bool numeric = false;
    ResponseHead parsed{statusLine[1].toInt(&numeric), {}};
    if (!numeric) {
        return std::nullopt;
    }
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines[i];
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            const QByteArray name = line.left(colon).trimmed().toLower();
            const QByteArray value = line.mid(colon + 1).trimmed();
            parsed.fields[name] = parsed.fields.contains(name) ? parsed.fields[name] + ", " + value : value;
        }
    }
    return parsed;
}

// The names a header field lists ("a, b; x=1" gives a and b), without their parameters.
QList<QByteArray> headerTokens(const QByteArray& value)
{
    QList<QByteArray> tokens;
    for (const QByteArray& item : value.split(',')) {
        const QByteArray name = item.split(';').value(0).trimmed();
        if (!name.isEmpty()) {
            tokens.append(name);
        }
    }
    return tokens;
}

// A chunk's size line ("1A; name=value"), read with no more digits than a size up to limit
// needs: a larger size gives limit + 1. Nothing when the line is no size at all.
std::optional<qint64> chunkSize(const QByteArray& line, qint64 limit)
{
    const QByteArray digits = line.split(';').value(0).trimmed();
    if (digits.isEmpty()) {
        return std::nullopt;
    }
    qint64 size = 0;
    for (const char digit : digits) {
        int value = 0;
        if (digit >= '0' && digit <= '9') {
            value = digit - '0';
        } else if ((digit | 0x20) >= 'a' && (digit | 0x20) <= 'f') {
            value = (digit | 0x20) - 'a' + 10;
        } else {
            return std::nullopt;
        }
        // Checked before it grows, so that it never overflows.
        size = size > limit / 16 ? limit + 1 : std::min(size * 16 + value, limit + 1);
    }
    return size;
}

// A chunked body, at most limit bytes of it: once its last chunk has come, once limit bytes
// have, or, when complete (the connection has ended), whatever came; nothing while more is
// to come.
std::optional<QByteArray> dechunked(const QByteArray& raw, qint64 limit, bool complete)
{
    QByteArray body;
    qsizetype at = 0;
    for (;;) {
        const qsizetype lineEnd = raw.indexOf("\r\n", at);
        if (lineEnd < 0) {
            return complete ? std::optional(body) : std::nullopt;
        }
        const std::optional<qint64> size = chunkSize(raw.mid(at, lineEnd - at), limit);
        if (!size) {
            return body; // not chunked after all: what came is all there is
        }
        at = lineEnd + 2;
        if (*size == 0) {
            return body;
        }
        // Only what fits under the limit is waited for; the chunk's end is not, past it.
        const qint64 wanted = std::min(*size, limit - body.size());
        const bool whole = wanted == *size;
        if (raw.size() - at < wanted + (whole ? 2 : 0)) {
            if (!complete) {
                return std::nullopt;
            }
            body += raw.mid(at, wanted);
            return body;
        }
        body += raw.mid(at, wanted);
        if (!whole) {
            return body;
        }
        at += wanted + 2;
    }
}

// One frame from the service.
struct Frame {
    bool final = true;
    int opcode = 0;
    QByteArray payload;
};

// What the front of the received bytes holds.
enum class Taken { incomplete, frame, invalid };

// Takes the first whole frame off buffer; budget is the largest data payload still acceptable.
// invalid comes with the close code that says why.
Taken takeFrame(QByteArray& buffer, qint64 budget, Frame& frame, QWebSocketProtocol::CloseCode& problem)
{
    if (buffer.size() < 2) {
        return Taken::incomplete;
    }
    const auto* bytes = reinterpret_cast<const uchar*>(buffer.constData());
    problem = QWebSocketProtocol::CloseCodeProtocolError;
    // No extension is negotiated, and a server never masks.
    if ((bytes[0] & 0x70) || (bytes[1] & 0x80)) {
        return Taken::invalid;
    }
    quint64 length = bytes[1] & 0x7F;
    qsizetype at = 2;
    if (length == 126) {
        if (buffer.size() < 4) {
            return Taken::incomplete;
        }
        length = qFromBigEndian<quint16>(bytes + 2);
        at = 4;
    } else if (length == 127) {
        if (buffer.size() < 10) {
            return Taken::incomplete;
        }
        length = qFromBigEndian<quint64>(bytes + 2);
        at = 10;
    }
    frame.final = bytes[0] & 0x80;
    frame.opcode = bytes[0] & 0x0F;
    if ((frame.opcode & 0x8) && (!frame.final || length > 125)) {
        return Taken::invalid;
    }
    // A control frame may come between a message's fragments and is no part of it.
    if (!(frame.opcode & 0x8) && (budget < 0 || length > quint64(budget))) {
        problem = QWebSocketProtocol::CloseCodeTooMuchData;
        return Taken::invalid;
    }
    if (quint64(buffer.size() - at) < length) {
        return Taken::incomplete;
    }
    frame.payload = buffer.mid(at, qsizetype(length));
    buffer.remove(0, at + qsizetype(length));
    return Taken::frame;
}

// Whether an endpoint may put code into a close frame: the codes of the protocol (not those
// that only stand for a missing code, a dropped connection or a failed TLS handshake, nor the
// reserved 1004), those registered since (up to 1014), and those of applications and services.
bool isSendableCloseCode(int code)
{
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1014) || (code >= 3000 && code <= 4999);
}

// The text of a message or a close reason exactly as sent, a byte-order mark at its start
// included; nothing when it is not UTF-8.
std::optional<QString> strictUtf8(const QByteArray& bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8,
                           QStringDecoder::Flag::Stateless | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    return decoder.hasError() ? std::nullopt : std::optional(std::move(text));
}

// One frame as a client sends it: whole, masked with a fresh key.
QByteArray maskedFrame(int opcode, const QByteArray& payload)
{
    QByteArray frame;
    frame.reserve(payload.size() + 14);
    frame.append(char(0x80 | opcode));
    const qsizetype length = payload.size();
    if (length < 126) {
        frame.append(char(0x80 | length));
    } else if (length <= 0xFFFF) {
        frame.append(char(0x80 | 126));
        const quint16 size = qToBigEndian(quint16(length));
        frame.append(reinterpret_cast<const char*>(&size), 2);
    } else {
        frame.append(char(0x80 | 127));
        const quint64 size = qToBigEndian(quint64(length));
        frame.append(reinterpret_cast<const char*>(&size), 8);
    }
    // A key that could be foreseen would let whoever picks a payload pick the bytes that proxies
    // on the way see: keys come from the system's entropy, never from a seeded generator.
    const quint32 mask = QRandomGenerator::system()->generate();
    const auto* maskBytes = reinterpret_cast<const char*>(&mask);
    frame.append(maskBytes, 4);
    const qsizetype start = frame.size();
    frame.append(payload);
    for (qsizetype i = 0; i < length; ++i) {
        frame[start + i] = char(frame[start + i] ^ maskBytes[i % 4]);
    }
    return frame;
}

} // namespace

// Always suspends; the waiting coroutine re-checks its condition when woken.
struct RealtimeSocket::Suspend {
    RealtimeSocket& socket;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> handle) noexcept { socket.waiter_ = handle; }
    void await_resume() const noexcept {}
};

RealtimeSocket::RealtimeSocket(QString service) : service_(std::move(service)) {}

RealtimeSocket::~RealtimeSocket()
{
    if (!socket_) {
        return;
    }
    if ((phase_ == Phase::open || phase_ == Phase::handshake) && socket_->state() == QAbstractSocket::ConnectedState) {
        closeAndLetGo(QWebSocketProtocol::CloseCodeGoingAway);
        return;
    }
    QObject::disconnect(socket_, nullptr, nullptr, nullptr);
    if (socket_->state() != QAbstractSocket::UnconnectedState && phase_ != Phase::ended) {
        socket_->abort();
    }
    // A close frame still has to leave: free the socket only once it is down.
    if (socket_->state() == QAbstractSocket::UnconnectedState) {
        socket_->deleteLater();
    } else {
        QObject::connect(socket_, &QAbstractSocket::disconnected, socket_, &QObject::deleteLater);
    }
}

QCoro::Task<> RealtimeSocket::open(QNetworkRequest request, Clock& clock, double timeoutSeconds)
{
    const auto keepAlive = shared_from_this();
    const CancelToken settled;
    limitOpening(clock, timeoutSeconds, settled);
    request_ = std::move(request);
    for (const QByteArray& name : request_.rawHeaderList()) {
        const QByteArray value = request_.rawHeader(name);
        if (value.contains('\r') || value.contains('\n')) {
            fail(protocolError(QStringLiteral("a header would split the handshake")));
            break;
        }
        if (name.compare("authorization", Qt::CaseInsensitive) == 0 && value.startsWith("Bearer ")) {
            secrets_.append(QString::fromUtf8(value.mid(7)));
        } else if (name.toLower().contains("key")) {
            secrets_.append(QString::fromUtf8(value));
        }
    }

    const QUrl url = request_.url();
    // A key may also travel in the query ("?key=..."), where a refusal may quote it back.
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyDecoded)) {
        if (name.toLower().contains(u"key") && !value.isEmpty()) {
            secrets_.append(value);
        }
    }
    for (const auto& [name, value] : QUrlQuery(url).queryItems(QUrl::FullyEncoded)) {
        if (name.toLower().contains(u"key") && !value.isEmpty() && !secrets_.contains(value)) {
            secrets_.append(value);
        }
    }
    const bool secure = url.scheme() == u"wss" || url.scheme() == u"https";
    if (!ended_) {
        socket_ = secure ? new QSslSocket : new QTcpSocket;
        phase_ = Phase::connecting;
        QObject::connect(socket_, &QAbstractSocket::readyRead, socket_, [this] { receive(); });
        QObject::connect(socket_, &QIODevice::bytesWritten, socket_, [this] {
            if (onBytesWritten_) {
                // The sender may drop the last other reference.
                const auto keepAlive = shared_from_this();
                onBytesWritten_();
            }
        });
        QObject::connect(socket_, &QAbstractSocket::errorOccurred, socket_, [this](QAbstractSocket::SocketError error) {
            if (!failure_) {
                failure_ = std::make_exception_ptr(TransportError(networkError(error), socket_->errorString()));
            }
        });
        // A connection that could not be made is never "disconnected": its state tells.
        QObject::connect(socket_, &QAbstractSocket::stateChanged, socket_, [this](QAbstractSocket::SocketState state) {
            if (state != QAbstractSocket::UnconnectedState) {
                return;
            }
            // Waking the reader may drop the last other reference.
            const auto keepAlive = shared_from_this();
            // The state may come before the error: read it now, so that a refusal is not taken
            // for a dropped connection.
            if (!failure_ && socket_->error() != QAbstractSocket::UnknownSocketError) {
                failure_ = std::make_exception_ptr(TransportError(networkError(socket_->error()), socket_->errorString()));
            }
            if (phase_ == Phase::refusalBody) {
                readRefusalBody(true);
            }
            endConnection();
        });
        const quint16 port = quint16(url.port(secure ? 443 : 80));
        if (secure) {
            auto* tls = static_cast<QSslSocket*>(socket_);
            QObject::connect(tls, &QSslSocket::encrypted, socket_, [this] { sendHandshake(); });
            tls->connectToHostEncrypted(url.host(), port);
        } else {
            QObject::connect(socket_, &QAbstractSocket::connected, socket_, [this] { sendHandshake(); });
            socket_->connectToHost(url.host(), port);
        }
    }
    while (!opened_ && !ended_) {
        co_await Suspend{*this};
    }
    settled.cancel();
    if (!isOpen()) {
        std::rethrow_exception(failure());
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

void RealtimeSocket::sendHandshake()
{
    const QUrl url = request_.url();
    QByteArray nonce(16, '\0');
    for (char& byte : nonce) {
        byte = char(QRandomGenerator::system()->bounded(256));
    }
    key_ = nonce.toBase64();
    QByteArray target = url.path(QUrl::FullyEncoded).toUtf8();
    if (target.isEmpty()) {
        target = "/";
    }
    if (url.hasQuery()) {
        target += '?' + url.query(QUrl::FullyEncoded).toUtf8();
    }
    const bool secure = url.scheme() == u"wss" || url.scheme() == u"https";
    QByteArray host = url.host(QUrl::FullyEncoded).toUtf8();
    if (host.contains(':')) {
        host = '[' + host + ']';
    }
    if (url.port() != -1 && url.port() != (secure ? 443 : 80)) {
        host += ':' + QByteArray::number(url.port());
    }
    QByteArray handshake = "GET " + target + " HTTP/1.1\r\nHost: " + host
        + "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key_
        + "\r\nSec-WebSocket-Version: 13\r\n";
    for (const QByteArray& name : request_.rawHeaderList()) {
        handshake += name + ": " + request_.rawHeader(name) + "\r\n";
    }
    handshake += "\r\n";
    phase_ = Phase::handshake;
    socket_->write(handshake);
}

void RealtimeSocket::receive()
{
    // Waking the reader may drop the last other reference.
    const auto keepAlive = shared_from_this();
    buffer_ += socket_->readAll();
    if (phase_ == Phase::handshake) {
        readHandshake();
    }
    if (phase_ == Phase::refusalBody) {
        readRefusalBody(false);
    }
    if (phase_ == Phase::open) {
        readFrames();
    }
}

void RealtimeSocket::readHandshake()
{
    const qsizetype end = buffer_.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer_.size() > maxHeaderBytes) {
            fail(protocolError(QStringLiteral("the handshake's answer has no end")));
        }
        return;
    }
    const std::optional<ResponseHead> head = parseHead(buffer_.left(end));
    buffer_.remove(0, end + 4);
    if (!head) {
        fail(protocolError(QStringLiteral("the handshake's answer is not HTTP")));
        return;
    }
    if (head->status != 101) {
        // Turned down: the body says why.
        refusedStatus_ = head->status;
        refusalChunked_ = head->fields.value("transfer-encoding").toLower().contains("chunked");
        bool valid = false;
        const qint64 length = head->fields.value("content-length").toLongLong(&valid);
        if (valid) {
            refusalLength_ = length;
        }
        phase_ = Phase::refusalBody;
        return;
    }
    const QByteArray accept = QCryptographicHash::hash(key_ + acceptSuffix, QCryptographicHash::Sha1).toBase64();
    if (head->fields.value("upgrade").toLower() != "websocket"
        || !head->fields.value("connection").toLower().contains("upgrade")
        || head->fields.value("sec-websocket-accept") != accept) {
        fail(protocolError(QStringLiteral("the handshake's answer does not accept the upgrade")));
        return;
    }
    // The service may only take up what was offered: one of the subprotocols asked for, and
    // extensions asked for (none is, as no frame may carry one).
    const QByteArray protocol = head->fields.value("sec-websocket-protocol").trimmed();
    if (!protocol.isEmpty() && !headerTokens(request_.rawHeader("Sec-WebSocket-Protocol")).contains(protocol)) {
        fail(protocolError(QStringLiteral("the handshake's answer names a subprotocol that was not offered")));
        return;
    }
    const QList<QByteArray> offeredExtensions = headerTokens(request_.rawHeader("Sec-WebSocket-Extensions"));
    for (const QByteArray& extension : headerTokens(head->fields.value("sec-websocket-extensions"))) {
        if (!offeredExtensions.contains(extension)) {
            fail(protocolError(QStringLiteral("the handshake's answer names an extension that was not offered")));
            return;
        }
    }
    phase_ = Phase::open;
    opened_ = true;
    wake();
}

void RealtimeSocket::readRefusalBody(bool complete)
{
    std::optional<QByteArray> body;
    if (refusalChunked_) {
        body = dechunked(buffer_, maxRefusalBodyBytes, false);
    } else if (refusalLength_ && buffer_.size() >= *refusalLength_) {
        body = buffer_.left(*refusalLength_);
    }
    if (!body && (complete || buffer_.size() >= maxRefusalBodyBytes)) {
        body = refusalChunked_ ? dechunked(buffer_, maxRefusalBodyBytes, true) : buffer_;
    }
    if (!body) {
        return;
    }
    const QByteArray shown = masked(QString::fromUtf8(body->left(maxRefusalBodyBytes))).toUtf8();
    failure_ = std::make_exception_ptr(ServiceRefusal::fromUpgrade(service_, refusedStatus_, shown));
    buffer_.clear();
    phase_ = Phase::ended;
    socket_->abort();
    endConnection();
}

void RealtimeSocket::readFrames()
{
    Frame frame;
    QWebSocketProtocol::CloseCode problem = QWebSocketProtocol::CloseCodeProtocolError;
    while (phase_ == Phase::open) {
        const Taken taken = takeFrame(buffer_, maxMessageBytes - fragments_.size(), frame, problem);
        if (taken == Taken::incomplete) {
            return;
        }
        if (taken == Taken::invalid) {
            protocolFailure(problem, QStringLiteral("a frame against the protocol"));
            return;
        }
        switch (frame.opcode) {
        case continuationFrame:
            if (fragmentOpcode_ == 0) {
                protocolFailure(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("a continuation of nothing"));
                return;
            }
            fragments_ += frame.payload;
            if (frame.final) {
                finishMessage(std::exchange(fragmentOpcode_, 0), std::exchange(fragments_, QByteArray()));
            }
            break;
        case textFrame:
        case binaryFrame:
            if (fragmentOpcode_ != 0) {
                protocolFailure(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("a message inside a message"));
                return;
            }
            if (frame.final) {
                finishMessage(frame.opcode, std::move(frame.payload));
            } else {
                fragmentOpcode_ = frame.opcode;
                fragments_ = std::move(frame.payload);
            }
            break;
        case closeFrame: peerClosed(frame.payload); return;
        case pingFrame: writeFrame(pongFrame, frame.payload); break;
        case pongFrame: break;
        default:
            protocolFailure(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("an unknown opcode"));
            return;
        }
    }
}

void RealtimeSocket::finishMessage(int opcode, QByteArray payload)
{
    if (opcode == binaryFrame) {
        inbox_.push_back(Message{true, {}, std::move(payload)});
        wake();
        return;
    }
    std::optional<QString> text = strictUtf8(payload);
    if (!text) {
        protocolFailure(QWebSocketProtocol::CloseCodeWrongDatatype, QStringLiteral("a text message that is not UTF-8"));
        return;
    }
    inbox_.push_back(Message{false, std::move(*text), {}});
    wake();
}

void RealtimeSocket::peerClosed(const QByteArray& payload)
{
    int code = QWebSocketProtocol::CloseCodeMissingStatusCode;
    QString reason;
    if (payload.size() == 1) {
        protocolFailure(QWebSocketProtocol::CloseCodeProtocolError, QStringLiteral("a close frame with half a code"));
        return;
    }
    if (payload.size() >= 2) {
        code = qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(payload.constData()));
        if (!isSendableCloseCode(code)) {
            protocolFailure(QWebSocketProtocol::CloseCodeProtocolError,
                            QStringLiteral("a close frame with the code %1").arg(code));
            return;
        }
        std::optional<QString> decoded = strictUtf8(payload.mid(2));
        if (!decoded) {
            protocolFailure(QWebSocketProtocol::CloseCodeWrongDatatype, QStringLiteral("a close reason that is not UTF-8"));
            return;
        }
        reason = std::move(*decoded);
    }
    // An orderly end is no refusal; any other code is the service's reason for ending.
    if (!failure_ && code != QWebSocketProtocol::CloseCodeNormal && code != QWebSocketProtocol::CloseCodeGoingAway
        && code != QWebSocketProtocol::CloseCodeMissingStatusCode) {
        failure_ = std::make_exception_ptr(ServiceRefusal::fromClose(service_, code, masked(reason)));
    }
    // The answer to the service's close, on its way before the reader hears of the end (a reader
    // that closes at once would otherwise cut the connection under it); the service ends the
    // connection then.
    const int echo = code == QWebSocketProtocol::CloseCodeMissingStatusCode ? -1 : code;
    phase_ = Phase::ended;
    if (socket_) {
        closeAndLetGo(echo);
    }
    endConnection();
}

void RealtimeSocket::protocolFailure(QWebSocketProtocol::CloseCode code, const QString& why)
{
    if (!failure_) {
        failure_ = std::make_exception_ptr(protocolError(why));
    }
    phase_ = Phase::ended;
    // Written before the reader hears of the end, as above.
    if (socket_) {
        closeAndLetGo(code);
    }
    endConnection();
}

void RealtimeSocket::endConnection()
{
    if (ended_) {
        return;
    }
    ended_ = true;
    if (!failure_) {
        failure_ = std::make_exception_ptr(
            TransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("connection closed")));
    }
    wake();
}

void RealtimeSocket::writeFrame(int opcode, const QByteArray& payload)
{
    socket_->write(maskedFrame(opcode, payload));
}

void RealtimeSocket::closeAndLetGo(int code)
{
    // From here on the connection no longer belongs to this object.
    const bool upgraded = phase_ != Phase::handshake;
    QTcpSocket* socket = std::exchange(socket_, nullptr);
    QObject::disconnect(socket, nullptr, nullptr, nullptr);
    if (socket->state() != QAbstractSocket::ConnectedState) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    QByteArray payload;
    if (code >= 0) {
        const quint16 value = qToBigEndian(quint16(code));
        payload.append(reinterpret_cast<const char*>(&value), 2);
    }
    const QByteArray goodbye = maskedFrame(closeFrame, payload);
    const auto closeSent = std::make_shared<bool>(upgraded);
    if (upgraded) {
        socket->write(goodbye);
    }

    // The service reads its frames after it sees the connection end, so the connection stays
    // until its close frame comes. An upgrade still on its way is waited for first: only an
    // accepted one has a connection to close.
    auto pending = std::make_shared<QByteArray>(std::exchange(buffer_, QByteArray()));
    const auto readReply = [socket, pending, closeSent, goodbye] {
        *pending += socket->readAll();
        if (!*closeSent) {
            const qsizetype end = pending->indexOf("\r\n\r\n");
            if (end < 0) {
                return;
            }
            const std::optional<ResponseHead> head = parseHead(pending->left(end));
            if (!head || head->status != 101) {
                socket->abort();
                return;
            }
            pending->remove(0, end + 4);
            socket->write(goodbye);
            *closeSent = true;
        }
        Frame frame;
        QWebSocketProtocol::CloseCode problem = QWebSocketProtocol::CloseCodeProtocolError;
        for (;;) {
            const Taken taken = takeFrame(*pending, maxMessageBytes, frame, problem);
            if (taken == Taken::incomplete) {
                return;
            }
            if (taken == Taken::invalid || frame.opcode == closeFrame) {
                socket->disconnectFromHost();
                return;
            }
        }
    };
    QObject::connect(socket, &QAbstractSocket::readyRead, socket, readReply);
    QObject::connect(socket, &QAbstractSocket::disconnected, socket, &QObject::deleteLater);
    // A guard against a service that never answers, not a wait anything depends on: the socket
    // is no longer anyone's to time on a clock.
    QTimer::singleShot(int(closeReplySeconds * 1000), socket, [socket] { socket->abort(); });
    readReply();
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
    writeFrame(textFrame, text.toUtf8());
    return true;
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
        failure_ = std::make_exception_ptr(TransportError::cancelled());
    }
    ended_ = true;
    if (socket_) {
        if ((phase_ == Phase::open || phase_ == Phase::handshake) && socket_->state() == QAbstractSocket::ConnectedState) {
            closeAndLetGo(code);
        } else if (socket_->state() != QAbstractSocket::UnconnectedState) {
            socket_->abort();
        }
    }
    phase_ = Phase::ended;
    wake();
}

bool RealtimeSocket::isOpen() const
{
    return opened_ && !ended_ && phase_ == Phase::open && socket_ && socket_->state() == QAbstractSocket::ConnectedState;
}

qint64 RealtimeSocket::bytesToWrite() const
{
    return socket_ ? socket_->bytesToWrite() : 0;
}

std::exception_ptr RealtimeSocket::failure() const
{
    return failure_ ? failure_
                    : std::make_exception_ptr(
                          TransportError(QNetworkReply::RemoteHostClosedError, QStringLiteral("connection closed")));
}

void RealtimeSocket::fail(TransportError error)
{
    failure_ = std::make_exception_ptr(std::move(error));
    ended_ = true;
    phase_ = Phase::ended;
    if (socket_) {
        socket_->abort();
    }
    wake();
}

QString RealtimeSocket::masked(QString text) const
{
    for (const QString& secret : secrets_) {
        text = HttpExchange::withoutSecret(std::move(text), secret);
    }
    return text;
}

void RealtimeSocket::wake()
{
    // The woken coroutine may drop the last reference to this object: touch nothing after.
    if (waiter_) {
        std::exchange(waiter_, {}).resume();
    }
}

} // namespace aurelin
