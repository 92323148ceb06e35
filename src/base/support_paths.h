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

// Resolves a path read from a stored file (relative to root, or absolute) and refuses it
// when it leaves root.
[[nodiscard]] std::optional<QString> resolveInside(const QString& root, const QString& storedPath);

} // namespace aurelin
