#pragma once

#include "records/suggestion_expansion.h"
#include "records/transcript_segment.h"
#include "transcript/sentence.h"

#include <QString>

#include <optional>

namespace aurelin {

// One request for an answer the user can say aloud. Callers name what they set, e.g.
// suggestResponse({.replacingInFlight = true, .startedByButton = true, .labelled = u"重试"_s,
// .resending = true}); every field left out takes its neutral value.
struct AnswerRequest {
    // Cancel the previous request's work first; when false, nothing happens while a considered
    // answer is being written.
    bool replacingInFlight = false;
    // Stay in the current round instead of opening the next one.
    bool continuingRound = false;
    // Only the quick draft, no considered answer.
    bool draftOnly = false;
    // A follow-up on an answer line.
    std::optional<ExpansionRequest> expanding;
    // The user pressed a button: the request is explicit.
    bool startedByButton = false;
    // The caller's label: makes the request explicit and, when not empty and not a follow-up,
    // names the considered card's kind.
    std::optional<QString> labelled;
    // The live sentence to answer (or to continue, for the user's own line).
    std::optional<Sentence> answering;
    // The stored row to answer or continue.
    std::optional<TranscriptSegment> answeringRecordedSegment;
    // Ask again about the previous request's question.
    bool resending = false;
    // The line worked on is the user's own: suggest how it goes on.
    bool manualContinuation = false;
};

} // namespace aurelin
