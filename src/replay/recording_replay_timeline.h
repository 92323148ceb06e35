#pragma once

#include "records/recording_replay_source.h"
#include "replay/recording_replay_frame.h"
#include "replay/recording_replay_sequence.h"
#include "transcript/transcript_read_model.h"

#include <memory>
#include <vector>

namespace aurelin {

// Rebuilds what the main window showed at any instant of a recorded session: the events due by
// then folded into captions, the answer card, the coach column, and a plain recording's
// processing. Content time counts seconds from the recording's creation.
//
// Frames are cheapest in ascending time: a forward step folds only the newly due events into
// the same fold and projects the captions only when one was revealed, and then only from the
// first paragraph the new events changed; an earlier time starts over from the first event.
// A value: copies carry the fold and share the source.
class RecordingReplayTimeline {
public:
    explicit RecordingReplayTimeline(const RecordingReplaySource& source);
    explicit RecordingReplayTimeline(std::shared_ptr<const RecordingReplaySource> source);

    [[nodiscard]] const RecordingReplaySource& source() const { return *source_; }
    // One per event of the source's log, never decreasing, never below 0.
    [[nodiscard]] const std::vector<double>& eventOffsets() const { return eventOffsets_; }
    // One per transcript row; spread evenly when a stored start is impossible.
    [[nodiscard]] const std::vector<double>& segmentOffsets() const { return segmentOffsets_; }
    [[nodiscard]] const std::vector<double>& coachCardOffsets() const { return coachCardOffsets_; }

    // The replayed content's length: the audio's, or for a coach recording the later of that,
    // its last card and its recorded performance.
    [[nodiscard]] double contentDuration(double audioDuration) const;
    // The window at content time `at`, phase active.
    RecordingReplayFrame frame(double at);
    // The window at presentation time `at` of the staged replay.
    RecordingReplayFrame presentationFrame(double at, const RecordingReplaySequence& sequence);
    // The sorted content instants within 0 ... duration at which the picture can change; thinned
    // to one per half second for interpretation and plain recordings.
    [[nodiscard]] std::vector<double> videoFrameTimes(double duration) const;

    // The replay state, for those who watch its cost.
    [[nodiscard]] const TranscriptEventLog& visibleLog() const { return visibleLog_; }
    [[nodiscard]] qsizetype nextEventIndex() const { return nextEventIndex_; }
    [[nodiscard]] double currentTime() const { return currentTime_; }
    // How many times the captions were projected from the fold so far.
    [[nodiscard]] qint64 projectionCount() const { return projectionCount_; }

private:
    [[nodiscard]] double offset(Date date) const;
    [[nodiscard]] bool hasEvents() const;
    void resetReplayState();
    void revealCaptions(double at);
    void projectCaptions(double at);

    std::shared_ptr<const RecordingReplaySource> source_;
    std::vector<double> eventOffsets_;
    std::vector<double> segmentOffsets_;
    std::vector<double> coachCardOffsets_;

    TranscriptEventLog visibleLog_;
    TranscriptReadModel::Fold fold_;
    qsizetype nextEventIndex_ = 0;
    double currentTime_ = -1.0;
    std::vector<CaptionGrouping::CaptionBlock> blocks_;
    qint64 projectionCount_ = 0;
    // The sentences blocks_ were projected from; held so that the fold copies what it changes
    // and the unchanged leading sentences can be told without a look at them.
    SnapshotList<Sentence> projectedSentences_;
    bool projectedMultiChannel_ = false;
    std::vector<qsizetype> blockStarts_; // the index of each block's first sentence
    std::size_t settledBlocks_ = 0;      // leading blocks that no longer change with time
};

} // namespace aurelin
