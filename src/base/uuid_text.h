#pragma once

#include <QString>
#include <QUuid>

#include <optional>

namespace aurelin {

// The stored form of a UUID: 36 characters, upper-case hexadecimal digits.
[[nodiscard]] QString uuidText(const QUuid& uuid);

// Reads the 36-character form in either case; anything else (braces, missing hyphens,
// surrounding blanks) gives nothing.
[[nodiscard]] std::optional<QUuid> parseUuid(QStringView text);

} // namespace aurelin
