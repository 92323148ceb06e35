#pragma once

#include <QHash>
#include <QString>
#include <QStringList>
#include <QUuid>

namespace aurelin {

// Finds the chunk copies a live session left behind in a folder (a crash or a forced quit
// before they were merged): files named "<recording UUID>-chunk-<chunk UUID>" with the
// extension "wav" or "m4a" in any letter case. It only looks; it never opens, moves or deletes
// a file. Stateless; safe from any thread.
class LiveAudioRecovery {
public:
    LiveAudioRecovery() = delete;

    // Each recording's chunk files, oldest modification first (files of the same moment in the
    // listing's order; one whose date cannot be read first of all). Only regular files that
    // are not symbolic links count; a recording without any has no key. A folder that is
    // missing or cannot be read gives nothing; nothing is ever reported.
    [[nodiscard]] static QHash<QUuid, QStringList> chunks(const QString& folder);
};

} // namespace aurelin
