// Launch repair of the audio files an interrupted session left in "Recordings": live chunks
// never merged, a practice's clips never laid out, and audio files no entry points to.

#include "session/library/recordings_library.h"

#include "audio/files/live_audio_recovery.h"
#include "base/app_error.h"
#include "base/event_loop_hop.h"
#include "base/scratch_space.h"
#include "base/text.h"
#include "base/uuid_text.h"
#include "platform/audio_file_decoder.h"
#include "platform/worker_thread_task.h"
#include "session/coach/coach_mode.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <exception>
#include <utility>
#include <vector>

namespace aurelin {
namespace {

const QString audioWithoutCaptionsNote = QStringLiteral("字幕已丢失，音频仍可播放，可用「转写转译」重新生成。");
const QString recordingsPrefix = QStringLiteral("Recordings/");
const QString interruptedNote = QStringLiteral("上次会话没有正常结束");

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

// A broken-off copy into the library, as the library names them: ".<name>.<UUID>.part". Any
// other hidden file is not ours.
bool isPartialCopy(const QString& name)
{
    const QString suffix = QStringLiteral(".part");
    constexpr qsizetype uuidLength = 36;
    if (!name.startsWith(u'.') || !name.endsWith(suffix)) {
        return false;
    }
    const QStringView stem = QStringView(name).mid(1, name.size() - 1 - suffix.size());
    return stem.size() > uuidLength + 1 && stem.at(stem.size() - uuidLength - 1) == u'.'
           && parseUuid(stem.right(uuidLength)).has_value();
}

// The balancer's result before it takes its name: "balanced-<UUID>.m4a" or ".wav".
bool isBalancerLeftover(const QString& name)
{
    const QString prefix = QStringLiteral("balanced-");
    constexpr qsizetype uuidLength = 36;
    if (!name.startsWith(prefix)) {
        return false;
    }
    const QStringView rest = QStringView(name).mid(prefix.size());
    return rest.size() > uuidLength && parseUuid(rest.left(uuidLength)).has_value()
           && (rest.mid(uuidLength) == u".m4a" || rest.mid(uuidLength) == u".wav");
}

// An AAC file cut off before it was finished: the writer's ".<name>.m4a.plain".
bool isUnfinishedAac(const QString& name)
{
    const QString suffix = QStringLiteral(".m4a.plain");
    return name.startsWith(u'.') && name.endsWith(suffix) && name.size() > suffix.size() + 1;
}

// Audio the library stores under its own name: what it records, merges and imports.
bool isStoredAudioName(const QFileInfo& info)
{
    static const QStringList extensions{QStringLiteral("m4a"), QStringLiteral("wav"), QStringLiteral("mp3")};
    const QString name = info.fileName();
    return extensions.contains(info.suffix()) && !name.startsWith(u'.') && !name.contains(QStringLiteral("-chunk-"))
           && !name.startsWith(QStringLiteral("merging-")) && !isBalancerLeftover(name);
}

// Audio that plays: it opens and holds sound.
std::optional<double> playableLength(const QString& file)
{
    const std::optional<double> length = AudioFileDecoder::duration(file);
    return length && std::isfinite(*length) && *length > 0 ? length : std::nullopt;
}

// A chunk's sound and the stored audio made of it differ by up to this much per chunk: the AAC
// frames the encoder rounds each one to.
constexpr double codecSlackPerChunk = 0.05;

// How long a recording's stored audio plays (nothing when it does not) beside how long its
// leftover chunks last together.
struct StoredBesideChunks {
    std::optional<double> stored;
    double chunks = 0;

