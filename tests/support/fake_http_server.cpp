/*
 * Parses HTTP requests out of each socket's byte stream, records them and writes back a scripted
 * response, one connection per answer. Data runs from readyRead through takeRequest() into
 * requests_, then a response is chosen from the queue, the handler or the 404 fallback and goes to
 * answer(). That function parks it in held_, delays it or passes it to write(), which closes the
 * connection or streams a large body first. Everything runs on Qt's event loop, so a test has to
 * keep the loop turning for requests to arrive and for answers to leave.
 */
#include "fake_http_server.h"

#include "wait.h"

#include <QJsonDocument>
#include <QMetaObject>
#include <QPointer>
#include <QTcpSocket>
#include <QTimer>

#include <algorithm>
#include <memory>

namespace aurelin::testing {
namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 413: return "Payload Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    // An unlisted status still makes a complete status line, such as "HTTP/1.1 418 Status".
    default: return "Status";
    }
}

// Parses one request from the front of buffer; nothing while it is incomplete.
std::optional<FakeHttpServer::Request> takeRequest(QByteArray& buffer)
{
    // The buffer is left untouched until a whole request is present, so after an incomplete one
    // the next call parses again from the start.
    const qsizetype headerEnd = buffer.indexOf("\r\n\r\n");
    if (headerEnd < 0) {
        return std::nullopt;
    }
    FakeHttpServer::Request request;
    // Splitting at LF leaves a CR at the end of each line, which trimmed() removes.
    const QList<QByteArray> lines = buffer.left(headerEnd).split('\n');
    // value() yields an empty array for a missing entry, so a short request line gives empty
    // fields instead of an out-of-range access.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines[i].trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon > 0) {
            request.headers.append({line.left(colon).trimmed(), line.mid(colon + 1).trimmed()});
        }
    }
    qsizetype position = headerEnd + 4;
    if (request.header("transfer-encoding").toLower().contains("chunked")) {
        QByteArray body;
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", position);
            if (lineEnd < 0) {
                return std::nullopt;
            }
            bool ok = false;
            // The size is hexadecimal and may be followed by an extension: "1a;x=y" means 26
            // bytes.
            const qsizetype size = buffer.mid(position, lineEnd - position).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok) {
                return std::nullopt;
            }
            const qsizetype chunkStart = lineEnd + 2;
            // The 2 is the CRLF that closes a chunk. For "5\r\nhello\r\n" starting at position 0,
            // lineEnd is 1, chunkStart is 3, 10 bytes are needed and the next size line begins at
            // 10. For the final chunk of size 0 the same 2 covers the empty line.
            if (buffer.size() < chunkStart + size + 2) {
                return std::nullopt;
            }
            body += buffer.mid(chunkStart, size);
            position = chunkStart + size + 2;
            if (size == 0) {
                break;
            }
        }
        request.body = body;
    } else {
        // A missing Content-Length converts to 0, so a GET is complete as soon as its headers are.
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < position + length) {
            return std::nullopt;
        }
        request.body = buffer.mid(position, length);
        position += length;
    }
    // Removes exactly this request; bytes of a following one stay at the front for the next call.
    buffer.remove(0, position);
    return request;
}

} // namespace

QByteArray FakeHttpServer::Request::path() const
{
    const qsizetype query = target.indexOf('?');
    return query < 0 ? target : target.left(query);
}

QUrl FakeHttpServer::Request::url() const
{
    return QUrl(QStringLiteral("http://127.0.0.1")).resolved(QUrl::fromEncoded(target));
}

QByteArray FakeHttpServer::Request::header(const QByteArray& name) const
{
    // The first match wins when a header is repeated.
    for (const auto& [key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0) {
            return value;
        }
    }
    return {};
}

bool FakeHttpServer::Request::hasHeader(const QByteArray& name) const
{
    for (const auto& entry : headers) {
        if (entry.first.compare(name, Qt::CaseInsensitive) == 0) {
            return true;
        }
    }
    return false;
}

QJsonObject FakeHttpServer::Request::json() const
{
    return QJsonDocument::fromJson(body).object();
}

