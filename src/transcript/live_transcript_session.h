#pragma once

#include "base/date.h"
#include "records/enumerations.h"
#include "transcript/caption_grouping.h"
#include "transcript/glossary_term.h"
#include "transcript/index_iterator.h"
#include "transcript/sentence.h"
#include "transcript/settled_caption_blocks.h"
#include "transcript/transcript_enums.h"
#include "transcript/transcript_event_log.h"
#include "transcript/transcript_ids.h"
#include "transcript/transcript_read_model.h"
#include "transcript/transcript_segmenter.h"
#include "transcript/transcript_snapshot.h"
#include "transcript/translation_router.h"

#include <QHash>
#include <QSet>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

namespace aurelin {

// The transcript of the live session that is running: owns its event log, the segmenter that
// writes into it and the fold that reads it, hands every piece of model work out once, files
// the results back as events and keeps the caption stream, reusing the blocks of paragraphs
// that have settled. It never calls a model, starts a timer or touches a file. Main thread only.
//
// The log's events are implicitly shared: the session keeps the only live copy, so that an
// append never copies the whole log. Owners read it through log() and keep no copy across writes.
class LiveTranscriptSession {
public:
    using Request = TranslationRouter::Request;
    using CaptionBlock = CaptionGrouping::CaptionBlock;

    // One sentence whose shown Japanese text needs readings.
    struct FuriganaRequest {
        SentenceID id;
        QString japanese;
        CaptureChannel channel = CaptureChannel::system;

        friend bool operator==(const FuriganaRequest& a, const FuriganaRequest& b);
    };

    // The caption stream of one call, read as one list: the settled blocks (shared with the
    // session and every earlier result, never copied) followed by the blocks built for the call.
    // A result stays valid and unchanged whatever the session does afterwards.
    class Captions {
    public:
        using const_iterator = IndexIterator<Captions, CaptionBlock>;

        Captions() = default;
        // A stream with nothing settled, for recordings read from a stored log or their rows.
        explicit Captions(std::vector<CaptionBlock> blocks) : recent_(std::move(blocks)) {}

        [[nodiscard]] qsizetype size() const { return settledCount_ + qsizetype(recent_.size()); }
        [[nodiscard]] bool empty() const { return size() == 0; }
        [[nodiscard]] const CaptionBlock& operator[](qsizetype i) const
        {
            return i < settledCount_ ? (*settled_)[i] : recent_[size_t(i - settledCount_)];
        }
        [[nodiscard]] const_iterator begin() const { return {this, 0}; }
        [[nodiscard]] const_iterator end() const { return {this, size()}; }
        // How many leading blocks are settled: they do not change until a result reaches one of them.
        [[nodiscard]] qsizetype settledCount() const { return settledCount_; }
        // How many leading blocks this stream and `other` read from the same settled storage:
        // those are the same blocks without comparing them.
        [[nodiscard]] qsizetype sharedSettledCount(const Captions& other) const
        {
            return settled_ && settled_ == other.settled_ ? std::min(settledCount_, other.settledCount_) : 0;
        }

        [[nodiscard]] std::vector<CaptionBlock> toVector() const { return {begin(), end()}; }

        friend bool operator==(const Captions& a, const Captions& b);
        friend bool operator==(const Captions& a, const std::vector<CaptionBlock>& b);

    private:
        friend class LiveTranscriptSession;
        Captions(std::shared_ptr<const SettledCaptionBlocks> settled, std::vector<CaptionBlock> recent)
            : settled_(std::move(settled)), settledCount_(settled_->size()), recent_(std::move(recent))
        {
        }

        std::shared_ptr<const SettledCaptionBlocks> settled_;
        qsizetype settledCount_ = 0; // the session appends to settled_ later; this result sees its first blocks
        std::vector<CaptionBlock> recent_;
    };

    LiveTranscriptSession(TranslationRouter::Config routing, TranscriptSegmenter segmenter);
    // One transcript has one holder: a copy would share the frozen captions it appends to.
    LiveTranscriptSession(const LiveTranscriptSession&) = delete;
    LiveTranscriptSession& operator=(const LiveTranscriptSession&) = delete;

    // Forgets the transcript and every record of work handed out; keeps the configured routing,
    // labelsChannels and the segmenter's configuration.
    void reset();

