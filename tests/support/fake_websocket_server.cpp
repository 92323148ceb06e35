/*
 * Plays the server's side of WebSocket connections, driven by signals of the event loop. A plain
 * TCP listener sees each connection first, peeks at its handshake and picks one of three ways:
 * answer it with raw bytes, refuse it with an HTTP reply, or pass it to the QWebSocketServer.
 * Accepted connections each get a list of steps, which runScript() works through until it meets a
 * wait; every text message from the client resumes it. Scripts and refusals must be set before the
 * client connects, since they are chosen while the handshake is handled. Records stay after a
 * disconnect, so tests can still look at what was received.
 */
#include "fake_websocket_server.h"

#include "clients/realtime/openai_realtime_translation_client.h"

#include "wait.h"

#include "base/clock.h"

#include <QCryptographicHash>
#include <QTcpSocket>
#include <QWebSocket>
#include <QtEndian>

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
    // The needle is captured by value, since the step outlives this call.
    return waitFor([needle](const QString& message) { return message.contains(needle); });
}

// runScript() tries the function on recorded messages, perhaps on the same one several times, so
// it should not depend on being called once.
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
    // Raw connections are this server's children and outlive their records here.
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        socket->disconnect(this);
    }
    // The lambdas on these sockets keep plain pointers to the records, which are destroyed before
    // the base class deletes the sockets. A disconnected signal in between would write to a record
    // that is gone.
    for (auto& connection : connections_) {
        if (connection->socket) {
            connection->socket->disconnect(this);
        }
    }
}

bool FakeWebSocketServer::listen()
{
    // Port 0 lets the system pick a free one, so tests can run side by side; url() is meaningful
    // only after this has succeeded.
    return tcp_.listen(QHostAddress::LocalHost, 0);
}

QUrl FakeWebSocketServer::url(const QString& pathAndQuery) const
{
    // The path is filled in last, so percent signs inside it are not taken for placeholders.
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
    // Searched from the newest, so a script set later overrides an earlier one for the same
    // handshake. A query or index left unset matches any, and script_ is used when nothing fits.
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
    // The 0 is the first index refused, which puts no lower limit on this entry.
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
    // No exact index but a lower limit: with firstIndex 2, handshakes 0 and 1 pass and all from 2
    // on are refused.
    refusals_.push_back({path, std::move(query), std::nullopt, firstIndex, std::move(reply)});
}

void FakeWebSocketServer::refuseHandshakesFrom(const QString& path, std::optional<QString> query, int firstIndex)
{
    refuseHandshakesFrom(path, std::move(query), firstIndex, RefusalReply{});
}

std::optional<FakeWebSocketServer::RefusalReply> FakeWebSocketServer::refusalFor(const QUrl& url, int index) const
{
    // Here the entry added first wins, unlike the scripts, where the latest does.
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
    // One signal can stand for several waiting connections, hence the loop.
    while (QTcpSocket* socket = tcp_.nextPendingConnection()) {
        socket->setParent(this);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { inspectHandshake(socket); });
        // Bytes that arrived before readyRead was connected would not be announced again.
        if (socket->bytesAvailable() > 0) {
            inspectHandshake(socket);
        }
    }
}

