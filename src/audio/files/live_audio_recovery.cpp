#include "audio/files/live_audio_recovery.h"

#include "base/text.h"
#include "base/uuid_text.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <limits>
#include <optional>
#include <vector>

namespace aurelin {
namespace {

const QString marker = QStringLiteral("-chunk-");
constexpr qsizetype shortestBaseName = 44;

// The recording a chunk copy belongs to, when name is one.
std::optional<QUuid> recordingOf(const QFileInfo& item)
{
    const QString extension = item.suffix().toLower();
    if (extension != QLatin1String("wav") && extension != QLatin1String("m4a")) {
        return std::nullopt;
    }
    const QString base = item.completeBaseName();
    if (text::length(base) < shortestBaseName) {
        return std::nullopt;
    }
    const qsizetype at = base.indexOf(marker);
    if (at < 0) {
        return std::nullopt;
    }
    const std::optional<QUuid> recording = parseUuid(QStringView(base).left(at));
    if (!recording || !parseUuid(QStringView(base).mid(at + marker.size()))) {
        return std::nullopt;
    }
    return recording;
}

} // namespace

QHash<QUuid, QStringList> LiveAudioRecovery::chunks(const QString& folder)
{
    struct Found {
        QString path;
        qint64 modified; // ms since 1970; the earliest possible when unknown
    };
    QHash<QUuid, std::vector<Found>> found;
    const QFileInfoList items =
        QDir(folder).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::NoSort);
    for (const QFileInfo& item : items) {
        const std::optional<QUuid> recording = recordingOf(item);
        // isFile() reads the item's properties: one that cannot be read is no regular file.
        if (!recording || item.isSymLink() || !item.isFile()) {
            continue;
        }
        const QDateTime modified = item.lastModified();
        found[*recording].push_back(
            {item.filePath(), modified.isValid() ? modified.toMSecsSinceEpoch() : std::numeric_limits<qint64>::min()});
    }

    QHash<QUuid, QStringList> result;
    for (auto it = found.begin(); it != found.end(); ++it) {
        std::vector<Found>& files = it.value();
        std::stable_sort(files.begin(), files.end(), [](const Found& a, const Found& b) { return a.modified < b.modified; });
        QStringList& paths = result[it.key()];
        for (const Found& file : files) {
            paths << file.path;
        }
    }
    return result;
}

} // namespace aurelin
