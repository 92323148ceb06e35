#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "records/transcript_segment.h"
#include "transcript/transcript_ids.h"

#include <QString>
#include <QStringList>
#include <QStringView>
#include <QUuid>

#include <optional>
#include <vector>

namespace aurelin {

// One sentence of a recording's exported transcript, cut from its stored rows.
struct CaptionSentence {
    QUuid id; // the first row of the sentence
    QString source;
    QString translation;
    double startOffset = 0; // seconds from the reference moment

    friend bool operator==(const CaptionSentence& a, const CaptionSentence& b);
};

// The caption unit of the caption views and the small text rules the transcript core and
// the views share.
class CaptionGrouping {
public:
    CaptionGrouping() = delete;

    // One caption of the stream; never stored.
    struct CaptionBlock {
        std::optional<QString> source;
        std::optional<QString> translation;
        std::vector<SentenceID> sentenceIDs; // empty for blocks made from stored rows
        std::optional<QString> furigana;     // the Japanese line with inline readings
        std::optional<CaptureChannel> channel;
        std::optional<QString> translationFailure;
        bool isAwaitingTranslation = false;
        bool isProvisional = false;
        std::optional<QString> pendingSource; // the part whose translation is still missing
        std::optional<double> startOffset;    // seconds from the start of the transcript
        std::optional<QString> lateCorrection;
        std::optional<QString> lateTranslation;

        friend bool operator==(const CaptionBlock& a, const CaptionBlock& b);
    };

    // Some CJK ideograph and no kana or Hangul.
    [[nodiscard]] static bool looksChinese(QStringView text);
    // Some kana; kanji alone do not make a text Japanese.
    [[nodiscard]] static bool looksJapanese(QStringView text);

    // Caption blocks of a recording that has no event log: rows are joined until a sentence
    // ender, a change of channel or 2 × softBreakAfter source characters.
    [[nodiscard]] static std::vector<CaptionBlock> blocks(const std::vector<TranscriptSegment>& from,
                                                          int softBreakAfter);
    // Export sentences, cut where the translation (or, without one, the source) ends a
    // sentence; offsets count from `reference`, else from the first row.
    [[nodiscard]] static std::vector<CaptionSentence> sentences(const std::vector<TranscriptSegment>& from,
                                                                std::optional<Date> reference);
    // A text cut after each sentence ender, and after a comma-like break once a piece has
    // grown long.
    [[nodiscard]] static QStringList splitSentences(QStringView text);

private:
    // Some character that is not punctuation, white space or a symbol.
    [[nodiscard]] static bool hasMeaningfulContent(QStringView text);
};

} // namespace aurelin