void FakeWebSocketServer::inspectHandshake(QTcpSocket* socket)
{
    // Peeks rather than reads, because the WebSocket server or answerRaw() still has to read the
    // same header from the socket.
    const QByteArray header = socket->peek(socket->bytesAvailable());
    if (!header.contains("\r\n\r\n")) {
        return; // the rest of the header is still on its way
    }
    // From here on the socket belongs to one of the three ways below; a further readyRead must not
    // bring it back here and count it twice.
    socket->disconnect(this);
    // "GET /path?query HTTP/1.1"
    const QList<QByteArray> requestLine = header.left(header.indexOf("\r\n")).split(' ');
    // Parsed as a full URL to split path from query. A request line without a target counts as
    // "/".
    const QUrl url(QStringLiteral("ws://127.0.0.1")
                   + QString::fromLatin1(requestLine.size() > 1 ? requestLine.at(1) : QByteArray("/")));
    // Counts every handshake, raw and refused ones included, so it can run ahead of the indexes
    // into connections_: if the first handshake is refused, the second has index 1 here but
    // becomes connections_[0].
    const int index = handshakes_++;
    // Raw scripts come before refusals, so a handshake that matches both gets the raw answer.
    for (auto it = rawScripts_.rbegin(); it != rawScripts_.rend(); ++it) {
        const Handshake& handshake = it->first;
        if (url.path() == handshake.path && (!handshake.query || url.query() == *handshake.query)
            && (!handshake.connectionIndex || *handshake.connectionIndex == index)) {
            // The 4 takes in the blank line's "\r\n\r\n", so the header is read off whole and only
            // frames remain.
            answerRaw(socket, header.indexOf("\r\n\r\n") + 4, it->second);
            return;
        }
    }
    if (const std::optional<RefusalReply> reply = refusalFor(url, index)) {
        ++refused_;
        // The client is left waiting on an open socket until releaseRefusals(); the refusal is
        // already counted.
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
    // Closes only after the bytes written above have gone out.
    socket->disconnectFromHost();
}

void FakeWebSocketServer::answerRawly(Handshake handshake, RawScript script)
{
    rawScripts_.emplace_back(std::move(handshake), std::move(script));
}

void FakeWebSocketServer::answerRaw(QTcpSocket* socket, qsizetype headerEnd, const RawScript& script)
{
    auto connection = std::make_unique<RawConnection>();
    connection->handshake = socket->read(headerEnd);
    // The vector may move its unique_ptrs as it grows but not the records behind them, so the
    // lambdas can keep this pointer.
    RawConnection* raw = connection.get();
    rawConnections_.push_back(std::move(connection));
    connect(socket, &QTcpSocket::disconnected, this, [raw] { raw->disconnected = true; });
    // These bytes replace the whole handshake answer. The connection is then closed or left
    // hanging, and nothing more is read from it.
    if (!script.refusal.isEmpty()) {
        socket->write(script.refusal);
        if (!script.holdAfterRefusal) {
            socket->disconnectFromHost();
        }
        return;
    }
    QByteArray key;
    for (const QByteArray& line : raw->handshake.split('\n')) {
        // Header names are case-insensitive. Splitting at "\n" leaves a "\r" at the end of the
        // value, which trimmed() removes; it would change the hash.
        if (line.toLower().startsWith("sec-websocket-key:")) {
            key = line.mid(line.indexOf(':') + 1).trimmed();
        }
    }
    // The proof a WebSocket client checks: SHA-1 over its key and a GUID fixed by the protocol, in
    // base64. With a wrong value the client drops the connection.
    const QByteArray accept =
        QCryptographicHash::hash(key + "258EAFA5-E914-47DA-95CA-C5AB0DC85B11", QCryptographicHash::Sha1).toBase64();
    // The last "\r\n" ends the header, so each line in extraHeaders has to bring its own line end.
    socket->write("HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Accept: "
                  + accept + "\r\n" + script.extraHeaders + "\r\n");
    socket->write(script.frames);
    // Shared with the lambda, which keeps the buffer alive between reads after this function has
    // returned.
    auto pending = std::make_shared<QByteArray>();
    connect(socket, &QTcpSocket::readyRead, this, [socket, raw, pending] { readRawFrames(socket, *raw, *pending); });
    // Frames sent right behind the header may already be buffered, and no new readyRead would
    // announce them.
    readRawFrames(socket, *raw, *pending);
}

// TCP does not keep frame borders: one read may bring several frames or part of one. Frames are
// cut from the front of pending, and what is left waits there for the next call.
void FakeWebSocketServer::readRawFrames(QTcpSocket* socket, RawConnection& connection, QByteArray& pending)
{
    pending += socket->readAll();
    for (;;) {
        if (pending.size() < 2) {
            return;
        }
        const auto* bytes = reinterpret_cast<const uchar*>(pending.constData());
        ClientFrame frame;
        frame.final = bytes[0] & 0x80;
        frame.opcode = bytes[0] & 0x0F;
        frame.masked = bytes[1] & 0x80;
        // Values up to 125 are the length itself; 126 means the next two bytes hold it and 127 the
        // next eight. The bytes 0x81 0x85 announce a final, masked text frame of 5 bytes.
        quint64 length = bytes[1] & 0x7F;
        qsizetype at = 2;
        if (length == 126) {
            if (pending.size() < 4) {
                return;
            }
            length = qFromBigEndian<quint16>(bytes + 2);
            at = 4;
        } else if (length == 127) {
            if (pending.size() < 10) {
                return;
            }
            length = qFromBigEndian<quint64>(bytes + 2);
            at = 10;
        }
        const qsizetype maskAt = at;
        if (frame.masked) {
            at += 4;
        }
        if (quint64(pending.size() - at) < length) {
            return;
        }
        frame.payload = pending.mid(at, qsizetype(length));
        if (frame.masked) {
            frame.maskingKey = pending.mid(maskAt, 4);
            // Undoes the client's masking by XOR with the four key bytes in turn: payload byte 5
            // uses key byte 1. The key is also kept in the record, for tests that check it.
            for (qsizetype i = 0; i < frame.payload.size(); ++i) {
                frame.payload[i] = char(frame.payload[i] ^ pending[maskAt + i % 4]);
            }
        }
        // Drops header, key and payload together; for a masked 5-byte payload that is 6 + 5 = 11
        // bytes.
        pending.remove(0, at + qsizetype(length));
        const bool closing = frame.opcode == 0x8;
        connection.frames.push_back(std::move(frame));
        // Nothing may follow a close frame, so the rest of the buffer is ignored. No close frame
        // is sent back from here; a script that wants one puts it in its frames.
        if (closing) {
            socket->disconnectFromHost();
            return;
        }
    }
}

std::optional<int> FakeWebSocketServer::ClientFrame::closeCode() const
{
    // A close frame may carry no code at all, which gives nullopt just as another opcode does. The
    // payload bytes 0x03 0xE8 give 1000.
    if (opcode != 0x8 || payload.size() < 2) {
        return std::nullopt;
    }
    return qFromBigEndian<quint16>(reinterpret_cast<const uchar*>(payload.constData()));
}

// Builds a frame without a mask, as servers send them. With final false the message goes on in
// later frames.
QByteArray FakeWebSocketServer::serverFrame(int opcode, const QByteArray& payload, bool final)
{
    QByteArray frame;
    frame.append(char((final ? 0x80 : 0) | opcode));
    const qsizetype length = payload.size();
    // Takes the shortest of the three length forms: 125 fits in the byte itself, while 300 becomes
    // 126 followed by 0x01 0x2C.
    if (length < 126) {
        frame.append(char(length));
    } else if (length <= 0xFFFF) {
        frame.append(char(126));
        const quint16 size = qToBigEndian(quint16(length));
        frame.append(reinterpret_cast<const char*>(&size), 2);
    } else {
        frame.append(char(127));
        const quint64 size = qToBigEndian(quint64(length));
        frame.append(reinterpret_cast<const char*>(&size), 8);
    }
    return frame + payload;
}

// The code goes before the reason, high byte first: 1000 without a reason gives the bytes 0x88
// 0x02 0x03 0xE8.
QByteArray FakeWebSocketServer::serverCloseFrame(int code, const QByteArray& reason)
{
    const quint16 value = qToBigEndian(quint16(code));
    return serverFrame(0x8, QByteArray(reinterpret_cast<const char*>(&value), 2) + reason);
}

void FakeWebSocketServer::releaseRefusals()
{
    std::vector<std::pair<QPointer<QTcpSocket>, RefusalReply>> held;
    // Empties the list before any reply is sent. Sockets that have been deleted meanwhile are
    // skipped, and holdRefusals_ keeps its value, so later refusals may still be held.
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
        // The chooser has the first say; if it returns nothing, the scripts are searched. The
        // count is taken before this record is added, so it equals the index the connection will
        // get.
        std::optional<std::vector<Step>> chosen = chooser_ ? chooser_(connection->request) : std::nullopt;
        connection->script = chosen ? std::move(*chosen) : scriptFor(connection->request.url(), connectionCount());
        Connection* raw = connection.get();
        connections_.push_back(std::move(connection));
        connect(socket, &QWebSocket::textMessageReceived, this, [this, raw](const QString& message) {
            raw->texts.push_back(message);
            // Runs before the listeners, so a scripted answer to this message is sent ahead of
            // whatever they send.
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
        // Sends the steps in front of the first wait. It comes after the connects because a step
        // may end the connection, and the loop stops on the flag that the disconnected handler
        // sets.
        runScript(*raw);
    }
}

// nextStep remembers the place between calls. A wait without a match returns without moving on, so
// the next text message tries the same step again.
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
            // If the texts are A, B and C and B satisfies this wait, the cursor becomes 2 and the
            // next wait starts at C; A is passed over for good. Messages that came before the wait
            // was reached still count.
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
            // Only starts the closing handshake, so later steps may still run until the disconnect
            // is reported.
            connection.socket->close(step.closeCode, step.closeReason);
            break;
        case Step::Kind::drop:
            // Cuts the connection without a close frame, as a lost network would.
            connection.socket->abort();
            break;
        }
        ++connection.nextStep;
    }
}

