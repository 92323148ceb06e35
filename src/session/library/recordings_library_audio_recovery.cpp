// Launch repair of the audio files an interrupted session left in "Recordings": live chunks
// never merged, and audio files no entry points to.

#include "session/library/recordings_library.h"

#include "audio/files/live_audio_recovery.h"
#include "base/app_error.h"
#include "base/event_loop_hop.h"
#include "base/scratch_space.h"
#include "base/uuid_text.h"
#include "platform/audio_file_decoder.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace aurelin {
namespace {

const QString audioWithoutCaptionsNote = QStringLiteral("字幕已丢失，音频仍可播放，可用「转写转译」重新生成。");
const QString recordingsPrefix = QStringLiteral("Recordings/");

// The capture folders of a scratch folder, each with the recording it was made for.
std::vector<std::pair<QString, QUuid>> captureFolders(const QString& scratchFolder)
{
    std::vector<std::pair<QString, QUuid>> found;
    const QString prefix = QString::fromLatin1(ScratchSpace::capturePrefix);
    const QFileInfoList folders = QDir(scratchFolder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo& folder : folders) {
        const QString name = folder.fileName();
        if (!name.startsWith(prefix)) {
            continue;
        }
        if (const std::optional<QUuid> id = parseUuid(QStringView(name).mid(prefix.size()))) {
            found.emplace_back(folder.absoluteFilePath(), *id);
        }
    }
    return found;
}

// A broken-off copy into the library: ".<name>.<UUID>.part".
bool isPartialCopy(const QString& name)
{
    return name.startsWith(u'.') && name.endsWith(QStringLiteral(".part"));
}

// Takes the recording out of recoveringAudio when its merge job ends, however it ends.
class RecoveringMark {
public:
    RecoveringMark(QPointer<TranslatorViewModel> viewModel, QUuid id) : viewModel_(std::move(viewModel)), id_(id) {}
    ~RecoveringMark()
    {
        if (viewModel_) {
            viewModel_->editRecoveringAudio([&](QSet<QUuid>& ids) { ids.remove(id_); });
        }
    }
    RecoveringMark(const RecoveringMark&) = delete;
    RecoveringMark& operator=(const RecoveringMark&) = delete;

private:
    QPointer<TranslatorViewModel> viewModel_;
    QUuid id_;
};

// For the debug entry: the user's text and the system's words.
QString failureText(const std::exception& error)
{
    return debugText(error);
}

bool isListed(const TranslatorViewModel& vm, const QUuid& id)
{
    const auto& recordings = vm.recordings();
    return std::any_of(recordings.begin(), recordings.end(), [&](const RecordingEntry& e) { return e.id == id; });
}

// The merge of one recording's leftover chunks; after each await it first checks that the view
// model is still there.
QCoro::Task<> launchChunkMergeJob(QPointer<TranslatorViewModel> viewModel, QStringList chunks, QUuid id,
                                  CancelToken token)
{
    const RecoveringMark mark(viewModel, id);
    // The merger writes its transient file into "Recordings" at once: the start-up's listing of
    // that folder for unreferenced audio must be over before it begins.
    co_await EventLoopHop{};
    if (!viewModel) {
        co_return;
    }
    std::optional<QString> merged;
    QString failure;
    try {
        QCoro::Task<QString> merging = viewModel->recordingsLibrary().mergeAudioChunks(chunks, id, token);
        QString result = co_await std::move(merging);
        merged = std::move(result);
    } catch (const std::exception& error) {
        failure = failureText(error);
    }
    if (!viewModel) {
        co_return;
    }
    if (!merged) {
        viewModel->addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio,
                            QStringLiteral("录音分段恢复失败，原文件已保留"), failure,
                            QStringLiteral("live_audio_recovery_failed"));
        co_return;
    }

