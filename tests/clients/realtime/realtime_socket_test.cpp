#include "clients/realtime/realtime_socket.h"

#include "base/clock.h"
#include "clients/realtime/service_refusal.h"
#include "clients/transport_error.h"
#include "support/fake_websocket_server.h"
#include "support/qstring_printer.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <QNetworkRequest>
#include <QtEndian>

#include <memory>
#include <optional>
#include <vector>

using namespace aurelin;
using namespace aurelin::testing;

namespace {

using RawScript = FakeWebSocketServer::RawScript;
using CloseCode = QWebSocketProtocol::CloseCode;

constexpr int socketWaitMs = 60'000; // a time-out only
const QString rawPath = QStringLiteral("/raw");

enum Opcode { continuationFrame = 0x0, textFrame = 0x1, binaryFrame = 0x2, closeFrame = 0x8, pingFrame = 0x9, pongFrame = 0xA };

// How a connection ended, as failure() tells it.
struct Ending {
    std::optional<int> refusedStatus;    // a refused upgrade's status
    std::optional<int> closeCode;        // the code of a service's close, when it is a refusal
    QString refusalDetail;               // the refusal's words for the log
    std::optional<QNetworkReply::NetworkError> transport;
};

Ending endingOf(std::exception_ptr failure)
{
    Ending ending;
    try {
        std::rethrow_exception(failure);
    } catch (const ServiceRefusal& refusal) {
        const QString detail = refusal.systemDetail();
        const QString head = detail.section(u'\n', 0, 0);
        if (head.startsWith(u"HTTP ")) {
            ending.refusedStatus = head.mid(5).toInt();
        } else {
            ending.closeCode = head.mid(6).toInt();
        }
        ending.refusalDetail = detail.section(u'\n', 1);
    } catch (const TransportError& error) {
        ending.transport = error.error();
    }
    return ending;
}

// What a reader of one connection saw: its messages, then how it ended.
struct Reading {
    std::vector<RealtimeSocket::Message> messages;
    bool ended = false;
    Ending ending;
};

// Reads until the connection gives nothing, then closes at once with 1001, as the realtime
// clients' receive loops do.
QCoro::Task<> readThenClose(std::shared_ptr<RealtimeSocket> socket, std::shared_ptr<Reading> reading)
{
    for (;;) {
        std::optional<RealtimeSocket::Message> message = co_await socket->next();
        if (!message) {
            break;
        }
        reading->messages.push_back(std::move(*message));
    }
    reading->ending = endingOf(socket->failure());
    socket->close(QWebSocketProtocol::CloseCodeGoingAway);
    reading->ended = true;
}

struct Opening {
    bool done = false;
    std::exception_ptr failure;
};

QCoro::Task<> track(QCoro::Task<> opening, std::shared_ptr<Opening> result)
{
    try {
        co_await std::move(opening);
    } catch (...) {
        result->failure = std::current_exception();
    }
    result->done = true;
}

class RealtimeSocketTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(server.listen()); }

    // Opens a connection to the raw script (a fresh path per script, so that scripts of one
    // test stay apart); what open() threw, when it did.
    std::optional<Ending> open(const RawScript& script, const QString& query = {},
                               const QList<QPair<QByteArray, QByteArray>>& headers = {})
    {
        const QString path = rawPath + QString::number(++scripts);
        server.answerRawly({path, std::nullopt, std::nullopt}, script);
        QNetworkRequest request(server.url(path + (query.isEmpty() ? QString() : u'?' + query)));
        for (const auto& [name, value] : headers) {
            request.setRawHeader(name, value);
        }
        socket = std::make_shared<RealtimeSocket>(QStringLiteral("OpenAI"));
        auto opening = std::make_shared<Opening>();
        track(socket->open(request, clock, 30), opening);
        EXPECT_TRUE(waitUntil([&] { return opening->done; }, socketWaitMs));
        return opening->failure ? std::optional(endingOf(opening->failure)) : std::nullopt;
    }

    // Opens, reads to the end and closes at once; the server's raw connection is ended then.
    std::shared_ptr<Reading> readAll(const RawScript& script)
    {
        auto reading = std::make_shared<Reading>();
        const std::optional<Ending> refused = open(script);
        EXPECT_FALSE(refused);
        if (refused) {
            return reading;
        }
        readThenClose(socket, reading);
        EXPECT_TRUE(waitUntil([&] { return reading->ended; }, socketWaitMs));
        const int index = server.rawConnectionCount() - 1;
        EXPECT_TRUE(waitUntil([&] { return server.rawConnection(index).disconnected; }, socketWaitMs));
        return reading;
    }

    FakeWebSocketServer server;
    ManualClock clock;
    std::shared_ptr<RealtimeSocket> socket;
    int scripts = 0;
};

