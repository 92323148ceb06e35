#pragma once

#include "base/date.h"
#include "records/material_note.h"

#include <QString>
#include <QUrl>

#include <optional>

namespace aurelin::materialLabels {

// "本地文件", "飞书文档" or "手动".
[[nodiscard]] QString sourceLabel(MaterialSource::Case sourceCase);
// The symbol of the source kind: "doc.text", "link" or "square.and.pencil".
[[nodiscard]] QString sourceSymbol(MaterialSource::Case sourceCase);
// The numeric date with hours and minutes, in the user's locale.
[[nodiscard]] QString syncTime(Date syncedAt);
// The stored read error; else the label with " · 内容为空" for a blank text; else the label
// with the sync time and " 取得"; else the label alone.
[[nodiscard]] QString statusText(const MaterialNote& note);
// The title, or "未命名" when it is empty.
[[nodiscard]] QString shownTitle(const MaterialNote& note);

// What "打开原文" hands to the desktop: a Lark note's link when it is a plain http(s) link, a
// file note's path when it is absolute and names a readable kind of document. "prompter.json"
// can be written by other programs, and the desktop opens any scheme or file it is given, so
// nothing else (a program, a ".desktop" entry, a custom scheme) is ever opened.
[[nodiscard]] std::optional<QUrl> sourceLink(const MaterialSource& source);

} // namespace aurelin::materialLabels
