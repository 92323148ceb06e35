#pragma once

#include "records/build_note.h"

#include <QList>
#include <QString>

#include <optional>

namespace aurelin {

// What the build notes sheet, the update banner and the window's build footer show of the
// running build. The running program's comes from its build metadata; tests give their own.
struct BuildInfo {
    QString version;
    QString build;
    QList<BuildNote> notes;
    std::optional<BuildNote> current;

    // The running program's.
    [[nodiscard]] static BuildInfo running();
    // version and build with the notes of one file; the current note chosen among them as for
    // the running program.
    [[nodiscard]] static BuildInfo withNotes(QString version, QString build, QList<BuildNote> notes);

    // The build as a number; nothing when it does not read as one.
    [[nodiscard]] std::optional<qint64> buildNumber() const;
};

} // namespace aurelin