// --- closing --------------------------------------------------------------------------------

// Whatever ends the connection from the service's side, the client's close frame leaves before
// the connection is let go, also when its reader closes the socket the moment it hears of the
// end: an echo of a valid close, or the code of the fault in what the service sent.
TEST_F(RealtimeSocketTest, TheClientsCloseFrameAnswersWhatEndedTheConnection)
{
    struct Case {
        const char* name;
        QByteArray frames;
        std::optional<int> answer; // the code of the client's close frame; nothing for a close without one
        Ending ending;
    };
    const Ending closed{{}, {}, {}, QNetworkReply::RemoteHostClosedError};
    const Ending protocolFault{{}, {}, {}, QNetworkReply::ProtocolFailure};
    const QByteArray orderly = FakeWebSocketServer::serverCloseFrame(1000, "bye");
    const Case cases[] = {
        {"orderly close", orderly, 1000, closed},
        {"going away", FakeWebSocketServer::serverCloseFrame(1001), 1001, closed},
        {"close without a code", FakeWebSocketServer::serverFrame(closeFrame, {}), std::nullopt, closed},
        {"service's reason", FakeWebSocketServer::serverCloseFrame(4003, "quota"), 4003, {{}, 4003, "quota", {}}},
        {"registered code", FakeWebSocketServer::serverCloseFrame(1013, "later"), 1013, {{}, 1013, "later", {}}},
        {"missing-code stand-in", FakeWebSocketServer::serverCloseFrame(1005), 1002, protocolFault},
        {"dropped-connection stand-in", FakeWebSocketServer::serverCloseFrame(1006), 1002, protocolFault},
        {"TLS stand-in", FakeWebSocketServer::serverCloseFrame(1015), 1002, protocolFault},
        {"reserved code", FakeWebSocketServer::serverCloseFrame(1004), 1002, protocolFault},
        {"code below the range", FakeWebSocketServer::serverCloseFrame(999), 1002, protocolFault},
        {"unassigned protocol code", FakeWebSocketServer::serverCloseFrame(2000), 1002, protocolFault},
        {"code above the range", FakeWebSocketServer::serverCloseFrame(5000), 1002, protocolFault},
        {"one-byte payload", FakeWebSocketServer::serverFrame(closeFrame, QByteArray(1, '\x03')), 1002, protocolFault},
        {"reason not UTF-8", FakeWebSocketServer::serverCloseFrame(1000, "\xff\xfe"), 1007, protocolFault},
        {"reserved bit", QByteArray("\xC1\x01x", 3) + orderly, 1002, protocolFault},
        {"text not UTF-8", FakeWebSocketServer::serverFrame(textFrame, "\xc3\x28") + orderly, 1007, protocolFault},
        {"fragmented ping", FakeWebSocketServer::serverFrame(pingFrame, "p", false) + orderly, 1002, protocolFault},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto reading = readAll({{}, {}, c.frames});
        const auto& frames = server.rawConnection(server.rawConnectionCount() - 1).frames;
        ASSERT_EQ(frames.size(), 1u);
        EXPECT_EQ(frames[0].opcode, closeFrame);
        EXPECT_TRUE(frames[0].masked);
        EXPECT_EQ(frames[0].closeCode(), c.answer);
        EXPECT_EQ(reading->ending.refusedStatus, c.ending.refusedStatus);
        EXPECT_EQ(reading->ending.closeCode, c.ending.closeCode);
        EXPECT_EQ(reading->ending.refusalDetail, c.ending.refusalDetail);
        EXPECT_EQ(reading->ending.transport, c.ending.transport);
        EXPECT_TRUE(reading->messages.empty());
    }
}

