#pragma once

#include "records/build_note.h"

#include <QList>
#include <QString>

#include <optional>

// Which build is running and the release notes it carries. The version and build number are
// fixed when the program is built; the notes are read from the install folder once.
namespace aurelin::AppBuildMetadata {

// The project version ("0.0.0" when the build set none).
[[nodiscard]] QString version();
// The build number as the build states it ("0" when none was configured).
[[nodiscard]] QString build();

// The version and build number shown for what a build configured: "0.0.0" and "0" stand in for
// what it left empty.
struct Identity {
    QString version;
    QString build;
};
[[nodiscard]] Identity identity(const QString& configuredVersion, const QString& configuredBuild);

// <install>/share/aurelin/BuildNotes.json, the install folder holding the executable's folder.
[[nodiscard]] QString notesPath();
// The notes of the install folder, read on first use; empty when the file is missing or does
// not read as a whole.
[[nodiscard]] const QList<BuildNote>& notes();
// The notes of one file; empty on any failure.
[[nodiscard]] QList<BuildNote> readNotes(const QString& path);
// The note of the running build (see currentNote).
[[nodiscard]] std::optional<BuildNote> current();

// The first note whose build equals the parsed build text, else the first note; nothing only
// for an empty list.
[[nodiscard]] std::optional<BuildNote> currentNote(const QString& buildText, const QList<BuildNote>& notes);
// At most one leading "+" or "-", then one or more ASCII digits and nothing else, within 64 bits.
[[nodiscard]] std::optional<qint64> parseBuildNumber(QStringView text);

} // namespace aurelin::AppBuildMetadata
