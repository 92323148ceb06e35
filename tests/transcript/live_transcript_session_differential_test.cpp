// Random two-channel live sessions: closes, late results for old sentences, failures, retries,
// revisions, glossary events and changes of routing interleaved. After every step each claim
// must hand out what a walk over a snapshot folded from scratch hands out, and the caption
// stream must equal the blocks computed from scratch.

#include "base/text.h"
#include "transcript/furigana_markup.h"
#include "transcript/live_transcript_session.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Kind = TranscriptSegmenter::DeltaKind;
using Config = TranslationRouter::Config;
using Request = TranslationRouter::Request;
using FuriganaRequest = LiveTranscriptSession::FuriganaRequest;
using Payload = TranscriptEvent::Payload;
// Seconds after its end at which a sentence counts as settled. The session is not passed this
// value, so it has to agree with the period the session uses itself, or the readings claims would
// drift apart.
constexpr double settle = 10;

// Starts from an empty fold on each call, so the result depends on the log alone and not on
// anything kept from an earlier step.
TranscriptSnapshot foldOf(const TranscriptEventLog& log)
{
    TranscriptReadModel::Fold fold;
    fold.advance(log);
    return fold.snapshot();
}

// Used only in failure messages; six hex digits of the id are enough to tell sentences apart
// there.
std::string describe(const std::vector<Request>& requests)
{
    QStringList parts;
    for (const Request& r : requests) {
        parts << u"{"_s + r.sentenceID.raw.toString(QUuid::Id128).left(6) + u" "_s + r.text + u" "_s + toRaw(r.origin)
                + u" context "_s + r.context.join(u'|') + u"}"_s;
    }
    return parts.join(u' ').toStdString();
}

// Every piece of work handed out, remembered by walking the whole snapshot at every call.
class WalkingClaims {
public:
    // Channels are kept apart only if that is configured and the snapshot really uses more than
    // one. It is worked out again from each snapshot, so the routing in force can change without a
    // call to setRouting.
    Config routing(const Config& configured, const TranscriptSnapshot& snapshot) const
    {
        Config inForce = configured;
        inForce.separatedChannels = configured.separatedChannels && snapshot.usesMultipleChannels();
        return inForce;
    }

    // Hands out each sentence once: ids already in attempted_ are dropped and the remaining ones
    // are added. An id comes round again only after retry() or a filed revision has removed it.
    std::vector<Request> pending(const TranscriptSnapshot& snapshot, const Config& config, Date now)
    {
        auto requests = TranslationRouter::pendingRequests(snapshot, config, now);
        std::erase_if(requests, [&](const Request& r) { return attempted_.contains(r.sentenceID); });
        for (const Request& r : requests) {
            attempted_.insert(r.sentenceID);
        }
        return requests;
    }

    // A growing sentence is sent again only once it is at least 16 longer than when last sent.
    // After a send at length 10, length 25 is skipped and 26 goes out.
    std::vector<Request> provisional(const TranscriptSnapshot& snapshot, const Config& config)
    {
        std::vector<Request> kept;
        for (Request& r : TranslationRouter::provisionalRequests(snapshot, config)) {
            const qint64 length = text::length(r.text);
            const auto sent = provisionallySent_.constFind(r.sentenceID);
            if (sent != provisionallySent_.constEnd() && length < *sent + 16) {
                continue;
            }
            // Stored only when a request is kept, so small growths add up against the last length
            // sent.
            provisionallySent_.insert(r.sentenceID, length);
            kept.push_back(std::move(r));
        }
        return kept;
    }

    // Nothing takes an id out of repaired_, neither filed() nor retry(), so a sentence is handed
    // out for repair at most once in a session.
    std::vector<Request> repairs(const TranscriptSnapshot& snapshot, const Config& config)
    {
        auto requests = TranslationRouter::repairRequests(snapshot, config);
        std::erase_if(requests, [&](const Request& r) { return repaired_.contains(r.sentenceID); });
        for (const Request& r : requests) {
            repaired_.insert(r.sentenceID);
        }
        return requests;
    }

