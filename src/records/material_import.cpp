/*
 * Gets the plain text of a document, either from a local file or from a Lark document through an
 * outside command-line tool. text() checks a file's type and size, hands it to the matching reader
 * and then checks the result. textOfLarkDocument() starts fetch(), which validates the link, finds
 * the tool, runs it and searches its JSON output for the document. Both paths report the problems
 * they detect as a Failure, whose errorDescription() is the message for the user.
 */
#include "records/material_import.h"

#include "base/regular_file.h"
#include "base/text.h"
#include "platform/search_path.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QUrl>

#include <vector>

namespace aurelin {
namespace {

const QString larkToolName = QStringLiteral("lark-cli");

// Member names under which the tool's output may hold the document's text, in lower case.
const QSet<QString>& documentTextKeys()
{
    // New names must be added in lower case, because markdown() lowers a member's name before
    // looking it up here.
    static const QSet<QString> keys{QStringLiteral("content"), QStringLiteral("markdown"), QStringLiteral("text"),
                                    QStringLiteral("body"),    QStringLiteral("document"), QStringLiteral("md")};
    return keys;
}

bool isExecutableFile(const QString& path)
{
    const QFileInfo info(path);
    // The isFile() test matters because directories usually carry the execute permission too.
    return info.isFile() && info.isExecutable();
}

std::optional<QJsonValue> parseAnyJson(const QByteArray& bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        return std::nullopt;
    }
    if (document.isObject()) {
        return QJsonValue(document.object());
    }
    if (document.isArray()) {
        return QJsonValue(document.array());
    }
    return std::nullopt;
}

} // namespace

QString MaterialImport::Failure::errorDescription() const
{
    // value_ is the file name for the file cases and the reason for larkFailed. The sizes in the
    // tooLarge text are written out, so they must be changed together with maxTextBytes and
    // maxDocumentBytes.
    switch (case_) {
    case Case::unreadableFile:
        return QStringLiteral("读不出「") + value_ + QStringLiteral("」。支持纯文本、Markdown、PDF、Word（.docx / .doc）。");
    case Case::noExtractableText:
        return QStringLiteral("「") + value_ + QStringLiteral("」里没有可提取的文字。扫描件或图片版 PDF 需要先做 OCR。");
    case Case::larkFailed: return QStringLiteral("飞书文档读取失败：") + value_;
    case Case::larkCLIMissing:
        return QStringLiteral("没有找到 lark-cli。装好并登录（lark-cli auth login）之后再试；也可以先把文档导出成 Markdown 再用文件导入。");
    case Case::empty: return QStringLiteral("读到的内容是空的。");
    case Case::tooLarge:
        return QStringLiteral("「") + value_
               + QStringLiteral("」太大了，没有读取：文本和 Markdown 文件最多 8 MB，PDF 和 Word 文件最多 128 MB，读出的文字最多 8 MB。可以拆成几份再添加。");
    case Case::notRegularFile:
        return QStringLiteral("「") + value_ + QStringLiteral("」不是普通文件，没有读取。请选择一个文档文件。");
    }
    return {};
}

const QStringList& MaterialImport::readableExtensions()
{
    // Kept in lower case, since text() lowers the suffix before it compares.
    static const QStringList extensions{QStringLiteral("md"),  QStringLiteral("markdown"), QStringLiteral("txt"),
                                        QStringLiteral("pdf"), QStringLiteral("docx"),     QStringLiteral("doc")};
    return extensions;
}

// Anything else could be read by the tool as an option, point it at a local file or, opened
// on the desktop, start a program.
bool MaterialImport::isFetchableLink(const QString& link)
{
    // A link with surrounding blanks is refused and not trimmed, so the string that was checked is
    // exactly the one passed to the tool.
    if (link.isEmpty() || link != text::trimmed(link) || link.startsWith(u'-')) {
        return false;
    }
    const QUrl url(link, QUrl::StrictMode);
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http") && !url.host().isEmpty();
}

MaterialImport::MaterialImport(MaterialReaders readers, std::chrono::milliseconds larkTimeLimit)
    : readers_(std::move(readers)), larkTimeLimit_(larkTimeLimit)
{
}

