// The source a replay of a recording reads.

#include "session/library/recordings_library.h"

#include "base/scratch_space.h"
#include "records/recording_replay_performance_store.h"
#include "session/core/translator_view_model.h"
#include "transcript/transcript_log_store.h"

namespace aurelin {

// Checks whatever can rule a replay out before it loads anything: replays that cannot open, an id
// that is not listed, an entry still recording or a missing audio file end it with nullopt. The
// stored performance and the event log are optional, so a recording without them still gives a
// source.
std::optional<RecordingReplaySource> RecordingsLibrary::replaySource(const QUuid& recordingID)
{
    if (!canOpenRecordingReplay()) {
        return std::nullopt;
    }
    const std::optional<std::size_t> position = indexOf(recordingID);
    if (!position) {
        return std::nullopt;
    }
    // A copy, because the entry is moved into the source below and the view model's list must stay
    // intact.
    RecordingEntry entry = vm_.recordings()[*position];
    if (entry.status == RecordingStatus::recording) {
        return std::nullopt;
    }
    std::optional<QString> audio = audioFile(entry);
    if (!audio) {
        return std::nullopt;
    }
    const QString support = vm_.supportDirectory();
    const QString performanceFolder = folder(QStringLiteral("replay-performance"));
    std::optional<RecordingReplayPerformance> performance =
        RecordingReplayPerformanceStore::load(recordingID, performanceFolder);
    std::optional<TranscriptEventLog> eventLog = RecordingReplayLogStore::load(
        recordingID, TranscriptLogStore::folder(support, TranscriptFolder::replays), loadEventLog(recordingID));
    const TranslatorSettings& settings = vm_.settings();
    RecordingReplaySource source;
    // Reads the entry's language, so it has to run before the entry is moved away.
    source.routing = routingConfig(entry.language, false);
    source.recording = std::move(entry);
    source.audioPath = std::move(*audio);
    source.eventLog = std::move(eventLog);
    source.skin = settings.skin;
    source.captionTextScale = RecordingReplaySource::captionTextScaleFor(settings.captionTextSize);
    source.showFurigana = settings.showFurigana;
    // Looks at performance, so it comes before performance is moved.
    source.speechAudio = RecordingReplayPerformanceStore::audio(performance, recordingID, performanceFolder);
    source.performance = std::move(performance);
    source.scratchFolder = vm_.scratch().folder();
    return source;
}

} // namespace aurelin
