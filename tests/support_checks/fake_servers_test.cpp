#include "support/fake_http_server.h"
#include "support/fake_websocket_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QWebSocket>

using namespace aurelin::testing;

namespace {

TEST(FakeHttpServerTest, AnswersInOrderAndRecordsRequests)
{
    FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    server.enqueue(FakeHttpServer::Response::json(201, R"({"ok":true})"));
    server.enqueue(FakeHttpServer::Response::text(502, "Bad gateway"));

    QNetworkAccessManager manager;
    QNetworkRequest request(server.url(QStringLiteral("/v1/responses")));
    request.setRawHeader("Authorization", "Bearer k");
    request.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
    QNetworkReply* first = manager.post(request, R"({"model":"m"})");
    ASSERT_TRUE(waitUntil([&] { return first->isFinished(); }));
    EXPECT_EQ(first->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    EXPECT_EQ(first->readAll(), QByteArray(R"({"ok":true})"));

    QNetworkReply* second = manager.get(QNetworkRequest(server.url(QStringLiteral("/v1/models"))));
    ASSERT_TRUE(waitUntil([&] { return second->isFinished(); }));
    EXPECT_EQ(second->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 502);

    ASSERT_EQ(server.requestCount(), 2);
    EXPECT_EQ(server.requests()[0].method, QByteArray("POST"));
    EXPECT_EQ(server.requests()[0].path(), QByteArray("/v1/responses"));
    EXPECT_EQ(server.requests()[0].header("authorization"), QByteArray("Bearer k"));
    EXPECT_EQ(server.requests()[0].json().value(QStringLiteral("model")).toString(), QStringLiteral("m"));
    EXPECT_EQ(server.requests()[1].method, QByteArray("GET"));
    first->deleteLater();
    second->deleteLater();
}

TEST(FakeHttpServerTest, ParsesMultipartForms)
{
    FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    server.enqueue(FakeHttpServer::Response::json(200, "{}"));
    QNetworkAccessManager manager;
    auto* form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart model;
    model.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"model\""));
    model.setBody("gpt-4o-mini-transcribe");
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"audio.wav\""));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("audio/wav"));
    file.setBody(QByteArray("RIFF\0\r\n--x", 11));
    form->append(model);
    form->append(file);
    QNetworkReply* reply = manager.post(QNetworkRequest(server.url(QStringLiteral("/v1/audio/transcriptions"))), form);
    form->setParent(reply);
    ASSERT_TRUE(waitUntil([&] { return reply->isFinished(); }));
    ASSERT_EQ(server.requestCount(), 1);
    const auto parts = server.requests()[0].multipart();
    ASSERT_EQ(parts.size(), 2u);
    EXPECT_EQ(parts[0].name, QByteArray("model"));
    EXPECT_EQ(parts[0].body, QByteArray("gpt-4o-mini-transcribe"));
    EXPECT_EQ(parts[1].fileName, QByteArray("audio.wav"));
    EXPECT_EQ(parts[1].contentType, QByteArray("audio/wav"));
    EXPECT_EQ(parts[1].body, QByteArray("RIFF\0\r\n--x", 11));
    reply->deleteLater();
}

TEST(FakeHttpServerTest, HeldDroppedAndMalformedAnswers)
{
    FakeHttpServer server;
    ASSERT_TRUE(server.listen());
    QNetworkAccessManager manager;

    FakeHttpServer::Response held = FakeHttpServer::Response::json(200, "{}");
    held.hold = true;
    server.enqueue(held);
    QNetworkReply* cancelled = manager.get(QNetworkRequest(server.url()));
    ASSERT_TRUE(waitUntil([&] { return server.heldCount() == 1; }));
    cancelled->abort();
    ASSERT_TRUE(waitUntil([&] { return server.abortedCount() == 1; }));
    EXPECT_EQ(cancelled->error(), QNetworkReply::OperationCanceledError);

    FakeHttpServer::Response dropped;
    dropped.drop = true;
    server.enqueue(dropped);
    QNetworkReply* drop = manager.get(QNetworkRequest(server.url()));
    ASSERT_TRUE(waitUntil([&] { return drop->isFinished(); }));
    EXPECT_NE(drop->error(), QNetworkReply::NoError);

    FakeHttpServer::Response malformed;
    malformed.raw = QByteArray("NOT HTTP AT ALL\r\n\r\n");
    server.enqueue(malformed);
    QNetworkReply* bad = manager.get(QNetworkRequest(server.url()));
    ASSERT_TRUE(waitUntil([&] { return bad->isFinished(); }));
    EXPECT_NE(bad->error(), QNetworkReply::NoError);
    for (auto* reply : {cancelled, drop, bad}) {
        reply->deleteLater();
    }
}

TEST(FakeWebSocketServerTest, PlaysItsScriptAndRecordsTheClient)
{
    FakeWebSocketServer server;
    ASSERT_TRUE(server.listen());
    using Step = FakeWebSocketServer::Step;
    server.setScript({Step::send(QStringLiteral(R"({"type":"session.created"})")),
                      Step::waitFor(QStringLiteral("session.update")),
                      Step::send(QStringLiteral(R"({"type":"session.updated"})")),
                      Step::closeWith(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("bye"))});

    QWebSocket client;
    std::vector<QString> received;
    QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { received.push_back(text); });
    QNetworkRequest request(server.url(QStringLiteral("/v1/realtime?intent=transcription")));
    request.setRawHeader("Authorization", "Bearer k");
    client.open(request);
    ASSERT_TRUE(waitUntil([&] { return received.size() == 1; }));
    client.sendTextMessage(QStringLiteral(R"({"type":"input_audio_buffer.append"})"));
    client.sendTextMessage(QStringLiteral(R"({"type":"session.update"})"));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::UnconnectedState; }));
    ASSERT_EQ(received.size(), 2u);
    EXPECT_EQ(client.closeCode(), QWebSocketProtocol::CloseCodeGoingAway);

    auto& connection = server.connection(0);
    EXPECT_EQ(connection.request.url().path(), QStringLiteral("/v1/realtime"));
    EXPECT_EQ(connection.request.url().query(), QStringLiteral("intent=transcription"));
    EXPECT_EQ(connection.request.rawHeader("Authorization"), QByteArray("Bearer k"));
    EXPECT_EQ(connection.texts.size(), 2u);
}

