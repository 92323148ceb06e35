/*
 * Runs one live session: it feeds recognised text to the segmenter, keeps the event log, and hands
 * out work for translation, repair, furigana, glossary and summary. Events are appended through
 * write(), which advances the fold, drops the cached snapshot and queues newly closed sentences.
 * The claim methods take work from those queues or from sentence counts and mark it as taken; the
 * record methods bring results back and queue closed sentences again. captionBlocks() keeps
 * settled paragraphs frozen and rebuilds only the tail, so whatever changes a frozen sentence must
 * thaw it first.
 */
#include "transcript/live_transcript_session.h"

#include "base/text.h"
#include "transcript/furigana_markup.h"

#include <algorithm>

namespace aurelin {
namespace {

using Payload = TranscriptEvent::Payload;

// A caption follows its sentence until this long after the sentence ended, then stays.
constexpr double captionSettleSeconds = 10;

bool wasRepairedInContext(const Sentence& sentence)
{
    return std::ranges::any_of(sentence.revisions, [](const SourceRevision& revision) {
        return revision.origin == SourceRevisionOrigin::contextual;
    });
}

// The readable texts of the last `count` sentences of the list.
QStringList readableTextsOfLast(const ChunkedList<Sentence>& sentences, qint64 count)
{
    // Blank texts are dropped after the count is applied, so fewer than count texts can come back.
    const qsizetype kept = qsizetype(std::clamp<qint64>(count, 0, sentences.size()));
    QStringList texts;
    for (qsizetype i = sentences.size() - kept; i < sentences.size(); ++i) {
        QString readable = sentences[i].readableText();
        if (!readable.isEmpty()) {
            texts.push_back(std::move(readable));
        }
    }
    return texts;
}

} // namespace

// Text is compared by canonical equivalence, so が as one scalar equals か plus a combining mark.
bool operator==(const LiveTranscriptSession::FuriganaRequest& a, const LiveTranscriptSession::FuriganaRequest& b)
{
    return a.id == b.id && a.channel == b.channel && text::canonicallyEqual(a.japanese, b.japanese);
}

bool operator==(const LiveTranscriptSession::Captions& a, const LiveTranscriptSession::Captions& b)
{
    if (a.size() != b.size()) {
        return false;
    }
    // Settled blocks are appended to and never changed while a result holds them: two results
    // of the same settled list agree on the blocks both see.
    const qsizetype skip = a.settled_ && a.settled_ == b.settled_ ? std::min(a.settledCount_, b.settledCount_) : 0;
    // With 5 settled blocks in a, 7 in b and the same settled list, the first 5 are skipped and
    // comparison starts at index 5, where a's live blocks begin.
    return std::equal(a.begin() + skip, a.end(), b.begin() + skip, b.end());
}

bool operator==(const LiveTranscriptSession::Captions& a, const std::vector<CaptionGrouping::CaptionBlock>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

LiveTranscriptSession::LiveTranscriptSession(TranslationRouter::Config routing, TranscriptSegmenter segmenter)
    : segmenter_(std::move(segmenter)), configuredRouting_(routing)
{
}

// Starts a new session on the same object: the segmenter's configuration is carried over and
// configuredRouting_ is left alone. The candidate routings are emptied, so the next claim sees a
// difference and queues all closed sentences.
void LiveTranscriptSession::reset()
{
    log_ = TranscriptEventLog();
    segmenter_ = TranscriptSegmenter(segmenter_.config());
    fold_ = TranscriptReadModel::Fold();
    cachedSnapshot_.reset();
    thawCaptions();
    frozenShape_.reset();
    closedSinceCaptions_.reset();
    attempted_.clear();
    annotated_.clear();
    provisionallyAttempted_.clear();
    repaired_.clear();
    glossaryScannedAt_ = 0;
    summarizedAt_ = 0;
    contextRepairedAt_ = 0;
    translationCandidates_.clear();
    translationCandidatesRouting_.reset();
    repairCandidates_.clear();
    repairCandidatesRouting_.reset();
    readingCandidates_.clear();
    readingsSettled_.clear();
    readingsSettledByEnd_.clear();
}

// Configured channel separation takes effect only once two channels have sentences. That moment
// changes the result, which makes the claim methods look at all closed sentences again and
// captionBlocks() thaw its prefix.
TranslationRouter::Config LiveTranscriptSession::routing()
{
    TranslationRouter::Config inForce = configuredRouting_;
    inForce.separatedChannels = configuredRouting_.separatedChannels && usesMultipleChannels();
    return inForce;
}

bool LiveTranscriptSession::usesMultipleChannels()
{
    // Closed sentences stay; a channel without deltas has no open sentence.
    std::optional<CaptureChannel> seen;
    for (const auto& [channel, count] : fold_.closedCountByChannel()) {
        if (count > 0) {
            if (seen && *seen != channel) {
                return true;
            }
            seen = channel;
        }
    }
    for (const auto& [position, sentence] : openSentences()) {
        if (seen && *seen != sentence->channel) {
            return true;
        }
        seen = sentence->channel;
    }
    return false;
}

std::vector<std::pair<qsizetype, const Sentence*>> LiveTranscriptSession::openSentences()
{
    // The pointers returned aim into this cached snapshot, so the next write() invalidates them.
    // Positions count closed and open sentences together.
    const SnapshotList<Sentence>& sentences = snapshot().sentences;
    std::vector<std::pair<qsizetype, const Sentence*>> open;
    for (const qsizetype position : sentences.insertedPositions()) {
        open.emplace_back(position, &sentences[position]);
    }
    Q_ASSERT(qsizetype(open.size()) == sentences.size() - closedSentences().size());
    return open;
}

void LiveTranscriptSession::shrinkAfterSweep(QSet<SentenceID>& candidates)
{
    // A change of the routing makes every closed sentence a candidate once. A hash table keeps
    // its size when its entries leave, and walking it would cost the whole session at every claim.
    if (candidates.capacity() > 4 * (candidates.size() + 16)) {
        // With 10 entries left, a capacity above 104 is squeezed; the 16 keeps small sets from
        // being reallocated again and again.
        candidates.squeeze();
    }
}

// Returns a separate list, so callers can remove ids from the set while walking it. Ids that are
// not closed are left out but stay in the set; sorting replaces hash order with transcript order.
std::vector<std::pair<qsizetype, SentenceID>> LiveTranscriptSession::closedInOrder(const QSet<SentenceID>& ids) const
{
    std::vector<std::pair<qsizetype, SentenceID>> ordered;
    ordered.reserve(size_t(ids.size()));
    for (const SentenceID& id : ids) {
        if (const auto position = fold_.closedPosition(id)) {
            ordered.emplace_back(*position, id);
        }
    }
    std::ranges::sort(ordered, {}, &std::pair<qsizetype, SentenceID>::first);
    return ordered;
}

// position 2 with count 5 gives the two sentences before it, oldest first; a negative count gives
// none. position indexes the closed sentences, not the snapshot, which also holds open ones.
QStringList LiveTranscriptSession::contextBefore(qsizetype position, qint64 count) const
{
    const qsizetype kept = qsizetype(std::clamp<qint64>(count, 0, position));
    QStringList context;
    context.reserve(kept);
    for (qsizetype i = position - kept; i < position; ++i) {
        context.append(closedSentences()[i].bestText());
    }
    return context;
}

// Built on first use after a write and reused until the next one; do not keep the reference across
// a write().
const TranscriptSnapshot& LiveTranscriptSession::snapshot()
{
    if (!cachedSnapshot_) {
        cachedSnapshot_ = fold_.snapshot();
    }
    return *cachedSnapshot_;
}

// Brings the log, the fold and the queues into step. append may add no event, one or several, and
// the log size before and after tells which are new.
template <class Write>
void LiveTranscriptSession::write(Write&& append)
{
    const qsizetype before = log_.events.size();
    append();
    const qsizetype after = log_.events.size();
    if (after == before) {
        return;
    }
    cachedSnapshot_.reset();
    // The fold has to take in the new events first, because noteClosed() asks it for each
    // sentence's closed position.
    fold_.advance(log_);
    for (qsizetype i = before; i < after; ++i) {
        if (const auto* closed = log_.events.at(i).payload.as<Payload::SentenceClosed>()) {
            noteClosed(closed->sentenceID);
        }
    }
}

void LiveTranscriptSession::noteClosed(SentenceID id)
{
    const auto position = fold_.closedPosition(id);
    if (!position) {
        return; // closed without text: no sentence
    }
    closedSinceCaptions_ = std::min(closedSinceCaptions_.value_or(*position), *position);
    translationCandidates_.insert(id);
    repairCandidates_.insert(id);
    readingCandidates_.insert(id);
}

std::optional<TranscriptSegmenter::Directive> LiveTranscriptSession::ingest(const QString& delta,
                                                                            TranscriptSegmenter::DeltaKind kind,
                                                                            CaptureChannel channel, Date at,
                                                                            std::optional<Date> speechAnchor)
{
    std::optional<TranscriptSegmenter::Directive> directive;
    write([&] { directive = segmenter_.ingest(delta, kind, channel, at, speechAnchor, log_); });
    return directive;
}

void LiveTranscriptSession::closeUtterance(CaptureChannel channel, BoundaryReason reason, Date at)
{
    write([&] { segmenter_.closeUtterance(channel, reason, at, log_); });
}

void LiveTranscriptSession::finish(BoundaryReason reason, Date at)
{
    write([&] { segmenter_.finish(reason, at, log_); });
}

void LiveTranscriptSession::buildFromTranslation(bool fromTranslation, CaptureChannel channel, Date at)
{
    write([&] { segmenter_.buildFromTranslation(fromTranslation, channel, at, log_); });
}

// Common path of all results for a sentence. Its frozen paragraph, if any, is thawed together with
// those behind it, and its settled reading is forgotten, so both are worked out again from the new
// event.
void LiveTranscriptSession::recordFor(SentenceID id, CaptureChannel channel, Date at, Payload payload)
{
    if (const auto paragraph = frozenSentenceParagraphs_.constFind(id); paragraph != frozenSentenceParagraphs_.constEnd()) {
        thawFrom(*paragraph);
    }
    forgetSettledReading(id);
    write([&] { log_.events.append(TranscriptEvent::make(at, channel, std::move(payload))); });
    // The result may change what the sentence needs; an open one is looked at when it closes.
    if (fold_.closedPosition(id)) {
        translationCandidates_.insert(id);
    }
}

void LiveTranscriptSession::forgetSettledReading(SentenceID id)
{
    const auto settled = readingsSettled_.constFind(id);
    if (settled == readingsSettled_.constEnd()) {
        return;
    }
    // Several sentences can end at the same moment, so the entry is found by id among those
    // sharing the time.
    const auto [first, last] = readingsSettledByEnd_.equal_range(*settled);
    for (auto it = first; it != last; ++it) {
        if (it->second == id) {
            readingsSettledByEnd_.erase(it);
            break;
        }
    }
    readingsSettled_.erase(settled);
    readingCandidates_.insert(id);
}

void LiveTranscriptSession::recordTranslation(const QString& text, SentenceID for_, TranslationOrigin origin,
                                              CaptureChannel channel, Date at)
{
    recordFor(for_, channel, at, Payload::sentenceTranslated(for_, text, origin));
}

void LiveTranscriptSession::recordTranslationFailure(const QString& reason, SentenceID for_, CaptureChannel channel,
                                                     Date at)
{
    recordFor(for_, channel, at, Payload::sentenceTranslationFailed(for_, reason));
}

void LiveTranscriptSession::recordFurigana(const QString& ruby, SentenceID for_, CaptureChannel channel, Date at)
{
    recordFor(for_, channel, at, Payload::sentenceFurigana(for_, ruby));
}

void LiveTranscriptSession::recordSourceRevision(const QString& text, SentenceID for_, SourceRevisionOrigin origin,
                                                 CaptureChannel channel, Date at)
{
    recordFor(for_, channel, at, Payload::sourceRevised(for_, text, origin));
    // A new source text frees the sentence for translation again; a recorded failure leaves the
    // mark until retryFailedTranslations() lifts it.
    attempted_.remove(for_);
}

// Applies a correction only if the sentence still reads as the caller expects. Another channel, an
// unknown id or a text changed in the meantime gives false, and nothing is recorded.
bool LiveTranscriptSession::reviseSource(SentenceID id, CaptureChannel channel, const QString& expecting,
                                         const QString& to, SourceRevisionOrigin origin, Date at)
{
    const Sentence* found = nullptr;
    if (const auto position = fold_.closedPosition(id); position && closedSentences()[*position].channel == channel) {
        found = &closedSentences()[*position];
    } else {
        for (const auto& [place, sentence] : openSentences()) {
            if (sentence->id == id && sentence->channel == channel) {
                found = sentence;
                break;
            }
        }
    }
    if (found == nullptr || !text::canonicallyEqual(found->bestText(), expecting)) {
        return false;
    }
    recordSourceRevision(to, id, origin, channel, at);
    return true;
}

void LiveTranscriptSession::attachGlossary(const std::vector<GlossaryTerm>& terms, Date at)
{
    if (terms.empty()) {
        return;
    }
    write([&] {
        log_.events.append(TranscriptEvent::make(at, CaptureChannel::system, Payload::glossaryLearned(terms)));
    });
}

// Claims closed sentences that need translating, in transcript order. A candidate leaves the queue
// when it is claimed, was already attempted or needs nothing; one held back stays for a later
// call.
std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::claimPendingRequests(Date now)
{
    const TranslationRouter::Config config = routing();
    // A new routing can make sentences pending that needed nothing before, so all closed ones are
    // queued again. attempted_ still stops those already sent.
    if (translationCandidatesRouting_ != config) {
        for (const Sentence& sentence : closedSentences()) {
            translationCandidates_.insert(sentence.id);
        }
        translationCandidatesRouting_ = config;
    }
    std::vector<Request> requests;
    for (const auto& [position, id] : closedInOrder(translationCandidates_)) {
        if (attempted_.contains(id)) {
            translationCandidates_.remove(id); // back when a revision or a retry lets it go again
            continue;
        }
        const Sentence& sentence = closedSentences()[position];
        QString best = sentence.bestText();
        const auto origin = TranslationRouter::pendingOrigin(sentence, best, config);
        if (!origin) {
            translationCandidates_.remove(id);
            continue;
        }
        if (TranslationRouter::isHeldBack(sentence, *origin, config, now)) {
            continue; // due once the repair's grace has passed
        }
        requests.push_back({id, std::move(best), contextBefore(position, config.contextSentences), *origin,
                            sentence.channel});
        translationCandidates_.remove(id);
    }
    for (const Request& request : requests) {
        attempted_.insert(request.sentenceID);
    }
    shrinkAfterSweep(translationCandidates_);
    return requests;
}

std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::claimProvisionalRequests()
{
    const TranslationRouter::Config config = routing();
    std::vector<Request> kept;
    if (!config.translates) {
        return kept;
    }
    for (const auto& [position, sentence] : openSentences()) {
        if (!TranslationRouter::wantsProvisional(*sentence, config)) {
            continue;
        }
        const qint64 length = text::length(sentence->text);
        const auto sent = provisionallyAttempted_.constFind(sentence->id);
        // An open sentence is sent again only after growing by 16: sent at 20, it is next due at
        // 36.
        if (sent != provisionallyAttempted_.constEnd() && length < *sent + 16) {
            continue;
        }
        // attempted_ is left alone, so the finished sentence can still be claimed by
        // claimPendingRequests() once it closes.
        provisionallyAttempted_.insert(sentence->id, length);
        // The raw texts of the closed sentences before it.
        const SnapshotList<Sentence>& sentences = snapshot().sentences;
        QStringList context;
        const qint64 wanted = std::max<qint64>(config.contextSentences, 0);
        // position counts open sentences too, so closed ones are picked while walking back;
        // prepending restores transcript order.
        for (qsizetype i = position - 1; i >= 0 && context.size() < wanted; --i) {
            if (sentences[i].isClosed) {
                context.prepend(sentences[i].text);
            }
        }
        kept.push_back({sentence->id, sentence->text, context, TranslationOrigin::provisional, sentence->channel});
    }
    return kept;
}

std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::claimPendingRepairs()
{
    const TranslationRouter::Config config = routing();
    std::vector<Request> requests;
    // Returns before touching the queue, so sentences closed while repair is off are still there
    // when it is switched on.
    if (!config.repairsSource) {
        return requests;
    }
    if (repairCandidatesRouting_ != config) {
        for (const Sentence& sentence : closedSentences()) {
            repairCandidates_.insert(sentence.id);
        }
        repairCandidatesRouting_ = config;
    }
    for (const auto& [position, id] : closedInOrder(repairCandidates_)) {
        // Removed before the check, so a candidate gets one look until it is queued again;
        // repaired_ keeps a sentence from being requested twice.
        repairCandidates_.remove(id);
        const Sentence& sentence = closedSentences()[position];
        if (repaired_.contains(id) || !TranslationRouter::wantsRepair(sentence, config)) {
            continue;
        }
        requests.push_back({id, sentence.text, contextBefore(position, config.contextSentences),
                            TranslationOrigin::refined, sentence.channel});
    }
    repairCandidates_.clear(); // what is left was not closed
    for (const Request& request : requests) {
        repaired_.insert(request.sentenceID);
    }
    return requests;
}

// Lifts the attempted mark from sentences showing a failure and claims at once, so other pending
// sentences are returned too. An open one cannot be claimed yet, but is free to go when it closes.
std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::retryFailedTranslations(Date now)
{
    for (const SentenceID& id : fold_.closedIDsShowingFailure()) {
        attempted_.remove(id);
        translationCandidates_.insert(id);
    }
    for (const auto& [position, sentence] : openSentences()) {
        if (sentence->translationFailure) {
            attempted_.remove(sentence->id);
        }
    }
    return claimPendingRequests(now);
}

// Asks for readings of the Japanese text a caption shows. A sentence stays queued until its
// caption has settled, as the shown text may still change, and annotated_ holds the last text
// requested so the same one is not requested twice in a row.
std::vector<LiveTranscriptSession::FuriganaRequest> LiveTranscriptSession::claimPendingFurigana(Date now)
{
    // The settled sentences whose caption follows them again at this `now` are looked at too.
    QSet<SentenceID> looking = readingCandidates_;
    // Entries are ordered by end time, so the walk starts at the latest end and stops at the first
    // one still settled. This matters when now is earlier than in a previous call: a sentence that
    // ended at 100 and was settled at 110 is looked at again at 105.
    for (auto it = readingsSettledByEnd_.rbegin(); it != readingsSettledByEnd_.rend(); ++it) {
        if (!(now < Date{it->first} + captionSettleSeconds)) {
            break;
        }
        looking.insert(it->second);
    }
    std::vector<FuriganaRequest> result;
    for (const auto& [position, id] : closedInOrder(looking)) {
        const Sentence& sentence = closedSentences()[position];
        // A settled caption keeps showing what it showed until a result reaches its sentence, so
        // one that was looked at once settled needs no second look.
        const bool settled = !(now < sentence.endedAt + captionSettleSeconds);
        if (settled && readingsSettled_.contains(id)) {
            continue;
        }
        if (auto japanese = shownJapaneseNeedingReadings(sentence, now)) {
            const auto last = annotated_.constFind(id);
            if (last == annotated_.constEnd() || !text::canonicallyEqual(*last, *japanese)) {
                annotated_.insert(id, *japanese);
                result.push_back({id, std::move(*japanese), sentence.channel});
            }
        }
        if (settled) {
            readingCandidates_.remove(id);
            readingsSettled_.insert(id, sentence.endedAt.seconds);
            readingsSettledByEnd_.emplace(sentence.endedAt.seconds, id);
        } else {
            forgetSettledReading(id);
        }
    }
    shrinkAfterSweep(readingCandidates_);
    return result;
}

// A Japanese translation is preferred and the source text is the fallback. Text without kanji
// needs no readings and gives nothing.
std::optional<QString> LiveTranscriptSession::shownJapaneseNeedingReadings(const Sentence& sentence, Date now)
{
    QString japanese;
    const auto translation = sentence.captionTranslation(now, captionSettleSeconds);
    if (translation && CaptionGrouping::looksJapanese(translation->text)) {
        japanese = translation->text;
    } else {
        japanese = sentence.captionText(now, captionSettleSeconds);
        if (!CaptionGrouping::looksJapanese(japanese)) {
            return std::nullopt;
        }
    }
    if (!FuriganaMarkup::needsAnnotation(japanese)) {
        return std::nullopt;
    }
    return japanese;
}

std::optional<QStringList> LiveTranscriptSession::claimGlossaryScan(qint64 stride, qint64 window)
{
    const auto count = qint64(closedSentences().size());
    // With a stride of 5 and the last scan at 10, the next is due at 15 closed sentences. The
    // window may reach back over sentences already scanned.
    if (count < glossaryScannedAt_ + stride) {
        return std::nullopt;
    }
    glossaryScannedAt_ = count;
    return readableTextsOfLast(closedSentences(), window);
}

std::optional<QStringList> LiveTranscriptSession::claimSummaryScan(qint64 stride)
{
    const auto count = qint64(closedSentences().size());
    if (count < summarizedAt_ + stride) {
        return std::nullopt;
    }
    // Read before summarizedAt_ moves on: with 12 counted last time and 20 now, the last 8
    // sentences are used.
    const qint64 since = std::clamp<qint64>(summarizedAt_, 0, count);
    summarizedAt_ = count;
    return readableTextsOfLast(closedSentences(), count - since);
}

std::optional<std::vector<Sentence>> LiveTranscriptSession::claimContextRepair(qint64 stride, qint64 window,
                                                                               bool force)
{
    const ChunkedList<Sentence>& closed = closedSentences();
    const auto count = qint64(closed.size());
    // Force waives the stride but still wants at least one more closed sentence than at the last
    // claim.
    const qint64 needed = force ? 1 : stride;
    if (contextRepairedAt_ + needed > count) {
        return std::nullopt;
    }
    // Counted even when too few sentences remain below, so the next unforced claim waits for a
    // full stride again.
    contextRepairedAt_ = count;
    std::vector<Sentence> kept;
    for (qsizetype i = closed.size() - qsizetype(std::clamp<qint64>(window, 0, count)); i < closed.size(); ++i) {
        const Sentence& sentence = closed[i];
        if (!sentence.isTranslationOnly() && !wasRepairedInContext(sentence)) {
            kept.push_back(sentence);
        }
    }
    if (kept.size() < 2) {
        return std::nullopt;
    }
    return kept;
}

QStringList LiveTranscriptSession::contextForRepair(const std::vector<Sentence>& sentences, qint64 limit)
{
    QSet<SentenceID> repairing;
    for (const Sentence& sentence : sentences) {
        repairing.insert(sentence.id);
    }
    // From the newest back, until `limit` are found.
    const ChunkedList<Sentence>& closed = closedSentences();
    QStringList texts;
    // Skipped sentences do not count towards limit, so the search goes further back; prepending
    // keeps the result oldest first.
    for (qsizetype i = closed.size() - 1; i >= 0 && texts.size() < limit; --i) {
        const Sentence& sentence = closed[i];
        if (!sentence.isTranslationOnly() && !repairing.contains(sentence.id)) {
            texts.prepend(sentence.bestText());
        }
    }
    return texts;
}

// Returns the frozen prefix plus freshly built blocks for the rest. First, anything that could
// have changed the prefix thaws it; then the sentences from the last frozen paragraph on are
// grouped; last, paragraphs that have settled join the prefix. Thawing must come first because it
// moves the point where grouping starts.
LiveTranscriptSession::Captions LiveTranscriptSession::captionBlocks(bool translates, Date now)
{
    const TranslationRouter::Config routingInForce = routing();
    const CaptionShape shape{labelsChannels_, translates, routingInForce};
    if (frozenShape_ != shape) {
        thawCaptions();
        frozenShape_ = shape;
    }

    // A sentence that closed or opens inside the frozen prefix regroups the paragraphs from the
    // one before it on; the paragraphs before that keep their grouping.
    std::optional<qsizetype> inserted = std::exchange(closedSinceCaptions_, std::nullopt);
    for (const auto& [position, sentence] : openSentences()) {
        inserted = std::min(inserted.value_or(position), position);
    }
    if (inserted && *inserted < frozenSentenceCount_) {
        // Finds the paragraph holding the sentence before the insertion. With starts 0, 4, 9 and
        // an insertion at 9, sentence 8 lies in paragraph 1, so paragraphs 1 and 2 are thawed.
        // Position 0 has no sentence before it and thaws everything.
        const auto after = std::upper_bound(frozenParagraphStarts_.begin(), frozenParagraphStarts_.end(), *inserted - 1);
        thawFrom(*inserted == 0 ? 0 : qsizetype(after - frozenParagraphStarts_.begin()) - 1);
    }

    const TranscriptSnapshot& current = snapshot();
    const SnapshotList<Sentence>& sentences = current.sentences;
    // A list shorter than the prefix, or another sentence at its last place, means the stored
    // positions no longer fit.
    if (sentences.size() < frozenSentenceCount_
        || (frozenSentenceCount_ > 0 && sentences[frozenSentenceCount_ - 1].id != lastFrozenSentenceID_)) {
        thawCaptions();
    }

    // The frozen prefix still ends a paragraph only while the sentence after it starts a new
    // one: a sentence dated into the gap behind the prefix may join its last paragraph. So the
    // last frozen paragraph is grouped again and has to come out the same.
    std::vector<TranscriptSnapshot::Paragraph> paragraphs = current.paragraphs(lastFrozenParagraphStart_);
    if (frozenSentenceCount_ > 0) {
        // Starts 0 and 4 with 9 frozen sentences expect 5 in the first regrouped paragraph. If it
        // has 6, that paragraph is thawed; if 5, it is dropped from the list. Either way
        // paragraphs then begins at frozenSentenceCount_, which the freezing below relies on.
        if (paragraphs.empty() || qsizetype(paragraphs.front().size()) != frozenSentenceCount_ - lastFrozenParagraphStart_) {
            thawFrom(qsizetype(frozenParagraphStarts_.size()) - 1);
        } else {
            paragraphs.erase(paragraphs.begin());
        }
    }
    std::vector<CaptionBlock> blocks =
        current.captionBlocks(paragraphs, labelsChannels_, translates, routingInForce, true, now);

    // Settled paragraphs join the prefix, in order; the last paragraph always stays live.
    size_t frozenNow = 0;
    // Stops at the first paragraph not settled, because the prefix must stay unbroken. Exactly 10
    // seconds after its end a sentence still counts as live.
    for (; frozenNow + 1 < paragraphs.size(); ++frozenNow) {
        const TranscriptSnapshot::Paragraph& paragraph = paragraphs[frozenNow];
        const bool settled = std::ranges::all_of(paragraph, [&](const Sentence& sentence) {
            return sentence.isClosed && now.secondsSince(sentence.endedAt) > captionSettleSeconds;
        });
        if (!settled) {
            break;
        }
        const auto index = qsizetype(frozenParagraphStarts_.size());
        // The old count is the index of this paragraph's first sentence, so it is stored before
        // the paragraph's size is added.
        lastFrozenParagraphStart_ = frozenSentenceCount_;
        frozenParagraphStarts_.push_back(frozenSentenceCount_);
        frozenSentenceCount_ += qsizetype(paragraph.size());
        for (const Sentence& sentence : paragraph) {
            frozenSentenceParagraphs_.insert(sentence.id, index);
        }
        lastFrozenSentenceID_ = paragraph.back().id;
        // Earlier results may share this list. They can bear an append, since each goes by its own
        // settled count, as the comparison of Captions does.
        frozenBlocks_->append(std::move(blocks[frozenNow]));
    }
    blocks.erase(blocks.begin(), blocks.begin() + std::ptrdiff_t(frozenNow));
    return Captions(frozenBlocks_, std::move(blocks));
}

// Gives up the frozen paragraphs from this index on; a negative index means all, one past the end
// does nothing. With starts 0, 4, 9, thawing from 1 leaves one paragraph, a count of 4 and a last
// start of 0.
void LiveTranscriptSession::thawFrom(qsizetype paragraph)
{
    const auto frozen = qsizetype(frozenParagraphStarts_.size());
    paragraph = std::max<qsizetype>(paragraph, 0);
    if (paragraph >= frozen) {
        return;
    }
    // The ids come from the blocks, so the map is cleaned before the blocks are cut.
    for (qsizetype i = paragraph; i < frozen; ++i) {
        for (const SentenceID& id : (*frozenBlocks_)[i].sentenceIDs) {
            frozenSentenceParagraphs_.remove(id);
        }
    }
    // Results handed out keep the blocks they were given.
    if (frozenBlocks_.use_count() > 1) {
        frozenBlocks_ = std::make_shared<SettledCaptionBlocks>(frozenBlocks_->prefix(paragraph));
    } else {
        frozenBlocks_->truncate(paragraph);
    }
    // Read before the resize, which drops this entry.
    frozenSentenceCount_ = frozenParagraphStarts_[size_t(paragraph)];
    frozenParagraphStarts_.resize(size_t(paragraph));
    lastFrozenParagraphStart_ = paragraph > 0 ? frozenParagraphStarts_.back() : 0;
    lastFrozenSentenceID_ = paragraph > 0 ? std::optional((*frozenBlocks_)[paragraph - 1].sentenceIDs.back())
                                          : std::nullopt;
}

} // namespace aurelin