    // The stored audio plays at least as long as the chunks.
    [[nodiscard]] bool holdsChunks(qsizetype chunkCount) const
    {
        return stored && *stored + codecSlackPerChunk * double(chunkCount) >= chunks;
    }
};

// Reads the files: on a worker thread.
StoredBesideChunks measureStoredBesideChunks(const QString& stored, const QStringList& chunks)
{
    StoredBesideChunks measured{playableLength(stored), 0};
    for (const QString& chunk : chunks) {
        measured.chunks += AudioFileDecoder::duration(chunk).value_or(0);
    }
    return measured;
}

// A push-to-talk practice: its audio is the learner's clips, each where it was spoken, not
// chunks end to end.
bool isClipPractice(const RecordingEntry& entry)
{
    return entry.kind == RecordingKind::manual && entry.mode == SessionLabel::coach;
}

// How long the practice's laid-out audio lasts at least: from its start to its stop, when known.
double practiceLength(const RecordingEntry& entry)
{
    if (entry.duration > 0) {
        return entry.duration;
    }
    return entry.replayStopRequestedAt ? entry.replayStopRequestedAt->secondsSince(entry.createdAt) : 0;
}

// Audio found in "Recordings" that no entry named: a recording of its own.
RecordingEntry foundAudioEntry(const RecordingsLibrary& library, const QString& file, Date date, double duration,
                               qint64 size)
{
    RecordingEntry entry = library.recoveredEntry(QUuid::createUuid(), QStringLiteral("找回的录音 "), date, date);
    entry.duration = duration;
    entry.byteSize = size;
    entry.relativeAudioPath = recordingsPrefix + QFileInfo(file).fileName();
    entry.errorMessage = audioWithoutCaptionsNote;
    return entry;
}

void listFoundAudio(TranslatorViewModel& vm, std::vector<RecordingEntry> found)
{
    vm.editRecordings([&](std::vector<RecordingEntry>& list) {
        std::move(found.begin(), found.end(), std::back_inserter(list));
        std::stable_sort(list.begin(), list.end(), [](const RecordingEntry& a, const RecordingEntry& b) {
            return a.createdAt > b.createdAt;
        });
    });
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

struct MergedChunks {
    QString path;
    std::optional<double> duration;
};

// Merges one recording's leftover chunks and measures the result; a failure is logged and
// gives nothing. Nothing once the view model is gone. Starts from the event loop: the
// start-up's listing of "Recordings" for unreferenced audio must be over before the merger
// writes its transient file there.
QCoro::Task<std::optional<MergedChunks>> mergeLeftoverChunks(QPointer<TranslatorViewModel> viewModel, QStringList chunks,
                                                            QUuid id, CancelToken token)
{
    const EventLoopHop hop;
    co_await hop;
    if (!viewModel) {
        co_return std::nullopt;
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
        co_return std::nullopt;
    }
    if (!merged) {
        viewModel->addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio,
                            QStringLiteral("录音分段恢复失败，原文件已保留"), failure,
                            QStringLiteral("live_audio_recovery_failed"));
        co_return std::nullopt;
    }
    QCoro::Task<std::optional<double>> measuring = RecordingsLibrary::measureMergedAudio(*merged, token);
    const std::optional<double> duration = co_await std::move(measuring);
    if (!viewModel) {
        co_return std::nullopt;
    }
    MergedChunks result{*merged, duration};
    co_return result;
}

// The merge of one listed recording's leftover chunks; after each await it first checks that
// the view model is still there.
QCoro::Task<> launchChunkMergeJob(QPointer<TranslatorViewModel> viewModel, QStringList chunks, QUuid id,
                                  CancelToken token)
{
    const RecoveringMark mark(viewModel, id);
    QCoro::Task<std::optional<MergedChunks>> merging = mergeLeftoverChunks(viewModel, chunks, id, token);
    const std::optional<MergedChunks> merged = co_await std::move(merging);
    if (!merged || !viewModel) {
        co_return;
    }
    const bool stillListed = isListed(*viewModel, id);
    viewModel->recordingsLibrary().attachMergedAudio(id, merged->path, merged->duration, chunks, true);
    viewModel->addDebug(DebugEvent::Level::success, DebugEvent::Category::audio,
                        QStringLiteral("已恢复未合并的同传录音"),
                        QStringLiteral("chunks: ") + QString::number(chunks.size()),
                        QStringLiteral("live_audio_recovered"));
    // A recording deleted while its audio was merged stays deleted: its file would come back
    // as found audio at the next start.
    if (!stillListed) {
        QFile::remove(merged->path);
    }
}

// The chunks of a recording the index never listed (its first write never landed): merged,
// and listed as found audio, dated by its last chunk.
QCoro::Task<> launchFoundChunksJob(QPointer<TranslatorViewModel> viewModel, QStringList chunks, QUuid id, Date date,
                                   CancelToken token)
{
    const RecoveringMark mark(viewModel, id);
    QCoro::Task<std::optional<MergedChunks>> merging = mergeLeftoverChunks(viewModel, chunks, id, token);
    const std::optional<MergedChunks> merged = co_await std::move(merging);
    if (!merged || !viewModel) {
        co_return;
    }
    RecordingsLibrary& library = viewModel->recordingsLibrary();
    RecordingEntry entry = foundAudioEntry(library, merged->path, date, merged->duration.value_or(0),
                                           ViewModelHelpers::fileSize(merged->path));
    const QUuid found = entry.id;
    listFoundAudio(*viewModel, {std::move(entry)});
    library.attachMergedAudio(found, merged->path, merged->duration, chunks, false);
    viewModel->addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("找回了没有索引条目的录音"),
                        QStringLiteral("chunks: ") + QString::number(chunks.size()),
                        QStringLiteral("orphan_chunks_adopted"));
}

// A practice's clips left behind, laid out as its end lays them out.
QCoro::Task<> launchPracticeLayoutJob(QPointer<TranslatorViewModel> viewModel, QStringList clips, QUuid id,
                                      CancelToken token)
{
    const RecoveringMark mark(viewModel, id);
    // As for a merge: after the start-up's listing of "Recordings".
    const EventLoopHop hop;
    co_await hop;
    if (!viewModel) {
        co_return;
    }
    const RecordingEntry* entry = findRecording(viewModel->recordings(), id);
    if (!entry) {
        co_return;
    }
    const Date start = entry->createdAt;
    const Date now = viewModel->clock().now();
    const double length = practiceLength(*entry);
    std::vector<AudioFileMerger::PlacedChunk> placed;
    try {
        QCoro::Task<std::vector<AudioFileMerger::PlacedChunk>> placing =
            runOnWorkerThread<std::vector<AudioFileMerger::PlacedChunk>>(
                QStringLiteral("practice clips"),
                [clips, start, length, now](const CancelToken&) {
                    return LiveAudioRecovery::placedTakes(clips, start, length, now);
                },
                token);
        std::vector<AudioFileMerger::PlacedChunk> result = co_await std::move(placing);
        placed = std::move(result);
    } catch (const std::exception&) {
        co_return; // cancelled: the clips wait for the next launch
    }
    if (!viewModel) {
        co_return;
    }
    const QString output =
        QDir(viewModel->supportDirectory()).filePath(recordingsPrefix + uuidText(id) + QStringLiteral(".m4a"));
    QCoro::Task<> laying = CoachMode::layOutPracticeClips(viewModel, std::move(placed), length, output, id,
                                                          CoachMode::ClipLayout::atLaunch, token);
    co_await std::move(laying);
}

// The chunks made into the recording's audio, as a merge or, for a practice, a layout.
QCoro::Task<> launchChunksIntoAudioJob(QPointer<TranslatorViewModel> viewModel, QStringList chunks, QUuid id,
                                       bool practice, CancelToken token)
{
    if (practice) {
        QCoro::Task<> laying = launchPracticeLayoutJob(viewModel, chunks, id, token);
        co_await std::move(laying);
    } else {
        QCoro::Task<> merging = launchChunkMergeJob(viewModel, chunks, id, token);
        co_await std::move(merging);
    }
}

// The chunks a listed recording left behind, once the start-up's relinking is over: they are
// merged (or a practice's clips laid out) when the recording has no audio that plays; when it
// has, they go once its audio is shown to hold them, and stay beside it, named in the debug
// log, when it is shorter.
QCoro::Task<> launchLeftoverChunksJob(QPointer<TranslatorViewModel> viewModel, QStringList chunks, QUuid id,
                                      CancelToken token)
{
    const RecoveringMark mark(viewModel, id);
    const EventLoopHop hop;
    co_await hop;
    if (!viewModel) {
        co_return;
    }
    const RecordingEntry* entry = findRecording(viewModel->recordings(), id);
    if (!entry) {
        co_return;
    }
    if (!entry->relativeAudioPath) {
        QCoro::Task<> making = launchChunksIntoAudioJob(viewModel, chunks, id, isClipPractice(*entry), token);
        co_await std::move(making);
        co_return;
    }
    // A stored path that leads nowhere plays as little as a file that does not decode.
    const QString storedPath = viewModel->recordingsLibrary().audioFile(*entry).value_or(QString());
    StoredBesideChunks measured;
    try {
        QCoro::Task<StoredBesideChunks> measuring = runOnWorkerThread<StoredBesideChunks>(
            QStringLiteral("leftover chunks"),
            [storedPath, chunks](const CancelToken&) { return measureStoredBesideChunks(storedPath, chunks); }, token);
        measured = co_await std::move(measuring);
    } catch (const std::exception&) {
        co_return; // cancelled: the next launch looks again
    }
    if (!viewModel) {
        co_return;
    }
    RecordingsLibrary& library = viewModel->recordingsLibrary();
    const RecordingEntry* current = findRecording(viewModel->recordings(), id);
    if (!current || library.audioFile(*current).value_or(QString()) != storedPath) {
        co_return; // changed meanwhile: the next launch looks again
    }
    const QString named = current->relativeAudioPath.value_or(QString());
    if (!measured.stored) {
        viewModel->addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio,
                            QStringLiteral("记录的音频无法播放，改用留下的分段"),
                            named + QStringLiteral("\nchunks: ") + QString::number(chunks.size()),
                            QStringLiteral("stored_audio_unplayable_chunks_merged"));
        QCoro::Task<> making = launchChunksIntoAudioJob(viewModel, chunks, id, isClipPractice(*current), token);
        co_await std::move(making);
        co_return;
    }
    if (!measured.holdsChunks(chunks.size())) {
        // Either may hold sound the other lacks: both stay for the user to judge.
        viewModel->addDebug(DebugEvent::Level::warning, DebugEvent::Category::audio,
                            QStringLiteral("记录的音频比留下的分段短，两者都保留"),
                            named + QStringLiteral("\nstored seconds: ") + text::formatDouble(*measured.stored)
                                + QStringLiteral("\nchunks: ") + QString::number(chunks.size())
                                + QStringLiteral("\nchunk seconds: ") + text::formatDouble(measured.chunks),
                            QStringLiteral("stored_audio_shorter_than_chunks"));
        co_return;
    }
    // Gone only once the index naming the audio is on the disk.
    (void)library.persistRecordingsNow([chunks] {
        for (const QString& chunk : chunks) {
            QFile::remove(chunk);
        }
    });
    viewModel->addDebug(DebugEvent::Level::info, DebugEvent::Category::audio, QStringLiteral("清理了已保存录音的分段"),
                        QStringLiteral("chunks: ") + QString::number(chunks.size()),
                        QStringLiteral("stored_audio_chunks_removed"));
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
        // A copy still being written is held by its writer. The balancer's and the AAC writer's
        // work files belong to a merge of an ended instance: its chunks are merged again.
        const bool leftover = isPartialCopy(name) || isBalancerLeftover(name) || isUnfinishedAac(name);
        if (leftover && !FileHold::isHeld(recordings.filePath(name))) {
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
        const QStringList& chunks = group.value();
        const auto position = indexOf(id);
        if (vm_.activeRecordingID() == id || vm_.recoveringAudio().contains(id)) {
            continue;
        }
        vm_.editRecoveringAudio([&](QSet<QUuid>& ids) { ids.insert(id); });
        const QPointer viewModel(&vm_);
        if (!position) {
            const QDateTime modified = QFileInfo(chunks.last()).lastModified();
            const Date date = orphanDate(modified.isValid() ? std::optional(Date::fromDateTime(modified)) : std::nullopt,
                                         vm_.clock().now());
            (void)startTask([viewModel, chunks, id, date](CancelToken token) {
                return launchFoundChunksJob(viewModel, chunks, id, date, std::move(token));
            });
        } else {
            // Decided once the start-up is over: a recording's audio stored before it was
            // indexed is linked back first, and wins over its chunks.
            (void)startTask([viewModel, chunks, id](CancelToken token) {
                return launchLeftoverChunksJob(viewModel, chunks, id, std::move(token));
            });
        }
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
    const auto isUnreferenced = [&](const QFileInfo& info) {
        const QString name = info.fileName();
        return info.isFile() && !info.isSymLink() && !name.contains(QStringLiteral("-chunk-"))
               && !name.startsWith(QStringLiteral("merging-")) && !referenced.contains(recordingsPrefix + name);
    };
    // Named by a recording but not playable: not found audio either.
    QSet<QString> unplayable;
    const auto isCandidate = [&](const QFileInfo& info) {
        return isUnreferenced(info) && isStoredAudioName(info) && !unplayable.contains(info.fileName());
    };

    // A merge cut off by a crash leaves its transient file; its chunks are still there and are
    // merged again.
    for (const QFileInfo& info : listing) {
        if (info.isFile() && info.fileName().startsWith(QStringLiteral("merging-"))
            && info.suffix() == QStringLiteral("m4a")) {
            QFile::remove(info.absoluteFilePath());
        }
    }

    // A file named by a recording whose audio is missing is that recording's audio, whatever
    // its format: a plain recording stored as ".wav" before the index learned of it, among them.
    int relinked = 0;
    for (const QFileInfo& info : listing) {
        if (!isUnreferenced(info) || info.suffix().isEmpty() || info.fileName().startsWith(u'.')
            || isBalancerLeftover(info.fileName())) {
            continue;
        }
        const QString base = info.completeBaseName();
        const auto id = base.size() == 36 ? parseUuid(base) : std::nullopt;
        const auto position = id ? indexOf(*id) : std::nullopt;
        // A recording whose audio is there keeps it.
        if (!position || audioFile(vm_.recordings()[*position])) {
            continue;
        }
        // An empty or broken file would settle the recording as whole while nothing plays.
        const std::optional<double> playable = playableLength(info.absoluteFilePath());
        if (!playable) {
            unplayable.insert(info.fileName());
            vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("记录的音频无法播放，没有接回"),
                         recordingsPrefix + info.fileName(), QStringLiteral("orphan_audio_unplayable"));
            continue;
        }
        const qint64 size = ViewModelHelpers::fileSize(info.absoluteFilePath());
        const double duration = *playable;
        const Date now = vm_.clock().now();
        updateRecording(*id, true, [&](RecordingEntry& entry) {
            entry.relativeAudioPath = recordingsPrefix + info.fileName();
            entry.byteSize = size;
            if (entry.duration <= 0) {
                entry.duration = duration;
            }
            // Settled as lost by this launch or an earlier one: it was not.
            const bool settledAsLost = entry.status == RecordingStatus::failed && entry.errorMessage
                                       && entry.errorMessage->startsWith(interruptedNote);
            if (entry.status == RecordingStatus::recording || settledAsLost) {
                entry.status = ViewModelHelpers::settledStatus(entry);
            }
            if (entry.segmentCount == 0) {
                // A live session's captions are lost; a plain recording or a practice never had any.
                if (entry.kind == RecordingKind::live) {
                    entry.errorMessage = audioWithoutCaptionsNote;
                } else if (tellsOfMissingAudio(entry.errorMessage)) {
                    entry.errorMessage.reset();
                }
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
        // Listed as a recording, an empty or broken file would promise sound that is not there.
        const std::optional<double> playable = playableLength(info.absoluteFilePath());
        if (!playable) {
            vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("找到的音频无法播放，没有列出"),
                         recordingsPrefix + info.fileName(), QStringLiteral("found_audio_unplayable"));
            continue;
        }
        const QDateTime modified = info.fileTime(QFileDevice::FileModificationTime);
        const Date date = orphanDate(modified.isValid() ? std::optional(Date::fromDateTime(modified)) : std::nullopt,
                                     vm_.clock().now());
        adopted.push_back(foundAudioEntry(*this, info.absoluteFilePath(), date, *playable, info.size()));
    }
    if (!adopted.empty()) {
        const auto count = adopted.size();
        listFoundAudio(vm_, std::move(adopted));
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app, QStringLiteral("找回了没有索引条目的录音"),
                     QStringLiteral("count: ") + QString::number(count), QStringLiteral("orphan_audio_adopted"));
        (void)persistRecordingsNow();
    } else if (relinked > 0) {
        (void)persistRecordingsNow();
    }
}

} // namespace aurelin
