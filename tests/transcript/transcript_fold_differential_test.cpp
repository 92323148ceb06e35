// Random two-channel sessions driven through the segmenter: at every step the incremental fold
// must equal a fold of the whole log from scratch, and the fold of the compacted log must equal
// the fold of the full log.

#include "transcript/transcript_read_model.h"
#include "transcript/transcript_segmenter.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <random>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Payload = TranscriptEvent::Payload;
using FoldDifferentialKind = TranscriptSegmenter::DeltaKind;

// Builds text for failure messages only; the test itself compares snapshots with their own
// operator. Identifiers are cut to six hex digits and utterances to a count, so two different
// sentences can print alike.
QString foldDifferentialDescribe(const Sentence& s)
{
    // Twelve significant digits leave three decimals for dates around 787140000, enough to show
    // the tenths of a second that sessions use.
    QStringList parts{s.id.raw.toString(QUuid::Id128).left(6), toRaw(s.channel), s.text,
                      s.isClosed ? u"closed"_s : u"open"_s,
                      QString::number(s.startedAt.seconds, 'g', 12) + u"-"_s + QString::number(s.endedAt.seconds, 'g', 12),
                      QString::number(s.utteranceIDs.size()) + u" utterances"_s};
    for (const Translation& t : s.translations) {
        parts << u"tr:"_s + toRaw(t.origin) + u":"_s + t.text + u"@"_s + QString::number(t.at.seconds, 'g', 12);
    }
    for (const SourceRevision& r : s.revisions) {
        parts << u"rev:"_s + r.text + u"/"_s + (r.sourceCharacterCount ? QString::number(*r.sourceCharacterCount) : u"-"_s);
    }
    // An absent failure adds no part, while an empty one still prints "failed:", so the two can be
    // told apart.
    if (s.translationFailure) {
        parts << u"failed:"_s + *s.translationFailure;
    }
    if (s.furigana) {
        parts << u"ruby:"_s + *s.furigana;
    }
    return parts.join(u" | "_s);
}

// Enough of a snapshot to see where two differ.
std::string foldDifferentialDescribe(const TranscriptSnapshot& snapshot)
{
    QStringList lines;
    for (const Utterance& u : snapshot.utterances) {
        lines << u"U "_s + u.id.raw.toString(QUuid::Id128).left(6) + u" "_s + toRaw(u.channel) + u" "_s + u.text
                + (u.isClosed ? u" closed"_s : u" open"_s);
    }
    for (const Sentence& s : snapshot.sentences) {
        lines << u"S "_s + foldDifferentialDescribe(s);
    }
    for (const auto& [channel, stream] : snapshot.unattributedTranslationStream.asKeyValueRange()) {
        lines << u"stream "_s + toRaw(channel) + u" "_s + stream;
    }
    // Only the number of unbound translations is printed, so a difference inside them would not be
    // visible in this text.
    lines << u"unbound "_s + QString::number(snapshot.unboundTranslations.size());
    for (const GlossaryTerm& term : snapshot.glossary) {
        lines << u"term "_s + term.written + u"/"_s + term.heard.value_or(u"-"_s) + u"/"_s + term.translated.value_or(u"-"_s);
    }
    return lines.join(u'\n').toStdString();
}

// The reference result: a new fold that takes the whole log in a single advance, with no state
// from earlier steps. It serves for full and compacted logs alike.
TranscriptSnapshot foldDifferentialFoldOf(const TranscriptEventLog& log)
{
    TranscriptReadModel::Fold fold;
    fold.advance(log);
    return fold.snapshot();
}

// The same snapshot with lists of its own, to notice a snapshot that changes after it was taken.
TranscriptSnapshot detached(const TranscriptSnapshot& snapshot)
{
    TranscriptSnapshot copy = snapshot;
    // A plain copy of a Qt-style list may share storage with its source, so a later change in
    // shared storage would show up in both. Rebuilding these three lists from their elements
    // breaks that link; the remaining members stay plain copies.
    copy.utterances = SnapshotList<Utterance>(snapshot.utterances.toList());
    copy.sentences = SnapshotList<Sentence>(snapshot.sentences.toList());
    copy.glossary = QList<GlossaryTerm>(snapshot.glossary.begin(), snapshot.glossary.end());
    return copy;
}

// Generates one random session: a clock, a segmenter and the log both it and this class write to.
// Each call of step advances the clock and then either drives the segmenter or appends a model
// result directly. The log only gains events here, which is what an incremental fold can follow.
class Session {
public:
    explicit Session(unsigned seed) : random_(seed) {}

