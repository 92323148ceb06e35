#pragma once

#include "records/enumerations.h"
#include "records/recording_entry.h"
#include "records/recording_replay_performance.h"
#include "records/skin.h"
#include "transcript/transcript_event_log.h"
#include "transcript/translation_router.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// Everything a replay of one recording reads, gathered once when the replay opens: the entry,
// its audio, its merged event log, and the caption look of that moment. Later changes to the
// recording or the settings never reach it.
struct RecordingReplaySource {
    RecordingEntry recording;
    QString audioPath; // absolute
    std::optional<TranscriptEventLog> eventLog;
    TranslationRouter::Config routing; // the recording's language, channels not separated
    Skin skin = Skin::indigo;
    double captionTextScale = 1.0;
    bool showFurigana = true;
    std::optional<RecordingReplayPerformance> performance;
    std::vector<RecordingReplaySpeechAudio> speechAudio; // complete clips whose files exist
    QString scratchFolder; // where the preview track and export intermediates go; privateTempFolder() when empty

    [[nodiscard]] const QUuid& id() const { return recording.id; }

    // 0.85, 1.0 and 1.25 for small, medium and large captions.
    [[nodiscard]] static double captionTextScaleFor(CaptionTextSize size);
};

// The event log a replay shows: the full log of the live session for its event-by-event timing,
// with whatever only a later log holds appended.
class RecordingReplayLogStore {
public:
    RecordingReplayLogStore() = delete;

    // The full log of the recording in `folder` with every event of `merging` whose id it lacks
    // appended in order; `merging` unchanged when there is no full log. Never throws.
    [[nodiscard]] static std::optional<TranscriptEventLog> load(const QUuid& recordingID, const QString& folder,
                                                                const std::optional<TranscriptEventLog>& merging);
};

} // namespace aurelin