// --- the upgrade ----------------------------------------------------------------------------

// The service may take up only what the client offered.
TEST_F(RealtimeSocketTest, AnUpgradeNamingWhatWasNotOfferedFailsTheConnection)
{
    struct Case {
        const char* name;
        QByteArray offered;  // Sec-WebSocket-Protocol of the request; none when empty
        QByteArray answered; // header lines of the upgrade's answer
        bool opens;
    };
    const Case cases[] = {
        {"nothing either side", {}, {}, true},
        {"an offered subprotocol", "chat, superchat", "Sec-WebSocket-Protocol: superchat\r\n", true},
        {"a subprotocol when none was offered", {}, "Sec-WebSocket-Protocol: chat\r\n", false},
        {"another subprotocol", "chat", "Sec-WebSocket-Protocol: superchat\r\n", false},
        {"an extension", {}, "Sec-WebSocket-Extensions: permessage-deflate\r\n", false},
        {"an extension with parameters", {}, "Sec-WebSocket-Extensions: permessage-deflate; server_no_context_takeover\r\n",
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<QPair<QByteArray, QByteArray>> headers;
        if (!c.offered.isEmpty()) {
            headers.append({"Sec-WebSocket-Protocol", c.offered});
        }
        const std::optional<Ending> failed = open({{}, c.answered, {}}, {}, headers);
        EXPECT_EQ(!failed, c.opens);
        EXPECT_EQ(socket->isOpen(), c.opens);
        if (failed) {
            EXPECT_EQ(failed->transport, QNetworkReply::ProtocolFailure);
        } else {
            socket->close(QWebSocketProtocol::CloseCodeNormal);
        }
    }
}

// A refused upgrade's chunked body is read whatever chunk size it names, and no further than
// the body's cap.
TEST_F(RealtimeSocketTest, AChunkedRefusalBodyIsReadWhateverItsChunkSizes)
{
    const QByteArray head = "HTTP/1.1 403 Forbidden\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    const QByteArray message = R"({"error":{"message":"Region not supported"}})";
    struct Case {
        const char* name;
        QByteArray body;
        QString words;
    };
    const Case cases[] = {
        {"whole chunks", "5\r\nRegio\r\nE\r\nn not allowed.\r\n0\r\n\r\n", "Region not allowed."},
        {"a size near 2^63", "7FFFFFFFFFFFFFFE\r\n" + message, "Region not supported"},
        {"a size past 2^64", "FFFFFFFFFFFFFFFFFFFF\r\n" + message, "Region not supported"},
        {"a huge size after a whole chunk", "4\r\nRegi\r\n7fffffffffffffff;ext=1\r\non shut.", "Region shut."},
        {"a size past the cap", QByteArray::number(RealtimeSocket::maxRefusalBodyBytes + 1, 16) + "\r\n" + message,
         "Region not supported"},
        {"not a size", "zz\r\n" + message, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<Ending> refused = open({head + c.body, {}, {}});
        ASSERT_TRUE(refused);
        EXPECT_EQ(refused->refusedStatus, 403);
        EXPECT_EQ(refused->refusalDetail, c.words);
    }

    // A chunk larger than the cap is not waited for past it: the refusal comes while the
    // service still holds the connection open.
    const QByteArray large = "10000000\r\n" + QByteArray(RealtimeSocket::maxRefusalBodyBytes + 10, 'a');
    RawScript held{head + large, {}, {}};
    held.holdAfterRefusal = true;
    const std::optional<Ending> refused = open(held);
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->refusalDetail, QString(500, u'a'));
}

// A key in the request's query is masked out of what the service says, as one in a header is.
TEST_F(RealtimeSocketTest, AKeyInTheQueryIsMaskedOutOfTheServicesWords)
{
    const QString key = QStringLiteral("AIzaSy-secret+key/0123");
    const QString query = QStringLiteral("alt=ws&key=") + QString::fromLatin1(QUrl::toPercentEncoding(key));
    struct Case {
        const char* name;
        RawScript script;
        Ending ending;
    };
    const QByteArray quoted = key.toUtf8();
    const QByteArray body = R"({"error":{"message":"API key not valid: )" + quoted + R"("}})";
    const Case cases[] = {
        {"refused upgrade",
         {"HTTP/1.1 400 Bad Request\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body, {}, {}},
         {400, {}, "API key not valid: ***", {}}},
        {"close reason", {{}, {}, FakeWebSocketServer::serverCloseFrame(4001, "bad key " + quoted)},
         {{}, 4001, "bad key ***", {}}},
        {"close reason quoting the key as sent",
         {{}, {}, FakeWebSocketServer::serverCloseFrame(4001, "bad key " + QUrl::toPercentEncoding(key))},
         {{}, 4001, "bad key ***", {}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ending ending;
        if (const std::optional<Ending> refused = open(c.script, query)) {
            ending = *refused;
        } else {
            const auto reading = std::make_shared<Reading>();
            readThenClose(socket, reading);
            ASSERT_TRUE(waitUntil([&] { return reading->ended; }, socketWaitMs));
            ending = reading->ending;
        }
        EXPECT_EQ(ending.refusedStatus, c.ending.refusedStatus);
        EXPECT_EQ(ending.closeCode, c.ending.closeCode);
        EXPECT_EQ(ending.refusalDetail, c.ending.refusalDetail);
    }
}

// --- messages -------------------------------------------------------------------------------

// A byte-order mark at the start of a text message or a close reason is part of what was sent.
TEST_F(RealtimeSocketTest, ATextMessageAndACloseReasonKeepALeadingByteOrderMark)
{
    const QByteArray mark = "\xEF\xBB\xBF";
    const auto reading = readAll({{}, {}, FakeWebSocketServer::serverFrame(textFrame, mark + "{\"n\":1}")
                                              + FakeWebSocketServer::serverCloseFrame(4003, mark + "quota")});
    ASSERT_EQ(reading->messages.size(), 1u);
    EXPECT_FALSE(reading->messages[0].isBinary);
    EXPECT_EQ(reading->messages[0].text, QString(QChar(0xFEFF)) + QStringLiteral("{\"n\":1}"));
    EXPECT_EQ(reading->ending.closeCode, 4003);
    EXPECT_EQ(reading->ending.refusalDetail, QString(QChar(0xFEFF)) + QStringLiteral("quota"));
}

// A Mersenne Twister's next output from the 624 before it (tempered, as it gives them): the
// recurrence x[k+624] = x[k+397] ^ twist(x[k], x[k+1]) over the untempered words.
quint32 nextTwisterOutput(const std::vector<quint32>& outputs)
{
    const auto untemper = [](quint32 y) {
        y ^= y >> 18;
        y ^= (y << 15) & 0xefc60000u;
        quint32 r = y;
        for (int i = 0; i < 5; ++i) {
            r = y ^ ((r << 7) & 0x9d2c5680u);
        }
        y = r;
        for (int i = 0; i < 3; ++i) {
            r = y ^ (r >> 11);
        }
        return r;
    };
    const std::size_t at = outputs.size() - 624;
    const quint32 first = untemper(outputs[at]);
    const quint32 second = untemper(outputs[at + 1]);
    const quint32 joined = (first & 0x80000000u) | (second & 0x7fffffffu);
    quint32 y = untemper(outputs[at + 397]) ^ (joined >> 1) ^ ((joined & 1u) != 0 ? 0x9908b0dfu : 0u);
    y ^= y >> 11;
    y ^= (y << 7) & 0x9d2c5680u;
    y ^= (y << 15) & 0xefc60000u;
    y ^= y >> 18;
    return y;
}

// Masking keys come from the system's entropy: the service, which sees every key, cannot foresee
// the next one from those before it, as it could from a Mersenne Twister's 624 outputs.
TEST_F(RealtimeSocketTest, TheServiceCannotForeseeTheNextMaskingKey)
{
    ASSERT_FALSE(open({}));
    constexpr int seen = 624;
    for (int i = 0; i <= seen; ++i) {
        ASSERT_TRUE(socket->sendText(QStringLiteral("x")));
    }
    const int index = server.rawConnectionCount() - 1;
    ASSERT_TRUE(waitUntil([&] { return server.rawConnection(index).frames.size() > std::size_t(seen); }, socketWaitMs));
    std::vector<quint32> keys;
    for (const FakeWebSocketServer::ClientFrame& frame : server.rawConnection(index).frames) {
        ASSERT_EQ(frame.maskingKey.size(), 4);
        keys.push_back(qFromLittleEndian<quint32>(frame.maskingKey.constData()));
    }
    const quint32 last = keys.back();
    keys.pop_back();
    EXPECT_NE(nextTwisterOutput(keys), last);
    socket->close(QWebSocketProtocol::CloseCodeNormal);
    ASSERT_TRUE(waitUntil([&] { return server.rawConnection(index).disconnected; }, socketWaitMs));
}

// Control frames between a message's fragments are no part of the message: a ping of 125 bytes
// neither fails a message that fits the cap nor lets one past it.
TEST_F(RealtimeSocketTest, APingBetweenFragmentsDoesNotCountTowardsTheMessageCap)
{
    const qint64 cap = RealtimeSocket::maxMessageBytes;
    const QByteArray ping(125, 'p');
    struct Case {
        const char* name;
        qint64 tail; // the last fragment's size after cap - 100 bytes and the ping
        bool fits;
    };
    const Case cases[] = {
        {"message of the cap", 100, true},
        {"one byte past the cap", 101, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QByteArray frames = FakeWebSocketServer::serverFrame(binaryFrame, QByteArray(cap - 100, 'a'), false);
        frames += FakeWebSocketServer::serverFrame(pingFrame, ping);
        frames += FakeWebSocketServer::serverFrame(continuationFrame, QByteArray(c.tail, 'b'), true);
        frames += FakeWebSocketServer::serverCloseFrame(1000);
        const auto reading = readAll({{}, {}, std::move(frames)});
        const auto& sent = server.rawConnection(server.rawConnectionCount() - 1).frames;
        ASSERT_EQ(sent.size(), 2u);
        EXPECT_EQ(sent[0].opcode, pongFrame);
        EXPECT_EQ(sent[0].payload, ping);
        EXPECT_EQ(sent[1].opcode, closeFrame);
        if (c.fits) {
            ASSERT_EQ(reading->messages.size(), 1u);
            EXPECT_TRUE(reading->messages[0].isBinary);
            EXPECT_EQ(reading->messages[0].binary.size(), cap);
            EXPECT_EQ(reading->messages[0].binary.back(), 'b');
            EXPECT_EQ(sent[1].closeCode(), 1000);
        } else {
            EXPECT_TRUE(reading->messages.empty());
            EXPECT_EQ(sent[1].closeCode(), QWebSocketProtocol::CloseCodeTooMuchData);
        }
    }
}

} // namespace
