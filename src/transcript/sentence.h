#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "transcript/transcript_enums.h"
#include "transcript/transcript_ids.h"

#include <QString>

#include <optional>
#include <vector>

namespace aurelin {

// One translation of one sentence.
struct Translation {
    QString text;
    TranslationOrigin origin = TranslationOrigin::streamed;
    Date at;

    friend bool operator==(const Translation& a, const Translation& b);
};

// One corrected source text of one sentence.
struct SourceRevision {
    QString text;
    SourceRevisionOrigin origin = SourceRevisionOrigin::repaired;
    Date at;
    // Leading characters of the sentence's text the revision covers; absent means all of it.
    std::optional<qint64> sourceCharacterCount;

    friend bool operator==(const SourceRevision& a, const SourceRevision& b);
};

// One stretch of speech on one channel.
struct Utterance {
    UtteranceID id;
    CaptureChannel channel = CaptureChannel::system;
    Date startedAt;
    Date endedAt;
    QString text;
    bool isClosed = false;

    friend bool operator==(const Utterance& a, const Utterance& b);
};

// One sentence of one channel: the unit of translation, correction, readings and captions.
struct Sentence {
    SentenceID id;
    CaptureChannel channel = CaptureChannel::system;
    Date startedAt;
    Date endedAt;
    QString text; // empty when built from the translation stream
    std::vector<UtteranceID> utteranceIDs;
    bool isClosed = false;
    std::vector<Translation> translations; // oldest first
    std::vector<SourceRevision> revisions; // oldest first
    std::optional<QString> translationFailure;
    std::optional<QString> furigana;

    // The source text with the newest revision applied over the characters it covered.
    [[nodiscard]] QString bestText() const;
    // bestText, else the standing translation's text, else empty.
    [[nodiscard]] QString readableText() const;
    // Made from the translation stream while the source transcription was lost: no text of its
    // own and a streamed standing translation.
    [[nodiscard]] bool isTranslationOnly() const;
    // The translation that stands among a list: the newest one that is not provisional, else
    // the newest provisional one.
    [[nodiscard]] static std::optional<Translation> standing(const std::vector<Translation>& translations);
    // What a caption shows: it follows the sentence until endedAt + settle, then stays on what
    // it had by that moment (a real translation still replaces a frozen provisional one).
    [[nodiscard]] QString captionText(Date now, double settle) const;
    [[nodiscard]] std::optional<Translation> captionTranslation(Date now, double settle) const;

    friend bool operator==(const Sentence& a, const Sentence& b);
};

} // namespace aurelin