    // The configured routing, except that separated channels hold only once two channels have
    // been heard.
    [[nodiscard]] TranslationRouter::Config routing();
    // Stored as given; the captions notice the change at their next call.
    void setRouting(const TranslationRouter::Config& routing) { configuredRouting_ = routing; }
    [[nodiscard]] bool labelsChannels() const { return labelsChannels_; }
    void setLabelsChannels(bool labelsChannels) { labelsChannels_ = labelsChannels; }

    [[nodiscard]] const TranscriptEventLog& log() const { return log_; }
    // Folded once per change of the log; valid until the next write.
    [[nodiscard]] const TranscriptSnapshot& snapshot();

    // Writing to the transcript: each appends to the log and advances the fold.
    std::optional<TranscriptSegmenter::Directive> ingest(const QString& delta, TranscriptSegmenter::DeltaKind kind,
                                                         CaptureChannel channel, Date at,
                                                         std::optional<Date> speechAnchor);
    void closeUtterance(CaptureChannel channel, BoundaryReason reason, Date at);
    void finish(BoundaryReason reason, Date at);
    void buildFromTranslation(bool fromTranslation, CaptureChannel channel, Date at);
    // Whether the channel's sentences come from its translations (the segmenter's switch).
    [[nodiscard]] bool buildsFromTranslation(CaptureChannel channel) const
    {
        return segmenter_.buildsFromTranslation(channel);
    }
    void recordTranslation(const QString& text, SentenceID for_, TranslationOrigin origin, CaptureChannel channel,
                           Date at);
    void recordTranslationFailure(const QString& reason, SentenceID for_, CaptureChannel channel, Date at);
    void recordFurigana(const QString& ruby, SentenceID for_, CaptureChannel channel, Date at);
    // Also makes the sentence's translation claimable again.
    void recordSourceRevision(const QString& text, SentenceID for_, SourceRevisionOrigin origin,
                              CaptureChannel channel, Date at);
    // Records the revision only while the sentence still reads `expecting` (the text the new one
    // was made from); false when it changed meanwhile or is not there.
    bool reviseSource(SentenceID id, CaptureChannel channel, const QString& expecting, const QString& to,
                      SourceRevisionOrigin origin, Date at);
    // One event for the whole list; nothing for an empty one.
    void attachGlossary(const std::vector<GlossaryTerm>& terms, Date at);

    // Handing out work: each piece once, by the rule of its kind.
    // Whole-sentence translations due at `now` and not handed out before.
    [[nodiscard]] std::vector<Request> claimPendingRequests(Date now);
    // Provisional translations: once an open sentence is long enough, then again each time it
    // has grown by 16 characters since the text last sent.
    [[nodiscard]] std::vector<Request> claimProvisionalRequests();
    // Source repairs, once per sentence.
    [[nodiscard]] std::vector<Request> claimPendingRepairs();
    // The due translations at `now` (the session reads no clock), those whose last attempt failed included.
    [[nodiscard]] std::vector<Request> retryFailedTranslations(Date now);
    // Readings for the Japanese text each closed sentence's caption shows, once per distinct text.
    [[nodiscard]] std::vector<FuriganaRequest> claimPendingFurigana(Date now);
    // The readable texts of the last `window` closed sentences once `stride` more have closed.
    [[nodiscard]] std::optional<QStringList> claimGlossaryScan(qint64 stride, qint64 window);
    // The readable texts of the sentences closed since the last scan once there are `stride` of them.
    [[nodiscard]] std::optional<QStringList> claimSummaryScan(qint64 stride);
    // At least two of the last `window` closed sentences that may be repaired in context, once
    // `stride` more have closed (one with `force`).
    [[nodiscard]] std::optional<std::vector<Sentence>> claimContextRepair(qint64 stride, qint64 window, bool force);
    // The best texts of the last `limit` closed sentences outside `sentences`, as their context.
    [[nodiscard]] QStringList contextForRepair(const std::vector<Sentence>& sentences, qint64 limit);

    // The caption stream of the whole transcript at `now`; only paragraphs after the settled
    // prefix are built.
    [[nodiscard]] Captions captionBlocks(bool translates, Date now);

private:
    // The arguments the frozen blocks were made under.
    struct CaptionShape {
        bool labelsChannels = false;
        bool translates = false;
        TranslationRouter::Config routing;

