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
#include <cmath>
#include <limits>
#include <optional>
#include <vector>

namespace aurelin {
namespace {

const QString marker = QStringLiteral("-chunk-");
const QString spokenMarker = QStringLiteral("-at-");
constexpr qsizetype shortestBaseName = 44;
constexpr qsizetype uuidLength = 36;

// The part of a chunk copy's base name after its chunk UUID: nothing, or where a clip was
// spoken in whole milliseconds.
std::optional<std::optional<double>> tailOf(QStringView tail)
{
    if (tail.isEmpty()) {
        return std::optional<double>();
    }
    if (!tail.startsWith(spokenMarker)) {
        return std::nullopt;
    }
    const QStringView digits = tail.mid(spokenMarker.size());
    if (digits.isEmpty() || digits.size() > 15
        || !std::all_of(digits.begin(), digits.end(), [](QChar c) { return c >= u'0' && c <= u'9'; })) {
        return std::nullopt;
    }
    return std::optional<double>(double(digits.toLongLong()) / 1000.0);
}

struct ChunkName {
    QUuid recording;
    std::optional<double> spokenAt;
};

// The recording a chunk copy belongs to, when name is one.
std::optional<ChunkName> parseChunkName(const QFileInfo& item)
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
    const QStringView rest = QStringView(base).mid(at + marker.size());
    if (!recording || rest.size() < uuidLength || !parseUuid(rest.left(uuidLength))) {
        return std::nullopt;
    }
    const auto tail = tailOf(rest.mid(uuidLength));
    if (!tail) {
        return std::nullopt;
    }
    return ChunkName{*recording, *tail};
}

std::optional<QUuid> recordingOf(const QFileInfo& item)
{
    const std::optional<ChunkName> name = parseChunkName(item);
    return name ? std::optional(name->recording) : std::nullopt;
}

// Where a capture file of a clip was spoken, when its name ends in the tail that says so; an
// older name without it says nothing.
std::optional<double> capturedSpokenAt(const QFileInfo& item)
{
    const QString base = item.completeBaseName();
    const qsizetype at = base.lastIndexOf(spokenMarker);
    if (at < 0) {
        return std::nullopt;
    }
    const auto tail = tailOf(QStringView(base).mid(at));
    return tail ? *tail : std::nullopt;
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
        const QString target =
            QDir(recordingsFolder).filePath(chunkName(recordingID, file.suffix(), capturedSpokenAt(file)));
        try {
            FileMoves::moveToNew(file.absoluteFilePath(), target);
            ++moved;
        } catch (const FileMoveError& error) {
            qWarning().noquote() << "a chunk left by an ended capture stays where it is:" << error.errorDescription();
        }
    }
    return moved;
}

QString LiveAudioRecovery::chunkName(const QUuid& recordingID, const QString& extension, std::optional<double> spokenAt)
{
    QString name = uuidText(recordingID) + marker + uuidText(QUuid::createUuid());
    if (spokenAt) {
        name += spokenAtTail(*spokenAt);
    }
    return name + u'.' + extension;
}

QString LiveAudioRecovery::spokenAtTail(double spokenAt)
{
    const double milliseconds = std::isfinite(spokenAt) && spokenAt > 0 ? std::round(spokenAt * 1000) : 0;
    return spokenMarker + QString::number(qint64(milliseconds));
}

std::optional<double> LiveAudioRecovery::spokenAt(const QString& path)
{
    const std::optional<ChunkName> name = parseChunkName(QFileInfo(path));
    return name ? name->spokenAt : std::nullopt;
}

std::vector<AudioFileMerger::PlacedChunk> LiveAudioRecovery::placedTakes(const QStringList& takes, Date start,
                                                                         double length, Date now)
{
    struct Take {
        AudioFileMerger::PlacedChunk placed;
        double seconds = 0;
    };
    std::vector<Take> found;
    double namedEnd = 0;
    bool anyNamed = false;
    for (const QString& take : takes) {
        const double seconds = std::max(0.0, AudioFileDecoder::duration(take).value_or(0));
        double at = 0;
        if (const std::optional<double> spoken = spokenAt(take)) {
            at = *spoken;
            anyNamed = true;
            namedEnd = std::max(namedEnd, at + seconds);
        } else {
            // Written before clips carried their place: when the file was last written.
            const QDateTime written = QFileInfo(take).lastModified();
            if (written.isValid() && Date::fromDateTime(written).secondsSince(now) <= 0) {
                at = Date::fromDateTime(written).secondsSince(start) - seconds;
            }
        }
        found.push_back({{take, std::isfinite(at) ? at : 0}, seconds});
    }
    // The order they were spoken in, as far as it is known.
    std::stable_sort(found.begin(), found.end(), [](const Take& a, const Take& b) { return a.placed.at < b.placed.at; });

    // None before the start, none over the one before it.
    const auto afterEachOther = [&found] {
        double free = 0;
        for (Take& take : found) {
            take.placed.at = std::max(take.placed.at, free);
            free = take.placed.at + take.seconds;
        }
    };
    afterEachOther();
    const double bound = length > 0 ? length : (anyNamed ? namedEnd : 0);
    if (bound > 0) {
        // From the end back: each ends before the next begins, the last by the bound.
        double next = bound;
        for (auto take = found.rbegin(); take != found.rend(); ++take) {
            take->placed.at = std::min(take->placed.at, next - take->seconds);
            next = take->placed.at;
        }
        afterEachOther();
    }

    std::vector<AudioFileMerger::PlacedChunk> placed;
    for (const Take& take : found) {
        placed.push_back(take.placed);
    }
    return placed;
}

} // namespace aurelin
