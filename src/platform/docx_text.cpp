#include "platform/docx_text.h"

#include "platform/document_text_reader.h"
#include "platform/worker_thread_task.h"

#include <QByteArray>
#include <QFile>
#include <QXmlStreamReader>

#include <zip.h>

#include <memory>

namespace aurelin {
namespace {

struct ZipClose {
    void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileClose {
    void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ZipClose>;

constexpr QStringView wordNamespaces[] = {
    u"http://schemas.openxmlformats.org/wordprocessingml/2006/main",
    u"http://purl.oclc.org/ooxml/wordprocessingml/main", // strict Open XML
};
constexpr QStringView compatibilityNamespace = u"http://schemas.openxmlformats.org/markup-compatibility/2006";
constexpr QStringView relationshipsNamespace = u"http://schemas.openxmlformats.org/package/2006/relationships";

// The main part's XML of a document far longer than any real one is well below this; a
// crafted package that states or inflates to more is refused before it is unpacked further.
constexpr qsizetype maxDocumentPartBytes = 64 * 1024 * 1024;
// The package's relationships name a handful of parts.
constexpr qsizetype maxRelationshipsBytes = 1024 * 1024;

[[noreturn]] void refuseLargePart(const QString& name)
{
    throw DocumentTooLargeError(QStringLiteral("%1: package part too large").arg(name));
}

// The part unpacked, refused by the size its package states before anything is inflated, and
// by what it really inflates to as soon as that passes maxBytes.
std::optional<QByteArray> readEntry(zip_t* archive, const QString& name, qsizetype maxBytes, const CancelToken& token)
{
    zip_stat_t stat;
    zip_stat_init(&stat);
    const QByteArray entryName = name.toUtf8();
    if (zip_stat(archive, entryName.constData(), 0, &stat) != 0 || !(stat.valid & ZIP_STAT_SIZE)) {
        return std::nullopt;
    }
    if (stat.size > zip_uint64_t(maxBytes)) {
        refuseLargePart(name);
    }
    std::unique_ptr<zip_file_t, ZipFileClose> file(zip_fopen(archive, entryName.constData(), 0));
    if (!file) {
        return std::nullopt;
    }
    QByteArray bytes;
    bytes.reserve(qsizetype(stat.size));
    char buffer[64 * 1024];
    for (;;) {
        CancelledError::throwIf(token);
        const zip_int64_t read = zip_fread(file.get(), buffer, sizeof buffer);
        if (read < 0) {
            return std::nullopt;
        }
        if (read == 0) {
            break;
        }
        if (bytes.size() + qsizetype(read) > maxBytes) {
            refuseLargePart(name);
        }
        bytes.append(buffer, qsizetype(read));
    }
    return bytes;
}

bool isWord(const QXmlStreamReader& xml)
{
    for (const QStringView ns : wordNamespaces) {
        if (xml.namespaceUri() == ns) {
            return true;
        }
    }
    return false;
}

// The main document part named by the package relationships; the usual name when they say nothing.
QString mainPartName(zip_t* archive, const CancelToken& token)
{
    const QString usual = QStringLiteral("word/document.xml");
    const auto relationships = readEntry(archive, QStringLiteral("_rels/.rels"), maxRelationshipsBytes, token);
    if (!relationships) {
        return usual;
    }
    QXmlStreamReader xml(*relationships);
    while (!xml.atEnd()) {
        xml.readNext();
        if (!xml.isStartElement() || xml.name() != u"Relationship" || xml.namespaceUri() != relationshipsNamespace) {
            continue;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        if (attributes.value(QLatin1StringView("Type")).endsWith(u"/officeDocument")) {
            QString target = attributes.value(QLatin1StringView("Target")).toString();
            while (target.startsWith(u'/')) {
                target.remove(0, 1);
            }
            return target.isEmpty() ? usual : target;
        }
    }
    return usual;
}

std::optional<QString> bodyText(const QByteArray& documentXml, qsizetype maxTextBytes, const CancelToken& token)
{
    QXmlStreamReader xml(documentXml);
    QString text;
    int runDepth = 0;
    for (int step = 1; !xml.atEnd(); ++step) {
        xml.readNext();
        if (step % 4096 == 0) {
            CancelledError::throwIf(token);
            // Every UTF-16 unit takes at least one byte in UTF-8.
            if (text.size() > maxTextBytes) {
                throw DocumentTooLargeError(QStringLiteral("document text too long"));
            }
        }
        if (xml.isStartElement()) {
            // A text box comes twice, for new and for old readers; the old readers' copy is skipped.
            if (xml.namespaceUri() == compatibilityNamespace && xml.name() == u"Fallback") {
                xml.skipCurrentElement();
                continue;
            }
            if (!isWord(xml)) {
                continue;
            }
            const QStringView name = xml.name();
            if (name == u"r") {
                ++runDepth;
            } else if (runDepth > 0 && name == u"t") {
                text += xml.readElementText(QXmlStreamReader::IncludeChildElements);
            } else if (runDepth > 0 && name == u"tab") {
                text += u'\t';
            } else if (runDepth > 0 && (name == u"br" || name == u"cr")) {
                text += u'\n';
            }
        } else if (xml.isEndElement() && isWord(xml)) {
            if (xml.name() == u"r") {
                --runDepth;
            } else if (xml.name() == u"p") {
                text += u'\n';
            }
        }
    }
    if (xml.hasError()) {
        return std::nullopt;
    }
    return text;
}

} // namespace

std::optional<QString> docxText(const QString& path, qsizetype maxTextBytes, const CancelToken& token)
{
    int error = 0;
    Archive archive(zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &error));
    if (!archive) {
        return std::nullopt;
    }
    const QString mainPart = mainPartName(archive.get(), token);
    const auto document = readEntry(archive.get(), mainPart, maxDocumentPartBytes, token);
    if (!document) {
        return std::nullopt;
    }
    std::optional<QString> text = bodyText(*document, maxTextBytes, token);
    if (text && text->size() > maxTextBytes) {
        throw DocumentTooLargeError(QStringLiteral("%1: document text too long").arg(path));
    }
    return text;
}

} // namespace aurelin