    // One random call of a live session: deltas, closes, stream switches, or a model result.
    void step()
    {
        // Moves on by 0 to 2 seconds in tenths. Zero is possible, so neighbouring events can share
        // a time, but the clock does not run backwards.
        at_ += pick(0, 20) / 10.0;
        const CaptureChannel channel = pick(0, 1) ? CaptureChannel::microphone : CaptureChannel::system;
        // One roll decides the kind of call: 38 in 100 source deltas, 20 translation deltas, 10
        // utterance closes, 6 buildFromTranslation switches, 2 finishes and 24 model results.
        const int roll = pick(0, 99);
        if (roll < 38) {
            std::optional<Date> anchor;
            // One source delta in four gets an anchor up to 3 seconds before the current time,
            // which may lie before events already in the log.
            if (pick(0, 3) == 0) {
                anchor = Date{at_ - pick(0, 30) / 10.0};
            }
            segmenter_.ingest(one(sourcePieces), FoldDifferentialKind::source, channel, Date{at_}, anchor, log_);
        } else if (roll < 58) {
            segmenter_.ingest(one(translationPieces), FoldDifferentialKind::streamedTranslation, channel, Date{at_}, std::nullopt, log_);
        } else if (roll < 68) {
            segmenter_.closeUtterance(channel, pick(0, 3) ? BoundaryReason::idle : BoundaryReason::sessionEnd,
                                      Date{at_}, log_);
        } else if (roll < 74) {
            segmenter_.buildFromTranslation(pick(0, 1) == 0, channel, Date{at_}, log_);
        } else if (roll < 76) {
            // Finishing does not end the session: later steps go on with the same segmenter and
            // log, so input after a finish is covered too.
            segmenter_.finish(BoundaryReason::sessionEnd, Date{at_}, log_);
        } else {
            // The roll is passed on and split further, so the limits in file() continue this
            // chain. A roll of 80 files a translation and 97 a glossary; moving the 76 here
            // changes the share of translations.
            file(channel, roll);
        }
    }

    // Returns the live log, not a copy, so a reference held by the caller sees the events of later
    // steps.
    [[nodiscard]] const TranscriptEventLog& log() const { return log_; }

private:
    // The standard leaves the method of uniform_int_distribution to the library, so a seed repeats
    // a session with the same build but not necessarily with another standard library.
    int pick(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random_); }
    QString one(const QStringList& pool) { return pool[pick(0, int(pool.size()) - 1)]; }

    // A sentence the log knows (closed or still open), now and then one it never saw.
    SentenceID someSentence()
    {
        QList<SentenceID> known;
        for (const TranscriptEvent& event : log_.events) {
            // Candidates are the sentences named by close events, plus the ids of delta events,
            // which stand in for sentences not closed yet. Duplicates are not removed.
            if (const auto* closed = event.payload.as<Payload::SentenceClosed>()) {
                known.append(closed->sentenceID);
            } else if (event.payload.kind() == Payload::Kind::sourceDelta
                       || event.payload.kind() == Payload::Kind::streamedTranslationDelta) {
                known.append(SentenceID{event.id});
            }
        }
        // Gives an id that no event mentions when there is nothing to choose from, and otherwise
        // one time in ten, so folds must also cope with results for unknown sentences.
        if (known.isEmpty() || pick(0, 9) == 0) {
            return SentenceID::make();
        }
        // Mostly the recent ones, where an open sentence is.
        const int back = std::min<int>(int(known.size()) - 1, pick(0, 1) ? pick(0, 3) : pick(0, 40));
        // Counts back from the newest entry, with the distance capped to stay in range: with 5
        // known ids a pick of 40 becomes 4 and returns known[0].
        return known[known.size() - 1 - back];
    }

    // Appends a model result without going through the segmenter, as one that arrives on its own
    // would. The channel is drawn independently of the sentence, so the two need not belong
    // together.
    void file(CaptureChannel channel, int roll)
    {
        // Drawn before the kind is chosen, so the glossary branch uses up random numbers for it
        // too. Moving this call would change the sessions that the seeds stand for.
        const SentenceID id = someSentence();
        Payload payload;
        if (roll < 85) {
            // Provisional is listed twice to come up two times in five, so that provisional
            // translations often meet other ones for the same sentence.
            static const TranslationOrigin origins[] = {TranslationOrigin::streamed, TranslationOrigin::refined,
                                                        TranslationOrigin::reverseToJapanese,
                                                        TranslationOrigin::provisional, TranslationOrigin::provisional};
            payload = Payload::sentenceTranslated(id, one(translationPieces), origins[pick(0, 4)]);
        } else if (roll < 90) {
            payload = Payload::sourceRevised(id, one(revisionTexts),
                                             pick(0, 2) ? SourceRevisionOrigin::repaired : SourceRevisionOrigin::contextual);
        } else if (roll < 93) {
            payload = Payload::sentenceFurigana(id, one(readings));
        } else if (roll < 96) {
            payload = Payload::sentenceTranslationFailed(id, one({u"超时"_s, u"HTTP 500"_s}));
        } else {
            std::vector<GlossaryTerm> terms;
            // Runs zero to two times, so an event with an empty term list occurs as well.
            for (int n = pick(0, 2); n > 0; --n) {
                terms.push_back({one(glossaryWritten), pick(0, 1) ? std::optional(u"砂糖"_s) : std::nullopt,
                                 pick(0, 1) ? std::optional(one(translationPieces)) : std::nullopt});
            }
            payload = Payload::glossaryLearned(terms);
        }
        log_.events.append(TranscriptEvent::make(Date{at_}, channel, payload));
    }

    // Mixes end marks on their own, several marks within one piece, blanks, a newline, two
    // languages in one delta and a run of 20 characters without punctuation.
    inline static const QStringList sourcePieces{
        u"こんにちは"_s, u"。"_s,      u"元気？"_s,     u"！"_s,    u"你好"_s,   u" "_s,      u"這是繁體字"_s,
        u"東京"_s,       u"に行く"_s, u"Hello."_s,    u"\n"_s,    u"本当？！次"_s, u"你好 こんにちは"_s,
        u"一二三四五六七八九十一二三四五六七八九十"_s, u"cafe\u0301"_s, u"はい"_s, u"？"_s,
    };
    inline static const QStringList translationPieces{
        u"今天"_s, u"天气"_s, u"很好。"_s, u"這個"_s, u"ですね"_s, u" "_s, u"！"_s, u"是的"_s,
    };
    // Includes an empty revision and one with blanks around it.
    inline static const QStringList revisionTexts{u"修正"_s, u"這個"_s, u"東京に"_s, u" 空白 "_s, u""_s};
    inline static const QStringList readings{u"東京(とうきょう)"_s, u"行(い)く"_s, u"はい"_s};
    // The last two entries are the same word with a combining accent and with a single accented
    // letter, so terms that are canonically equal but differ in code units meet in one glossary.
    inline static const QStringList glossaryWritten{u"佐藤"_s, u"新宿"_s, u""_s, u"cafe\u0301"_s, u"caf\u00e9"_s};

    std::mt19937 random_;
    double at_ = 787140000;
    TranscriptSegmenter segmenter_;
    TranscriptEventLog log_;
};

