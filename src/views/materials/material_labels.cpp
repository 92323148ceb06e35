/*
 * Turns a note's stored state into the wording, symbol name and link that the material views show.
 * The functions keep no state: sourceLabel and syncTime supply the pieces that statusText joins,
 * and sourceLink decides whether there is an original that may be opened at all.
 */
#include "views/materials/material_labels.h"

#include "base/text.h"
#include "records/date_formatter.h"
#include "records/material_import.h"

#include <QDir>
#include <QFileInfo>
#include <QLocale>

namespace aurelin::materialLabels {

QString sourceLabel(MaterialSource::Case sourceCase)
{
    switch (sourceCase) {
    case MaterialSource::Case::file: return QStringLiteral("本地文件");
    case MaterialSource::Case::lark: return QStringLiteral("飞书文档");
    case MaterialSource::Case::manual: return QStringLiteral("手动");
    }
    // The switch has no default, so a compiler that warns about unhandled enumerators can point
    // out a source kind added later.
    return {};
}

QString sourceSymbol(MaterialSource::Case sourceCase)
{
    switch (sourceCase) {
    case MaterialSource::Case::file: return QStringLiteral("doc.text");
    case MaterialSource::Case::lark: return QStringLiteral("link");
    case MaterialSource::Case::manual: return QStringLiteral("square.and.pencil");
    }
    return {};
}

QString syncTime(Date syncedAt)
{
    return QLocale().toString(DateFormatter::localDateTime(syncedAt), QLocale::ShortFormat);
}

QString statusText(const MaterialNote& note)
{
    const QString label = sourceLabel(note.source.sourceCase());
    // The error is tested first, so it hides the sync time and any text the note still holds.
    if (note.syncError) {
        return *note.syncError;
    }
    if (text::isBlank(note.text)) {
        return label + QStringLiteral(" · 内容为空");
    }
    if (note.syncedAt) {
        return label + QStringLiteral(" · ") + syncTime(*note.syncedAt) + QStringLiteral(" 取得");
    }
    return label;
}

QString shownTitle(const MaterialNote& note)
{
    return note.title.isEmpty() ? QStringLiteral("未命名") : note.title;
}

std::optional<QUrl> sourceLink(const MaterialSource& source)
{
    switch (source.sourceCase()) {
    case MaterialSource::Case::lark:
        if (MaterialImport::isFetchableLink(source.url())) {
            return QUrl(source.url(), QUrl::StrictMode);
        }
        return std::nullopt;
    case MaterialSource::Case::file: {
        const QString path = source.path();
        // Only the part after the last dot counts, in lower case: "CV.PDF" is looked up as "pdf",
        // "cv.pdf.desktop" as "desktop".
        if (!QDir::isAbsolutePath(path)
            || !MaterialImport::readableExtensions().contains(QFileInfo(path).suffix().toLower())) {
            return std::nullopt;
        }
        // fromLocalFile keeps a "#" in a file name as part of the path; parsed as URL text it
        // would start a fragment.
        return QUrl::fromLocalFile(path);
    }
    case MaterialSource::Case::manual: return std::nullopt;
    }
    return std::nullopt;
}

} // namespace aurelin::materialLabels
