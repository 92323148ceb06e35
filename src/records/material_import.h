#pragma once

#include "base/app_error.h"
#include "base/cancel_token.h"
#include "platform/material_readers.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <cstdint>
#include <optional>

namespace aurelin {

// Turns a source of reference material into plain text: a local text, Markdown, PDF or Word
// file, or a Lark document fetched with the user's `lark-cli`. Keeps no state of its own; the
// document readers and the tool runner are handed in.
class MaterialImport {
public:
    // Why an import failed; the description is what the user sees.
    class Failure : public AppError {
    public:
        enum class Case : std::uint8_t {
            unreadableFile,
            noExtractableText,
            larkFailed,
            larkCLIMissing,
            empty,
            tooLarge,       // past the size limits below
            notRegularFile, // a folder, a FIFO, a socket or a device
        };

        [[nodiscard]] static Failure unreadableFile(QString name) { return {Case::unreadableFile, std::move(name)}; }
        [[nodiscard]] static Failure noExtractableText(QString name) { return {Case::noExtractableText, std::move(name)}; }
        [[nodiscard]] static Failure tooLarge(QString name) { return {Case::tooLarge, std::move(name)}; }
        [[nodiscard]] static Failure notRegularFile(QString name) { return {Case::notRegularFile, std::move(name)}; }
        [[nodiscard]] static Failure larkFailed(QString message) { return {Case::larkFailed, std::move(message)}; }
        [[nodiscard]] static Failure larkCLIMissing() { return {Case::larkCLIMissing, {}}; }
        [[nodiscard]] static Failure empty() { return {Case::empty, {}}; }

        [[nodiscard]] Case failureCase() const { return case_; }
        // The file name of the file cases, the tool's message of larkFailed.
        [[nodiscard]] const QString& value() const { return value_; }
        [[nodiscard]] QString errorDescription() const override;

        friend bool operator==(const Failure& a, const Failure& b) { return a.case_ == b.case_ && a.value_ == b.value_; }

    private:
        Failure(Case failureCase, QString value) : case_(failureCase), value_(std::move(value)) {}

        Case case_;
        QString value_;
    };

    // A fetch that takes longer is stopped and fails.
    static constexpr std::chrono::milliseconds defaultLarkTimeLimit{60'000};
    // The most text a file may give (as UTF-8), and the largest text or Markdown file read: far
    // beyond any CV or briefing, and a note that answers can still carry.
    static constexpr qsizetype maxTextBytes = 8 * 1024 * 1024;
    // The largest PDF or Word file read; pictures make such files much larger than their text.
    static constexpr qint64 maxDocumentBytes = 128 * 1024 * 1024;

    // The file extensions text() accepts, lower case; there is no RTF.
    [[nodiscard]] static const QStringList& readableExtensions();

    // A plain http(s) link with a host, without surrounding blanks or a leading "-": the only
    // links handed to `lark-cli` or to the desktop's opener.
    [[nodiscard]] static bool isFetchableLink(const QString& link);

    explicit MaterialImport(MaterialReaders readers, std::chrono::milliseconds larkTimeLimit = defaultLarkTimeLimit);

    // The text of the file at the path, as read (not trimmed); its extension alone chooses the
    // reader. Only a regular file is read, and only within the size limits above. Blocks for as
    // long as the file takes to read (every page of a PDF, an outside program for .doc): call it
    // on a worker thread, never on the main thread. Throws Failure (unreadableFile,
    // noExtractableText, tooLarge, notRegularFile), and the readers' CancelledError once token
    // is cancelled.
    [[nodiscard]] QString text(const QString& ofFileAt, const CancelToken& token = {}) const;

    // The Markdown of the Lark document at the link, run through `lark-cli` without blocking
    // the caller's event loop. Throws Failure, or ToolStartError when the tool cannot start.
    [[nodiscard]] QCoro::Task<QString> textOfLarkDocument(QString at) const;

private:
    // The first executable `lark-cli` of the known install places and the search path.
    [[nodiscard]] static std::optional<QString> larkCLIPath();
    // The longest text under a document-text member name anywhere in the tool's JSON output.
    [[nodiscard]] static std::optional<QString> markdown(const QByteArray& from);
    // The "error"."message" of the tool's JSON output.
    [[nodiscard]] static std::optional<QString> message(const QByteArray& from);

    static QCoro::Task<QString> fetch(std::shared_ptr<OutsideToolRunner> tools, QString link,
                                      std::chrono::milliseconds timeLimit);

    MaterialReaders readers_;
    std::chrono::milliseconds larkTimeLimit_;
};

} // namespace aurelin
