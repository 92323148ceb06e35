/*
 * Builds small PDF, zip and Word files on disk from text given by the caller. PDFs come either
 * from Qt's writer, with real fonts and pictures, or from bytes put together by hand, with
 * uncompressed text in a built-in font. A Word file is a zip package: writeDocx wraps the body
 * with documentXml and hands the parts to writeZip. A failed ASSERT returns only from the helper
 * it stands in, so the calling code runs on with the failure recorded.
 */
#include "support/material_files.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPdfWriter>

#include <zip.h>

#include <cstdlib>
#include <cstring>

namespace aurelin::testing {

// A PDF with one page per entry; a page with text carries a real text layer, an empty entry
// gives a page with only a picture on it, like a scan.
void writePdf(const QString& path, const QStringList& pages)
{
    QPdfWriter writer(path);
    // At 72 dots per inch one painter unit is one PDF point.
    writer.setResolution(72);
    QPainter painter(&writer);
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // The writer starts with a page already open, so three entries need only two calls.
        if (i > 0) {
            writer.newPage();
        }
        if (pages[i].isEmpty()) {
            QImage scan(200, 100, QImage::Format_RGB32);
            scan.fill(Qt::white);
            QPainter ink(&scan);
            ink.fillRect(20, 20, 160, 10, Qt::black);
            ink.fillRect(20, 50, 120, 10, Qt::black);
            ink.end();
            painter.drawImage(QPoint(40, 40), scan);
        } else {
            painter.setFont(QFont(QStringLiteral("DejaVu Sans"), 14));
            painter.drawText(QPoint(40, 80), pages[i]);
        }
    }
    painter.end();
}

void writePlainPdf(const QString& path, const QByteArray& asciiText)
{
    // Naming the list type picks the overload for several pages; this one would otherwise be a
    // candidate again.
    writePlainPdf(path, QList<QByteArray>{asciiText});
}

void writePlainPdf(const QString& path, const QList<QByteArray>& pages)
{
    // 1: the catalog, 2: the page tree, 3: the font, then a page and its contents for each page.
    QByteArray kids;
    // Page i is object 4 + 2i and its contents 5 + 2i, so two pages give "4 0 R 6 0 R ". The loop
    // below must append them in that order.
    for (qsizetype i = 0; i < pages.size(); ++i) {
        kids += QByteArray::number(4 + 2 * i) + " 0 R ";
    }
    QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [" + kids + "] /Count " + QByteArray::number(pages.size()) + " >>",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    for (qsizetype i = 0; i < pages.size(); ++i) {
        // PDF measures y from the bottom: 700 on a page 792 high is 92 points below the top. The
        // text goes in unescaped, so it must be valid inside a PDF literal string.
        const QByteArray stream = "BT /F1 14 Tf 40 700 Td (" + pages[i] + ") Tj ET";
        objects << "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + QByteArray::number(5 + 2 * i)
                       + " 0 R /Resources << /Font << /F1 3 0 R >> >> >>"
                << "<< /Length " + QByteArray::number(stream.size()) + " >>\nstream\n" + stream + "\nendstream";
    }
    QByteArray pdf = "%PDF-1.4\n";
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < objects.size(); ++i) {
        // Taken before the object is appended, as the table needs the byte where "1 0 obj" begins:
        // 9 for the first, right after the header.
        offsets << pdf.size();
        pdf += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const qsizetype xref = pdf.size();
    // The count includes the free entry 0: two pages make 7 objects and a size of 8. Each entry
    // must be exactly 20 bytes, hence the padding to ten digits and the space before the newline.
    pdf += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    for (const qsizetype offset : offsets) {
        pdf += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    pdf += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
           + QByteArray::number(xref) + "\n%%EOF\n";
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(pdf);
}

// A zip package with the given entries.
void writeZip(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& entries)
{
    int error = 0;
    // ZIP_TRUNCATE drops the entries of an archive already at this path.
    zip_t* archive = zip_open(QFile::encodeName(path).constData(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    ASSERT_NE(archive, nullptr);
    for (const auto& [name, bytes] : entries) {
        // libzip reads the buffer when the archive is closed; it copies nothing before.
        void* copy = malloc(size_t(bytes.size()));
        memcpy(copy, bytes.constData(), size_t(bytes.size()));
        // The final 1 lets libzip free the buffer itself, which is why it comes from malloc.
        zip_source_t* source = zip_source_buffer(archive, copy, zip_uint64_t(bytes.size()), 1);
        ASSERT_NE(source, nullptr);
        // Without an overwrite flag, a name given twice fails here.
        ASSERT_GE(zip_file_add(archive, name, source, ZIP_FL_ENC_UTF_8), 0);
    }
    // Closing does the actual writing, so a disk error shows up only now.
    ASSERT_EQ(zip_close(archive), 0);
}

// The body goes in as is: it must be well-formed XML, and prefixes other than w and mc need their
// own declaration.
QByteArray documentXml(const QByteArray& body)
{
    return QByteArray(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"
                      R"(<w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main")"
                      R"( xmlns:mc="http://schemas.openxmlformats.org/markup-compatibility/2006"><w:body>)")
        + body + "</w:body></w:document>";
}

// partName takes no leading slash, since the relationship's target adds it: "word/document.xml"
// becomes "/word/document.xml". The same name places the part in the zip, so the main document can
// sit under an unusual path and still be found through the relationship.
void writeDocx(const QString& path, const QByteArray& body, const char* partName)
{
    const QByteArray relationships =
        QByteArray(R"(<?xml version="1.0" encoding="UTF-8"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                   R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="/)")
        + partName + R"("/></Relationships>)";
    writeZip(path, {{"[Content_Types].xml", QByteArray(R"(<?xml version="1.0"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types"/>)")},
                    {"_rels/.rels", relationships},
                    {partName, documentXml(body)}});
}

} // namespace aurelin::testing