    const QString path = *merged;
    QCoro::Task<std::optional<double>> measuring = RecordingsLibrary::measureMergedAudio(path, token);
    const std::optional<double> duration = co_await std::move(measuring);
    if (!viewModel) {
        co_return;
    }
    const bool stillListed = isListed(*viewModel, id);
    viewModel->recordingsLibrary().attachMergedAudio(id, path, duration, chunks, true);
    viewModel->addDebug(DebugEvent::Level::success, DebugEvent::Category::audio,
                        QStringLiteral("已恢复未合并的同传录音"),
                        QStringLiteral("chunks: ") + QString::number(chunks.size()),
                        QStringLiteral("live_audio_recovered"));
    // A recording deleted while its audio was merged stays deleted: its file would come back
    // as found audio at the next start.
    if (!stillListed) {
        QFile::remove(path);
    }
}

} // namespace

void RecordingsLibrary::adoptCapturedChunks()
{
    const QString recordings = folder(QStringLiteral("Recordings"));
    int adopted = 0;
    for (const QString& leftover : ScratchSpace::leftovers(vm_.supportDirectory())) {
        for (const auto& [capture, id] : captureFolders(leftover)) {
            adopted += LiveAudioRecovery::adoptCaptureFolder(capture, id, recordings);
        }
    }
    if (adopted > 0) {
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio, QStringLiteral("找回了中断时正在录制的音频分段"),
                     QStringLiteral("chunks: ") + QString::number(adopted), QStringLiteral("capture_chunks_adopted"));
    }
}

void RecordingsLibrary::removeLeftovers()
{
    int removed = 0;
    for (const QString& leftover : ScratchSpace::leftovers(vm_.supportDirectory())) {
        const QFileInfo info(leftover);
        if (!info.isDir() || info.isSymLink()) {
            removed += QFile::remove(leftover) ? 1 : 0;
            continue;
        }
        // Chunks that could not be moved wait for the next launch.
        const auto captures = captureFolders(leftover);
        const bool holdsChunks = std::any_of(captures.begin(), captures.end(), [](const auto& capture) {
            return !QDir(capture.first).entryList({QStringLiteral("*.wav"), QStringLiteral("*.m4a")}, QDir::Files).isEmpty();
        });
        if (!holdsChunks) {
            removed += QDir(leftover).removeRecursively() ? 1 : 0;
        }
    }
    const QDir recordings(folder(QStringLiteral("Recordings")));
    const QStringList copies = recordings.entryList(QDir::Files | QDir::Hidden | QDir::NoSymLinks);
    for (const QString& name : copies) {
        // A copy still being written is held by its writer.
        if (isPartialCopy(name) && !FileHold::isHeld(recordings.filePath(name))) {
            removed += QFile::remove(recordings.filePath(name)) ? 1 : 0;
        }
    }
    if (removed > 0) {
        vm_.addDebug(DebugEvent::Level::info, DebugEvent::Category::app, QStringLiteral("清理了上次留下的临时文件"),
                     QStringLiteral("count: ") + QString::number(removed), QStringLiteral("leftovers_removed"));
    }
}

Date RecordingsLibrary::orphanDate(std::optional<Date> modified, Date now)
{
    return modified.value_or(now);
}

void RecordingsLibrary::recoverUnmergedLiveAudio()
{
    const QHash<QUuid, QStringList> groups = LiveAudioRecovery::chunks(folder(QStringLiteral("Recordings")));
    for (auto group = groups.cbegin(); group != groups.cend(); ++group) {
        const QUuid id = group.key();
        const auto position = indexOf(id);
        if (!position || vm_.activeRecordingID() == id || vm_.recordings()[*position].relativeAudioPath
            || vm_.recoveringAudio().contains(id)) {
            continue;
        }
        vm_.editRecoveringAudio([&](QSet<QUuid>& ids) { ids.insert(id); });
        (void)startTask([viewModel = QPointer(&vm_), chunks = group.value(), id](CancelToken token) {
            return launchChunkMergeJob(viewModel, chunks, id, std::move(token));
        });
    }
}