    // Releases the failed sentences and then makes an ordinary pending claim. The result can
    // therefore also hold sentences that were due but not yet claimed, and these are marked as
    // attempted too.
    std::vector<Request> retry(const TranscriptSnapshot& snapshot, const Config& config, Date now)
    {
        for (const Sentence& s : snapshot.sentences) {
            if (s.translationFailure) {
                attempted_.remove(s.id);
            }
        }
        return pending(snapshot, config, now);
    }

    // Picks for each closed sentence the Japanese text its caption shows and hands it out if it
    // needs readings. The text handed out is remembered, so the same text is not asked for twice
    // but a changed one is.
    std::vector<FuriganaRequest> furigana(const TranscriptSnapshot& snapshot, Date now)
    {
        std::vector<FuriganaRequest> result;
        for (const Sentence& s : snapshot.sentences) {
            if (!s.isClosed) {
                continue;
            }
            // A sentence that ended exactly ten seconds ago is already settled.
            const bool settled = !(now < s.endedAt + settle);
            // A settled sentence is looked at once and then skipped until filed() removes it from
            // the set.
            if (settled && readingsSettled_.contains(s.id)) {
                continue;
            }
            QString japanese;
            const auto translation = s.captionTranslation(now, settle);
            // A Japanese translation takes precedence; the source text is considered only when
            // there is no translation or it does not look Japanese.
            if (translation && CaptionGrouping::looksJapanese(translation->text)) {
                japanese = translation->text;
            } else if (CaptionGrouping::looksJapanese(s.captionText(now, settle))) {
                japanese = s.captionText(now, settle);
            }
            if (!japanese.isEmpty() && FuriganaMarkup::needsAnnotation(japanese)) {
                const auto last = annotated_.constFind(s.id);
                // Compared by canonical equality, so a text that differs only in how its accents
                // are encoded makes no new request.
                if (last == annotated_.constEnd() || !text::canonicallyEqual(*last, japanese)) {
                    annotated_.insert(s.id, japanese);
                    result.push_back({s.id, japanese, s.channel});
                }
            }
            // Recorded even when nothing was handed out, since this marks the sentence as
            // examined, not as annotated.
            if (settled) {
                readingsSettled_.insert(s.id);
            } else {
                readingsSettled_.remove(s.id);
            }
        }
        return result;
    }

    // The pointers lead into the snapshot's own sentences, so the snapshot must outlive the result
    // and stay unchanged while it is used.
    static std::vector<const Sentence*> closed(const TranscriptSnapshot& snapshot)
    {
        std::vector<const Sentence*> result;
        for (const Sentence& s : snapshot.sentences) {
            if (s.isClosed) {
                result.push_back(&s);
            }
        }
        return result;
    }

    // The window is cut first and empty texts are dropped afterwards, so fewer than last texts can
    // come back. With 8 sentences and last = 5, reading starts at index 3.
    static QStringList readable(const std::vector<const Sentence*>& sentences, qint64 last)
    {
        QStringList texts;
        const auto from = qint64(sentences.size()) - std::clamp<qint64>(last, 0, qint64(sentences.size()));
        for (auto i = from; i < qint64(sentences.size()); ++i) {
            if (QString t = sentences[size_t(i)]->readableText(); !t.isEmpty()) {
                texts << t;
            }
        }
        return texts;
    }

    // The stride counts closed sentences since the last scan that was granted, while the window is
    // independent of it. With stride 3 and window 5, a scan at 4 sentences makes the next one due
    // at 7; that one reads indices 2 to 6, so two sentences are read again.
    std::optional<QStringList> glossaryScan(const TranscriptSnapshot& snapshot, qint64 stride, qint64 window)
    {
        const auto sentences = closed(snapshot);
        if (qint64(sentences.size()) < glossaryAt_ + stride) {
            return std::nullopt;
        }
        glossaryAt_ = qint64(sentences.size());
        return readable(sentences, window);
    }

