/*
 * Cuts transcript text into caption blocks, export sentences or plain pieces. Each of the three
 * functions gathers text in a buffer and hands it to a local lambda that trims it, empties the
 * buffer and stores the result; a last call after the loop takes up text that no break has ended.
 * Rows are never split by blocks() and sentences(), while splitSentences() cuts inside its text.
 * Pieces without meaningful content join the sentence before them, except in blocks(), which keeps
 * them as blocks of their own.
 */
#include "transcript/caption_grouping.h"

#include "base/text.h"
#include "transcript/sentence_text.h"

#include <algorithm>

namespace aurelin {
namespace {

constexpr QStringView sentenceEnders = u"。！？!?";
// Used by sentences(), where a semicolon is no break; splitSentences() uses the set below, where
// it is.
constexpr QStringView exportSoftBreaks = u"，、,";
constexpr QStringView splitSoftBreaks = u"，,、；;";

} // namespace

// Texts are compared by canonical equivalence: an "é" stored as one code point equals an "e" with
// a combining accent, which QString's own comparison would tell apart.
bool operator==(const CaptionSentence& a, const CaptionSentence& b)
{
    return a.id == b.id && text::canonicallyEqual(a.source, b.source)
        && text::canonicallyEqual(a.translation, b.translation) && a.startOffset == b.startOffset;
}

bool operator==(const CaptionGrouping::CaptionBlock& a, const CaptionGrouping::CaptionBlock& b)
{
    using text::canonicallyEqualOptional;
    return canonicallyEqualOptional(a.source, b.source) && canonicallyEqualOptional(a.translation, b.translation)
        && a.sentenceIDs == b.sentenceIDs && canonicallyEqualOptional(a.furigana, b.furigana)
        && a.channel == b.channel && canonicallyEqualOptional(a.translationFailure, b.translationFailure)
        && a.isAwaitingTranslation == b.isAwaitingTranslation && a.isProvisional == b.isProvisional
        && canonicallyEqualOptional(a.pendingSource, b.pendingSource) && a.startOffset == b.startOffset
        && canonicallyEqualOptional(a.lateCorrection, b.lateCorrection)
        && canonicallyEqualOptional(a.lateTranslation, b.lateTranslation);
}

bool CaptionGrouping::looksChinese(QStringView text)
{
    sentence_text::ChineseScan scan;
    scan.feed(text);
    return scan.looksChinese();
}

bool CaptionGrouping::looksJapanese(QStringView text)
{
    return sentence_text::hasKana(text);
}

bool CaptionGrouping::hasMeaningfulContent(QStringView text)
{
    return sentence_text::hasContent(text);
}

std::vector<CaptionGrouping::CaptionBlock> CaptionGrouping::blocks(const std::vector<TranscriptSegment>& from,
                                                                   int softBreakAfter)
{
    std::vector<CaptionBlock> result;
    QString source;
    QString translation;
    std::optional<CaptureChannel> channel;

    // Empties the buffers and the channel even when there is nothing to store, so white space does
    // not leak into the next block.
    const auto commit = [&] {
        const QString trimmedSource = text::trimmed(source);
        const QString trimmedTranslation = text::trimmed(translation);
        source.clear();
        translation.clear();
        if (!trimmedSource.isEmpty() || !trimmedTranslation.isEmpty()) {
            CaptionBlock block;
            if (!trimmedSource.isEmpty()) {
                block.source = trimmedSource;
            }
            if (!trimmedTranslation.isEmpty()) {
                block.translation = trimmedTranslation;
            }
            block.channel = channel;
            block.isAwaitingTranslation = true;
            result.push_back(std::move(block));
        }
        channel.reset();
    };

    for (const TranscriptSegment& row : from) {
        // The rows gathered so far belong to the old channel, so they are committed before this
        // one is added.
        if (channel && row.channel != channel) {
            commit();
        }
        channel = row.channel;
        source += row.sourceText;
        translation += row.translatedText;
        // Tested after a whole row is added, so a block can outgrow the limit: with softBreakAfter
        // 20 the limit is 40, and 38 source characters plus a row of 10 make one block of 48. The
        // length of the translation does not count.
        if (sentence_text::endsWithAnyOf(source, sentenceEnders)
            || sentence_text::endsWithAnyOf(translation, sentenceEnders)
            || text::length(source) >= 2 * qsizetype(softBreakAfter)) {
            commit();
        }
    }
    commit();
    return result;
}

std::vector<CaptionSentence> CaptionGrouping::sentences(const std::vector<TranscriptSegment>& from,
                                                        std::optional<Date> reference)
{
    if (from.empty()) {
        return {};
    }
    const Date referenceMoment = reference.value_or(from.front().startedAt);
    std::vector<CaptionSentence> entries;
    QString source;
    QString translation;
    std::optional<QUuid> pending;
    double offset = 0;

    const auto flush = [&] {
        const QString trimmedSource = text::trimmed(source);
        const QString trimmedTranslation = text::trimmed(translation);
        source.clear();
        translation.clear();
        // Taken before the reset, which makes the next row open a new sentence with its own id and
        // offset.
        const QUuid id = pending.value_or(QUuid());
        pending.reset();
        if (trimmedSource.isEmpty() && trimmedTranslation.isEmpty()) {
            return;
        }
        // A piece without content gets no entry and its id is dropped; with no sentence before it,
        // its text is dropped too.
        if (hasMeaningfulContent(trimmedSource) || hasMeaningfulContent(trimmedTranslation)) {
            entries.push_back({id, trimmedSource, trimmedTranslation, offset});
        } else if (!entries.empty()) {
            // A lone ender or closing bracket belongs to the sentence before it.
            entries.back().source += trimmedSource;
            entries.back().translation += trimmedTranslation;
        }
    };

    for (const TranscriptSegment& row : from) {
        if (!pending) {
            pending = row.id;
            // A row that starts before the reference moment, say by 3 seconds, gets offset 0 and
            // not -3.
            offset = std::max(0.0, row.startedAt.secondsSince(referenceMoment));
        }
        source += row.sourceText;
        translation += row.translatedText;
        // Once the sentence has any translation, only the translation decides where it ends; an
        // ender in the source no longer cuts. A translation of white space alone also takes over,
        // and the sentence then goes on to the next row.
        const QString decisive = text::trimmed(translation.isEmpty() ? source : translation);
        if (decisive.isEmpty()) {
            continue;
        }
        // A comma cuts from 24 characters on, itself included; an ender cuts at any length.
        if (sentence_text::endsWithAnyOf(decisive, sentenceEnders)
            || (sentence_text::endsWithAnyOf(decisive, exportSoftBreaks) && text::length(decisive) > 23)) {
            flush();
        }
    }
    if (pending) {
        flush();
    }
    return entries;
}

QStringList CaptionGrouping::splitSentences(QStringView text)
{
    QStringList result;
    QString piece;
    qsizetype pieceLength = 0;

    const auto commit = [&] {
        const QString trimmed = text::trimmed(piece);
        piece.clear();
        pieceLength = 0;
        if (trimmed.isEmpty()) {
            return;
        }
        // In "什么?!" the "?" commits "什么?", then the "!" arrives as a piece without content and is
        // joined on, which gives "什么?!" again.
        if (hasMeaningfulContent(trimmed)) {
            result.append(trimmed);
        } else if (!result.isEmpty()) {
            result.last() += trimmed;
        }
    };

    // Lengths count graphemes, so a character made of several code units adds one. White space at
    // the start of a piece counts too, as trimming comes later.
    text::forEachGrapheme(text, [&](QStringView c) {
        piece += c;
        ++pieceLength;
        const bool single = c.size() == 1;
        // An ender that carries a combining mark is longer than one code unit and does not cut.
        if (single && sentenceEnders.contains(c[0])) {
            // A comma as the 28th character of a piece cuts; as the 27th it does not.
            commit();
        } else if (single && splitSoftBreaks.contains(c[0]) && pieceLength > 27) {
            commit();
        }
        return true;
    });
    commit();
    return result;
}

} // namespace aurelin
