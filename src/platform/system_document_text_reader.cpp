#include "platform/system_document_text_reader.h"

#include "base/regular_file.h"
#include "base/text.h"
#include "platform/docx_text.h"
#include "platform/search_path.h"
#include "platform/tool_environment.h"
#include "platform/worker_thread_task.h"

#include <QDeadlineTimer>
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
// How often a running antiword is looked at: its output drained, the token asked.
constexpr int antiwordPollMs = 50;

const QByteArray zipSignature("PK\x03\x04", 4);
const QByteArray compoundFileSignature("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);

} // namespace

std::optional<QString> SystemDocumentTextReader::pdfText(const QString& path, qsizetype maxTextBytes,
                                                         const CancelToken& token) const
{
    // Qt PDF opens the path itself: a FIFO or a device would hold it up for ever.
    if (!QFileInfo(path).isFile()) {
        return std::nullopt;
    }
    QPdfDocument document;
    if (document.load(path) != QPdfDocument::Error::None) {
        return std::nullopt;
    }
    QStringList pages;
    qsizetype bytes = 0;
    for (int page = 0; page < document.pageCount(); ++page) {
        CancelledError::throwIf(token);
        QString text = document.getAllText(page).text();
        bytes += text.toUtf8().size() + 1;
        if (bytes > maxTextBytes + 1) {
            throw DocumentTooLargeError(QStringLiteral("%1: more than %2 bytes of text").arg(path).arg(maxTextBytes));
        }
        pages.append(std::move(text));
    }
    return pages.join(u'\n');
}

std::optional<QString> SystemDocumentTextReader::wordText(const QString& path, qsizetype maxTextBytes,
                                                          const CancelToken& token) const
{
    const RegularFileRead head = readRegularFileHead(path, compoundFileSignature.size());
    if (head.outcome != RegularFileRead::Outcome::read) {
        return std::nullopt;
    }
    if (head.bytes.startsWith(zipSignature)) {
        return docxText(path, maxTextBytes, token);
    }
    if (head.bytes.startsWith(compoundFileSignature)) {
        return antiwordText(path, maxTextBytes, token);
    }
    return std::nullopt;
}

// Run on a worker thread, without an event loop: the process is driven by its wait calls. Its
// output is drained as it comes, so that a document of any size never blocks it on a full pipe
// and never grows past the bound in memory.
std::optional<QString> SystemDocumentTextReader::antiwordText(const QString& path, qsizetype maxTextBytes,
                                                              const CancelToken& token)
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
    process.setStandardErrorFile(QProcess::nullDevice());
    const auto end = [&process] {
        process.kill();
        process.waitForFinished(1000);
    };
    // An absolute path can never be taken for an option. "-w 0" keeps each paragraph on one line.
    process.start(antiword, {QStringLiteral("-m"), QStringLiteral("UTF-8.txt"), QStringLiteral("-w"),
                             QStringLiteral("0"), QFileInfo(path).absoluteFilePath()},
                  QIODevice::ReadOnly);
    if (!process.waitForStarted(antiwordTimeLimitMs)) {
        end();
        return std::nullopt;
    }
    const QDeadlineTimer deadline(antiwordTimeLimitMs);
    QByteArray output;
    for (;;) {
        const bool ready = process.waitForReadyRead(antiwordPollMs);
        output += process.readAllStandardOutput();
        if (output.size() > maxTextBytes) {
            end();
            throw DocumentTooLargeError(QStringLiteral("%1: antiword wrote more than %2 bytes").arg(path).arg(maxTextBytes));
        }
        if (token.isCancelled()) {
            end();
            throw CancelledError();
        }
        if (process.state() == QProcess::NotRunning) {
            break;
        }
        if (deadline.hasExpired()) {
            end();
            return std::nullopt;
        }
        if (!ready) {
            // Nothing to read (its output may be closed already): wait without spinning.
            process.waitForFinished(antiwordPollMs);
        }
    }
    output += process.readAllStandardOutput();
    if (output.size() > maxTextBytes) {
        throw DocumentTooLargeError(QStringLiteral("%1: antiword wrote more than %2 bytes").arg(path).arg(maxTextBytes));
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        return std::nullopt;
    }
    return text::decodeUtf8(output);
}

} // namespace aurelin
