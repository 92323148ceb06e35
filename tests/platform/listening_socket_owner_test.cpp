/*
 * Checks who owns the listener that a connection to an address and port would reach, going by the
 * kernel's TCP tables. The table tests feed fixed texts through parse and hand the rows to judge
 * together with the user who asks. The remaining tests call owner, two of them with real sockets
 * open. The verdict unknown means that the question could not be answered, while nobody means that
 * no listener would take the connection.
 */
#include "platform/listening_socket_owner.h"

#include <gtest/gtest.h>

#include <QSysInfo>
#include <QTcpServer>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace aurelin;

namespace {

using Verdict = ListeningSocketOwner::Verdict;

const QHostAddress loopback(QHostAddress::LocalHost);

// Taken from a little-endian machine: the kernel prints addresses in the machine's byte order.
const QByteArray tcpTable =
    "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 0100007F:4692 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 51234 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0100007F:B03B 0100007F:4692 01 00000000:00000000 00:00000000 00000000  1000        0 51240 1 0000000000000000 20 4 30 10 -1\n"
    "   2: 00000000:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 4171 1 0000000000000000 100 0 0 10 0\n"
    "   3: 0200007F:0035 00000000:0000 0A 00000000:00000000 00:00000000 00000000   101        0 3311 1 0000000000000000 100 0 0 10 5\n"
    "   4: garbage line\n"
    "   5: 0100007F:ZZZZ 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1\n";

const QByteArray tcp6Table =
    "  sl  local_address                         remote_address                        st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
    "   0: 00000000000000000000000000000000:1F91 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1001        0 7 1 0000000000000000 100 0 0 10 0\n"
    "   1: 0000000000000000FFFF00000100007F:1F92 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1002        0 8 1 0000000000000000 100 0 0 10 0\n"
    "   2: 00000000000000000000000001000000:1F93 00000000000000000000000000000000:0000 0A 00000000:00000000 00:00000000 00000000  1003        0 9 1 0000000000000000 100 0 0 10 0\n";

// The tests rely on this order: rows 0 to 3 come from the IPv4 table and rows 4 to 6 from the IPv6
// one.
std::vector<ListeningSocketOwner::Row> fixtureRows()
{
    std::vector<ListeningSocketOwner::Row> rows = ListeningSocketOwner::parse(tcpTable);
    const std::vector<ListeningSocketOwner::Row> v6 = ListeningSocketOwner::parse(tcp6Table);
    rows.insert(rows.end(), v6.begin(), v6.end());
    return rows;
}

class ListeningSocketTablesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (QSysInfo::ByteOrder != QSysInfo::LittleEndian) {
            GTEST_SKIP() << "fixture tables are in little-endian byte order";
        }
    }
};

TEST_F(ListeningSocketTablesTest, RowsReadAddressPortStateAndOwner)
{
    const std::vector<ListeningSocketOwner::Row> rows = fixtureRows();
    ASSERT_EQ(rows.size(), 7u); // the headers and the two unreadable lines are skipped
    EXPECT_EQ(rows[0].address, loopback);
    // Ports are plain hexadecimal without swapped bytes: 4692 is 4*4096 + 6*256 + 9*16 + 2 =
    // 18066.
    EXPECT_EQ(rows[0].port, 18066);
    EXPECT_EQ(rows[0].state, ListeningSocketOwner::listenState);
    EXPECT_EQ(rows[0].uid, 1000u);
    EXPECT_EQ(rows[1].state, 1); // an established connection
    EXPECT_EQ(rows[2].address, QHostAddress(QHostAddress::AnyIPv4));
    EXPECT_EQ(rows[3].address, QHostAddress(QStringLiteral("127.0.0.2")));
    EXPECT_EQ(rows[4].address, QHostAddress(QHostAddress::AnyIPv6));
    EXPECT_EQ(rows[4].uid, 1001u);
    EXPECT_EQ(rows[5].address, QHostAddress(QStringLiteral("::ffff:127.0.0.1")));
    EXPECT_EQ(rows[6].address, QHostAddress(QStringLiteral("::1")));
    EXPECT_TRUE(ListeningSocketOwner::parse("").empty());
}

