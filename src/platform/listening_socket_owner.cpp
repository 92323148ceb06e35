/*
 * Tells whose socket would take a connection to a local address and port, by matching the text of
 * the kernel's socket tables. owner() reads the tables that open, parse() turns their lines into
 * rows with the helpers above it, and judge() compares those rows with the process's effective
 * user id. A line that does not parse gives no row instead of an error. Only the list of paths is
 * kept between calls.
 */
#include "platform/listening_socket_owner.h"

#include <QFile>
#include <QtEndian>

#include <unistd.h>

#include <array>
#include <cstring>
#include <optional>

namespace aurelin {
namespace {

std::optional<quint32> hexNumber(QByteArrayView text, int maxDigits)
{
    // Callers pass at most 8 digits, so the value fits 32 bits and the cast below loses nothing.
    if (text.isEmpty() || text.size() > maxDigits) {
        return std::nullopt;
    }
    bool ok = false;
    const qulonglong value = text.toULongLong(&ok, 16);
    return ok ? std::optional(quint32(value)) : std::nullopt;
}

// The kernel prints each 32-bit word of the address as a number in the machine's own byte
// order, so copying the number back into memory restores the address's network-order bytes.
std::optional<QHostAddress> address(QByteArrayView hex)
{
    if (hex.size() != 8 && hex.size() != 32) {
        return std::nullopt;
    }
    std::array<quint8, 16> bytes{};
    const qsizetype words = hex.size() / 8;
    for (qsizetype i = 0; i < words; ++i) {
        const auto word = hexNumber(hex.sliced(i * 8, 8), 8);
        if (!word) {
            return std::nullopt;
        }
        std::memcpy(bytes.data() + i * 4, &*word, 4);
    }
    if (words == 1) {
        quint32 networkOrder = 0;
        std::memcpy(&networkOrder, bytes.data(), 4);
        // This constructor wants host order: 7F 00 00 01 becomes 0x7F000001.
        return QHostAddress(qFromBigEndian(networkOrder));
    }
    return QHostAddress(bytes.data());
}

std::optional<ListeningSocketOwner::Row> row(QByteArrayView line)
{
    // Columns are padded with runs of spaces; collapsing them keeps the uid at index 7. The header
    // drops out below because its first field has no colon.
    const QList<QByteArray> fields = line.toByteArray().simplified().split(' ');
    // sl, local_address, rem_address, st, tx:rx, tr:when, retrnsmt, uid, ...
    if (fields.size() < 8 || !fields[0].endsWith(':')) {
        return std::nullopt;
    }
    const QList<QByteArray> local = fields[1].split(':');
    if (local.size() != 2) {
        return std::nullopt;
    }
    const auto localAddress = address(local[0]);
    // The port is printed as a plain hex number, so 1F90 is 8080 with no byte swap.
    const auto port = hexNumber(local[1], 4);
    const auto state = hexNumber(fields[3], 2);
    bool uidOk = false;
    const qulonglong uid = fields[7].toULongLong(&uidOk, 10);
    // The uid is checked before it is narrowed: 4294967296 would otherwise wrap to 0, which is
    // root.
    if (!localAddress || !port || !state || !uidOk || uid > 0xFFFFFFFFull) {
        return std::nullopt;
    }
    return ListeningSocketOwner::Row{*localAddress, quint16(*port), int(*state), quint32(uid)};
}

// Whether a listener bound to bound takes a connection made to target.
bool takes(const QHostAddress& bound, const QHostAddress& target)
{
    if (bound == target) {
        return true;
    }
    const bool boundV6 = bound.protocol() == QAbstractSocket::IPv6Protocol;
    if (boundV6 && bound == QHostAddress(QHostAddress::AnyIPv6)) {
        return true; // dual-stack unless the socket is IPv6-only, which the table does not show
    }
    if (!boundV6 && bound == QHostAddress(QHostAddress::AnyIPv4)) {
        return target.protocol() == QAbstractSocket::IPv4Protocol;
    }
    if (boundV6 && target.protocol() == QAbstractSocket::IPv4Protocol) {
        bool mapped = false;
        const quint32 v4 = bound.toIPv4Address(&mapped);
        return mapped && (v4 == 0 || v4 == target.toIPv4Address());
    }
    return false;
}

} // namespace

ListeningSocketOwner::ListeningSocketOwner(QStringList tables) : tables_(std::move(tables)) {}

QStringList ListeningSocketOwner::defaultTables()
{
    return {QStringLiteral("/proc/net/tcp"), QStringLiteral("/proc/net/tcp6")};
}

ListeningSocketOwner::Verdict ListeningSocketOwner::owner(const QHostAddress& address, quint16 port) const
{
    if (address.isNull()) {
        return Verdict::unknown;
    }
    std::vector<Row> rows;
    // One readable table is enough for a verdict; with none, the answer must be unknown, since
    // empty rows would read as nobody.
    bool readAny = false;
    for (const QString& path : tables_) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            continue; // a kernel without IPv6 has no tcp6 table
        }
        readAny = true;
        const std::vector<Row> read = parse(file.readAll());
        rows.insert(rows.end(), read.begin(), read.end());
    }
    if (!readAny) {
        return Verdict::unknown;
    }
    return judge(rows, address, port, quint32(::geteuid()));
}

std::vector<ListeningSocketOwner::Row> ListeningSocketOwner::parse(QByteArrayView table)
{
    std::vector<Row> rows;
    qsizetype start = 0;
    while (start < table.size()) {
        qsizetype end = table.indexOf('\n', start);
        if (end < 0) {
            // A last line without a newline ends at the text's end; start then passes the size and
            // the loop stops.
            end = table.size();
        }
        if (const auto read = row(table.sliced(start, end - start))) {
            rows.push_back(*read);
        }
        start = end + 1;
    }
    return rows;
}

ListeningSocketOwner::Verdict ListeningSocketOwner::judge(const std::vector<Row>& rows, const QHostAddress& address,
                                                          quint16 port, quint32 uid)
{
    bool found = false;
    for (const Row& entry : rows) {
        if (entry.state != listenState || entry.port != port || !takes(entry.address, address)) {
            continue;
        }
        // One foreign listener decides at once, whatever the row order: for uid 1000, rows owned
        // by 1000 and 1001 give otherUser.
        if (entry.uid != uid) {
            return Verdict::otherUser;
        }
        found = true;
    }
    return found ? Verdict::currentUser : Verdict::nobody;
}

} // namespace aurelin