int FakeWebSocketServer::indexOf(const Connection& connection) const
{
    // Compares addresses, which stay the same for a record's whole life.
    for (std::size_t index = 0; index < connections_.size(); ++index) {
        if (connections_[index].get() == &connection) {
            return int(index);
        }
    }
    return -1;
}

// Covers accepted connections only; raw ones are kept in a list of their own.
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
            // The indexes fit sendText(), close() and the other calls that take one.
            found.push_back(int(index));
        }
    }
    return found;
}

bool FakeWebSocketServer::closeAllOn(ManualClock& clock)
{
    // One second more than the client waits for a close, so that its wait has run out on the
    // manual clock.
    const double seconds = OpenAIRealtimeTranslationClient::closeWaitSeconds + 1.0;
    for (int step = 0; step * 0.05 < seconds; ++step) {
        // Small steps with queued calls run before each one let work that depends on the clock
        // react along the way, where a single jump would skip it. A wait of 2 s would make 3 s, or
        // 60 steps.
        runQueuedCalls();
        clock.advance(0.05);
    }
    // Sockets close in real time, which the manual clock does not move, so this needs a wait of
    // its own. Its result is false if some connection stays open.
    const bool closed = waitUntil([this] { return openConnectionCount() == 0; });
    runQueuedCalls();
    return closed;
}

// Sends outside the script, whose position does not change. The index must belong to an accepted
// connection.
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
    // More connections than asked for satisfy it too.
    return waitUntil([&] { return connectionCount() >= count; }, timeoutMs);
}

bool FakeWebSocketServer::waitForText(int index, const QString& needle, int timeoutMs)
{
    return waitUntil(
        [&] {
            // The connection may not exist yet; the wait then covers its arrival as well.
            if (index >= connectionCount()) {
                return false;
            }
            // Looks through all messages since the connection began, whatever the script's waits
            // have already used up.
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
    // The index is tested first, so a connection still to come counts as not yet disconnected.
    return waitUntil([&] { return index < connectionCount() && connection(index).disconnected; }, timeoutMs);
}

} // namespace aurelin::testing
