#pragma once

#include "transcript/glossary_term.h"
#include "transcript/sentence.h"

#include <QHash>

#include <map>
#include <vector>

namespace aurelin {

// The projected transcript of one log at one moment.
struct TranscriptSnapshot {
    std::vector<Utterance> utterances; // by startedAt, ties in the order formed
    std::vector<Sentence> sentences;   // ordered the same way
    // Per channel, every streamed translation text so far, in arrival order.
    std::map<CaptureChannel, QString> unattributedTranslationStream;
    // Translations filed for ids with no closed sentence: the last one filed per id.
    QHash<SentenceID, Translation> unboundTranslations;
    std::vector<GlossaryTerm> glossary; // in the order first learned

    [[nodiscard]] bool usesMultipleChannels() const;
    // The learned glossary as prompt lines: 佐藤（识别常写成：砂糖） → 佐藤
    [[nodiscard]] QString glossaryLines() const;

    friend bool operator==(const TranscriptSnapshot& a, const TranscriptSnapshot& b);
};

} // namespace aurelin
