#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

#include <utility>
#include <vector>

namespace aurelin::testing {

// Documents written for the material readers to read, as a user's files would be.

// A PDF with one page per entry; a page with text carries a real text layer, an empty entry
// gives a page with only a picture on it, like a scan. Needs a QGuiApplication.
void writePdf(const QString& path, const QStringList& pages);
// The same with one page of ASCII text, written byte by byte: no Qt GUI needed, so tests in a
// QCoreApplication can write it.
void writePlainPdf(const QString& path, const QByteArray& asciiText);
// The same with one page of ASCII text for each entry.
void writePlainPdf(const QString& path, const QList<QByteArray>& pages);
// A zip package with the given entries.
void writeZip(const QString& path, const std::vector<std::pair<const char*, QByteArray>>& entries);
// A WordprocessingML document whose body is the given XML.
[[nodiscard]] QByteArray documentXml(const QByteArray& body);
// A .docx package whose main part (found through its relationship) holds body.
void writeDocx(const QString& path, const QByteArray& body, const char* partName = "word/document.xml");

} // namespace aurelin::testing
