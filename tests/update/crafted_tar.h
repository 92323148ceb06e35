#pragma once

// Gzip'd tar archives written member by member, so that a test can hold what no ordinary user
// could pack from disk: names with "../" or a leading "/", links to anywhere, device files.

#include <QByteArray>
#include <QProcess>

#include <vector>

namespace aurelin::testing {

// One member of a ustar archive.
struct TarMember {
    enum class Type : char {
        file = '0',
        hardLink = '1',
        symbolicLink = '2',
        characterDevice = '3',
        folder = '5',
        fifo = '6',
    };

    QByteArray name;
    Type type = Type::file;
    QByteArray contents;   // of a file
    QByteArray linkTarget; // of a link
    int mode = 0644;

    [[nodiscard]] static TarMember folder(QByteArray name) { return {std::move(name), Type::folder, {}, {}, 0755}; }
    [[nodiscard]] static TarMember file(QByteArray name, QByteArray contents, int mode = 0644)
    {
        return {std::move(name), Type::file, std::move(contents), {}, mode};
    }
    [[nodiscard]] static TarMember link(QByteArray name, QByteArray target, Type type = Type::symbolicLink)
    {
        return {std::move(name), type, {}, std::move(target), 0777};
    }
};

// The archive's bytes: one 512-byte ustar header per member, its contents padded to 512
// bytes, two empty blocks at the end. A character device is /dev/null's (1, 3).
inline QByteArray tarArchive(const std::vector<TarMember>& members)
{
    QByteArray archive;
    for (const TarMember& member : members) {
        QByteArray header(512, '\0');
        const auto put = [&header](int at, int width, const QByteArray& text) {
            header.replace(at, qMin<qsizetype>(text.size(), width), text.left(width));
        };
        const auto octal = [&put](int at, int width, qint64 value) {
            put(at, width - 1, QByteArray::number(value, 8).rightJustified(width - 1, '0'));
        };
        const bool device = member.type == TarMember::Type::characterDevice;
        put(0, 100, member.name);
        octal(100, 8, member.mode);
        octal(108, 8, 0);
        octal(116, 8, 0);
        octal(124, 12, member.type == TarMember::Type::file ? member.contents.size() : 0);
        octal(136, 12, 1700000000);
        header[156] = char(member.type);
        put(157, 100, member.linkTarget);
        put(257, 6, QByteArrayLiteral("ustar"));
        put(263, 2, QByteArrayLiteral("00"));
        octal(329, 8, device ? 1 : 0);
        octal(337, 8, device ? 3 : 0);
        put(148, 8, QByteArray(8, ' '));
        unsigned sum = 0;
        for (const char byte : header) {
            sum += static_cast<unsigned char>(byte);
        }
        put(148, 7, QByteArray::number(sum, 8).rightJustified(6, '0') + '\0');
        archive += header;
        if (member.type == TarMember::Type::file) {
            archive += member.contents;
            archive += QByteArray((512 - member.contents.size() % 512) % 512, '\0');
        }
    }
    archive += QByteArray(1024, '\0');
    return archive;
}

// bytes compressed by the system's gzip; empty when it fails.
inline QByteArray gzipped(const QByteArray& bytes)
{
    QProcess gzip;
    gzip.start(QStringLiteral("/bin/gzip"), {QStringLiteral("-c"), QStringLiteral("-n")});
    if (!gzip.waitForStarted(30'000)) {
        return {};
    }
    gzip.write(bytes);
    gzip.closeWriteChannel();
    if (!gzip.waitForFinished(30'000) || gzip.exitCode() != 0) {
        return {};
    }
    return gzip.readAllStandardOutput();
}

} // namespace aurelin::testing