TEST_F(ListeningSocketTablesTest, OnlyListenersThatWouldTakeTheConnectionCount)
{
    struct Case {
        const char* name;
        QHostAddress address;
        quint16 port;
        // The user who asks, not the owner of the row: the listener on 18066 belongs to 1000, so
        // it is currentUser for 1000 and otherUser for 1001.
        quint32 uid;
        Verdict expected;
    };
    const Case cases[] = {
        {"own listener on the address", loopback, 18066, 1000, Verdict::currentUser},
        {"someone else's listener on the address", loopback, 18066, 1001, Verdict::otherUser},
        {"IPv4 wildcard takes loopback", loopback, 8080, 0, Verdict::currentUser},
        {"IPv4 wildcard of another user", loopback, 8080, 1000, Verdict::otherUser},
        {"IPv6 wildcard is dual-stack", loopback, 8081, 1000, Verdict::otherUser},
        {"IPv4-mapped loopback", loopback, 8082, 1000, Verdict::otherUser},
        {"IPv4-mapped loopback, own", loopback, 8082, 1002, Verdict::currentUser},
        {"::1 does not take 127.0.0.1", loopback, 8083, 1000, Verdict::nobody},
        {"127.0.0.2 does not take 127.0.0.1", loopback, 53, 1000, Verdict::nobody},
        {"an established connection is no listener", loopback, 45115, 1000, Verdict::nobody},
        {"IPv4 wildcard does not take ::1", QHostAddress(QHostAddress::LocalHostIPv6), 8080, 1000, Verdict::nobody},
        {"::1 itself", QHostAddress(QHostAddress::LocalHostIPv6), 8083, 1003, Verdict::currentUser},
        {"free port", loopback, 18082, 1000, Verdict::nobody},
    };
    const std::vector<ListeningSocketOwner::Row> rows = fixtureRows();
    for (const Case& c : cases) {
        EXPECT_EQ(ListeningSocketOwner::judge(rows, c.address, c.port, c.uid), c.expected) << c.name;
    }
}

TEST(ListeningSocketOwnerTest, OurOwnListenersBelongToUs)
{
    const ListeningSocketOwner tables;
    // With Any, Qt listens on a dual-stack IPv6 socket where the system has IPv6, so the second
    // round depends on the IPv6 table.
    for (const QHostAddress& bind : {loopback, QHostAddress(QHostAddress::Any)}) {
        QTcpServer server;
        ASSERT_TRUE(server.listen(bind, 0));
        EXPECT_EQ(tables.owner(loopback, server.serverPort()), Verdict::currentUser) << qPrintable(bind.toString());
        // Read before close, since serverPort gives 0 once the server no longer listens.
        const quint16 port = server.serverPort();
        server.close();
        EXPECT_EQ(tables.owner(loopback, port), Verdict::nobody);
    }
}

TEST(ListeningSocketOwnerTest, WithoutTablesOrAnAddressNothingIsKnown)
{
    // A table that cannot be read must not be taken for a free port. In the line after it the
    // address is null, because QHostAddress parses only numeric addresses and does not look up
    // names.
    EXPECT_EQ(ListeningSocketOwner({QStringLiteral("/nonexistent/tcp")}).owner(loopback, 18082), Verdict::unknown);
    EXPECT_EQ(ListeningSocketOwner().owner(QHostAddress(QStringLiteral("localhost")), 18082), Verdict::unknown);
}

// A listener of another user needs a process that can change its user: only when run as root.
TEST(ListeningSocketOwnerTest, AnotherUsersListenerIsTold)
{
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs root to listen as another user";
    }
    int pipeEnds[2];
    ASSERT_EQ(::pipe(pipeEnds), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Only async-signal-safe calls between fork and exit.
        ::close(pipeEnds[0]);
        // Stays 0 if any step below fails. It is written to the pipe even then, so the parent gets
        // an answer and fails on the port.
        quint16 port = 0;
        // The group has to change first: once the user is no longer root, setgid would be refused.
        if (::setgid(65534) == 0 && ::setuid(65534) == 0) {
            const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            // The port is left at 0, so the kernel picks a free one and getsockname tells which.
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            socklen_t length = sizeof address;
            if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(fd, 1) == 0
                && ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                port = ntohs(address.sin_port);
            }
        }
        (void)!::write(pipeEnds[1], &port, sizeof port);
        ::pause();
        ::_exit(0);
    }
    ::close(pipeEnds[1]);
    quint16 port = 0;
    // Waits until the child listens or has given up. The parent has closed its own write end, so
    // if the child dies early the read returns 0 instead of blocking.
    const bool read = ::read(pipeEnds[0], &port, sizeof port) == sizeof port;
    ::close(pipeEnds[0]);
    // Asked while the child is paused with its socket open. The assertions wait until it is killed
    // and reaped, because a failing ASSERT leaves the test at once and would leave the child
    // running.
    const Verdict verdict = ListeningSocketOwner().owner(loopback, port);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    ASSERT_TRUE(read);
    ASSERT_NE(port, 0);
    EXPECT_EQ(verdict, Verdict::otherUser);
}

} // namespace
