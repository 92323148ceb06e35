#pragma once

#include <QString>
#include <QStringList>

#include <optional>

// The application's own folder, as `cmake --install` and the release packages lay it out:
//   bin/aurelin                 the program
//   share/aurelin/app.json      its id, version and build
//   share/aurelin/files.txt     every file of the folder, itself included, one relative path a
//                               line (UTF-8, "/" between folders, a line feed after each)
// and whatever else the list names. It holds nothing of the user's and nothing of another
// program: the updater replaces only a folder that holds exactly the files its list names, so
// that an update never moves or deletes anything else.
namespace aurelin::AppFolder {

inline const QString executablePath = QStringLiteral("bin/aurelin");
inline const QString appJsonPath = QStringLiteral("share/aurelin/app.json");
inline const QString fileListPath = QStringLiteral("share/aurelin/files.txt");

// The relative paths folder's list names; nothing when the list cannot be read, is not UTF-8,
// names a path twice, names one that is absolute or has an empty, "." or ".." part, or lacks
// one of the three files above.
[[nodiscard]] std::optional<QStringList> listedFiles(const QString& folder);

// The first thing, by name, top down, that keeps folder from being exactly its list: an entry
// the list does not name, a link, a device, a pipe or a socket, a listed path that is no
// regular file, a folder that holds no listed file, or a listed file that is missing (the list
// itself when it is unreadable). Relative to folder; nothing when the folder is exact.
// Links are never followed.
[[nodiscard]] std::optional<QString> strayEntry(const QString& folder);

// The first thing under folder that its list does not name, as strayEntry() finds it, but with
// listed files allowed to be missing: what an unfinished copy or removal of an application
// folder leaves is still all the application's own. The folder's own name when it is a link or
// no folder; nothing when there is nothing at folder.
[[nodiscard]] std::optional<QString> unlistedEntry(const QString& folder);

} // namespace aurelin::AppFolder