TEST(FakeWebSocketServerTest, RecordsTheClientsCloseCode)
{
    FakeWebSocketServer server;
    ASSERT_TRUE(server.listen());
    QWebSocket client;
    client.open(server.url());
    ASSERT_TRUE(server.waitForConnections(1));
    ASSERT_TRUE(waitUntil([&] { return client.state() == QAbstractSocket::ConnectedState; }));
    EXPECT_EQ(server.openConnectionCount(), 1);
    client.close(QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(server.waitForDisconnect(0));
    EXPECT_EQ(server.connection(0).clientCloseCode, QWebSocketProtocol::CloseCodeNormal);
    EXPECT_EQ(server.openConnectionCount(), 0);
}

TEST(FakeWebSocketServerTest, PlaysTheScriptRegisteredForEachHandshake)
{
    FakeWebSocketServer server;
    ASSERT_TRUE(server.listen());
    using Step = FakeWebSocketServer::Step;
    server.setScript({Step::send(QStringLiteral("default"))});
    server.setScript({QStringLiteral("/v1/realtime"), QStringLiteral("intent=transcription"), {}},
                     {Step::send(QStringLiteral("transcription"))});
    server.setScript({QStringLiteral("/v1/realtime/translations"), {}, {}}, {Step::send(QStringLiteral("translation"))});
    // Registered later, so it wins for the fourth connection only.
    server.setScript({QStringLiteral("/v1/realtime/translations"), {}, 3}, {Step::send(QStringLiteral("fourth"))});

    const std::vector<std::pair<QString, QString>> cases{
        {QStringLiteral("/v1/realtime/translations?model=a"), QStringLiteral("translation")},
        {QStringLiteral("/v1/realtime?intent=transcription"), QStringLiteral("transcription")},
        {QStringLiteral("/v1/realtime?intent=other"), QStringLiteral("default")},
        {QStringLiteral("/v1/realtime/translations?model=b"), QStringLiteral("fourth")},
        {QStringLiteral("/elsewhere"), QStringLiteral("default")},
    };
    for (const auto& [pathAndQuery, expected] : cases) {
        QWebSocket client;
        QString received;
        QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { received = text; });
        client.open(server.url(pathAndQuery));
        ASSERT_TRUE(waitUntil([&] { return !received.isEmpty(); })) << pathAndQuery.toStdString();
        EXPECT_EQ(received, expected) << pathAndQuery.toStdString();
        client.close();
    }
}

TEST(FakeWebSocketServerTest, RefusesTheHandshakesItWasToldToAndServesTheOthers)
{
    FakeWebSocketServer server;
    ASSERT_TRUE(server.listen());
    using Step = FakeWebSocketServer::Step;
    server.setScript({Step::send(QStringLiteral("hello"))});
    // The second handshake on the translation path, and transcription from the fourth on.
    server.refuseHandshakes({QStringLiteral("/v1/realtime/translations"), {}, 1});
    server.refuseHandshakesFrom(QStringLiteral("/v1/realtime"), QStringLiteral("intent=transcription"), 3);

    struct Case {
        QString pathAndQuery;
        bool refused;
    };
    const std::vector<Case> cases{
        {QStringLiteral("/v1/realtime/translations?model=a"), false},
        {QStringLiteral("/v1/realtime/translations?model=a"), true},
        {QStringLiteral("/v1/realtime?intent=transcription"), false},
        {QStringLiteral("/v1/realtime?intent=transcription"), true},
        {QStringLiteral("/v1/realtime?intent=transcription"), true},
        {QStringLiteral("/v1/realtime/translations?model=b"), false},
    };
    int handshakes = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pathAndQuery.toStdString() + " #" + std::to_string(handshakes));
        QWebSocket client;
        QString received;
        bool failed = false;
        QObject::connect(&client, &QWebSocket::textMessageReceived, [&](const QString& text) { received = text; });
        QObject::connect(&client, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error),
                         [&](QAbstractSocket::SocketError) { failed = true; });
        QObject::connect(&client, &QWebSocket::disconnected, [&] { failed = failed || received.isEmpty(); });
        client.open(server.url(c.pathAndQuery));
        ASSERT_TRUE(waitUntil([&] { return failed || !received.isEmpty(); }));
        EXPECT_EQ(failed, c.refused);
        EXPECT_EQ(received.isEmpty(), c.refused);
        client.abort();
        ++handshakes;
        EXPECT_EQ(server.handshakeCount(), handshakes);
    }
    EXPECT_EQ(server.refusedCount(), 3);
    // Only accepted handshakes become connections.
    EXPECT_EQ(server.connectionCount(), 3);
    ASSERT_TRUE(waitUntil([&] { return server.openConnectionCount() == 0; }));
}

} // namespace
