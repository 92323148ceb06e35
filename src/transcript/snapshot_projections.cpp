// The projections of a transcript snapshot: caption paragraphs, caption blocks and stored rows.

#include "base/text.h"
#include "transcript/furigana_markup.h"
#include "transcript/transcript_snapshot.h"

#include <QtGlobal>

#include <algorithm>
#include <cmath>
#include <limits>

namespace aurelin {
namespace {

// Added to a sentence's endedAt. The caption calls and settleMoment must use the same value, or
// late changes would be judged against a different moment than the one the caption froze at.
constexpr double captionSettle = 10;
// Counted on the sentences' own text. A single longer sentence still gets a paragraph, alone.
constexpr qsizetype paragraphCharacters = 60;

// A sentence without utterance IDs shares with none.
bool shareUtterance(const Sentence& a, const Sentence& b)
{
    return std::ranges::any_of(a.utteranceIDs, [&](const UtteranceID& id) {
        return std::ranges::find(b.utteranceIDs, id) != b.utteranceIDs.end();
    });
}

std::optional<QString> nonEmpty(QString text)
{
    if (text.isEmpty()) {
        return std::nullopt;
    }
    return text;
}

// What a caption shows of one sentence at `now`, worked out once per block.
struct Shown {
    // Points into the paragraph being turned into a block, so it must not outlive that paragraph.
    const Sentence* sentence;
    QString best;
    QString text;
    std::optional<Translation> translation;
    Date settleMoment;
};

// The Japanese line a sentence contributes to its block's readings: its readings while they
// still annotate the text shown, else the plain text; nothing when nothing shown is Japanese.
std::optional<QString> japaneseLine(const Shown& shown)
{
    // The translation is tested first, so it wins when both it and the source look Japanese.
    QString japanese;
    if (shown.translation && CaptionGrouping::looksJapanese(shown.translation->text)) {
        japanese = shown.translation->text;
    } else if (CaptionGrouping::looksJapanese(shown.text)) {
        japanese = shown.text;
    } else {
        return std::nullopt;
    }
    const auto& ruby = shown.sentence->furigana;
    // Readings made for an earlier wording no longer match the shown text and are dropped.
    if (ruby && text::canonicallyEqual(FuriganaMarkup::plain(*ruby), japanese)) {
        return *ruby;
    }
    return japanese;
}

qint64 truncatedMilliseconds(double seconds)
{
    const double milliseconds = std::trunc(seconds * 1000);
    // Written as a negation so that NaN, for which every comparison is false, also gives 0.
    if (!(milliseconds > 0)) {
        return 0;
    }
    // As a double the maximum rounds up to 2^63, which no longer fits, so equality must be caught
    // before the cast.
    if (milliseconds >= double(std::numeric_limits<qint64>::max())) {
        return std::numeric_limits<qint64>::max();
    }
    return qint64(milliseconds);
}

} // namespace

// Walks the sentences once and compares each with the one before it. The sentence at `from` always
// opens a paragraph with a fresh character count, so the result matches the tail of a full run
// only if `from` is where a paragraph starts there.
std::vector<TranscriptSnapshot::Paragraph> TranscriptSnapshot::paragraphs(qsizetype from) const
{
    const qsizetype count = sentences.size();
    Q_ASSERT_X(from >= 0 && from <= count, "TranscriptSnapshot::paragraphs", "start index outside the sentences");
    std::vector<Paragraph> result;
    qsizetype characters = 0;
    const Sentence* previous = nullptr;
    bool previousLooksChinese = false;
    // The clamp keeps the loop in range where the assertion is compiled out.
    for (qsizetype i = std::clamp<qsizetype>(from, 0, count); i < count; ++i) {
        const Sentence& sentence = sentences[i];
        // Length and script come from the original text, not bestText, so a revision does not move
        // paragraph borders.
        const qsizetype length = text::length(sentence.text);
        const bool looksChinese = CaptionGrouping::looksChinese(sentence.text);
        bool startsParagraph = previous == nullptr || sentence.channel != previous->channel;
        // A one-character sentence (a lone はい) may join whatever came before it on its channel.
        if (!startsParagraph && length != 1) {
            // An empty text, of length 0, takes this test as well.
            startsParagraph = looksChinese != previousLooksChinese || !shareUtterance(sentence, *previous);
        }
        if (!startsParagraph) {
            // The limit holds for one-character sentences too. After 50 characters, a sentence of
            // 10 still fits (60), while one of 11 opens a new paragraph (61).
            startsParagraph = characters + length > paragraphCharacters;
        }
        if (startsParagraph) {
            result.emplace_back();
            characters = 0;
        }
        result.back().push_back(sentence);
        characters += length;
        // A one-character sentence that joined also becomes the previous one, so the next sentence
        // is compared with its script and utterances.
        previous = &sentence;
        previousLooksChinese = looksChinese;
    }
    return result;
}

// Gives one block per paragraph, in the same order. Each sentence's shown state is worked out
// first, and the block's fields are then derived from it, so they agree on what the caption shows
// at `now`.
std::vector<CaptionGrouping::CaptionBlock> TranscriptSnapshot::captionBlocks(const std::vector<Paragraph>& of,
                                                                             bool labelsChannels, bool translates,
                                                                             const TranslationRouter::Config& routing,
                                                                             bool live, Date now) const
{
    // Offsets count from the transcript's first sentence; without sentences there are none.
    const bool hasReference = !sentences.empty();
    // Taken from the snapshot, not from the paragraphs passed in, so offsets stay the same when
    // only later paragraphs are asked for.
    const Date reference = hasReference ? sentences.front().startedAt : Date{};
    TranslationRouter::Config originRule = routing;
    // The argument replaces the flag inside routing.
    originRule.translates = translates;
    // The minimum length is measured on the best text, which may be newer than the text a settled
    // caption shows.
    const auto wouldTranslate = [&](const Shown& shown) {
        return text::length(shown.best) >= routing.minimumCharacters
            && TranslationRouter::origin(*shown.sentence, originRule).has_value();
    };

    std::vector<CaptionGrouping::CaptionBlock> result;
    result.reserve(of.size());
    for (const Paragraph& paragraph : of) {
        std::vector<Shown> shown;
        shown.reserve(paragraph.size());
        for (const Sentence& sentence : paragraph) {
            shown.push_back({&sentence, sentence.bestText(), sentence.captionText(now, captionSettle),
                             sentence.captionTranslation(now, captionSettle), sentence.endedAt + captionSettle});
        }

        CaptionGrouping::CaptionBlock block;
        QString source;
        QString translation;
        bool anyTranslation = false;
        for (const Shown& s : shown) {
            // Texts are joined without a separator.
            source += s.text;
            if (s.translation) {
                translation += s.translation->text;
                anyTranslation = true;
            }
            block.sentenceIDs.push_back(s.sentence->id);
        }
        block.source = nonEmpty(source);
        // Without translation the field stays unset even if sentences hold translations.
        if (translates) {
            block.translation = nonEmpty(translation);
        }

        // One sentence with readings is enough. The others then add their plain Japanese line, or
        // nothing if they show no Japanese.
        if (std::ranges::any_of(paragraph, [](const Sentence& s) { return s.furigana.has_value(); })) {
            QString furigana;
            for (const Shown& s : shown) {
                furigana += japaneseLine(s).value_or(QString());
            }
            block.furigana = nonEmpty(furigana);
        }

        if (labelsChannels && !paragraph.empty()) {
            // paragraphs() starts anew at each channel change, so the first sentence's channel
            // holds for the whole paragraph.
            block.channel = paragraph.front().channel;
        }

        if (translates) {
            // The first failure in sentence order stands for the block.
            for (const Shown& s : shown) {
                if (s.sentence->translationFailure) {
                    block.translationFailure = s.sentence->translationFailure;
                    break;
                }
            }
            // One waiting sentence is enough. Open sentences and failed ones do not count as
            // waiting.
            block.isAwaitingTranslation = std::ranges::any_of(shown, [&](const Shown& s) {
                return s.sentence->isClosed && !s.sentence->translationFailure && wouldTranslate(s)
                    && TranslationRouter::needsTranslation(*s.sentence);
            });
            block.isProvisional = live && std::ranges::any_of(shown, [](const Shown& s) {
                return !s.sentence->translationFailure && s.translation
                    && s.translation->origin == TranslationOrigin::provisional;
            });
        }

        // The part of the source whose translation is still missing while the rest shows one.
        if (translates && anyTranslation) {
            QString pending;
            for (const Shown& s : shown) {
                if (!s.translation && wouldTranslate(s)) {
                    pending += s.text;
                }
            }
            block.pendingSource = nonEmpty(pending);
        }

        if (hasReference && !paragraph.empty()) {
            block.startOffset = paragraph.front().startedAt.secondsSince(reference);
        }

        // Corrections and translations that came after the caption stopped changing.
        QString lateCorrection;
        QString lateTranslation;
        for (const Shown& s : shown) {
            // Until this moment the caption still follows the sentence, so no change can be late.
            if (now < s.settleMoment) {
                continue;
            }
            const auto& revisions = s.sentence->revisions;
            // Only the newest revision counts. For a sentence that ended at 100, the caption
            // settles at 110: a revision at 112 with a different text is late, one at exactly 110
            // is not.
            if (!revisions.empty() && revisions.back().at > s.settleMoment
                && !text::canonicallyEqual(revisions.back().text, s.text)) {
                lateCorrection += revisions.back().text;
            }
            const auto standing = Sentence::standing(s.sentence->translations);
            // A translation the caption already shows is not reported again as late.
            if (standing && standing->at > s.settleMoment
                && (!s.translation || !text::canonicallyEqual(standing->text, s.translation->text))) {
                lateTranslation += standing->text;
            }
        }
        block.lateCorrection = nonEmpty(lateCorrection);
        if (translates) {
            block.lateTranslation = nonEmpty(lateTranslation);
        }
        result.push_back(std::move(block));
    }
    return result;
}

// Makes one row per sentence, open ones included, starting at `from`.
std::vector<TranscriptSegment> TranscriptSnapshot::transcriptSegments(bool labelsChannels, qsizetype from) const
{
    std::vector<TranscriptSegment> rows;
    // A start past the end gives no rows, and a negative one gives them all.
    from = std::clamp<qsizetype>(from, 0, sentences.size());
    rows.reserve(size_t(sentences.size() - from));
    qint64 sequence = from;
    for (auto it = sentences.begin() + from; it != sentences.end(); ++it) {
        const Sentence& sentence = *it;
        TranscriptSegment row;
        row.id = sentence.id.raw;
        // Numbers count from 1 over the whole transcript: with `from` = 5 the first row gets 6, as
        // it would in a full run.
        row.sequence = ++sequence;
        if (labelsChannels) {
            row.channel = sentence.channel;
        }
        row.startedAt = sentence.startedAt;
        row.sourceText = sentence.bestText();
        const auto standing = Sentence::standing(sentence.translations);
        row.translatedText = standing ? standing->text : QString();
        row.status = sentence.isClosed ? TranscriptSegment::SegmentStatus::complete
                                       : TranscriptSegment::SegmentStatus::provisional;
        // An open sentence's end can still move, so its row gets no duration. A closed one lasting
        // 2.5 seconds gets 2500.
        if (sentence.isClosed) {
            row.finalLatencyMilliseconds = truncatedMilliseconds(sentence.endedAt.secondsSince(sentence.startedAt));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

} // namespace aurelin