    // Here the window is whatever was added since the last granted scan, so scans do not overlap.
    // With stride 4, a scan at 4 and the next at 9 sentences, the second reads the last five.
    std::optional<QStringList> summaryScan(const TranscriptSnapshot& snapshot, qint64 stride)
    {
        const auto sentences = closed(snapshot);
        const auto count = qint64(sentences.size());
        if (count < summaryAt_ + stride) {
            return std::nullopt;
        }
        const qint64 since = std::clamp<qint64>(summaryAt_, 0, count);
        summaryAt_ = count;
        return readable(sentences, count - since);
    }

    // Force lowers the stride to one but does not remove it: without a newly closed sentence there
    // is still nothing to claim.
    std::optional<std::vector<SentenceID>> contextRepair(const TranscriptSnapshot& snapshot, qint64 stride,
                                                         qint64 window, bool force)
    {
        const auto sentences = closed(snapshot);
        const auto count = qint64(sentences.size());
        if (contextAt_ + (force ? 1 : stride) > count) {
            return std::nullopt;
        }
        // Moved on before the window is filtered, so a claim that then finds fewer than two
        // sentences still uses up the stride.
        contextAt_ = count;
        std::vector<SentenceID> kept;
        for (auto i = count - std::clamp<qint64>(window, 0, count); i < count; ++i) {
            const Sentence& s = *sentences[size_t(i)];
            // Sentences that already carry a contextual revision are left out, as are those with
            // only a translation. They still take up places in the window.
            const bool contextual = std::ranges::any_of(
                s.revisions, [](const SourceRevision& r) { return r.origin == SourceRevisionOrigin::contextual; });
            if (!s.isTranslationOnly() && !contextual) {
                kept.push_back(s.id);
            }
        }
        if (kept.size() < 2) {
            return std::nullopt;
        }
        return kept;
    }

    // What filing a result does to the remembered work.
    void filed(SentenceID id, bool revision)
    {
        // Any filed result can change what the caption shows, so the readings are examined again.
        // Only a revision changes the source text, and so only a revision makes the translation
        // claimable again. For an id never seen both removals do nothing.
        readingsSettled_.remove(id);
        if (revision) {
            attempted_.remove(id);
        }
    }

private:
    QSet<SentenceID> attempted_;
    QSet<SentenceID> repaired_;
    // Length of the text at the last provisional send, not the number of sends.
    QHash<SentenceID, qint64> provisionallySent_;
    QHash<SentenceID, QString> annotated_;
    QSet<SentenceID> readingsSettled_;
    // Each counter holds the number of closed sentences at the last granted claim of its own kind;
    // the three move independently.
    qint64 glossaryAt_ = 0;
    qint64 summaryAt_ = 0;
    qint64 contextAt_ = 0;
};

// Drives one session and its reference side by side. Every choice is drawn from random_, so a seed
// named in a failure message replays the same run. Whatever is filed with the session has to be
// reported to the reference as well, or their memories part.
class Script {
public:
    explicit Script(unsigned seed) : random_(seed)
    {
        // These two options stay fixed for the whole run; act() later changes only the other
        // routing fields.
        configured_.separatedChannels = pick(0, 1) == 0;
        configured_.repairsSource = pick(0, 1) == 0;
        session_.setRouting(configured_);
        session_.setLabelsChannels(pick(0, 1) == 0);
    }

    // One random call of the engine, then every claim and the captions checked.
    void step(const std::string& where)
    {
        // One step in seven jumps 5 to 15 seconds, the others move at most 2. The jumps carry
        // sentences past the settling period, and time never runs backwards.
        clock_ += pick(0, 6) == 0 ? pick(5, 15) : pick(0, 20) / 10.0;
        act();
        check(where);
    }

private:
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    QString one(const QStringList& pool) { return pool[pick(0, int(pool.size()) - 1)]; }
    [[nodiscard]] Date now() const { return Date{clock_}; }
    CaptureChannel someChannel() { return pick(0, 2) ? CaptureChannel::system : CaptureChannel::microphone; }

