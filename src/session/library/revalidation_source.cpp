#include "session/library/revalidation_source.h"

#include "base/uuid_text.h"
#include "records/recording_replay_source.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/transcript_log_store.h"

#include <QDir>
#include <QFileInfo>

namespace aurelin {

std::optional<HistoryRevalidationSource> revalidationSource(TranslatorViewModel& viewModel,
                                                            const RecordingEntry& entry)
{
    RecordingsLibrary& library = viewModel.recordingsLibrary();
    if (!library.canOpenRecordingReplay() || !entry.relativeAudioPath) {
        return std::nullopt;
    }
    const QString support = viewModel.supportDirectory();
    // A stored path leading out of the support folder gives nothing, as for every other audio use.
    const std::optional<QString> audio = entry.audioPath(support);
    if (!audio || !QFileInfo(*audio).isFile()) {
        return std::nullopt;
    }
    const QString replays = TranscriptLogStore::folder(support, TranscriptFolder::replays);
    HistoryRevalidationSource source;
    source.recording = entry;
    source.audioPath = QFileInfo(*audio).absoluteFilePath();
    source.hasOriginalArrivalTimes = TranscriptLogStore::load(entry.id, replays).has_value();
    source.originalLog = RecordingReplayLogStore::load(entry.id, replays, library.loadEventLog(entry.id));
    source.directory = QDir(support).filePath(QStringLiteral("revalidations/") + uuidText(entry.id));
    source.settings = viewModel.settings();
    return source;
}

} // namespace aurelin
