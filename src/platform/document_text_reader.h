#pragma once

// Header-only so that the core can read documents without linking Qt PDF or Qt GUI.

#include <QString>

#include <optional>

namespace aurelin {

// The plain text of PDF and Word documents. Reading is synchronous, on the caller's thread.
class DocumentTextReader {
public:
    virtual ~DocumentTextReader() = default;

    // The text layer of every page, in page order; nothing when the file cannot be opened as a
    // PDF. A PDF whose pages carry no text (a scan) gives an empty string.
    [[nodiscard]] virtual std::optional<QString> pdfText(const QString& path) const = 0;
    // The text of a Word document, .docx or .doc told apart by the file's content; nothing when
    // the file is neither or cannot be read.
    [[nodiscard]] virtual std::optional<QString> wordText(const QString& path) const = 0;
};

} // namespace aurelin
