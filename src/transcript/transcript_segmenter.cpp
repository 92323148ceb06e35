/*
 * Turns text deltas into log events, holding for each channel the text of its open sentence and
 * whether an utterance is open. A delta is cut into pieces at sentence enders and at some spaces;
 * each piece is appended as a delta event, and a close event follows where a sentence ends. The
 * text being cut is the source or, in translation mode, the streamed translation, as
 * Pending::building() selects. After each delta the caller gets a delay and a reason for closing
 * the utterance if nothing more arrives. Closing, switching the mode and finishing then end what
 * is still open.
 */
#include "transcript/transcript_segmenter.h"

#include "base/text.h"
#include "transcript/sentence_text.h"

#include <algorithm>
#include <limits>
#include <vector>

namespace aurelin {
namespace {

using Payload = TranscriptEvent::Payload;

// Appends one event and gives its id.
QUuid append(TranscriptEventLog& log, CaptureChannel channel, Payload payload, Date at,
             std::optional<Date> receivedAt = std::nullopt)
{
    log.events.append(TranscriptEvent::make(at, channel, std::move(payload), receivedAt));
    return log.events.constLast().id;
}

} // namespace

TranscriptSegmenter::TranscriptSegmenter() : config_(Config{}) {}

bool TranscriptSegmenter::endsWithEnder(QStringView text)
{
    return sentence_text::endsWithAnyOf(text, sentenceEnders);
}

bool TranscriptSegmenter::carriesSentence(QStringView text)
{
    return sentence_text::hasContent(text);
}

// The range spans the Hiragana and Katakana blocks. Halfwidth katakana lie outside it and do not
// count as kana here.
bool TranscriptSegmenter::isKana(QStringView character)
{
    return sentence_text::hasScalarIn(character, 0x3040, 0x30FF);
}

// Plans the cuts without changing any state. The last piece is the text that stays open, even if
// it ends with an ender: "一。二。" gives "一。" and "二。", and only the first is closed by the caller.
TranscriptSegmenter::Pieces TranscriptSegmenter::sentencePieces(QStringView of, QStringView continuing)
{
    const std::vector<QString> characters = text::graphemes(of);
    const auto isEnder = [](const QString& c) { return c.size() == 1 && sentenceEnders.contains(c[0]); };

    // Positions of the last kana and the last non-whitespace character, so that "later in the
    // delta" is one comparison.
    qsizetype lastKana = -1;
    qsizetype lastNonWhitespace = -1;
    for (qsizetype i = 0; i < qsizetype(characters.size()); ++i) {
        if (isKana(characters[size_t(i)])) {
            lastKana = i;
        }
        if (!text::isWhitespace(characters[size_t(i)])) {
            lastNonWhitespace = i;
        }
    }

    Pieces result;
    qsizetype index = 0;
    // An earlier delta may have left a sentence that ends with an ender. It is over once something
    // other than whitespace arrives, but enders at the front still belong to it: after "真的？", the
    // delta "！走" gives leading "！" and the piece "走".
    result.closeFirst = lastNonWhitespace >= 0 && endsWithEnder(continuing) && carriesSentence(continuing);
    if (result.closeFirst) {
        while (index < qsizetype(characters.size()) && isEnder(characters[size_t(index)])) {
            result.leading += characters[size_t(index++)];
        }
    }

    // The running sentence text is `continuing` (until the first cut, and unless it closed
    // first) followed by the current piece; `continuing` is scanned only when it matters.
    bool runningHoldsContinuing = !result.closeFirst;
    std::optional<sentence_text::ChineseScan> continuingScan;
    sentence_text::ChineseScan pieceScan;
    const auto runningLooksChinese = [&] {
        if (!runningHoldsContinuing) {
            return pieceScan.looksChinese();
        }
        // The open text is scanned at most once per call, and not at all unless a space with kana
        // behind it asks for it.
        if (!continuingScan) {
            continuingScan.emplace();
            continuingScan->feed(continuing);
        }
        return continuingScan->followedBy(pieceScan).looksChinese();
    };
    QString piece;
    // After the first cut the running sentence is the piece alone, so the open text must no longer
    // count towards its language.
    const auto completePiece = [&] {
        result.pieces.append(piece);
        piece.clear();
        pieceScan.reset();
        runningHoldsContinuing = false;
    };

    for (; index < qsizetype(characters.size()); ++index) {
        const QString& c = characters[size_t(index)];
        // Whitespace between Chinese text and a later kana run separates two sentences.
        if (text::isWhitespace(c) && !piece.isEmpty() && lastKana > index && runningLooksChinese()) {
            // The space itself is dropped: "你好 さようなら" gives "你好" and "さようなら".
            completePiece();
            continue;
        }
        piece += c;
        pieceScan.feed(c);
        // An ender cuts only if more than whitespace follows in this delta. At the end it stays
        // open, so that enders in the next delta can still join it.
        if (isEnder(c) && lastNonWhitespace > index) {
            completePiece();
        }
    }
    // Empty only when the leading enders used up the whole delta.
    if (!piece.isEmpty()) {
        result.pieces.append(piece);
    }
    return result;
}

// An ender wins over the length, and no value means the sentence may stay open. With the limit of
// 48, a text of 48 code units that are all surrogate pairs has 24 characters and is not capped.
std::optional<BoundaryReason> TranscriptSegmenter::closingReason(QStringView text) const
{
    if (endsWithEnder(text)) {
        return BoundaryReason::punctuation;
    }
    // A text of fewer code units than the limit has fewer characters too; only then count.
    if (text.size() >= config_.maxUnpunctuatedCharacters && text::length(text) >= config_.maxUnpunctuatedCharacters) {
        return BoundaryReason::lengthCap;
    }
    return std::nullopt;
}

TranscriptSegmenter::Directive TranscriptSegmenter::boundaryDirective(const Pending& state, const Config& config)
{
    // While no source text is pending, the translation decides the wait, so its final ender can
    // shorten the delay from 2.6 to 0.6 by default.
    const QString& looked = state.buildsFromTranslation || state.source.isEmpty() ? state.streamed : state.source;
    if (endsWithEnder(looked)) {
        return {config.punctuationDelay, BoundaryReason::punctuation};
    }
    return {config.idleDelay, BoundaryReason::idle};
}

// Leaves the text in place; callers clear it themselves, since what has to go depends on the mode
// and the occasion.
void TranscriptSegmenter::closeSentence(Pending& state, CaptureChannel channel, BoundaryReason reason, Date at,
                                        std::optional<Date> receivedAt, TranscriptEventLog& into)
{
    const QUuid identity = state.identity.value_or(QUuid::createUuid());
    // Lets the next appended delta give its id to the next sentence. Otherwise two sentences would
    // close under one id.
    state.identity.reset();
    append(into, channel, Payload::sentenceClosed(SentenceID{identity}, reason), at, receivedAt);
}

bool TranscriptSegmenter::endUtterance(Pending& state, CaptureChannel channel, BoundaryReason reason, Date at,
                                       TranscriptEventLog& into)
{
    if (!state.hasOpenUtterance) {
        return false;
    }
    append(into, channel, Payload::utteranceClosed(reason), at);
    state.hasOpenUtterance = false;
    // Becomes the earliest start that the next utterance may be given.
    state.lastClosedAt = at;
    return true;
}

std::optional<TranscriptSegmenter::Directive> TranscriptSegmenter::ingest(const QString& delta, DeltaKind kind,
                                                                          CaptureChannel channel, Date at,
                                                                          std::optional<Date> speechAnchor,
                                                                          TranscriptEventLog& into)
{
    if (delta.isEmpty()) {
        return std::nullopt;
    }
    // Source text arriving in translation mode means that the source is back. The switch comes
    // first, so the old sentence is closed and the restored event logged before this delta.
    if (kind == DeltaKind::source && channels_[channel].buildsFromTranslation) {
        buildFromTranslation(false, channel, at, into);
    }
    Pending& state = channels_[channel];

    // Source text builds in source mode and translation text in translation mode. The remaining
    // case, a translation beside a live source, is only logged and kept: it opens no utterance and
    // gives no sentence its id.
    const bool buildingStream = (kind == DeltaKind::source) != state.buildsFromTranslation;
    if (!buildingStream) {
        append(into, channel, Payload::streamedTranslationDelta(delta), at);
        state.streamed += delta;
        return boundaryDirective(state, config_);
    }

    // The first delta of an utterance is dated from the start of speech, but never before the
    // channel's previous utterance closed and never after it arrived.
    Date start = at;
    if (!state.hasOpenUtterance && speechAnchor) {
        // With the last close at 10 and arrival at 12, an anchor of 8 gives 10, one of 11 stays
        // 11, and one of 15 gives 12. Before any close the floor is minus infinity and has no
        // effect.
        const Date floor = state.lastClosedAt.value_or(Date{-std::numeric_limits<double>::infinity()});
        start = std::min(std::max(*speechAnchor, floor), at);
    }
    const bool fromSource = kind == DeltaKind::source;
    const auto appendDelta = [&](const QString& text) {
        // A source delta may be dated back to the start of speech, so its arrival is passed along
        // as well.
        const QUuid id = fromSource ? append(into, channel, Payload::sourceDelta(text), start, at)
                                    : append(into, channel, Payload::streamedTranslationDelta(text), start);
        if (!state.identity) {
            state.identity = id;
        }
        state.building() += text;
    };

    // The result holds its own strings, so the open text can be extended and cleared below while
    // the pieces are used.
    const Pieces cut = sentencePieces(delta, state.building());
    if (cut.closeFirst) {
        // These enders go into the log before the close, under the old sentence's id.
        if (!cut.leading.isEmpty()) {
            appendDelta(cut.leading);
        }
        closeSentence(state, channel, BoundaryReason::punctuation, start, at, into);
        state.building().clear();
    }
    for (qsizetype i = 0; i < cut.pieces.size(); ++i) {
        // For "什么？！走" the pieces are "什么？", "！" and "走". The first closes as a sentence, the
        // second has no content and stays, and "！走" is left open.
        appendDelta(cut.pieces[i]);
        // A piece without content (a lone ！) stays and begins the next sentence.
        if (i + 1 < cut.pieces.size() && carriesSentence(state.building())) {
            closeSentence(state, channel, BoundaryReason::punctuation, start, at, into);
            state.building().clear();
        }
    }
    // Set only after the start was chosen, so later deltas of this utterance are dated by their
    // arrival.
    state.hasOpenUtterance = true;

    // Only the length cap closes at once; a final ender waits for the delay. The utterance stays
    // open here, so the caller still gets an idle directive.
    if (closingReason(state.building()) == BoundaryReason::lengthCap) {
        closeSentence(state, channel, BoundaryReason::lengthCap, at, at, into);
        state.building().clear();
        return Directive{config_.idleDelay, BoundaryReason::idle};
    }
    return boundaryDirective(state, config_);
}

void TranscriptSegmenter::closeUtterance(CaptureChannel channel, BoundaryReason reason, Date at,
                                         TranscriptEventLog& into)
{
    const auto found = channels_.find(channel);
    if (found == channels_.end()) {
        return;
    }
    Pending& state = found->second;
    if (endUtterance(state, channel, reason, at, into)) {
        // The sentence closes by its own text, not by the caller's reason; a short text
        // without an ender stays open for the next utterance.
        if (const auto closing = closingReason(state.building())) {
            closeSentence(state, channel, *closing, at, at, into);
            if (!state.buildsFromTranslation) {
                state.source.clear();
            }
            // In translation mode this is the text of the sentence just closed; in source mode it
            // is the translation that ran beside it.
            state.streamed.clear();
            return;
        }
    }
    // Reached when no utterance was open or the sentence stays open. In translation mode the
    // streamed text is that sentence and must survive.
    if (!state.buildsFromTranslation) {
        state.streamed.clear();
    }
}

// The flag changes last because building() depends on it: the old text has to be closed and
// cleared under the old mode. In the log the closes therefore stand before the lost or restored
// event.
void TranscriptSegmenter::buildFromTranslation(bool fromTranslation, CaptureChannel channel, Date at,
                                               TranscriptEventLog& into)
{
    const auto found = channels_.find(channel);
    // A channel not seen yet counts as source mode, so switching it to source adds no state and no
    // event.
    if ((found == channels_.end() ? false : found->second.buildsFromTranslation) == fromTranslation) {
        return;
    }
    Pending& state = channels_[channel];
    endUtterance(state, channel, BoundaryReason::idle, at, into);
    if (!text::isBlank(state.building())) {
        closeSentence(state, channel, BoundaryReason::idle, at, at, into);
    }
    // Translation text of the current utterance stays: it begins the new building text.
    state.building().clear();
    append(into, channel, fromTranslation ? Payload::sourceStreamLost() : Payload::sourceStreamRestored(), at);
    state.buildsFromTranslation = fromTranslation;
}

bool TranscriptSegmenter::buildsFromTranslation(CaptureChannel channel) const
{
    const auto found = channels_.find(channel);
    return found != channels_.end() && found->second.buildsFromTranslation;
}

void TranscriptSegmenter::finish(BoundaryReason reason, Date at, TranscriptEventLog& into)
{
    for (const CaptureChannel channel : allCases<CaptureChannel>()) {
        const auto found = channels_.find(channel);
        if (found == channels_.end()) {
            continue;
        }
        Pending& state = found->second;
        endUtterance(state, channel, reason, at, into);
        if (state.buildsFromTranslation || !text::isBlank(state.source)) {
            closeSentence(state, channel, reason, at, at, into);
        }
        // Comes last because it ends the life of the state used above. The channel's mode and its
        // last close time go too, so a later delta starts afresh in source mode.
        channels_.erase(found);
    }
}

} // namespace aurelin