QString MaterialImport::text(const QString& ofFileAt, const CancelToken& token) const
{
    const QFileInfo file(ofFileAt);
    const QString name = file.fileName();
    // Only the part after the last dot counts: "plan.v2.MD" gives "md".
    const QString extension = file.suffix().toLower();
    if (!readableExtensions().contains(extension)) {
        throw Failure::unreadableFile(name);
    }
    // A FIFO named like a document would keep a reader waiting for ever, a device would never end.
    if (file.exists() && !file.isFile()) {
        throw Failure::notRegularFile(name);
    }
    const bool pdf = extension == u"pdf";
    const bool word = extension == u"docx" || extension == u"doc";
    // Checked before a reader opens the file. A missing file has size 0 and passes; it ends as
    // unreadableFile further down.
    if (file.size() > ((pdf || word) ? maxDocumentBytes : qint64(maxTextBytes))) {
        throw Failure::tooLarge(name);
    }
    std::optional<QString> read;
    try {
        if (pdf) {
            // The readers get the text limit as well, because a document within its own size limit
            // can still hold more text than allowed.
            read = readers_.documents->pdfText(ofFileAt, maxTextBytes, token);
        } else if (word) {
            read = readers_.documents->wordText(ofFileAt, maxTextBytes, token);
        } else {
            // The outcomes cover a file that was replaced or grew after the checks above.
            const RegularFileRead bytes = readRegularFile(ofFileAt, maxTextBytes);
            switch (bytes.outcome) {
            case RegularFileRead::Outcome::read: read = text::decodeUtf8(bytes.bytes); break; // no other encoding
            case RegularFileRead::Outcome::notRegular: throw Failure::notRegularFile(name);
            case RegularFileRead::Outcome::tooLarge: throw Failure::tooLarge(name);
            case RegularFileRead::Outcome::missing:
            case RegularFileRead::Outcome::unreadable: break;
            }
        }
    } catch (const DocumentTooLargeError&) {
        throw Failure::tooLarge(name);
    }
    // Still empty when the reader gave no text, the file was missing or unreadable, or its bytes
    // were not UTF-8.
    if (!read) {
        throw Failure::unreadableFile(name);
    }
    // size() counts UTF-16 units, which never outnumber the UTF-8 bytes, so the first test spares
    // converting a text that is surely too long. The second is still needed: three million Chinese
    // characters take about nine million bytes.
    if (read->size() > maxTextBytes || read->toUtf8().size() > maxTextBytes) {
        throw Failure::tooLarge(name);
    }
    if (text::isBlank(*read)) {
        throw Failure::noExtractableText(name);
    }
    return *read;
}

QCoro::Task<QString> MaterialImport::textOfLarkDocument(QString at) const
{
    // fetch() gets its own copies of the runner, link and time limit, so the running task does not
    // depend on this object staying alive.
    return fetch(readers_.tools, std::move(at), larkTimeLimit_);
}

QCoro::Task<QString> MaterialImport::fetch(std::shared_ptr<OutsideToolRunner> tools, QString link,
                                           std::chrono::milliseconds timeLimit)
{
    // As fetch() is a coroutine, this failure and the later ones reach the caller when it awaits
    // the task.
    if (!isFetchableLink(link)) {
        throw Failure::larkFailed(QStringLiteral("链接无效，需要完整的 http(s) 链接"));
    }
    const auto tool = larkCLIPath();
    if (!tool) {
        throw Failure::larkCLIMissing();
    }
    // The JSON format is required by markdown() and message(), which both parse the standard
    // output; the document itself is asked for as Markdown inside it.
    const QStringList arguments{
        QStringLiteral("docs"), QStringLiteral("+fetch"), QStringLiteral("--doc"), link,
        QStringLiteral("--doc-format"), QStringLiteral("markdown"), QStringLiteral("--as"), QStringLiteral("user"),
        QStringLiteral("--format"), QStringLiteral("json"),
    };
    const ToolRun run = co_await tools->run(*tool, arguments, timeLimit);
    // Tested first, so that a run stopped by the time limit is reported as such, whatever its exit
    // code.
    if (run.timedOut) {
        throw Failure::larkFailed(QStringLiteral("lark-cli 运行超时，已停止"));
    }
    const QString standardError = text::decodeUtf8(run.standardError).value_or(QString());
    if (!run.crashed && run.exitCode == 0) {
        const auto found = markdown(run.standardOutput);
        // A successful exit without any document text counts as a failure, with the tool's own
        // error message if the output has one.
        if (!found) {
            throw Failure::larkFailed(message(run.standardOutput).value_or(QStringLiteral("返回的内容里没有找到正文")));
        }
        if (text::isBlank(*found)) {
            throw Failure::empty();
        }
        co_return *found;
    }
    // The JSON error message is preferred; standard error serves only when there is none.
    throw Failure::larkFailed(message(run.standardOutput).value_or(text::trimmed(standardError)));
}