std::vector<FakeHttpServer::Part> FakeHttpServer::Request::multipart() const
{
    std::vector<Part> parts;
    const QByteArray contentType = header("content-type");
    const qsizetype at = contentType.indexOf("boundary=");
    if (at < 0) {
        return parts;
    }
    // The 9 is the length of "boundary=". Parameters after the next semicolon are cut off, and the
    // quotes are not part of the boundary.
    QByteArray boundary = contentType.mid(at + 9).split(';').value(0).trimmed();
    if (boundary.startsWith('"') && boundary.endsWith('"')) {
        boundary = boundary.mid(1, boundary.size() - 2);
    }
    const QByteArray delimiter = "--" + boundary;
    qsizetype position = body.indexOf(delimiter);
    while (position >= 0) {
        position += delimiter.size();
        // The closing delimiter is the boundary followed by two more hyphens.
        if (body.mid(position, 2) == "--") {
            break;
        }
        position += 2; // CRLF after the delimiter
        const qsizetype headerEnd = body.indexOf("\r\n\r\n", position);
        // The CRLF before a delimiter belongs to the delimiter, so it is searched for together
        // with it and stays out of the part's body.
        const qsizetype next = body.indexOf("\r\n" + delimiter, position);
        if (headerEnd < 0 || next < 0) {
            break;
        }
        Part part;
        for (const QByteArray& line : body.mid(position, headerEnd - position).split('\n')) {
            const QByteArray trimmed = line.trimmed();
            const qsizetype colon = trimmed.indexOf(':');
            if (colon < 0) {
                continue;
            }
            const QByteArray key = trimmed.left(colon).trimmed().toLower();
            const QByteArray value = trimmed.mid(colon + 1).trimmed();
            if (key == "content-type") {
                part.contentType = value;
            } else if (key == "content-disposition") {
                for (const QByteArray& item : value.split(';')) {
                    const QByteArray field = item.trimmed();
                    const auto unquote = [](QByteArray v) {
                        return v.startsWith('"') && v.endsWith('"') ? v.mid(1, v.size() - 2) : v;
                    };
                    if (field.startsWith("name=")) {
                        part.name = unquote(field.mid(5));
                    } else if (field.startsWith("filename=")) {
                        // fileName stays unset for a plain form field, while filename="" sets it
                        // to an empty value, so a test can tell the two apart.
                        part.fileName = unquote(field.mid(9));
                    }
                }
            }
        }
        // With headerEnd at 40 and next at 49, the body is the 5 bytes from 44 to 48.
        part.body = body.mid(headerEnd + 4, next - headerEnd - 4);
        parts.push_back(part);
        // Skips the CRLF, so that position is on the next delimiter, as the top of the loop
        // expects.
        position = next + 2;
    }
    return parts;
}

std::optional<FakeHttpServer::Part> FakeHttpServer::Request::part(const QByteArray& name) const
{
    for (const Part& part : multipart()) {
        if (part.name == name) {
            return part;
        }
    }
    return std::nullopt;
}

FakeHttpServer::Response FakeHttpServer::Response::json(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
    response.body = body;
    return response;
}

FakeHttpServer::Response FakeHttpServer::Response::text(int status, const QByteArray& body)
{
    Response response;
    response.status = status;
    response.headers.append(qMakePair(QByteArray("Content-Type"), QByteArray("text/plain; charset=utf-8")));
    response.body = body;
    return response;
}

FakeHttpServer::FakeHttpServer(QObject* parent) : QObject(parent)
{
    connect(&server_, &QTcpServer::newConnection, this, &FakeHttpServer::onNewConnection);
}

FakeHttpServer::~FakeHttpServer() = default;

bool FakeHttpServer::listen()
{
    // Port 0 lets the system pick a free port. port() is 0 until this has succeeded, so url() is
    // of use after it.
    return server_.listen(QHostAddress::LocalHost, 0);
}

quint16 FakeHttpServer::port() const
{
    return server_.serverPort();
}

QUrl FakeHttpServer::url(const QString& path) const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(QStringLiteral("127.0.0.1"));
    url.setPort(port());
    // The path is taken as a path alone: a question mark in it is encoded as %3F and does not
    // start a query.
    url.setPath(path);
    return url;
}

void FakeHttpServer::enqueue(Response response)
{
    queue_.push_back(std::move(response));
}

void FakeHttpServer::setHandler(std::function<Response(const Request&)> handler)
{
    handler_ = std::move(handler);
}

bool FakeHttpServer::waitForRequests(int count, int timeoutMs)
{
    // count is the total since construction, not the number still to come: after two requests,
    // waiting for one more means passing 3.
    return waitUntil([&] { return requestCount() >= count; }, timeoutMs);
}

void FakeHttpServer::release()
{
    releaseWhere([](const Request&) { return true; });
}

void FakeHttpServer::releaseWhere(const std::function<bool(const Request&)>& which)
{
    // The chosen entries leave held_ before the first is answered. Answering can close a socket at
    // once, and its disconnected handler edits held_, which would upset an iteration over it and
    // count the connection as aborted.
    std::vector<Held> released;
    for (auto it = held_.begin(); it != held_.end();) {
        if (which(it->request)) {
            released.push_back(std::move(*it));
            it = held_.erase(it);
        } else {
            ++it;
        }
    }
    for (Held& held : released) {
        if (held.socket) {
            // With hold still set, answer() would park the response again. A delay set on it still
            // applies from here.
            held.response.hold = false;
            answer(held.socket, held.response);
        }
    }
}