    // A sentence of the transcript, mostly a recent one, now and then one far back or one never seen.
    std::optional<std::pair<SentenceID, CaptureChannel>> someSentence()
    {
        // This is the snapshot's whole list, not filtered by isClosed.
        const auto& closed = session_.snapshot().sentences;
        if (closed.empty() || pick(0, 15) == 0) {
            // An id the session has never seen, so that results for unknown sentences are filed
            // too.
            return std::pair{SentenceID::make(), someChannel()};
        }
        // Two times in three at most 3 sentences back, otherwise up to 60. The cap at size - 1
        // keeps the index below from going under zero.
        const int back = std::min<int>(int(closed.size()) - 1, pick(0, 2) ? pick(0, 3) : pick(0, 60));
        const Sentence& s = closed[closed.size() - 1 - back];
        return std::pair{s.id, s.channel};
    }

    // One roll out of 100 picks the call: 35 parts source text, 35 parts results filed for some
    // sentence, and the rest shared among streamed translation, closing, glossary, retries and
    // settings.
    void act()
    {
        const int roll = pick(0, 99);
        const CaptureChannel channel = someChannel();
        if (roll < 35) {
            std::optional<Date> anchor;
            if (pick(0, 9) == 0) {
                // Up to 4 seconds before the current time, so some pieces arrive with an anchor in
                // the past.
                anchor = Date{clock_ - pick(0, 40) / 10.0};
            }
            session_.ingest(one(sourcePieces), Kind::source, channel, now(), anchor);
        } else if (roll < 42) {
            session_.ingest(one(translationPieces), Kind::streamedTranslation, channel, now(), std::nullopt);
        } else if (roll < 52) {
            session_.closeUtterance(channel, BoundaryReason::idle, now());
        } else if (roll < 54) {
            session_.buildFromTranslation(pick(0, 2) == 0, channel, now());
        } else if (roll < 55) {
            session_.finish(BoundaryReason::sessionEnd, now());
        } else if (roll < 90) {
            const auto target = someSentence();
            const auto [id, on] = *target;
            const int kind = pick(0, 9);
            if (kind < 5) {
                // Refined is listed twice so that it comes up in two of five translations.
                static const TranslationOrigin origins[] = {TranslationOrigin::refined, TranslationOrigin::refined,
                                                            TranslationOrigin::reverseToJapanese,
                                                            TranslationOrigin::provisional, TranslationOrigin::streamed};
                session_.recordTranslation(one(translationPieces), id, origins[pick(0, 4)], on, now());
                reference_.filed(id, false);
            } else if (kind < 7) {
                session_.recordTranslationFailure(u"请求超时"_s, id, on, now());
                reference_.filed(id, false);
            } else if (kind < 8) {
                session_.recordFurigana(one(readings), id, on, now());
                reference_.filed(id, false);
            } else if (kind < 9) {
                session_.recordSourceRevision(one(revisionTexts), id, pick(0, 2) ? SourceRevisionOrigin::repaired
                                                                                 : SourceRevisionOrigin::contextual,
                                              on, now());
                reference_.filed(id, true);
            } else {
                // This revision applies only under a condition, so the text the sentence holds now
                // is looked up first. It stays empty if the sentence is not in the snapshot.
                QString expecting;
                for (const Sentence& s : session_.snapshot().sentences) {
                    if (s.id == id && s.channel == on) {
                        expecting = s.bestText();
                        break;
                    }
                }
                // One time in four the expected text is made wrong on purpose, to exercise the
                // mismatch as well.
                if (pick(0, 3) == 0) {
                    expecting += u"变"_s;
                }
                // The reference is told only when the session reports true; a refused revision
                // must leave the remembered work as it was.
                if (session_.reviseSource(id, on, expecting, one(revisionTexts), SourceRevisionOrigin::repaired,
                                          now())) {
                    reference_.filed(id, true);
                }
            }
        } else if (roll < 93) {
            std::vector<GlossaryTerm> terms;
            // The count can be 0 and a written form can be empty, so the session also meets lists
            // with nothing useful in them.
            for (int n = pick(0, 2); n > 0; --n) {
                terms.push_back({one(glossaryWritten), std::nullopt, std::optional(one(translationPieces))});
            }
            session_.attachGlossary(terms, now());
        } else if (roll < 97) {
            // Folded before the session's call, so both sides judge the failures from the same
            // log.
            const TranscriptSnapshot scratch = foldOf(session_.log());
            const auto expected = reference_.retry(scratch, reference_.routing(configured_, scratch), now());
            const auto actual = session_.retryFailedTranslations(now());
            EXPECT_EQ(actual, expected) << "retry\nsession: " << describe(actual) << "\nwalk: " << describe(expected);
        } else if (roll < 99) {
            configured_.minimumCharacters = pick(1, 3);
            configured_.contextSentences = pick(0, 4);
            configured_.repairGraceSeconds = pick(0, 30) / 10.0;
            session_.setRouting(configured_);
        } else {
            session_.setLabelsChannels(!session_.labelsChannels());
        }
    }

