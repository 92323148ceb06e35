#pragma once

#include <QString>

#include <optional>

namespace aurelin {

// The application's per-user folder: $XDG_DATA_HOME/Velmora (normally ~/.local/share/Velmora),
// or Velmora in the temporary folder when no data location exists.
[[nodiscard]] QString defaultSupportFolder();

// Private folder (mode 0700) for the user's temporary audio and scratch files:
// $XDG_RUNTIME_DIR/Velmora, else ~/.cache/Velmora/tmp. Created when missing.
[[nodiscard]] QString privateTempFolder();

// Creates path owner-only (mode 0700, never open to others even for a moment) when it is
// missing, its missing parents with default modes; an existing folder is left as it is.
// Whether the folder exists afterwards.
bool ensureOwnerOnlyFolder(const QString& path);

// Resolves a path read from a stored file (relative to root, or absolute) and refuses it
// when it leaves root.
[[nodiscard]] std::optional<QString> resolveInside(const QString& root, const QString& storedPath);

} // namespace aurelin