void FakeHttpServer::onNewConnection()
{
    // One newConnection signal can stand for several waiting connections.
    while (QTcpSocket* socket = server_.nextPendingConnection()) {
        socket->setParent(this);
        // Each socket has its own buffer, kept alive by the lambda, because a request can be
        // spread over several readyRead signals.
        auto buffer = std::make_shared<QByteArray>();
        connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer] {
            *buffer += socket->readAll();
            // One read can also bring several requests, so the loop goes on until the rest is
            // incomplete.
            while (auto request = takeRequest(*buffer)) {
                // Recorded before it is answered, because answer() takes requests_.back() as the
                // request that belongs to a held response.
                requests_.push_back(*request);
                Response response;
                if (!queue_.empty()) {
                    response = std::move(queue_.front());
                    queue_.pop_front();
                } else if (handler_) {
                    response = handler_(*request);
                } else {
                    response = Response::text(404, "no response scripted");
                }
                answer(socket, response);
            }
        });
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            // An entry still present here means that the client left before its answer was
            // released.
            for (auto it = held_.begin(); it != held_.end(); ++it) {
                if (it->socket == socket) {
                    ++aborted_;
                    held_.erase(it);
                    break;
                }
            }
            socket->deleteLater();
        });
    }
}

void FakeHttpServer::answer(QTcpSocket* socket, const Response& response)
{
    if (response.hold) {
        held_.push_back({socket, response, requests_.back()});
        return;
    }
    if (response.delayMs > 0) {
        // The client may close the connection during the delay and the socket be deleted; the
        // guard is then null and nothing is written.
        QPointer<QTcpSocket> guard(socket);
        // The timer fires after the caller's response has gone out of scope, so it needs a copy.
        Response later = response;
        later.delayMs = 0;
        QTimer::singleShot(response.delayMs, this, [this, guard, later] {
            if (guard) {
                write(guard, later);
            }
        });
        return;
    }
    write(socket, response);
}

void FakeHttpServer::write(QTcpSocket* socket, const Response& response)
{
    // Tested first, so drop wins over raw and body.
    if (response.drop) {
        socket->abort();
        return;
    }
    // The test is for null, not for empty: raw set to QByteArray("") sends no bytes and closes the
    // connection.
    if (!response.raw.isNull()) {
        socket->write(response.raw);
    } else {
        QByteArray out = "HTTP/1.1 " + QByteArray::number(response.status) + " " + reasonPhrase(response.status) + "\r\n";
        for (const auto& [key, value] : response.headers) {
            out += key + ": " + value + "\r\n";
        }
        out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += "Connection: close\r\n\r\n";
        // A body no larger than chunkBytes goes out in one write with the headers.
        if (response.chunkBytes > 0 && response.body.size() > response.chunkBytes) {
            socket->write(out);
            stream(socket, response.body, response.chunkBytes);
            return;
        }
        out += response.body;
        socket->write(out);
    }
    socket->flush();
    // Closes once the pending bytes are written, in keeping with the "Connection: close" header.
    socket->disconnectFromHost();
}

void FakeHttpServer::stream(QTcpSocket* socket, const QByteArray& body, qint64 chunkBytes)
{
    // Progress and the connection handle are shared because sendMore is copied into the
    // connection, and both copies have to see the same values.
    auto sent = std::make_shared<qint64>(0);
    auto connection = std::make_shared<QMetaObject::Connection>();
    const auto sendMore = [socket, body, chunkBytes, sent, connection] {
        // Tops the socket up while less than one chunk is waiting. With 10 bytes, chunks of 4 and
        // an empty socket buffer, 4 go in and the loop pauses; later rounds add 4 and then 2.
        while (*sent < body.size() && socket->bytesToWrite() < chunkBytes) {
            const qint64 piece = std::min(chunkBytes, body.size() - *sent);
            socket->write(body.constData() + *sent, piece);
            *sent += piece;
        }
        if (*sent == body.size()) {
            QObject::disconnect(*connection);
            socket->disconnectFromHost(); // after what is still buffered has gone out
        }
    };
    *connection = connect(socket, &QTcpSocket::bytesWritten, socket, sendMore);
    // Starts the transfer after the connection is stored, since a first call that finishes the
    // body already needs the handle to disconnect.
    sendMore();
}

} // namespace aurelin::testing
