/*
 * Builds the list of lines for a recording, from the sentences folded out of its event log or,
 * failing that, from its stored segments. Both paths place a line's start through placedOffset()
 * with the same origin and the recording's duration, so offsets from either source are on one
 * scale.
 */
#include "session/revalidation/revalidation_run.h"

#include "transcript/transcript_read_model.h"

namespace aurelin {

std::vector<RevalidationLine> RevalidationRun::makeLines(const std::optional<TranscriptEventLog>& log,
                                                         const RecordingEntry& recording, Date origin)
{
    std::vector<RevalidationLine> result;
    const double duration = recording.duration;
    // A log that is there but holds no events counts as no log, so the stored segments still
    // supply the lines.
    if (!log || log->events.isEmpty()) {
        result.reserve(recording.segments.size());
        for (const TranscriptSegment& segment : recording.segments) {
            result.push_back(RevalidationLine{
                .id = segment.id,
                .offset = RevalidationLine::placedOffset(segment.startedAt, origin, duration),
                .channel = std::nullopt,
                .source = segment.sourceText,
                .translation = segment.translatedText,
            });
        }
        return result;
    }

    TranscriptReadModel::Fold fold;
    fold.advance(*log);
    const TranscriptSnapshot snapshot = fold.snapshot();
    result.reserve(size_t(snapshot.sentences.size()));
    for (const Sentence& sentence : snapshot.sentences) {
        // A sentence without a standing translation keeps its line and gets an empty translation.
        const std::optional<Translation> standing = Sentence::standing(sentence.translations);
        result.push_back(RevalidationLine{
            .id = sentence.id.raw,
            .offset = RevalidationLine::placedOffset(sentence.startedAt, origin, duration),
            .channel = sentence.channel,
            // The newest revision over the characters it covered, the rest of the text after it.
            .source = sentence.bestText(),
            .translation = standing ? standing->text : QString(),
        });
    }
    return result;
}

} // namespace aurelin
