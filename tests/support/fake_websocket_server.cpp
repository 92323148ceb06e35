#include "fake_websocket_server.h"

#include "clients/realtime/openai_realtime_translation_client.h"

#include "wait.h"

#include "base/clock.h"

#include <QTcpSocket>
#include <QWebSocket>

namespace aurelin::testing {

FakeWebSocketServer::Step FakeWebSocketServer::Step::send(QString text)
{
    Step step;
    step.kind = Kind::sendText;
    step.text = std::move(text);
    return step;
}

FakeWebSocketServer::Step FakeWebSocketServer::Step::sendBinaryFrame(QByteArray bytes)
{
    Step step;
    step.kind = Kind::sendBinary;
    step.binary = std::move(bytes);
    return step;
}

FakeWebSocketServer::Step FakeWebSocketServer::Step::waitFor(QString needle)
{
    return waitFor([needle](const QString& message) { return message.contains(needle); });
}

FakeWebSocketServer::Step FakeWebSocketServer::Step::waitFor(std::function<bool(const QString&)> matches)
{
    Step step;
    step.kind = Kind::waitForText;
    step.matches = std::move(matches);
    return step;
}

FakeWebSocketServer::Step FakeWebSocketServer::Step::closeWith(QWebSocketProtocol::CloseCode code, QString reason)
{
    Step step;
    step.kind = Kind::close;
    step.closeCode = code;
    step.closeReason = std::move(reason);
    return step;
}

FakeWebSocketServer::Step FakeWebSocketServer::Step::dropConnection()
{
    Step step;
    step.kind = Kind::drop;
    return step;
}

FakeWebSocketServer::FakeWebSocketServer(QObject* parent)
    : QObject(parent), server_(QStringLiteral("fake"), QWebSocketServer::NonSecureMode)
{
    connect(&server_, &QWebSocketServer::newConnection, this, &FakeWebSocketServer::onNewConnection);
    // Connections arrive here first, so that a handshake can be refused by its path; the accepted
    // ones are handed to the WebSocket server, which does not listen itself.
    connect(&tcp_, &QTcpServer::newConnection, this, &FakeWebSocketServer::onTcpConnection);
}

FakeWebSocketServer::~FakeWebSocketServer()
{
    for (auto& connection : connections_) {
        if (connection->socket) {
            connection->socket->disconnect(this);
        }
    }
}

bool FakeWebSocketServer::listen()
{
    return tcp_.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeWebSocketServer::url(const QString& pathAndQuery) const
{
    return QUrl(QStringLiteral("ws://127.0.0.1:%1%2").arg(tcp_.serverPort()).arg(pathAndQuery));
}

void FakeWebSocketServer::setScript(std::vector<Step> script)
{
    script_ = std::move(script);
}

void FakeWebSocketServer::setScript(Handshake handshake, std::vector<Step> script)
{
    handshakeScripts_.emplace_back(std::move(handshake), std::move(script));
}

const std::vector<FakeWebSocketServer::Step>& FakeWebSocketServer::scriptFor(const QUrl& url, int index) const
{
    for (auto it = handshakeScripts_.rbegin(); it != handshakeScripts_.rend(); ++it) {
        const Handshake& handshake = it->first;
        if (url.path() == handshake.path && (!handshake.query || url.query() == *handshake.query)
            && (!handshake.connectionIndex || *handshake.connectionIndex == index)) {
            return it->second;
        }
    }
    return script_;
}

void FakeWebSocketServer::refuseHandshakes(Handshake handshake, RefusalReply reply)
{
    refusals_.push_back({std::move(handshake.path), std::move(handshake.query), handshake.connectionIndex, 0,
                         std::move(reply)});
}

void FakeWebSocketServer::refuseHandshakes(Handshake handshake)
{
    refuseHandshakes(std::move(handshake), RefusalReply{});
}

void FakeWebSocketServer::refuseHandshakesFrom(const QString& path, std::optional<QString> query, int firstIndex,
                                               RefusalReply reply)
{
    refusals_.push_back({path, std::move(query), std::nullopt, firstIndex, std::move(reply)});
}

void FakeWebSocketServer::refuseHandshakesFrom(const QString& path, std::optional<QString> query, int firstIndex)
{
    refuseHandshakesFrom(path, std::move(query), firstIndex, RefusalReply{});
}

std::optional<FakeWebSocketServer::RefusalReply> FakeWebSocketServer::refusalFor(const QUrl& url, int index) const
{
    for (const Refusal& refusal : refusals_) {
        if (url.path() == refusal.path && (!refusal.query || url.query() == *refusal.query)
            && (!refusal.index || *refusal.index == index) && index >= refusal.firstIndex) {
            return refusal.reply;
        }
    }
    return std::nullopt;
}

void FakeWebSocketServer::onTcpConnection()
{
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectHandshake(socket); });
        if (socket->bytesAvailable() > 0) {
            inspectHandshake(socket);
        }
    }
}

void FakeWebSocketServer::inspectHandshake(QTcpSocket* socket)
{
    const QByteArray header = socket->peek(socket->bytesAvailable());
    if (!header.contains("\r\n\r\n")) {
        return; // the rest of the header is still on its way
    }
    socket->disconnect(this);
    // "GET /path?query HTTP/1.1"
    const QList<QByteArray> requestLine = header.left(header.indexOf("\r\n")).split(' ');
    const QUrl url(QStringLiteral("ws://127.0.0.1")
                   + QString::fromLatin1(requestLine.size() > 1 ? requestLine.at(1) : QByteArray("/")));
    const int index = handshakes_++;
    if (const std::optional<RefusalReply> reply = refusalFor(url, index)) {
        ++refused_;
        if (holdRefusals_) {
            heldRefusals_.emplace_back(socket, *reply);
            return;
        }
        refuse(socket, *reply);
        return;
    }
    server_.handleConnection(socket);
}

