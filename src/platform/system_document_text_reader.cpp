#include "platform/system_document_text_reader.h"

#include "base/text.h"
#include "platform/docx_text.h"
#include "platform/search_path.h"
#include "platform/tool_environment.h"

#include <QFile>
#include <QFileInfo>
#include <QPdfDocument>
#include <QPdfSelection>
#include <QProcess>
#include <QStandardPaths>
#include <QStringList>

namespace aurelin {
namespace {

// antiword is quick; a file that keeps it busy this long is not worth waiting for.
constexpr int antiwordTimeLimitMs = 60 * 1000;

const QByteArray zipSignature("PK\x03\x04", 4);
const QByteArray compoundFileSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

} // namespace

std::optional<QString> SystemDocumentTextReader::pdfText(const QString& path) const
{
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) {
        return std::nullopt;
    }
    QStringList pages;
    for (int page = 0; page < document.pageCount(); ++page) {
        pages.append(document.getAllText(page).text());
    }
    return pages.join(u'\n');
}

std::optional<QString> SystemDocumentTextReader::wordText(const QString& path) const
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return std::nullopt;
    }
    const QByteArray head = file.read(compoundFileSignature.size());
    file.close();
    if (head.startsWith(zipSignature)) {
        return docxText(path);
    }
    if (head.startsWith(compoundFileSignature)) {
        return antiwordText(path);
    }
    return std::nullopt;
}

std::optional<QString> SystemDocumentTextReader::antiwordText(const QString& path)
{
    // With no folders given, findExecutable would fall back to the whole PATH, relative entries too.
    const QStringList folders = absoluteSearchPath();
    const QString antiword =
        folders.isEmpty() ? QString() : QStandardPaths::findExecutable(QStringLiteral("antiword"), folders);
    if (antiword.isEmpty()) {
        return std::nullopt;
    }
    QProcess process;
    process.setProcessEnvironment(toolEnvironment());
    process.setStandardInputFile(QProcess::nullDevice());
    // An absolute path can never be taken for an option. "-w 0" keeps each paragraph on one line.
    process.start(antiword, {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"), QStringLiteral("-w"),
                             QStringLiteral("0"), QFileInfo(path).absoluteFilePath()},
                  QIODevice::ReadOnly);
    if (!process.waitForStarted(antiwordTimeLimitMs)) {
        return std::nullopt;
    }
    if (!process.waitForFinished(antiwordTimeLimitMs)) {
        process.kill();
        process.waitForFinished(1000);
        return std::nullopt;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return text::decodeUtf8(process.readAllStandardOutput());
}

} // namespace aurelin
