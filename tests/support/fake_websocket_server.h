#pragma once

#include <QByteArray>
#include <QList>
#include <QNetworkRequest>
#include <QObject>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QString>
#include <QUrl>
#include <QWebSocketProtocol>
#include <QWebSocketServer>

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

class QWebSocket;

namespace aurelin {
class ManualClock;
}

namespace aurelin::testing {

// A WebSocket server on 127.0.0.1 that plays a script per connection and records what each
// client sent, for the realtime clients' tests. It may refuse a handshake (HTTP 403), chosen by
// the handshake like a script.
class FakeWebSocketServer : public QObject {
    Q_OBJECT
public:
    // One step of the script played on every new connection, in order.
    struct Step {
        enum class Kind { sendText, sendBinary, waitForText, close, drop };
        Kind kind = Kind::sendText;
        QString text;
        QByteArray binary;
        std::function<bool(const QString&)> matches; // waitForText: the client message to wait for
        QWebSocketProtocol::CloseCode closeCode = QWebSocketProtocol::CloseCodeNormal;
        QString closeReason;

        [[nodiscard]] static Step send(QString text);
        [[nodiscard]] static Step sendBinaryFrame(QByteArray bytes);
        // Waits until the client sends a text message containing needle.
        [[nodiscard]] static Step waitFor(QString needle);
        [[nodiscard]] static Step waitFor(std::function<bool(const QString&)> matches);
        [[nodiscard]] static Step closeWith(QWebSocketProtocol::CloseCode code, QString reason = {});
        [[nodiscard]] static Step dropConnection();
    };

    struct Connection {
        QWebSocket* socket = nullptr;
        QNetworkRequest request; // the handshake: URL with path and query, headers
        std::vector<QString> texts;
        std::vector<QByteArray> binaries;
        std::optional<QWebSocketProtocol::CloseCode> clientCloseCode;
        bool disconnected = false;
        std::size_t nextStep = 0;
        std::size_t waitCursor = 0;
        std::vector<Step> script;
    };

    explicit FakeWebSocketServer(QObject* parent = nullptr);
    ~FakeWebSocketServer() override;

    bool listen();
    [[nodiscard]] QUrl url(const QString& pathAndQuery = QStringLiteral("/")) const;

    // Which connections a registered script serves: those whose handshake has this path and,
    // when given, this query (without "?") and this index among all connections (from 0).
    struct Handshake {
        QString path;
        std::optional<QString> query;
        std::optional<int> connectionIndex;
    };

    // The script every connection made from now on plays, unless a script registered for its
    // handshake applies.
    void setScript(std::vector<Step> script);
    // The script connections with a matching handshake play from now on; of several matching
    // registrations the latest applies. Tells clients sharing one server apart.
    void setScript(Handshake handshake, std::vector<Step> script);
    // Consulted first for every new connection, with its handshake: a script it gives is the
    // one that connection plays (a service that judges the request's headers, say).
    using ScriptChooser = std::function<std::optional<std::vector<Step>>(const QNetworkRequest& handshake)>;
    void setScriptChooser(ScriptChooser chooser) { chooser_ = std::move(chooser); }

    // How a refused handshake is answered: a status line and, when given, a JSON body.
    struct RefusalReply {
        int status = 403;
        QByteArray reasonPhrase = "Forbidden";
        QByteArray body; // sent as application/json when not empty
    };

    // Handshakes that match are answered with reply (by default "403 Forbidden" without a
    // body) and closed: the client's opening fails and no connection is made. connectionIndex,
    // when given, counts every handshake so far, refused ones included (from 0); of several
    // matching registrations the first one refuses.
    void refuseHandshakes(Handshake handshake, RefusalReply reply);
    void refuseHandshakes(Handshake handshake);
    // Refuses every handshake with this path (and query, when given) from the handshake of index
    // firstIndex on, counted as above.
    void refuseHandshakesFrom(const QString& path, std::optional<QString> query, int firstIndex, RefusalReply reply);
    void refuseHandshakesFrom(const QString& path, std::optional<QString> query, int firstIndex);
    // While held, a handshake to be refused waits unanswered until releaseRefusals(), as a
    // service slow to turn it down.
    void holdRefusals(bool hold) { holdRefusals_ = hold; }
    void releaseRefusals();
    [[nodiscard]] int heldRefusalCount() const { return int(heldRefusals_.size()); }
    // Handshakes received, accepted or refused; and those refused.
    [[nodiscard]] int handshakeCount() const { return handshakes_; }
    [[nodiscard]] int refusedCount() const { return refused_; }