// Each of the 200 seeds runs 12 steps, and all comparisons are repeated after each step, so a
// failure is caught near the event that caused it. ASSERT stops at the first one, and its message
// names the seed and step to replay.
TEST(TranscriptFoldDifferentialTest, IncrementalAndCompactedFoldsMatchAFoldFromScratch)
{
    constexpr unsigned cases = 200;
    constexpr int steps = 12;
    for (unsigned seed = 1; seed <= cases; ++seed) {
        Session session(seed);
        // A generator of its own decides when folds run. Changing the timing of the folds
        // therefore leaves the events of a seed as they were.
        std::mt19937 interleaving(seed * 7919u);
        TranscriptReadModel::Fold incremental;
        std::optional<TranscriptSnapshot> earlier;
        std::optional<TranscriptSnapshot> earlierCopy;
        for (int step = 0; step < steps; ++step) {
            // A step may append several events before the fold sees them.
            for (int calls = int(interleaving() % 3) + 1; calls > 0; --calls) {
                session.step();
                // Half of the calls are followed by an advance, so the fold meets new events one
                // call at a time as well as in batches.
                if (interleaving() % 2) {
                    incremental.advance(session.log());
                }
            }
            // Brings the fold up to the end of the log; without it, skipped advances would make
            // the comparison below fail.
            incremental.advance(session.log());
            if (interleaving() % 4 == 0) {
                incremental.advance(session.log()); // the same log again changes nothing
            }

            const TranscriptSnapshot expected = foldDifferentialFoldOf(session.log());
            const TranscriptSnapshot actual = incremental.snapshot();
            ASSERT_EQ(incremental.consumedEventCount(), session.log().events.size());
            ASSERT_TRUE(actual == expected) << "seed " << seed << " step " << step << "\nincremental:\n"
                                            << foldDifferentialDescribe(actual) << "\nfrom scratch:\n" << foldDifferentialDescribe(expected);
            // Taking a snapshot must not disturb the fold: a second one without new events equals
            // the first.
            ASSERT_TRUE(incremental.snapshot() == actual) << "seed " << seed << " step " << step;

            // Compaction is tried at each step, so also on logs whose sentences are still open,
            // not just on finished sessions.
            const TranscriptSnapshot compacted = foldDifferentialFoldOf(session.log().compacted());
            ASSERT_TRUE(compacted == expected) << "seed " << seed << " step " << step << "\ncompacted:\n"
                                               << foldDifferentialDescribe(compacted) << "\nfull:\n" << foldDifferentialDescribe(expected);

            // A snapshot handed out earlier does not change as the fold goes on.
            if (earlier) {
                ASSERT_TRUE(*earlier == *earlierCopy) << "seed " << seed << " step " << step;
            }
            if (interleaving() % 3 == 0) {
                // Keeps the snapshot and an independent copy for the following steps. One step in
                // three replaces the pair, so a snapshot is usually checked again after several
                // more advances.
                earlier = actual;
                earlierCopy = detached(actual);
            }
        }
    }
}

} // namespace