void RecordingsLibrary::adoptOrphanedAudio()
{
    const QDir directory(folder(QStringLiteral("Recordings")));
    if (!directory.exists() || !directory.isReadable()) {
        return;
    }
    const QFileInfoList listing =
        directory.entryInfoList(QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Unsorted);

    const auto referencedPaths = [this] {
        QSet<QString> paths;
        for (const RecordingEntry& entry : vm_.recordings()) {
            if (entry.relativeAudioPath) {
                paths.insert(*entry.relativeAudioPath);
            }
        }
        return paths;
    };
    QSet<QString> referenced = referencedPaths();
    const auto isCandidate = [&](const QFileInfo& info) {
        const QString name = info.fileName();
        return info.isFile() && !info.isSymLink() && info.suffix() == QStringLiteral("m4a")
               && !name.contains(QStringLiteral("-chunk-")) && !name.startsWith(QStringLiteral("merging-"))
               && !referenced.contains(recordingsPrefix + name);
    };

    // A merge cut off by a crash leaves its transient file; its chunks are still there and are
    // merged again.
    for (const QFileInfo& info : listing) {
        if (info.isFile() && info.fileName().startsWith(QStringLiteral("merging-"))
            && info.suffix() == QStringLiteral("m4a")) {
            QFile::remove(info.absoluteFilePath());
        }
    }

    int relinked = 0;
    for (const QFileInfo& info : listing) {
        if (!isCandidate(info)) {
            continue;
        }
        const QString base = info.completeBaseName();
        const auto id = base.size() == 36 ? parseUuid(base) : std::nullopt;
        if (!id || !indexOf(*id)) {
            continue;
        }
        const qint64 size = ViewModelHelpers::fileSize(info.absoluteFilePath());
        const double duration = AudioFileDecoder::duration(info.absoluteFilePath()).value_or(0);
        const Date now = vm_.clock().now();
        updateRecording(*id, true, [&](RecordingEntry& entry) {
            entry.relativeAudioPath = recordingsPrefix + info.fileName();
            entry.byteSize = size;
            if (entry.duration <= 0) {
                entry.duration = duration;
            }
            if (entry.status == RecordingStatus::recording) {
                entry.status = entry.segmentCount < 1 ? RecordingStatus::ready : RecordingStatus::complete;
            }
            if (entry.segmentCount == 0) {
                entry.errorMessage = audioWithoutCaptionsNote;
            }
            entry.updatedAt = now;
        });
        ++relinked;
    }
    if (relinked > 0) {
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("把音频接回了原来的记录"),
                     QStringLiteral("count: ") + QString::number(relinked), QStringLiteral("orphan_audio_relinked"));
    }

    referenced = referencedPaths();
    std::vector<RecordingEntry> adopted;
    for (const QFileInfo& info : listing) {
        if (!isCandidate(info)) {
            continue;
        }
        const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
        const Date date = orphanDate(modified.isValid() ? std::optional(Date::fromDateTime(modified)) : std::nullopt,
                                     vm_.clock().now());
        RecordingEntry entry = recoveredEntry(QUuid::createUuid(), QStringLiteral("找回的录音 "), date, date);
        entry.duration = AudioFileDecoder::duration(info.absoluteFilePath()).value_or(0);
        entry.byteSize = info.size();
        entry.relativeAudioPath = recordingsPrefix + info.fileName();
        entry.errorMessage = audioWithoutCaptionsNote;
        adopted.push_back(std::move(entry));
    }
    if (!adopted.empty()) {
        const auto count = adopted.size();
        vm_.editRecordings([&](std::vector<RecordingEntry>& list) {
            std::move(adopted.begin(), adopted.end(), std::back_inserter(list));
            std::stable_sort(list.begin(), list.end(), [](const RecordingEntry& a, const RecordingEntry& b) {
                return a.createdAt > b.createdAt;
            });
        });
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("找回了没有索引条目的录音"),
                     QStringLiteral("count: ") + QString::number(count), QStringLiteral("orphan_audio_adopted"));
        (void)persistRecordingsNow();
    } else if (relinked > 0) {
        (void)persistRecordingsNow();
    }
}

} // namespace aurelin
