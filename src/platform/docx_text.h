#pragma once

#include <QString>

#include <optional>

namespace aurelin {

// The body text of a Word 2007+ (.docx) package: one line per paragraph, tabs and manual line
// breaks kept. Nothing when the file is not a readable package.
[[nodiscard]] std::optional<QString> docxText(const QString& path);

} // namespace aurelin
