#pragma once

#include <QString>

#include <optional>

namespace aurelin {

// The application's per-user folder: $XDG_DATA_HOME/Velmora (normally ~/.local/share/Velmora),
// or Velmora in the temporary folder when no data location exists.
[[nodiscard]] QString defaultSupportFolder();

// Private folder (mode 0700) in memory for small, short-lived files (the instance lock, the swap
// script): $XDG_RUNTIME_DIR/Velmora, else ~/.cache/Velmora/tmp. Created when missing. Large files
// and what is worth recovering after a crash go to the support folder's ScratchSpace instead.
[[nodiscard]] QString privateTempFolder();

// Creates path owner-only (mode 0700, never open to others even for a moment) when it is
// missing, its missing parents with default modes; an existing folder is left as it is.
// Whether the folder exists afterwards.
bool ensureOwnerOnlyFolder(const QString& path);

// Creates path and every missing folder above it owner-only (0700 from its creation); folders
// already there are left as they are. Whether path is a folder afterwards.
bool makeOwnerOnlyPath(const QString& path);

// Brings an existing folder of this user to owner-only (0700); a folder of someone else's, a
// link or a missing path is left as it is. Whether the folder is owner-only afterwards.
bool restrictToOwner(const QString& path);

// Resolves a path read from a stored file (relative to root, or absolute) and refuses it
// when it leaves root.
[[nodiscard]] std::optional<QString> resolveInside(const QString& root, const QString& storedPath);

} // namespace aurelin
