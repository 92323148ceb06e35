#pragma once

#include "base/cancel_token.h"

#include <QString>

#include <optional>

namespace aurelin {

// The body text of a Word 2007+ (.docx) package: one line per paragraph, tabs and manual line
// breaks kept. Nothing when the file is not a readable package. A package part that states or
// turns out to unpack beyond a bound far above any real document's (a zip bomb), and a text
// longer than maxTextBytes as UTF-8, throw DocumentTooLargeError before they are unpacked or
// read further; CancelledError once token is cancelled.
[[nodiscard]] std::optional<QString> docxText(const QString& path, qsizetype maxTextBytes, const CancelToken& token);

} // namespace aurelin
