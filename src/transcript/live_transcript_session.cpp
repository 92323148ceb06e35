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

// The last `count` of `items` (all of them when there are fewer, none for a count below 1).
template <class T>
std::vector<T> lastOf(const std::vector<T>& items, qint64 count)
{
    const auto kept = size_t(std::clamp<qint64>(count, 0, qint64(items.size())));
    return std::vector<T>(items.end() - std::ptrdiff_t(kept), items.end());
}

QStringList readableTexts(const std::vector<const Sentence*>& sentences)
{
    QStringList texts;
    for (const Sentence* sentence : sentences) {
        QString readable = sentence->readableText();
        if (!readable.isEmpty()) {
            texts.push_back(std::move(readable));
        }
    }
    return texts;
}

} // namespace

bool operator==(const LiveTranscriptSession::FuriganaRequest& a, const LiveTranscriptSession::FuriganaRequest& b)
{
    return a.id == b.id && a.channel == b.channel && text::canonicallyEqual(a.japanese, b.japanese);
}

bool operator==(const LiveTranscriptSession::Captions& a, const LiveTranscriptSession::Captions& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

bool operator==(const LiveTranscriptSession::Captions& a, const std::vector<CaptionGrouping::CaptionBlock>& b)
{
    return std::equal(a.begin(), a.end(), b.begin(), b.end());
}

LiveTranscriptSession::LiveTranscriptSession(TranslationRouter::Config routing, TranscriptSegmenter segmenter)
    : segmenter_(std::move(segmenter)), configuredRouting_(routing)
{
}

void LiveTranscriptSession::reset()
{
    log_ = TranscriptEventLog();
    segmenter_ = TranscriptSegmenter(segmenter_.config());
    fold_ = TranscriptReadModel::Fold();
    cachedSnapshot_.reset();
    thawCaptions();
    attempted_.clear();
    annotated_.clear();
    readingsSettled_.clear();
    provisionallyAttempted_.clear();
    repaired_.clear();
    glossaryScannedAt_ = 0;
    summarizedAt_ = 0;
    contextRepairedAt_ = 0;
    channelsWithDeltas_.clear();
    closedSentencesSpanChannels_ = false;
}

TranslationRouter::Config LiveTranscriptSession::routing()
{
    TranslationRouter::Config inForce = configuredRouting_;
    inForce.separatedChannels = configuredRouting_.separatedChannels && usesMultipleChannels();
    return inForce;
}

bool LiveTranscriptSession::usesMultipleChannels()
{
    if (closedSentencesSpanChannels_) {
        return true;
    }
    if (channelsWithDeltas_.size() < 2) {
        return false;
    }
    const TranscriptSnapshot& current = snapshot();
    if (!current.usesMultipleChannels()) {
        return false;
    }
    std::optional<CaptureChannel> closedChannel;
    for (const Sentence& sentence : current.sentences) {
        if (!sentence.isClosed) {
            continue;
        }
        if (!closedChannel) {
            closedChannel = sentence.channel;
        } else if (sentence.channel != *closedChannel) {
            closedSentencesSpanChannels_ = true;
            break;
        }
    }
    return true;
}

const TranscriptSnapshot& LiveTranscriptSession::snapshot()
{
    if (!cachedSnapshot_) {
        cachedSnapshot_ = fold_.snapshot();
    }
    return *cachedSnapshot_;
}

template <class Write>
void LiveTranscriptSession::write(Write&& append)
{
    const qsizetype before = log_.events.size();
    append();
    if (log_.events.size() != before) {
        cachedSnapshot_.reset();
        fold_.advance(log_);
    }
}

std::optional<TranscriptSegmenter::Directive> LiveTranscriptSession::ingest(const QString& delta,
                                                                            TranscriptSegmenter::DeltaKind kind,
                                                                            CaptureChannel channel, Date at,
                                                                            std::optional<Date> speechAnchor)
{
    if (!delta.isEmpty()) {
        channelsWithDeltas_.insert(channel);
    }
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

void LiveTranscriptSession::recordFor(SentenceID id, CaptureChannel channel, Date at, Payload payload)
{
    if (frozenSentenceIDs_.contains(id)) {
        thawCaptions();
    }
    readingsSettled_.remove(id);
    write([&] { log_.events.append(TranscriptEvent::make(at, channel, std::move(payload))); });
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
    attempted_.remove(for_);
}

bool LiveTranscriptSession::reviseSource(SentenceID id, CaptureChannel channel, const QString& expecting,
                                         const QString& to, SourceRevisionOrigin origin, Date at)
{
    const auto& sentences = snapshot().sentences;
    const auto found = std::ranges::find_if(
        sentences, [&](const Sentence& sentence) { return sentence.id == id && sentence.channel == channel; });
    if (found == sentences.end() || !text::canonicallyEqual(found->bestText(), expecting)) {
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

std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::claimPendingRequests(Date now)
{
    const TranslationRouter::Config config = routing();
    std::vector<Request> requests = TranslationRouter::pendingRequests(snapshot(), config, now);
    std::erase_if(requests, [&](const Request& request) { return attempted_.contains(request.sentenceID); });
    for (const Request& request : requests) {
        attempted_.insert(request.sentenceID);
    }
    return requests;
}

std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::claimProvisionalRequests()
{
    const TranslationRouter::Config config = routing();
    std::vector<Request> requests = TranslationRouter::provisionalRequests(snapshot(), config);
    std::vector<Request> kept;
    for (Request& request : requests) {
        const qint64 length = text::length(request.text);
        const auto sent = provisionallyAttempted_.constFind(request.sentenceID);
        if (sent != provisionallyAttempted_.constEnd() && length < *sent + 16) {
            continue;
        }
        provisionallyAttempted_.insert(request.sentenceID, length);
        kept.push_back(std::move(request));
    }
    return kept;
}

std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::claimPendingRepairs()
{
    const TranslationRouter::Config config = routing();
    std::vector<Request> requests = TranslationRouter::repairRequests(snapshot(), config);
    std::erase_if(requests, [&](const Request& request) { return repaired_.contains(request.sentenceID); });
    for (const Request& request : requests) {
        repaired_.insert(request.sentenceID);
    }
    return requests;
}

std::vector<LiveTranscriptSession::Request> LiveTranscriptSession::retryFailedTranslations(Date now)
{
    for (const Sentence& sentence : snapshot().sentences) {
        if (sentence.translationFailure) {
            attempted_.remove(sentence.id);
        }
    }
    return claimPendingRequests(now);
}

std::vector<LiveTranscriptSession::FuriganaRequest> LiveTranscriptSession::claimPendingFurigana(Date now)
{
    std::vector<FuriganaRequest> result;
    for (const Sentence& sentence : snapshot().sentences) {
        if (!sentence.isClosed) {
            continue;
        }
        // A settled caption keeps showing what it showed until a result reaches its sentence, so
        // one that was looked at once settled needs no second look.
        const bool settled = !(now < sentence.endedAt + captionSettleSeconds);
        if (settled && readingsSettled_.contains(sentence.id)) {
            continue;
        }
        if (auto japanese = shownJapaneseNeedingReadings(sentence, now)) {
            const auto last = annotated_.constFind(sentence.id);
            if (last == annotated_.constEnd() || !text::canonicallyEqual(*last, *japanese)) {
                annotated_.insert(sentence.id, *japanese);
                result.push_back({sentence.id, std::move(*japanese), sentence.channel});
            }
        }
        if (settled) {
            readingsSettled_.insert(sentence.id);
        } else {
            readingsSettled_.remove(sentence.id);
        }
    }
    return result;
}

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

std::vector<const Sentence*> LiveTranscriptSession::closedSentences()
{
    std::vector<const Sentence*> closed;
    for (const Sentence& sentence : snapshot().sentences) {
        if (sentence.isClosed) {
            closed.push_back(&sentence);
        }
    }
    return closed;
}

std::optional<QStringList> LiveTranscriptSession::claimGlossaryScan(qint64 stride, qint64 window)
{
    const auto closed = closedSentences();
    const auto count = qint64(closed.size());
    if (count < glossaryScannedAt_ + stride) {
        return std::nullopt;
    }
    glossaryScannedAt_ = count;
    return readableTexts(lastOf(closed, window));
}

std::optional<QStringList> LiveTranscriptSession::claimSummaryScan(qint64 stride)
{
    const auto closed = closedSentences();
    const auto count = qint64(closed.size());
    if (count < summarizedAt_ + stride) {
        return std::nullopt;
    }
    const qint64 since = std::clamp<qint64>(summarizedAt_, 0, count);
    summarizedAt_ = count;
    return readableTexts(lastOf(closed, count - since));
}

std::optional<std::vector<Sentence>> LiveTranscriptSession::claimContextRepair(qint64 stride, qint64 window,
                                                                               bool force)
{
    const auto closed = closedSentences();
    const auto count = qint64(closed.size());
    const qint64 needed = force ? 1 : stride;
    if (contextRepairedAt_ + needed > count) {
        return std::nullopt;
    }
    contextRepairedAt_ = count;
    std::vector<Sentence> kept;
    for (const Sentence* sentence : lastOf(closed, window)) {
        if (!sentence->isTranslationOnly() && !wasRepairedInContext(*sentence)) {
            kept.push_back(*sentence);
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
    std::vector<const Sentence*> context;
    for (const Sentence* sentence : closedSentences()) {
        if (!sentence->isTranslationOnly() && !repairing.contains(sentence->id)) {
            context.push_back(sentence);
        }
    }
    QStringList texts;
    for (const Sentence* sentence : lastOf(context, limit)) {
        texts.push_back(sentence->bestText());
    }
    return texts;
}

LiveTranscriptSession::Captions LiveTranscriptSession::captionBlocks(bool translates, Date now)
{
    const TranslationRouter::Config routingInForce = routing();
    const CaptionShape shape{labelsChannels_, translates, routingInForce};
    if (frozenShape_ != shape) {
        thawCaptions();
        frozenShape_ = shape;
    }

    const TranscriptSnapshot& current = snapshot();
    const SnapshotList<Sentence>& sentences = current.sentences;
    if (sentences.size() < frozenSentenceCount_
        || (frozenSentenceCount_ > 0 && sentences[frozenSentenceCount_ - 1].id != lastFrozenSentenceID_)) {
        thawCaptions();
    }

    // The frozen prefix still ends a paragraph only while the sentence after it starts a new
    // one: a sentence dated into the gap behind the prefix may join its last paragraph. So the
    // last frozen paragraph is grouped again and has to come out the same.
    std::vector<TranscriptSnapshot::Paragraph> paragraphs = current.paragraphs(lastFrozenParagraphStart_);
    if (frozenSentenceCount_ > 0) {
        if (paragraphs.empty() || qsizetype(paragraphs.front().size()) != frozenSentenceCount_ - lastFrozenParagraphStart_) {
            thawCaptions();
            paragraphs = current.paragraphs(0);
        } else {
            paragraphs.erase(paragraphs.begin());
        }
    }
    std::vector<CaptionBlock> blocks =
        current.captionBlocks(paragraphs, labelsChannels_, translates, routingInForce, true, now);

    // Settled paragraphs join the prefix, in order; the last paragraph always stays live.
    size_t frozenNow = 0;
    for (; frozenNow + 1 < paragraphs.size(); ++frozenNow) {
        const TranscriptSnapshot::Paragraph& paragraph = paragraphs[frozenNow];
        const bool settled = std::ranges::all_of(paragraph, [&](const Sentence& sentence) {
            return sentence.isClosed && now.secondsSince(sentence.endedAt) > captionSettleSeconds;
        });
        if (!settled) {
            break;
        }
        lastFrozenParagraphStart_ = frozenSentenceCount_;
        frozenSentenceCount_ += qsizetype(paragraph.size());
        for (const Sentence& sentence : paragraph) {
            frozenSentenceIDs_.insert(sentence.id);
        }
        lastFrozenSentenceID_ = paragraph.back().id;
    }
    const auto firstLive = blocks.begin() + std::ptrdiff_t(frozenNow);
    std::move(blocks.begin(), firstLive, std::back_inserter(*frozenBlocks_));
    blocks.erase(blocks.begin(), firstLive);
    return Captions(frozenBlocks_, std::move(blocks));
}

void LiveTranscriptSession::thawCaptions()
{
    if (!frozenBlocks_->empty()) {
        frozenBlocks_ = std::make_shared<std::deque<CaptionBlock>>();
    }
    frozenSentenceCount_ = 0;
    frozenSentenceIDs_.clear();
    lastFrozenSentenceID_.reset();
    lastFrozenParagraphStart_ = 0;
}

} // namespace aurelin