    // A failed ASSERT returns from this method only. The test's loop has to ask for failures
    // itself.
    void check(const std::string& where)
    {
        SCOPED_TRACE(where);
        const TranscriptSnapshot scratch = foldOf(session_.log());
        // Checked first because the claims below are worked out from scratch; if the snapshots
        // differed, a mismatch there would say nothing about the claims.
        ASSERT_TRUE(session_.snapshot() == scratch);
        const Config config = reference_.routing(configured_, scratch);
        ASSERT_EQ(session_.routing(), config);

        // The claims in an order of their own each time, as an engine's timers would call them.
        std::vector<int> order{0, 1, 2, 3, 4, 5, 6};
        std::shuffle(order.begin(), order.end(), random_);
        // Claims change what both sides remember, so each one is made exactly once on the session
        // and once on the reference in every step.
        for (const int claim : order) {
            switch (claim) {
            case 0: {
                const auto expected = reference_.pending(scratch, config, now());
                const auto actual = session_.claimPendingRequests(now());
                ASSERT_EQ(actual, expected) << "pending\nsession: " << describe(actual) << "\nwalk: " << describe(expected);
                break;
            }
            case 1: {
                const auto expected = reference_.provisional(scratch, config);
                const auto actual = session_.claimProvisionalRequests();
                ASSERT_EQ(actual, expected) << "provisional\nsession: " << describe(actual) << "\nwalk: "
                                            << describe(expected);
                break;
            }
            case 2: {
                const auto expected = reference_.repairs(scratch, config);
                const auto actual = session_.claimPendingRepairs();
                ASSERT_EQ(actual, expected) << "repairs\nsession: " << describe(actual) << "\nwalk: "
                                            << describe(expected);
                break;
            }
            case 3:
                ASSERT_EQ(session_.claimPendingFurigana(now()), reference_.furigana(scratch, now())) << "readings";
                break;
            case 4:
                ASSERT_EQ(session_.claimGlossaryScan(3, 5), reference_.glossaryScan(scratch, 3, 5)) << "glossary";
                break;
            case 5:
                ASSERT_EQ(session_.claimSummaryScan(4), reference_.summaryScan(scratch, 4)) << "summary";
                break;
            default: {
                const bool force = pick(0, 4) == 0;
                const auto claimed = session_.claimContextRepair(3, 6, force);
                const auto expected = reference_.contextRepair(scratch, 3, 6, force);
                // Both sides must agree on whether there is a claim at all before *expected may be
                // read. After that only the ids and their order are compared, as the walk returns
                // no sentences.
                ASSERT_EQ(claimed.has_value(), expected.has_value()) << "context repair";
                if (claimed) {
                    std::vector<SentenceID> ids;
                    for (const Sentence& s : *claimed) {
                        ids.push_back(s.id);
                    }
                    ASSERT_EQ(ids, *expected) << "context repair";
                }
            }
            }
        }

        // Captions in both shapes now and then, so that a change of shape thaws them too.
        const bool translates = pick(0, 9) != 0;
        const auto captions = session_.captionBlocks(translates, now());
        const auto expected = scratch.captionBlocks(scratch.paragraphs(0), session_.labelsChannels(), translates,
                                                    config, true, now());
        // Compared as a bool so that a failure prints the block counts and not two whole streams.
        ASSERT_TRUE(captions == expected) << "captions: " << captions.size() << " blocks, " << captions.settledCount()
                                          << " settled; from scratch " << expected.size();
        // A result handed out earlier keeps its blocks whatever the session did since.
        if (earlierCaptions_) {
            ASSERT_TRUE(*earlierCaptions_ == earlierBlocks_) << "an earlier caption stream changed";
            // What a reader skips as shared settled blocks really is the same in both streams.
            const qsizetype shared = captions.sharedSettledCount(*earlierCaptions_);
            // The count must not depend on which of the two streams is asked.
            ASSERT_EQ(shared, earlierCaptions_->sharedSettledCount(captions));
            for (qsizetype i = 0; i < shared; ++i) {
                ASSERT_TRUE(captions[i] == earlierBlocks_[size_t(i)]) << "shared settled block " << i << " differs";
            }
        }
        // Kept in about one step of four, so the comparison above often spans several steps. The
        // blocks are also copied into a vector of their own, which gives a later change in the
        // kept stream something to show up against.
        if (pick(0, 3) == 0) {
            earlierCaptions_ = captions;
            earlierBlocks_ = captions.toVector();
        }
    }

