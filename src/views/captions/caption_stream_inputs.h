#pragma once

#include "records/enumerations.h"
#include "transcript/live_transcript_session.h"
#include "transcript/transcript_ids.h"

#include <QString>

#include <functional>
#include <optional>
#include <vector>

namespace aurelin {

// Everything the caption stream shows comes in through these fields; the stream keeps no data
// of its own beyond its scroll state. An absent callback switches its feature off.
struct CaptionStreamInputs {
    using Block = CaptionGrouping::CaptionBlock;
    using SentenceIDs = std::vector<SentenceID>;

    LiveTranscriptSession::Captions blocks; // oldest first
    bool isLive = false;                    // the session being interpreted now
    double textScale = 1.0;                 // multiplies the caption text sizes
    bool reservesFurigana = false;          // Japanese lines that could carry readings keep a reading row
    double playbackTime = -1;               // seconds; negative: no playback position
    double playbackDuration = 0;
    bool isPlaying = false;
    std::function<void(int index, int count)> onPlayFromSentence;
    // Asked whenever a row is built or repainted: must answer at once, without side effects.
    std::function<AssistCaptionDisposition(const SentenceIDs&)> assistDisposition;
    std::function<bool(const SentenceIDs&)> wasAutoAssistSkipped;
    std::function<void(const SentenceIDs&, AssistCaptionDisposition)> onSetAssistDisposition;
    std::function<void(SentenceID, bool continuing)> onAssistFromCaption;
    bool replaySnapshot = false; // still frames of a replay: drawn by CaptionSnapshot, nothing scrolls
    QString bottomAnchor = QStringLiteral("caption-bottom-anchor");

    // The highlighted block for `count` blocks: the newest while live, else the block at the
    // playback position's share of the duration, none without a position.
    [[nodiscard]] std::optional<int> highlightIndex(int count) const;
    // The answer buttons or the marks exist.
    [[nodiscard]] bool offersAssist() const;
    // The column's maximum width: wider when the rows carry an action column.
    [[nodiscard]] double columnWidth() const;
    [[nodiscard]] bool showsActionColumn(const Block& block) const;

    static constexpr double narrowColumnWidth = 660;
    static constexpr double wideColumnWidth = 696;
};

} // namespace aurelin
