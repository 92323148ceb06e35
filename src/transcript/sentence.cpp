/*
 * Compares transcript records and works out which text and which translation a sentence shows.
 * Revisions and translations are kept as lists whose last entry counts as the newest, and
 * provisional translations give way to any other kind. The caption methods add a cut-off, the
 * sentence's end plus a settle time, after which results filed later mostly no longer change what
 * is shown.
 */
#include "transcript/sentence.h"

#include "base/text.h"

#include <algorithm>

namespace aurelin {
bool operator==(const Translation& a, const Translation& b)
{
    return a.origin == b.origin && a.at == b.at && text::canonicallyEqual(a.text, b.text);
}

// The covered length takes part because bestText() uses it: two revisions with the same text but
// different lengths can yield different sentences.
bool operator==(const SourceRevision& a, const SourceRevision& b)
{
    return a.origin == b.origin && a.at == b.at && a.sourceCharacterCount == b.sourceCharacterCount
        && text::canonicallyEqual(a.text, b.text);
}

bool operator==(const Utterance& a, const Utterance& b)
{
    return a.id == b.id && a.channel == b.channel && a.startedAt == b.startedAt && a.endedAt == b.endedAt
        && a.isClosed == b.isClosed && text::canonicallyEqual(a.text, b.text);
}

// Translations and revisions are compared entry by entry with the operators above, so their order
// matters. The sentence's own text comes last and is reached only when everything else matches.
bool operator==(const Sentence& a, const Sentence& b)
{
    return a.id == b.id && a.channel == b.channel && a.startedAt == b.startedAt && a.endedAt == b.endedAt
        && a.isClosed == b.isClosed && a.utteranceIDs == b.utteranceIDs && a.translations == b.translations
        && a.revisions == b.revisions && text::canonicallyEqualOptional(a.translationFailure, b.translationFailure)
        && text::canonicallyEqualOptional(a.furigana, b.furigana) && text::canonicallyEqual(a.text, b.text);
}

QString Sentence::bestText() const
{
    if (revisions.empty()) {
        return text;
    }
    const SourceRevision& newest = revisions.back();
    if (newest.sourceCharacterCount) {
        // The revision replaces the first `covered` characters and whatever was added since is
        // kept: with the text "abcdef", a count of 4 and the revision "ABCD", the result is
        // "ABCDef". A negative count is treated as 0.
        const qint64 covered = std::max<qint64>(0, *newest.sourceCharacterCount);
        if (text::length(text) >= covered) {
            return newest.text + text::dropFirst(text, covered);
        }
    }
    return newest.text;
}

QString Sentence::readableText() const
{
    QString best = bestText();
    if (!best.isEmpty()) {
        return best;
    }
    // Reached when there is no source text, as for a sentence built from its translation alone.
    if (const auto translation = standing(translations)) {
        return translation->text;
    }
    return {};
}

bool Sentence::isTranslationOnly() const
{
    if (!text.isEmpty()) {
        return false;
    }
    // Judged by the standing translation, so the answer turns false once a translation of another
    // non-provisional origin is filed.
    const auto translation = standing(translations);
    return translation && translation->origin == TranslationOrigin::streamed;
}

std::optional<Translation> Sentence::standing(const std::vector<Translation>& translations)
{
    // Goes by position in the list, not by time: provisional, refined, provisional gives the
    // refined one.
    for (auto it = translations.rbegin(); it != translations.rend(); ++it) {
        if (it->origin != TranslationOrigin::provisional) {
            return *it;
        }
    }
    if (translations.empty()) {
        return std::nullopt;
    }
    return translations.back();
}

QString Sentence::captionText(Date now, double settle) const
{
    const Date settleMoment = endedAt + settle;
    if (now < settleMoment) {
        return bestText();
    }
    // With an end at 10 s and a settle time of 2 s, a revision filed at 12 s still counts and one
    // filed at 13 s is passed over.
    for (auto it = revisions.rbegin(); it != revisions.rend(); ++it) {
        if (it->at <= settleMoment) {
            return it->text;
        }
    }
    return text;
}

std::optional<Translation> Sentence::captionTranslation(Date now, double settle) const
{
    // Also guarantees an entry for the front() at the end.
    if (translations.empty()) {
        return std::nullopt;
    }
    const Date settleMoment = endedAt + settle;
    if (now < settleMoment) {
        return standing(translations);
    }
    std::vector<Translation> bySettle;
    for (const Translation& translation : translations) {
        if (translation.at <= settleMoment) {
            bySettle.push_back(translation);
        }
    }
    const auto frozen = standing(bySettle);
    if (!frozen || frozen->origin == TranslationOrigin::provisional) {
        // Nothing but provisional text was there by the cut-off, so a match here was filed after
        // it; a late real translation is still shown.
        for (auto it = translations.rbegin(); it != translations.rend(); ++it) {
            if (it->origin != TranslationOrigin::provisional) {
                return *it;
            }
        }
    }
    if (frozen) {
        return frozen;
    }
    // Every translation is provisional and came after the cut-off. Taking the first keeps the
    // caption unchanged when more of them follow.
    return translations.front();
}

} // namespace aurelin