void FakeWebSocketServer::refuse(QTcpSocket* socket, const RefusalReply& reply)
{
    QByteArray head = "HTTP/1.1 " + QByteArray::number(reply.status) + ' ' + reply.reasonPhrase + "\r\n";
    if (!reply.body.isEmpty()) {
        head += "Content-Type: application/json\r\n";
    }
    head += "Content-Length: " + QByteArray::number(reply.body.size()) + "\r\nConnection: close\r\n\r\n";
    socket->write(head + reply.body);
    socket->disconnectFromHost();
}

void FakeWebSocketServer::releaseRefusals()
{
    std::vector<std::pair<QPointer<QTcpSocket>, RefusalReply>> held;
    held.swap(heldRefusals_);
    for (const auto& [socket, reply] : held) {
        if (socket) {
            refuse(socket, reply);
        }
    }
}

void FakeWebSocketServer::onNewConnection()
{
    while (QWebSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        auto connection = std::make_unique<Connection>();
        connection->socket = socket;
        connection->request = socket->request();
        std::optional<std::vector<Step>> chosen = chooser_ ? chooser_(connection->request) : std::nullopt;
        connection->script = chosen ? std::move(*chosen) : scriptFor(connection->request.url(), connectionCount());
        Connection* raw = connection.get();
        connections_.push_back(std::move(connection));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& message) {
            raw->texts.push_back(message);
            runScript(*raw);
            if (!textListeners_.empty()) {
                const int index = indexOf(*raw);
                // A listener may add another while it runs.
                const std::vector<TextListener> listeners = textListeners_;
                for (const TextListener& listener : listeners) {
                    listener(index, message);
                }
            }
        });
        connect(socket, &QWebSocket::binaryMessageReceived, this,
                [raw](const QByteArray& bytes) { raw->binaries.push_back(bytes); });
        connect(socket, &QWebSocket::disconnected, this, [raw] {
            raw->disconnected = true;
            raw->clientCloseCode = raw->socket->closeCode();
        });
        runScript(*raw);
    }
}

void FakeWebSocketServer::runScript(Connection& connection)
{
    while (connection.nextStep < connection.script.size() && !connection.disconnected) {
        const Step& step = connection.script[connection.nextStep];
        switch (step.kind) {
        case Step::Kind::sendText:
            connection.socket->sendTextMessage(step.text);
            break;
        case Step::Kind::sendBinary:
            connection.socket->sendBinaryMessage(step.binary);
            break;
        case Step::Kind::waitForText: {
            // Only messages after the one that satisfied the previous wait count.
            std::optional<std::size_t> match;
            for (std::size_t i = connection.waitCursor; i < connection.texts.size() && !match; ++i) {
                if (step.matches(connection.texts[i])) {
                    match = i;
                }
            }
            if (!match) {
                return;
            }
            connection.waitCursor = *match + 1;
            break;
        }
        case Step::Kind::close:
            connection.socket->close(step.closeCode, step.closeReason);
            break;
        case Step::Kind::drop:
            connection.socket->abort();
            break;
        }
        ++connection.nextStep;
    }
}

int FakeWebSocketServer::indexOf(const Connection& connection) const
{
    for (std::size_t index = 0; index < connections_.size(); ++index) {
        if (connections_[index].get() == &connection) {
            return int(index);
        }
    }
    return -1;
}

int FakeWebSocketServer::openConnectionCount() const
{
    int open = 0;
    for (const auto& connection : connections_) {
        if (!connection->disconnected) {
            ++open;
        }
    }
    return open;
}

std::vector<int> FakeWebSocketServer::connectionsTo(const QString& path, const std::optional<QString>& query) const
{
    std::vector<int> found;
    for (std::size_t index = 0; index < connections_.size(); ++index) {
        const QUrl url = connections_[index]->request.url();
        if (url.path() == path && (!query || url.query() == *query)) {
            found.push_back(int(index));
        }
    }
    return found;
}

bool FakeWebSocketServer::closeAllOn(ManualClock& clock)
{
    const double seconds = OpenAIRealtimeTranslationClient::closeWaitSeconds + 1.0;
    for (int step = 0; step * 0.05 < seconds; ++step) {
        runQueuedCalls();
        clock.advance(0.05);
    }
    const bool closed = waitUntil([this] { return openConnectionCount() == 0; }, 15000);
    runQueuedCalls();
    return closed;
}

void FakeWebSocketServer::sendText(int index, const QString& text)
{
    connection(index).socket->sendTextMessage(text);
}

void FakeWebSocketServer::sendBinary(int index, const QByteArray& bytes)
{
    connection(index).socket->sendBinaryMessage(bytes);
}

void FakeWebSocketServer::close(int index, QWebSocketProtocol::CloseCode code, const QString& reason)
{
    connection(index).socket->close(code, reason);
}

void FakeWebSocketServer::drop(int index)
{
    connection(index).socket->abort();
}

bool FakeWebSocketServer::waitForConnections(int count, int timeoutMs)
{
    return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

bool FakeWebSocketServer::waitForText(int index, const QString& needle, int timeoutMs)
{
    return waitUntil(
        [&] {
            if (index >= connectionCount()) {
                return false;
            }
            for (const QString& text : connection(index).texts) {
                if (text.contains(needle)) {
                    return true;
                }
            }
            return false;
        },
        timeoutMs);
}

bool FakeWebSocketServer::waitForDisconnect(int index, int timeoutMs)
{
    return waitUntil([&] { return index < connectionCount() && connection(index).disconnected; }, timeoutMs);
}

} // namespace aurelin::testing
