#pragma once

#include <QByteArray>
#include <QFileDevice>
#include <QString>

#include <optional>

namespace aurelin {

// Read and write for the owner alone (0600): every file that holds conversation text or keys.
inline constexpr QFileDevice::Permissions ownerOnlyFile = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// Writes the whole file through a temporary and a rename, so readers never see half a file.
// Creates missing parent folders, owner-only (0700) for an owner-only file. With permissions
// set, the file has them from its first byte. Returns an error text on failure.
[[nodiscard]] std::optional<QString> writeFileAtomically(const QString& path, const QByteArray& bytes,
                                                         std::optional<QFileDevice::Permissions> permissions = {});

// The same for a file whose sources are deleted once it is written: when it returns, the file
// is on the disk (its data flushed before the rename, its folder after). Waits for the disk.
[[nodiscard]] std::optional<QString> writeFileDurably(const QString& path, const QByteArray& bytes,
                                                      std::optional<QFileDevice::Permissions> permissions = {});

// The whole file, or nothing when it cannot be read.
[[nodiscard]] std::optional<QByteArray> readWholeFile(const QString& path);

} // namespace aurelin
