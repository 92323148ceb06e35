#include "audio/files/live_audio_recovery.h"

#include "base/text.h"
#include "base/uuid_text.h"
#include "platform/aac_file_writer.h"
#include "platform/audio_file_decoder.h"
#include "platform/file_moves.h"
#include "platform/wav_file_writer.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtDebug>

#include <fcntl.h>
#include <sys/stat.h>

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

int LiveAudioRecovery::adoptCaptureFolder(const QString& captureFolder, const QUuid& recordingID,
                                          const QString& recordingsFolder)
{
    const QFileInfoList files = QDir(captureFolder).entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks, QDir::Name);
    int moved = 0;
    for (const QFileInfo& file : files) {
        const QString extension = file.suffix().toLower();
        if (extension != QLatin1String("wav") && extension != QLatin1String("m4a")) {
            continue;
        }
        const QByteArray native = QFile::encodeName(file.absoluteFilePath());
        struct stat before {};
        const bool dated = ::stat(native.constData(), &before) == 0;
        const std::optional<std::uint64_t> sound = extension == QLatin1String("wav")
                                                       ? WavFileWriter::repairCutOff(file.absoluteFilePath())
                                                       : AacFileWriter::repairCutOff(file.absoluteFilePath());
        // Opened and never written to, or cut off before a player could read any of it: nothing
        // to keep, and a merge that met it would fail for the whole recording.
        if (sound == std::uint64_t(0) || (!sound && !AudioFileDecoder::canDecode(file.absoluteFilePath()))) {
            qWarning().noquote() << "a chunk left by an ended capture holds no sound; it goes:" << file.absoluteFilePath();
            QFile::remove(file.absoluteFilePath());
            continue;
        }
        if (dated) {
            // The mending wrote to it; its place among the chunks is the time of its last sound.
            const timespec times[2] = {before.st_atim, before.st_mtim};
            (void)::utimensat(AT_FDCWD, native.constData(), times, 0);
        }
        const QString target = QDir(recordingsFolder).filePath(uuidText(recordingID) + QStringLiteral("-chunk-")
                                                               + uuidText(QUuid::createUuid()) + u'.' + file.suffix());
        try {
            FileMoves::moveToNew(file.absoluteFilePath(), target);
            ++moved;
        } catch (const FileMoveError& error) {
            qWarning().noquote() << "a chunk left by an ended capture stays where it is:" << error.errorDescription();
        }
    }
    return moved;
}

std::vector<AudioFileMerger::PlacedChunk> LiveAudioRecovery::placedTakes(const QStringList& takes, Date start, Date now)
{
    std::vector<AudioFileMerger::PlacedChunk> placed;
    for (const QString& take : takes) {
        const QDateTime written = QFileInfo(take).lastModified();
        double at = 0;
        if (written.isValid() && Date::fromDateTime(written).secondsSince(now) <= 0) {
            at = Date::fromDateTime(written).secondsSince(start) - AudioFileDecoder::duration(take).value_or(0);
        }
        placed.push_back({take, at});
    }
    return placed;
}

} // namespace aurelin
