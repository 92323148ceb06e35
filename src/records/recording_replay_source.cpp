/*
 * Maps a caption size to its text scale and joins two event logs of one recording. The stored log
 * is the base and keeps its order; extra events go to its end and are not sorted in by time.
 */
#include "records/recording_replay_source.h"

#include "transcript/transcript_log_store.h"

#include <QSet>

namespace aurelin {

double RecordingReplaySource::captionTextScaleFor(CaptionTextSize size)
{
    switch (size) {
    case CaptionTextSize::small:
        return 0.85;
    case CaptionTextSize::medium:
        return 1.0;
    case CaptionTextSize::large:
        return 1.25;
    }
    // A value outside the enumeration gets the medium scale.
    return 1.0;
}

std::optional<TranscriptEventLog> RecordingReplayLogStore::load(const QUuid& recordingID, const QString& folder,
                                                                const std::optional<TranscriptEventLog>& merging)
{
    std::optional<TranscriptEventLog> base = TranscriptLogStore::load(recordingID, folder);
    if (!base) {
        return merging;
    }
    if (!merging) {
        return base;
    }
    // Where both logs hold an id, the stored event wins: stored A, B merged with B, C gives A, B,
    // C.
    QSet<QUuid> known;
    known.reserve(base->events.size());
    for (const TranscriptEvent& event : base->events) {
        known.insert(event.id);
    }
    // `known` stays as the full log had it: two new events sharing an id are both kept.
    for (const TranscriptEvent& event : merging->events) {
        if (!known.contains(event.id)) {
            base->events.append(event);
        }
    }
    return base;
}

} // namespace aurelin