std::optional<QString> MaterialImport::larkCLIPath()
{
    const QString home = QDir::homePath();
    // The order decides: the first executable candidate wins, so these fixed places come before
    // the search path and work even when it lacks them.
    QStringList candidates{
        QStringLiteral("/home/linuxbrew/.linuxbrew/bin/") + larkToolName,
        QStringLiteral("/usr/local/bin/") + larkToolName,
        QDir(home).filePath(QStringLiteral(".local/bin/") + larkToolName),
    };
    const QDir optFolder(QDir(home).filePath(QStringLiteral(".local/opt")));
    // Each entry is taken as a possible install folder. Plain files among them do no harm, since
    // the path built from them fails isExecutableFile(), and a missing folder yields no entries.
    for (const QString& entry :
         optFolder.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted)) {
        candidates.append(optFolder.filePath(entry + QStringLiteral("/bin/") + larkToolName));
    }
    for (const QString& folder : absoluteSearchPath()) {
        candidates.append(QDir(folder).filePath(larkToolName));
    }
    for (const QString& candidate : candidates) {
        if (isExecutableFile(candidate)) {
            return candidate;
        }
    }
    return std::nullopt;
}

// Walks the whole JSON tree and returns the longest string stored under one of the document names,
// at any depth. With {"data":{"content":"# Plan"},"text":"ok"}, "ok" is found first with length 2
// and then replaced by "# Plan" with length 6.
std::optional<QString> MaterialImport::markdown(const QByteArray& from)
{
    const auto top = parseAnyJson(from);
    if (!top) {
        return std::nullopt;
    }
    std::optional<QString> best;
    qsizetype bestLength = 0;
    // An explicit stack replaces recursion, so deep nesting does not use up the call stack.
    std::vector<QJsonValue> stack{*top};
    while (!stack.empty()) {
        const QJsonValue value = std::move(stack.back());
        stack.pop_back();
        if (value.isObject()) {
            const QJsonObject object = value.toObject();
            for (auto it = object.begin(); it != object.end(); ++it) {
                const QJsonValue member = it.value();
                if (member.isString() && documentTextKeys().contains(it.key().toLower())) {
                    const QString candidate = member.toString();
                    const qsizetype length = text::length(candidate);
                    // The strict comparison keeps the first of two equally long texts and never
                    // accepts an empty one. So an empty document gives no result, while one of
                    // blanks is returned and fetch() reports it as empty.
                    if (length > bestLength) {
                        best = candidate;
                        bestLength = length;
                    }
                }
                // Strings and numbers are pushed too, but are dropped when popped; only objects
                // and arrays lead further.
                stack.push_back(member);
            }
        } else if (value.isArray()) {
            for (const QJsonValue& element : value.toArray()) {
                stack.push_back(element);
            }
        }
    }
    return best;
}

// Accepts only the form {"error":{"message":"..."}} with a string inside; for anything else the
// result is absent and fetch() uses its own fallback text.
std::optional<QString> MaterialImport::message(const QByteArray& from)
{
    const auto top = parseAnyJson(from);
    if (!top || !top->isObject()) {
        return std::nullopt;
    }
    const QJsonValue error = top->toObject().value(u"error");
    if (!error.isObject()) {
        return std::nullopt;
    }
    const QJsonValue text = error.toObject().value(u"message");
    return text.isString() ? std::optional(text.toString()) : std::nullopt;
}

} // namespace aurelin
