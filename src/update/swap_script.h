#pragma once

#include <QString>

#include <optional>

namespace aurelin::SwapScript {

// What the script writes into its marker when the old program never quits.
inline const QString gaveUpText =
    QStringLiteral("旧版应用未退出，已停止替换并保留原版。请先退出「Aurelin」，重新打开后再试。");

// Where the script keeps the old install folder while it swaps: "." + its name + ".previous"
// beside it.
[[nodiscard]] QString previousFolder(const QString& old);

// path as one single-quoted shell word.
[[nodiscard]] QString quoted(const QString& path);

// The /bin/sh script that waits for process pid to end (at most exitWaits probes half a
// second apart), moves the install folder old aside, moves the staged folder in its place (or
// puts the old one back), starts the program at the old path detached and deletes itself.
// When pid never ends it writes the marker failure (default: ".Aurelin-update.failure" beside
// old) and changes nothing. No line feed after the last line.
[[nodiscard]] QString text(qint64 pid, const QString& old, const QString& staged,
                           const std::optional<QString>& failure, int exitWaits);

} // namespace aurelin::SwapScript
