/*
 * Collects what a revalidation of one recording needs: a copy of its entry, its audio path, its
 * original log, the current settings and the folders to work in. The library decides first whether
 * replays can open and whether the audio is there; the logs are read only after both checks.
 */
#include "session/library/revalidation_source.h"

#include "base/scratch_space.h"
#include "base/uuid_text.h"
#include "records/recording_replay_source.h"
#include "session/core/translator_view_model.h"
#include "session/library/recordings_library.h"
#include "transcript/transcript_log_store.h"

#include <QDir>

namespace aurelin {

std::optional<HistoryRevalidationSource> revalidationSource(TranslatorViewModel& viewModel,
                                                            const RecordingEntry& entry)
{
    RecordingsLibrary& library = viewModel.recordingsLibrary();
    if (!library.canOpenRecordingReplay()) {
        return std::nullopt;
    }
    std::optional<QString> audio = library.audioFile(entry);
    if (!audio) {
        return std::nullopt;
    }
    const QString support = viewModel.supportDirectory();
    const QString replays = TranscriptLogStore::folder(support, TranscriptFolder::replays);
    HistoryRevalidationSource source;
    source.recording = entry;
    source.audioPath = std::move(*audio);
    // Asked of the replays folder separately, because the load below is also handed the library's
    // own log and its result alone would not show whether a replay log was stored.
    source.hasOriginalArrivalTimes = TranscriptLogStore::load(entry.id, replays).has_value();
    source.originalLog = RecordingReplayLogStore::load(entry.id, replays, library.loadEventLog(entry.id));
    source.directory = QDir(support).filePath(QStringLiteral("revalidations/") + uuidText(entry.id));
    source.settings = viewModel.settings();
    source.scratchFolder = viewModel.scratch().folder();
    return source;
}

} // namespace aurelin