        friend bool operator==(const CaptionShape&, const CaptionShape&) = default;
    };

    // Drops the snapshot, lets the caller append, then folds what was appended and notes the
    // sentences it closed.
    template <class Write>
    void write(Write&& append);
    // A sentence closed: each kind of work looks at it once.
    void noteClosed(SentenceID id);
    // Appends a result for one sentence, thawing the captions from its paragraph when it reaches a frozen one.
    void recordFor(SentenceID id, CaptureChannel channel, Date at, TranscriptEvent::Payload payload);
    // The Japanese text the sentence's caption shows at `now`, when it holds kanji.
    [[nodiscard]] static std::optional<QString> shownJapaneseNeedingReadings(const Sentence& sentence, Date now);
    [[nodiscard]] bool usesMultipleChannels();
    // The open sentences of the snapshot with their places in it.
    [[nodiscard]] std::vector<std::pair<qsizetype, const Sentence*>> openSentences();
    // Gives back the table of a candidate set that has emptied since it was filled.
    static void shrinkAfterSweep(QSet<SentenceID>& candidates);
    // The given closed sentences that are still closed, by their place among the closed ones.
    [[nodiscard]] std::vector<std::pair<qsizetype, SentenceID>> closedInOrder(const QSet<SentenceID>& ids) const;
    // The best texts of the `count` closed sentences before `position`, oldest first.
    [[nodiscard]] QStringList contextBefore(qsizetype position, qint64 count) const;
    [[nodiscard]] const ChunkedList<Sentence>& closedSentences() const { return fold_.closedSentences(); }
    void thawCaptions() { thawFrom(0); }
    // Forgets the frozen paragraphs from `paragraph` on; their sentences are grouped again at the next call.
    void thawFrom(qsizetype paragraph);
    void forgetSettledReading(SentenceID id);

    TranscriptEventLog log_;
    TranscriptSegmenter segmenter_;
    TranscriptReadModel::Fold fold_;
    std::optional<TranscriptSnapshot> cachedSnapshot_;
    QSet<SentenceID> attempted_;
    QHash<SentenceID, QString> annotated_;
    QHash<SentenceID, qint64> provisionallyAttempted_;
    QSet<SentenceID> repaired_;
    qint64 glossaryScannedAt_ = 0;
    qint64 summarizedAt_ = 0;
    qint64 contextRepairedAt_ = 0;
    TranslationRouter::Config configuredRouting_;
    bool labelsChannels_ = false;

    // The closed sentences each kind of work still has to look at. A sentence enters when it
    // closes or a result for it is filed, and leaves once the rule has nothing for it; a change
    // of the routing looks at every closed sentence again.
    QSet<SentenceID> translationCandidates_;
    std::optional<TranslationRouter::Config> translationCandidatesRouting_;
    QSet<SentenceID> repairCandidates_;
    std::optional<TranslationRouter::Config> repairCandidatesRouting_;
    // Closed sentences not looked at for readings since their caption settled.
    QSet<SentenceID> readingCandidates_;
    // Closed sentences looked at for readings after their caption settled; a result drops one.
    QHash<SentenceID, double> readingsSettled_;         // with the end of the sentence
    std::multimap<double, SentenceID> readingsSettledByEnd_;

    // Appended to only; a thaw cuts it in place while no result holds it, else starts a shorter copy.
    std::shared_ptr<SettledCaptionBlocks> frozenBlocks_ = std::make_shared<SettledCaptionBlocks>();
    std::vector<qsizetype> frozenParagraphStarts_; // index of each frozen paragraph's first sentence
    qsizetype frozenSentenceCount_ = 0;
    QHash<SentenceID, qsizetype> frozenSentenceParagraphs_;
    std::optional<SentenceID> lastFrozenSentenceID_;
    qsizetype lastFrozenParagraphStart_ = 0; // index of the first sentence of the last frozen paragraph
    std::optional<CaptionShape> frozenShape_;
    // The lowest place among the closed sentences where one was inserted since the last captions.
    std::optional<qsizetype> closedSinceCaptions_;
};

} // namespace aurelin
