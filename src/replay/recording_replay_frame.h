/*
 * Carries one instant's picture as a plain value: the timeline fills it and the canvas rules
 * choose their words from it.
 */
#pragma once

#include "records/coach_review.h"
#include "records/recording_processing_trace.h"
#include "records/response_suggestion.h"
#include "records/session_summary.h"
#include "replay/recording_replay_sequence.h"
#include "transcript/caption_grouping.h"

#include <QString>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// What the main window showed at one instant of a replayed session; the canvas draws it.
struct RecordingReplayFrame {
    double time = 0; // content time shown
    std::vector<CaptionGrouping::CaptionBlock> blocks;
    std::optional<ResponseSuggestion> suggestion;
    std::vector<CoachReview> coachCards;
    std::optional<QString> coachHeard;
    bool coachThinking = false;
    std::optional<QUuid> coachSpeakingCardID;
    RecordingReplayPhase phase = RecordingReplayPhase::active;
    // When set, its title replaces the phase's title for a plain recording.
    std::optional<RecordingProcessingStage> recordingStage;
    QString recordingSourceText;
    QString recordingTranslatedText;
    std::optional<SessionSummary> recordingSummary;
    std::optional<QString> recordingError;

    // Nothing shown at all.
    [[nodiscard]] static RecordingReplayFrame empty(double time, RecordingReplayPhase phase)
    {
        // Only time and phase are set here; the other fields keep their defaults, so a field added
        // later needs a default that shows nothing.
        RecordingReplayFrame frame;
        frame.time = time;
        frame.phase = phase;
        return frame;
    }

    // Time is compared too, so equal pictures at different instants are unequal frames.
    friend bool operator==(const RecordingReplayFrame&, const RecordingReplayFrame&) = default;
};

} // namespace aurelin
