#pragma once

#include "base/date.h"
#include "records/transcript_segment.h"
#include "transcript/caption_grouping.h"
#include "transcript/glossary_term.h"
#include "transcript/sentence.h"
#include "transcript/snapshot_list.h"
#include "transcript/translation_router.h"

#include <QHash>
#include <QList>
#include <QMap>

#include <vector>

namespace aurelin {

// The projected transcript of one log at one moment. Copies are cheap: the closed sentences
// and utterances are shared with the fold that made the snapshot, the rest is implicitly shared.
struct TranscriptSnapshot {
    // Consecutive sentences shown as one caption: one channel, one language, one stretch of speech.
    using Paragraph = std::vector<Sentence>;

    SnapshotList<Utterance> utterances; // by startedAt, ties in the order formed
    SnapshotList<Sentence> sentences;   // ordered the same way
    // Per channel, every streamed translation text so far, in arrival order.
    QMap<CaptureChannel, QString> unattributedTranslationStream;
    // Translations filed for ids with no closed sentence: the last one filed per id.
    QHash<SentenceID, Translation> unboundTranslations;
    QList<GlossaryTerm> glossary; // in the order first learned

    [[nodiscard]] bool usesMultipleChannels() const;
    // The learned glossary as prompt lines: 佐藤（识别常写成：砂糖） → 佐藤
    [[nodiscard]] QString glossaryLines() const;

    // The sentences from index `from` on (0 ... number of sentences), grouped into paragraphs
    // of at most 60 characters unless one sentence is longer.
    [[nodiscard]] std::vector<Paragraph> paragraphs(qsizetype from) const;
    // One caption block per paragraph, as the captions show them at `now` (settle window 10 s).
    // `translates` stands in for routing.translates; `live` only decides isProvisional.
    [[nodiscard]] std::vector<CaptionGrouping::CaptionBlock> captionBlocks(const std::vector<Paragraph>& of,
                                                                           bool labelsChannels, bool translates,
                                                                           const TranslationRouter::Config& routing,
                                                                           bool live, Date now) const;
    // One stored transcript row per sentence, open ones included; with `from`, the rows of the
    // sentences from that place on (numbered as in the whole list).
    [[nodiscard]] std::vector<TranscriptSegment> transcriptSegments(bool labelsChannels, qsizetype from = 0) const;

    friend bool operator==(const TranscriptSnapshot& a, const TranscriptSnapshot& b);
};

} // namespace aurelin
