#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <vector>

namespace aurelin {

// Which user holds the TCP socket that listens on a local address and port, read from the
// kernel's socket tables (/proc/net/tcp and /proc/net/tcp6). Plain HTTP to a loopback port
// cannot tell who answers; on a machine shared by several users another user may hold the
// port, so a client checks the owner before it hands over anything private.
class ListeningSocketOwner {
public:
    // One row of a socket table.
    struct Row {
        QHostAddress address; // local address
        quint16 port = 0;     // local port
        int state = 0;        // kernel TCP state; 0x0A is LISTEN
        quint32 uid = 0;      // owner of the socket
    };

    enum class Verdict {
        currentUser, // every listener that would take the connection belongs to this process's user
        otherUser,   // at least one such listener belongs to someone else
        nobody,      // nothing listens there
        unknown      // the tables cannot be read, or the address is not an IP address
    };

    static constexpr int listenState = 0x0A;

    // The tables to read; tests give their own files.
    explicit ListeningSocketOwner(QStringList tables = defaultTables());

    [[nodiscard]] static QStringList defaultTables();

    // Who listens where a connection to address:port would land: sockets bound to the address
    // itself or to the wildcard of its family, and IPv6 sockets on "::" or on the IPv4-mapped
    // form of an IPv4 address. Reads the tables on every call.
    [[nodiscard]] Verdict owner(const QHostAddress& address, quint16 port) const;

    // The rows of one table's text; the header and unreadable lines are skipped.
    [[nodiscard]] static std::vector<Row> parse(QByteArrayView table);
    // The verdict of owner() over rows already read, for the user uid.
    [[nodiscard]] static Verdict judge(const std::vector<Row>& rows, const QHostAddress& address, quint16 port,
                                       quint32 uid);

private:
    QStringList tables_;
};

} // namespace aurelin