    // Half sentences, lone punctuation, a single space and both languages are mixed, so pieces
    // join up and end sentences in many ways.
    inline static const QStringList sourcePieces{
        u"今日は会議の"_s, u"資料を確認します。"_s, u"。"_s, u"元気？"_s, u"你好，"_s, u"我明白了。"_s,
        u"東京に行く"_s, u"はい"_s, u"！"_s, u"這是繁體字"_s, u" "_s, u"次の議題について話しましょう"_s,
    };
    inline static const QStringList translationPieces{u"今天"_s, u"天气很好。"_s, u"分かりました。"_s,
                                                      u"是的"_s, u"確認します"_s};
    // Includes an empty revision.
    inline static const QStringList revisionTexts{u"修正"_s, u"東京へ行く"_s, u"好的，明白。"_s, u""_s};
    inline static const QStringList readings{u"東京(とうきょう)"_s, u"会議(かいぎ)"_s};
    inline static const QStringList glossaryWritten{u"佐藤"_s, u"新宿"_s, u""_s};

    std::mt19937 random_;
    // In seconds; only step() moves it, and now() wraps it as a Date.
    double clock_ = 787140000;
    Config configured_;
    // The default routing is replaced at once by the constructor, before the first step.
    LiveTranscriptSession session_{Config{}, TranscriptSegmenter{}};
    WalkingClaims reference_;
    std::optional<LiveTranscriptSession::Captions> earlierCaptions_;
    std::vector<CaptionGrouping::CaptionBlock> earlierBlocks_;
};

// About a second and a half in a debug build: every step folds the whole log again from scratch.
TEST(LiveTranscriptSessionDifferentialTest, ClaimsAndCaptionsMatchAWalkFromScratchAfterEveryStep)
{
    // 20 seeds of 120 steps give 2400 checked steps; the cost of each one grows with the length of
    // its log.
    constexpr unsigned cases = 20;
    constexpr int steps = 120;
    for (unsigned seed = 1; seed <= cases; ++seed) {
        // A new session and reference for each seed, so nothing carries over between runs.
        Script script(seed);
        for (int step = 0; step < steps; ++step) {
            script.step("seed " + std::to_string(seed) + " step " + std::to_string(step));
            // Stops at the first mismatch: from then on the two sides remember different work, and
            // later failures would only repeat it.
            if (::testing::Test::HasFatalFailure() || ::testing::Test::HasNonfatalFailure()) {
                return;
            }
        }
    }
}

} // namespace
