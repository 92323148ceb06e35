// Reading the recordings index at start.

#include "session/library/recordings_library.h"

#include "base/app_error.h"
#include "base/atomic_file.h"
#include "base/scratch_space.h"
#include "base/support_paths.h"
#include "platform/file_moves.h"
#include "platform/platform_error.h"
#include "records/lossy_recording_entry_list.h"
#include "session/core/translator_view_model.h"
#include "session/core/view_model_helpers.h"
#include "session/passes/transcript_passes.h"
#include "transcript/preview_transcript.h"

#include <QFileInfo>

#include <algorithm>

namespace aurelin {

void RecordingsLibrary::loadRecordings()
{
    if (PreviewTranscript::isEnabled()) {
        RecordingEntry preview = PreviewTranscript::makeRecording(vm_.clock().now());
        const QUuid id = preview.id;
        vm_.setRecordings(std::vector<RecordingEntry>{std::move(preview)});
        vm_.setSelectedRecordingID(id);
        vm_.passes().refreshCaptionColumns();
        return;
    }
    ensureLibraryDirectories();
    // A support folder made by an earlier version, or by hand, may be open to others; one moved
    // to a larger disk and linked in its place is closed where it lies. So is its scratch space,
    // which may hold a recording's chunks long before this run first uses it.
    restrictToOwner(QFileInfo(vm_.supportDirectory()).canonicalFilePath());
    restrictToOwner(QFileInfo(ScratchSpace::root(vm_.supportDirectory())).canonicalFilePath());
    adoptTranscriptsFromLogDirectory();
    readIndex();
    // Whatever the index held: the journals and audio files a session left behind.
    recoverAbandonedSessions();
    adoptCapturedChunks();
    recoverUnmergedLiveAudio();
    adoptOrphanedAudio();
    removeLeftovers();
}

void RecordingsLibrary::readIndex()
{
    const QString path = indexPath();
    const auto bytes = readWholeFile(path);
    if (!bytes) {
        // No index yet is the first start; an index that is there but cannot be read must not
        // be replaced by the first save of this run.
        if (QFileInfo::exists(path)) {
            setAsideUnreadableIndex();
        }
        return;
    }
    LossyRecordingEntryList list;
    try {
        list = LossyRecordingEntryList::fromJson(*bytes, vm_.clock().now());
    } catch (const JsonError& error) {
        vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app, QStringLiteral("读取历史记录失败"),
                     debugText(error), QStringLiteral("recording_index_decode_failed"));
        setAsideUnreadableIndex();
        return;
    }
    addKnownUnidentifiedElements(list.unidentifiedElements);

    auto entries = ViewModelHelpers::relabelPlaceholderTitles(
        ViewModelHelpers::settleInterruptedRecordings(std::move(list.entries)));
    std::stable_sort(entries.begin(), entries.end(), [](const RecordingEntry& a, const RecordingEntry& b) {
        return a.createdAt > b.createdAt;
    });
    QSet<QUuid> known;
    for (const RecordingEntry& entry : entries) {
        known.insert(entry.id);
    }
    vm_.setRecordings(std::move(entries));
    vm_.setKnownRecordingIDs(std::move(known));
    reconcileInterruptionNotes();

    const auto& loaded = vm_.recordings();
    vm_.setSelectedRecordingID(loaded.empty() ? std::nullopt : std::optional<QUuid>(loaded.front().id));
    vm_.setLatestSummary(loaded.empty() ? std::nullopt : loaded.front().summary);
    vm_.passes().refreshCaptionColumns();

    if (list.skippedCount > 0) {
        vm_.addDebug(DebugEvent::Level::warning, DebugEvent::Category::app,
                     QStringLiteral("有历史记录读不出来，已原样保留"),
                     QStringLiteral("skipped: ") + QString::number(list.skippedCount)
                         + QStringLiteral("，备份见 recordings.json.bak"),
                     QStringLiteral("recording_index_partial_decode"));
    }
}

void RecordingsLibrary::setAsideUnreadableIndex()
{
    const QString path = indexPath();
    const QString name = QStringLiteral("recordings.json.unreadable-")
                         + vm_.clock().now().toDateTime().toLocalTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    try {
        FileMoves::moveToNew(path, folder(name));
    } catch (const PlatformError& error) {
        // Left where it is, the file would be replaced by the next write and with it the history.
        indexWritesBlocked_ = true;
        vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app,
                     QStringLiteral("历史记录文件读不出来，也未能另存"), error.errorDescription(),
                     QStringLiteral("recording_index_set_aside_failed"));
        return;
    }
    vm_.addDebug(DebugEvent::Level::error, DebugEvent::Category::app,
                 QStringLiteral("历史记录文件读不出来，已另存为 ") + name, {},
                 QStringLiteral("recording_index_set_aside"));
}

} // namespace aurelin
