#pragma once

// Header-only so that the core can read documents without linking Qt PDF or Qt GUI.

#include "base/cancel_token.h"
#include "platform/platform_error.h"

#include <QString>

#include <optional>

namespace aurelin {

// The document holds, or would unpack to, more than the reader was allowed to take.
class DocumentTooLargeError : public PlatformError {
public:
    using PlatformError::PlatformError;
};

// The plain text of PDF and Word documents. Reading is synchronous, on the caller's thread, and
// takes as long as the document does (every page of a PDF, an outside program for .doc): run
// it on a worker thread. Safe to use from several threads at once.
class DocumentTextReader {
public:
    virtual ~DocumentTextReader() = default;

    // The text layer of every page, in page order; nothing when the file cannot be opened as a
    // PDF. A PDF whose pages carry no text (a scan) gives an empty string. Throws
    // DocumentTooLargeError once the text passes maxTextBytes (as UTF-8), and stops between two
    // pages with CancelledError once token is cancelled.
    [[nodiscard]] virtual std::optional<QString> pdfText(const QString& path, qsizetype maxTextBytes,
                                                         const CancelToken& token) const = 0;
    // The text of a Word document, .docx or .doc told apart by the file's content; nothing when
    // the file is neither or cannot be read. Throws DocumentTooLargeError when the text, or a
    // part of the package unpacked to read it, would pass its bound, and CancelledError once
    // token is cancelled.
    [[nodiscard]] virtual std::optional<QString> wordText(const QString& path, qsizetype maxTextBytes,
                                                          const CancelToken& token) const = 0;
};

} // namespace aurelin
