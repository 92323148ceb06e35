#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace aurelin {

// Writes the whole file through a temporary and a rename, so readers never see half a file.
// Creates missing parent folders. With permissions set, the file has them from its first byte.
// Returns an error text on failure.
[[nodiscard]] std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                                         std::optional<QFileDevice::Permissions> permissions = {});

// The whole file, or nothing when it cannot be read.
[[nodiscard]] std::optional<QByteArray> readWholeFile(const QString& path);

} // namespace aurelin
