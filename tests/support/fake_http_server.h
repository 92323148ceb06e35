#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QTcpServer>
#include <QUrl>

#include <deque>
#include <functional>
#include <optional>
#include <vector>

class QTcpSocket;

namespace aurelin::testing {

// An HTTP/1.1 server on 127.0.0.1 that answers with scripted responses and records every
// request it received. Stands in for the outside services in tests.
class FakeHttpServer : public QObject {
    Q_OBJECT
public:
    struct Part {
        QByteArray name;
        std::optional<QByteArray> fileName;
        QByteArray contentType;
        QByteArray body;
    };

    struct Request {
        QByteArray method;
        QByteArray target; // path with query, as sent
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;

        [[nodiscard]] QByteArray path() const;  // without the query
        [[nodiscard]] QUrl url() const;         // target resolved against http://127.0.0.1
        [[nodiscard]] QByteArray header(const QByteArray& name) const; // case-insensitive; empty when absent
        [[nodiscard]] bool hasHeader(const QByteArray& name) const;
        [[nodiscard]] QJsonObject json() const;  // body as a JSON object (empty when it is not one)
        [[nodiscard]] std::vector<Part> multipart() const;
        [[nodiscard]] std::optional<Part> part(const QByteArray& name) const;
    };

    struct Response {
        int status = 200;
        QList<QPair<QByteArray, QByteArray>> headers;
        QByteArray body;
        // Sent as-is instead of a well-formed response (for malformed replies).
        QByteArray raw; // when not null
        // Close the connection without answering. Qt sends a request once more when its
        // connection closes before any answer, so failing one call takes two drops.
        bool drop = false;
        // Hold the answer until release() (to cancel or time out while a request is open).
        bool hold = false;
        // Answer after this many real milliseconds (only for real-timeout checks).
        int delayMs = 0;
        // Send the body in pieces of this many bytes, each once the socket has sent most of the
        // last, so that a large body streams through the socket instead of one huge write.
        qint64 chunkBytes = 0;

        [[nodiscard]] static Response json(int status, const QByteArray& body);
        [[nodiscard]] static Response text(int status, const QByteArray& body);
    };

    explicit FakeHttpServer(QObject* parent = nullptr);
    ~FakeHttpServer() override;

    // Listens on 127.0.0.1 on a free port.
    bool listen();
    [[nodiscard]] quint16 port() const;
    [[nodiscard]] QUrl url(const QString& path = QStringLiteral("/")) const;

    // Responses are served in order, one per request; with none queued the handler answers,
    // and without a handler the answer is 404.
    void enqueue(Response response);
    void setHandler(std::function<Response(const Request&)> handler);

    [[nodiscard]] const std::vector<Request>& requests() const { return requests_; }
    [[nodiscard]] int requestCount() const { return int(requests_.size()); }
    bool waitForRequests(int count, int timeoutMs = 30000);

    // Answers every held request.
    void release();
    // Answers the held requests for which which() holds, in the order they came; the others stay held.
    void releaseWhere(const std::function<bool(const Request&)>& which);
    [[nodiscard]] int heldCount() const { return int(held_.size()); }
    // Connections the client closed or aborted while their request was held.
    [[nodiscard]] int abortedCount() const { return aborted_; }

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const Response& response);
    void write(QTcpSocket* socket, const Response& response);
    void stream(QTcpSocket* socket, const QByteArray& body, qint64 chunkBytes);

    QTcpServer server_;
    std::deque<Response> queue_;
    std::function<Response(const Request&)> handler_;
    std::vector<Request> requests_;
    struct Held {
        QTcpSocket* socket;
        Response response;
        Request request;
    };
    std::vector<Held> held_;
    int aborted_ = 0;
};

} // namespace aurelin::testing
