#pragma once

#include "platform/document_text_reader.h"

namespace aurelin {

// Documents on this system: PDF through Qt PDF, .docx from its package with libzip, .doc
// through `antiword` when it is installed (without it a .doc cannot be read).
class SystemDocumentTextReader final : public DocumentTextReader {
public:
    [[nodiscard]] std::optional<QString> pdfText(const QString& path, qsizetype maxTextBytes,
                                                 const CancelToken& token) const override;
    [[nodiscard]] std::optional<QString> wordText(const QString& path, qsizetype maxTextBytes,
                                                  const CancelToken& token) const override;

private:
    [[nodiscard]] static std::optional<QString> antiwordText(const QString& path, qsizetype maxTextBytes,
                                                             const CancelToken& token);
};

} // namespace aurelin