    // A connection answered byte by byte, for what a WebSocket server would not send: frames
    // against the protocol, an upgrade naming what the client never offered, a refusal written
    // out by hand.
    struct RawScript {
        // When not empty: sent instead of the upgrade's answer, and the connection is ended.
        QByteArray refusal;
        // Header lines added to the upgrade's answer ("Name: value\r\n").
        QByteArray extraHeaders;
        // Sent once the upgrade is answered (see serverFrame).
        QByteArray frames;
        // The refusal leaves the connection open, as a service still sending its body.
        bool holdAfterRefusal = false;
    };
    // A frame the client sent on a raw connection, unmasked.
    struct ClientFrame {
        int opcode = 0;
        bool final = true;
        bool masked = true;
        QByteArray maskingKey; // its four bytes, when masked
        QByteArray payload;
        // A close frame's code; nothing for other frames and for a close without a code.
        [[nodiscard]] std::optional<int> closeCode() const;
    };
    struct RawConnection {
        QByteArray handshake; // the request's head
        std::vector<ClientFrame> frames;
        bool disconnected = false;
    };
    // Handshakes that match are answered by script instead of the WebSocket server (counted as
    // for refusals; of several matching registrations the latest applies). Once the client's
    // close frame has come, the server ends the connection, as one that has sent its own close.
    void answerRawly(Handshake handshake, RawScript script);
    [[nodiscard]] int rawConnectionCount() const { return int(rawConnections_.size()); }
    [[nodiscard]] RawConnection& rawConnection(int index) { return *rawConnections_.at(std::size_t(index)); }
    // One frame as a server writes it: unmasked; final says whether it ends its message.
    [[nodiscard]] static QByteArray serverFrame(int opcode, const QByteArray& payload, bool final = true);
    // A close frame with code and reason as they are, valid or not.
    [[nodiscard]] static QByteArray serverCloseFrame(int code, const QByteArray& reason = {});

    [[nodiscard]] int connectionCount() const { return int(connections_.size()); }
    // Connections that are still open (neither side has closed or dropped them).
    [[nodiscard]] int openConnectionCount() const;
    // The indices of the connections made to path (and with exactly query), oldest first.
    [[nodiscard]] std::vector<int> connectionsTo(const QString& path,
                                                 const std::optional<QString>& query = std::nullopt) const;
    // For a test's end: a client whose connections close on a manual clock (its closing
    // handshake waits on that clock) has them ended while the clock runs past the longest such
    // wait in small steps, then the open ones are waited out, so none outlives the clock.
    // Whether all ended.
    bool closeAllOn(ManualClock& clock);
    [[nodiscard]] Connection& connection(int index) { return *connections_.at(std::size_t(index)); }
    [[nodiscard]] Connection& last() { return *connections_.back(); }

    // Acting on a connection outside the script.
    void sendText(int index, const QString& text);
    void sendBinary(int index, const QByteArray& bytes);
    void close(int index, QWebSocketProtocol::CloseCode code, const QString& reason = {});
    void drop(int index);

    // Called with every text message a client sends, once the connection's script has run; a
    // listener may answer through sendText, close or drop. Listeners run in the order added.
    using TextListener = std::function<void(int index, const QString& message)>;
    void addTextListener(TextListener listener) { textListeners_.push_back(std::move(listener)); }
    // The index of a connection, found by its socket; -1 when it is not one of this server's.
    [[nodiscard]] int indexOf(const Connection& connection) const;

    bool waitForConnections(int count, int timeoutMs = 30000);
    // Waits until connection index received a text containing needle.
    bool waitForText(int index, const QString& needle, int timeoutMs = 30000);
    bool waitForDisconnect(int index, int timeoutMs = 30000);

private:
    void onNewConnection();
    void onTcpConnection();
    // Once the handshake's header is in: refuses it, or hands the socket to the WebSocket server.
    void inspectHandshake(QTcpSocket* socket);
    static void refuse(QTcpSocket* socket, const RefusalReply& reply);
    // The reply of the first refusal that matches; nothing when the handshake is accepted.
    [[nodiscard]] std::optional<RefusalReply> refusalFor(const QUrl& url, int index) const;
    void runScript(Connection& connection);
    void answerRaw(QTcpSocket* socket, qsizetype headerEnd, const RawScript& script);
    static void readRawFrames(QTcpSocket* socket, RawConnection& connection, QByteArray& pending);

    QTcpServer tcp_;
    QWebSocketServer server_;
    [[nodiscard]] const std::vector<Step>& scriptFor(const QUrl& url, int index) const;

    std::vector<Step> script_;
    std::vector<std::pair<Handshake, std::vector<Step>>> handshakeScripts_;
    std::vector<std::unique_ptr<Connection>> connections_;
    struct Refusal {
        QString path;
        std::optional<QString> query;
        std::optional<int> index;
        int firstIndex = 0;
        RefusalReply reply;
    };
    std::vector<Refusal> refusals_;
    std::vector<std::pair<Handshake, RawScript>> rawScripts_;
    std::vector<std::unique_ptr<RawConnection>> rawConnections_;
    std::vector<TextListener> textListeners_;
    ScriptChooser chooser_;
    bool holdRefusals_ = false;
    std::vector<std::pair<QPointer<QTcpSocket>, RefusalReply>> heldRefusals_;
    int handshakes_ = 0;
    int refused_ = 0;
};

} // namespace aurelin::testing
