/*
 * Checks how a fold turns the event log into the snapshot of sentences, utterances, glossary and
 * translations that is shown. The fold consumes events in log order and remembers how many it has
 * taken, so it can be advanced again over the same log once that has grown. Deltas build up an
 * open sentence per channel, a close event completes it, and translations, revisions and failures
 * find their sentence by identifier, before or after the close. The tests write logs by hand to
 * control times, channels and identifiers; one drives the segmenter instead.
 */
#include "transcript/transcript_read_model.h"
#include "transcript/transcript_segmenter.h"

#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Payload = TranscriptEvent::Payload;
using aurelin::testing::mic;
using aurelin::testing::sys;

// A log written by hand, so that each event's time, channel and identifier are known.
class Log {
public:
    // The returned identifier is that of the event itself, which the helpers below turn into
    // sentence identifiers.
    QUuid add(double at, CaptureChannel channel, Payload payload)
    {
        log_.events.append(TranscriptEvent::make(Date{at}, channel, std::move(payload)));
        return log_.events.constLast().id;
    }
    // A sentence takes the identifier of the delta that opened it. The returned value therefore
    // names a sentence only when this delta is the first of one; for a delta that continues an
    // open sentence, callers ignore it.
    SentenceID source(const QString& text, double at, CaptureChannel channel = mic)
    {
        return SentenceID{add(at, channel, Payload::sourceDelta(text))};
    }
    // The result names a sentence only once a lost source stream has been logged for the channel.
    // Before that, streamed text builds no sentence.
    SentenceID streamed(const QString& text, double at, CaptureChannel channel = mic)
    {
        return SentenceID{add(at, channel, Payload::streamedTranslationDelta(text))};
    }
    void closeSentence(SentenceID id, double at, CaptureChannel channel = mic)
    {
        add(at, channel, Payload::sentenceClosed(id, BoundaryReason::punctuation));
    }
    void closeUtterance(double at, CaptureChannel channel = mic)
    {
        add(at, channel, Payload::utteranceClosed(BoundaryReason::idle));
    }
    void translate(SentenceID id, const QString& text, TranslationOrigin origin, double at)
    {
        add(at, mic, Payload::sentenceTranslated(id, text, origin));
    }
    // Files on the microphone channel whatever channel the sentence belongs to. That matters for
    // the recorded character count: an open sentence on another channel gives the revision none.
    void revise(SentenceID id, const QString& text, double at)
    {
        add(at, mic, Payload::sourceRevised(id, text, SourceRevisionOrigin::repaired));
    }

    [[nodiscard]] const TranscriptEventLog& log() const { return log_; }
    // Folds the log from its first event on each call, so results don't depend on earlier calls.
    // Tests of step-by-step advancing keep a Fold of their own.
    [[nodiscard]] TranscriptSnapshot snapshot() const
    {
        TranscriptReadModel::Fold fold;
        fold.advance(log_);
        return fold.snapshot();
    }

private:
    TranscriptEventLog log_;
};

// The pointer leads into the snapshot passed in. Keep that snapshot in a variable if the pointer
// is used beyond the full expression that makes the call.
const Sentence* find(const TranscriptSnapshot& snapshot, SentenceID id)
{
    for (const Sentence& sentence : snapshot.sentences) {
        if (sentence.id == id) {
            return &sentence;
        }
    }
    return nullptr;
}

TEST(TranscriptReadModelTest, AnEmptyFoldGivesAnEmptySnapshot)
{
    TranscriptReadModel::Fold fold;
    EXPECT_EQ(fold.snapshot(), TranscriptSnapshot{});
    fold.advance(TranscriptEventLog{});
    EXPECT_EQ(fold.snapshot(), TranscriptSnapshot{});
    EXPECT_EQ(fold.consumedEventCount(), 0);
}

TEST(TranscriptReadModelTest, OpenTextShowsPerChannelInStartOrder)
{
    Log log;
    const SentenceID micFirst = log.source(u"こんにちは"_s, 5);
    const SentenceID sysFirst = log.source(u"你好"_s, 3, sys);
    // Continues the open microphone sentence, which keeps the identifier and start of the delta at
    // 5 and now ends at 8. The system sentence started at 3 and so is listed first, though its
    // event came later in the log.
    log.source(u"、元気"_s, 8);
    log.source(u" \n"_s, 9, sys); // only white space: no value, but the run's end moves
    const TranscriptSnapshot snapshot = log.snapshot();

    ASSERT_EQ(snapshot.sentences.size(), 2);
    EXPECT_EQ(snapshot.sentences[0].id, sysFirst);
    EXPECT_EQ(snapshot.sentences[0].endedAt, Date{9});
    EXPECT_EQ(snapshot.sentences[0].text, u"你好"_s);
    EXPECT_EQ(snapshot.sentences[1].id, micFirst);
    EXPECT_EQ(snapshot.sentences[1].text, u"こんにちは、元気"_s);
    EXPECT_EQ(snapshot.sentences[1].endedAt, Date{8});
    EXPECT_FALSE(snapshot.sentences[1].isClosed);
    ASSERT_EQ(snapshot.utterances.size(), 2);
    // An open utterance carries the same raw identifier as its first sentence.
    EXPECT_EQ(snapshot.utterances[0].id.raw, sysFirst.raw);
    EXPECT_EQ(snapshot.utterances[1].id.raw, micFirst.raw);

    // White space alone opens nothing visible, neither a sentence nor an utterance, whereas white
    // space after text still moved the end above from 3 to 9.
    Log blank;
    blank.source(u" \n "_s, 1);
    EXPECT_TRUE(blank.snapshot().sentences.empty());
    EXPECT_TRUE(blank.snapshot().utterances.empty());
}

TEST(TranscriptReadModelTest, EqualStartsKeepClosingOrderAndOpenValuesComeAfterClosedOnes)
{
    Log log;
    const SentenceID a = log.source(u"甲。"_s, 5);
    const SentenceID b = log.source(u"乙。"_s, 5, sys);
    log.closeSentence(b, 6, sys); // closes first
    log.closeSentence(a, 7);
    const SentenceID c = log.source(u"丙"_s, 5, sys); // open, same start
    const SentenceID early = log.source(u"丁"_s, 2);  // open, earliest start
    // Sorting is by start time first, so the text begun at 2 leads although it was logged last.
    // Three sentences start at 5: b comes before a because it closed earlier, and c comes last
    // because it is still open.
    const TranscriptSnapshot snapshot = log.snapshot();
    ASSERT_EQ(snapshot.sentences.size(), 4);
    EXPECT_EQ(snapshot.sentences[0].id, early);
    EXPECT_EQ(snapshot.sentences[1].id, b);
    EXPECT_EQ(snapshot.sentences[2].id, a);
    EXPECT_EQ(snapshot.sentences[3].id, c);
}

TEST(TranscriptReadModelTest, FilingsAreHeldByIdentifierUntilTheirSentenceCloses)
{
    Log log;
    const SentenceID id = log.source(u"今日はいい天気"_s, 1);
    // These four filings arrive while the sentence is open, and each has to be visible at once.
    // The failure stays visible beside the translation because that translation is only
    // provisional.
    log.translate(id, u"今天天气"_s, TranslationOrigin::provisional, 2);
    log.revise(id, u"今日は良い天気"_s, 3);
    log.add(4, mic, Payload::sentenceFurigana(id, u"今日(きょう)"_s));
    log.add(5, mic, Payload::sentenceTranslationFailed(id, u"超时"_s));

    const TranscriptSnapshot open = log.snapshot();
    // The open sentence shows what was filed under its identifier, which is also unbound.
    ASSERT_EQ(open.sentences.size(), 1);
    const Sentence& shown = open.sentences[0];
    EXPECT_EQ(shown.translations.size(), 1u);
    EXPECT_EQ(shown.translationFailure, u"超时"_s);
    EXPECT_EQ(shown.revisions.size(), 1u);
    EXPECT_EQ(shown.furigana, u"今日(きょう)"_s);
    EXPECT_EQ(open.unboundTranslations.value(id).text, u"今天天气"_s);

    // The close binds the filings to the sentence. What was shown before must reappear unchanged,
    // and the translation must leave the unbound map, or it would be listed in both places.
    log.closeSentence(id, 6);
    const TranscriptSnapshot closed = log.snapshot();
    ASSERT_EQ(closed.sentences.size(), 1);
    EXPECT_TRUE(closed.sentences[0].isClosed);
    EXPECT_EQ(closed.sentences[0].translations, shown.translations);
    EXPECT_EQ(closed.sentences[0].revisions, shown.revisions);
    EXPECT_EQ(closed.sentences[0].furigana, shown.furigana);
    EXPECT_EQ(closed.sentences[0].translationFailure, shown.translationFailure);
    EXPECT_TRUE(closed.unboundTranslations.isEmpty());
}

TEST(TranscriptReadModelTest, ACloseWithoutAnOpenSentenceYieldsNothing)
{
    Log log;
    const SentenceID stray = SentenceID::make();
    // No text is open, so this close makes no sentence, and filings under its identifier stay
    // without one. The second translation replaces the first in the unbound map instead of joining
    // it, and the revision brings no sentence into being.
    log.closeSentence(stray, 1);
    log.translate(stray, u"译文"_s, TranslationOrigin::refined, 2);
    log.translate(stray, u"新译文"_s, TranslationOrigin::refined, 3);
    log.revise(stray, u"修正"_s, 4);
    const TranscriptSnapshot snapshot = log.snapshot();
    EXPECT_TRUE(snapshot.sentences.empty());
    ASSERT_EQ(snapshot.unboundTranslations.size(), 1);
    EXPECT_EQ(snapshot.unboundTranslations.value(stray).text, u"新译文"_s);
}

TEST(TranscriptReadModelTest, AFailureStandsOnlyWhileEveryTranslationIsProvisional)
{
    using O = TranslationOrigin;
    struct Case {
        const char* name;
        std::vector<std::pair<O, bool>> filings; // (origin, true for a failure in that place)
        bool failureStands;
    };
    // A refined translation outweighs a failure in either order, and so does a filed streamed one;
    // a provisional one does not. In "refined then failure" the translation is filed at 3 and the
    // failure at 4, yet the later failure does not stand.
    const Case cases[] = {
        {"failure alone", {{O::refined, true}}, true},
        {"failure then provisional", {{O::refined, true}, {O::provisional, false}}, true},
        {"failure then refined", {{O::refined, true}, {O::refined, false}}, false},
        {"refined then failure", {{O::refined, false}, {O::refined, true}}, false},
        {"streamed then failure", {{O::streamed, false}, {O::refined, true}}, false},
    };
    for (const Case& c : cases) {
        Log log;
        const SentenceID id = log.source(u"你好。"_s, 1);
        log.closeSentence(id, 2);
        double at = 3;
        for (const auto& [origin, failure] : c.filings) {
            // The origin in a failure row goes unused, since a failure event carries only a
            // message.
            if (failure) {
                log.add(at++, mic, Payload::sentenceTranslationFailed(id, u"超时"_s));
            } else {
                log.translate(id, u"こんにちは"_s, origin, at++);
            }
        }
        EXPECT_EQ(log.snapshot().sentences[0].translationFailure.has_value(), c.failureStands) << c.name;
    }
}

TEST(TranscriptReadModelTest, TheGlossaryKeepsTheFirstPlaceAndTheLastFields)
{
    Log log;
    log.add(1, sys,
            Payload::glossaryLearned({{u"佐藤"_s, u"砂糖"_s, u"佐藤"_s}, {u"新宿"_s, {}, {}}, {QString(), {}, u"空"_s}}));
    // An event without terms changes nothing. The term with an empty written form in the event
    // before is dropped as well, which is why three terms remain in the end.
    log.add(2, sys, Payload::glossaryLearned({}));
    log.add(3, sys, Payload::glossaryLearned({{u"佐藤"_s, {}, u"萨藤"_s}, {u"cafe\u0301"_s, {}, {}}}));
    log.add(4, sys, Payload::glossaryLearned({{u"caf\u00e9"_s, u"咖啡"_s, {}}}));
    const TranscriptSnapshot snapshot = log.snapshot();
    ASSERT_EQ(snapshot.glossary.size(), 3);
    // The later term replaces the earlier one as a whole, in its first place. Fields are not
    // merged: the heard form from the first event is gone because the second event gave none.
    EXPECT_EQ(snapshot.glossary[0], (GlossaryTerm{u"佐藤"_s, {}, u"萨藤"_s}));
    EXPECT_EQ(snapshot.glossary[1], (GlossaryTerm{u"新宿"_s, {}, {}}));
    // Canonically equal written forms are one term.
    EXPECT_EQ(snapshot.glossary[2], (GlossaryTerm{u"caf\u00e9"_s, u"咖啡"_s, {}}));
}

TEST(TranscriptReadModelTest, ChineseSourceAndRevisionsAreSimplifiedButTranslationsAreNot)
{
    Log log;
    // Both sentences are on the same channel, so the choice to simplify rests on the text and not
    // on the speaker. The character 這 becomes 这 in the Chinese sentence but stays as it is in the
    // one written with kana.
    const SentenceID chinese = log.source(u"這是繁體字。"_s, 1);
    log.closeSentence(chinese, 2);
    const SentenceID japanese = log.source(u"這はです"_s, 3);
    log.closeSentence(japanese, 4);
    // Translations are kept exactly as filed, even when they are in traditional characters.
    log.translate(japanese, u"這是翻譯"_s, TranslationOrigin::refined, 5);
    log.revise(chinese, u" 這個 "_s, 6);
    const TranscriptSnapshot snapshot = log.snapshot();
    EXPECT_EQ(find(snapshot, chinese)->text, u"这是繁体字。"_s);
    EXPECT_EQ(find(snapshot, chinese)->revisions.back().text, u" 这个 "_s); // not trimmed
    EXPECT_EQ(find(snapshot, japanese)->text, u"這はです"_s);
    EXPECT_EQ(find(snapshot, japanese)->translations.back().text, u"這是翻譯"_s);
}

TEST(TranscriptReadModelTest, RevisionsRecordTheCharacterCountTheirSentenceHadWhenFiled)
{
    Log log;
    const SentenceID open = log.source(u"ABC"_s, 1);
    // At this moment the sentence holds "ABC", so the revision records 3. It stands in for those
    // three characters, and "DE", which arrives next, is put behind it: "xyz" + "DE".
    log.revise(open, u"xyz"_s, 2); // open: the count of the text so far
    log.source(u"DE"_s, 3);
    // Text that came after the revision stays behind it.
    EXPECT_EQ(find(log.snapshot(), open)->bestText(), u"xyzDE"_s);
    log.closeSentence(open, 4);
    // The closed text is "ABCDE", so this revision records 5 and covers all of it. It is also the
    // latest, so the best text is "abcd" with nothing added.
    log.revise(open, u"abcd"_s, 5); // closed: the count recorded at the close
    const SentenceID unseen = SentenceID::make();
    log.revise(unseen, u"?"_s, 6);
    log.closeSentence(unseen, 7); // nothing open: yields nothing
    const SentenceID other = log.source(u"XY"_s, 8, sys);
    // The sentence is open on the system channel while the revision is filed on the microphone.
    // The revision is still attached by identifier, but its character count stays absent.
    log.add(9, mic, Payload::sourceRevised(other, u"Q"_s, SourceRevisionOrigin::contextual)); // other channel

    TranscriptReadModel::Fold fold;
    fold.advance(log.log());
    // Held in a variable because the pointer taken from it next is used for several checks.
    const TranscriptSnapshot snapshot = fold.snapshot();
    const Sentence* sentence = find(snapshot, open);
    ASSERT_TRUE(sentence);
    ASSERT_EQ(sentence->revisions.size(), 2u);
    EXPECT_EQ(sentence->revisions[0].sourceCharacterCount, 3);
    EXPECT_EQ(sentence->revisions[1].sourceCharacterCount, 5);
    EXPECT_EQ(sentence->bestText(), u"abcd"_s);
    EXPECT_EQ(find(snapshot, other)->revisions.back().sourceCharacterCount, std::nullopt);
    EXPECT_EQ(find(snapshot, unseen), nullptr);
}

TEST(TranscriptReadModelTest, ALostSourceStreamBuildsSentencesFromTheTranslationStream)
{
    // Driven through the segmenter, as a live session does.
    TranscriptSegmenter segmenter;
    TranscriptEventLog log;
    using K = TranscriptSegmenter::DeltaKind;
    segmenter.ingest(u"こんにちは。"_s, K::source, mic, Date{1}, {}, log);
    // The source stream is still running here, so this text goes to the channel's unattributed
    // stream and not to the sentence.
    segmenter.ingest(u"你好。"_s, K::streamedTranslation, mic, Date{2}, {}, log);
    segmenter.closeUtterance(mic, BoundaryReason::idle, Date{3}, log);
    // From here on the microphone's sentences are built from streamed translations. The order
    // matters: the text ingested at 2 came before the switch and forms no sentence.
    segmenter.buildFromTranslation(true, mic, Date{4}, log);
    segmenter.ingest(u"今天天气很好。"_s, K::streamedTranslation, mic, Date{5}, {}, log);
    segmenter.closeUtterance(mic, BoundaryReason::idle, Date{6}, log);
    // Left open on purpose, to show that an unfinished sentence built this way also appears with
    // its streamed text.
    segmenter.ingest(u"是吗"_s, K::streamedTranslation, mic, Date{7}, {}, log);

    TranscriptReadModel::Fold fold;
    fold.advance(log);
    TranscriptSnapshot snapshot = fold.snapshot();
    ASSERT_EQ(snapshot.sentences.size(), 3);
    // Built from source text: the streamed translation is not attached to it.
    EXPECT_EQ(snapshot.sentences[0].text, u"こんにちは。"_s);
    EXPECT_TRUE(snapshot.sentences[0].translations.empty());
    // Built from the translation stream: empty text, the streamed text stamped at the close.
    EXPECT_EQ(snapshot.sentences[1].text, QString());
    EXPECT_EQ(snapshot.sentences[1].translations,
              (std::vector{Translation{u"今天天气很好。"_s, TranslationOrigin::streamed, Date{6}}}));
    EXPECT_EQ(snapshot.sentences[1].readableText(), u"今天天气很好。"_s);
    EXPECT_FALSE(snapshot.sentences[2].isClosed);
    EXPECT_EQ(snapshot.sentences[2].translations.back().text, u"是吗"_s);
    // The stream joins all three streamed pieces, including the one from before the switch and the
    // two that already appear in sentences.
    EXPECT_EQ(snapshot.unattributedTranslationStream.value(mic), u"你好。今天天气很好。是吗"_s);

    // A refined translation replaces the streamed one.
    log.events.append(TranscriptEvent::make(
        Date{8}, mic, Payload::sentenceTranslated(snapshot.sentences[1].id, u"今日はいい天気。"_s, TranslationOrigin::refined)));
    // Continues with the same fold, which takes only the event just appended. The vector must end
    // up with one entry dated 8, not the streamed text with the refined one behind it.
    fold.advance(log);
    EXPECT_EQ(fold.snapshot().sentences[1].translations,
              (std::vector{Translation{u"今日はいい天気。"_s, TranslationOrigin::refined, Date{8}}}));

    // A failure filed without any translation replaces the streamed text, closed or open.
    Log failed;
    // Has to come before the streamed text. Without it the next deltas would build no sentence,
    // and their identifiers would name nothing.
    failed.add(1, mic, Payload::sourceStreamLost());
    const SentenceID closedID = failed.streamed(u"是的。"_s, 2);
    failed.closeSentence(closedID, 3);
    const SentenceID openID = failed.streamed(u"好的"_s, 4);
    failed.add(5, mic, Payload::sentenceTranslationFailed(closedID, u"超时"_s));
    failed.add(6, mic, Payload::sentenceTranslationFailed(openID, u"超时"_s));
    const TranscriptSnapshot failedSnapshot = failed.snapshot();
    ASSERT_EQ(failedSnapshot.sentences.size(), 2);
    for (const Sentence& sentence : failedSnapshot.sentences) {
        EXPECT_TRUE(sentence.translations.empty()) << sentence.isClosed;
        EXPECT_EQ(sentence.translationFailure, u"超时"_s) << sentence.isClosed;
    }

    // Once the source is back, translation text of the open sentence is dropped at its close.
    Log restored;
    restored.add(1, mic, Payload::sourceStreamLost());
    restored.streamed(u"是的"_s, 2);
    restored.add(3, mic, Payload::sourceStreamRestored());
    restored.closeSentence(SentenceID::make(), 4);
    EXPECT_TRUE(restored.snapshot().sentences.empty());
}

TEST(TranscriptReadModelTest, AdvancingConsumesOnlyNewEvents)
{
    Log log;
    const SentenceID id = log.source(u"你好。"_s, 1);
    TranscriptReadModel::Fold fold;
    fold.advance(log.log());
    const TranscriptSnapshot first = fold.snapshot();
    // The log has not grown, so nothing may be consumed. Taking the first delta a second time
    // would double the text to "你好。你好。".
    fold.advance(log.log());
    EXPECT_EQ(fold.consumedEventCount(), 1);
    EXPECT_EQ(fold.snapshot(), first);

    log.closeSentence(id, 2);
    fold.advance(log.log());
    EXPECT_EQ(fold.consumedEventCount(), 2);
    EXPECT_TRUE(fold.snapshot().sentences[0].isClosed);
    // The earlier snapshot did not change with the fold.
    EXPECT_FALSE(first.sentences[0].isClosed);
}

// Where assertions are on: the Debug and the test builds, not the program users run.
#if !defined(QT_NO_DEBUG) || defined(QT_FORCE_ASSERTS)
TEST(TranscriptReadModelDeathTest, AdvancingOverAnotherLogIsCaughtWhereAssertionsAreOn)
{
    // This style runs the test again in a new process instead of continuing in a forked copy,
    // which is sounder if other threads exist.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    Log log;
    log.source(u"你好"_s, 1);
    log.source(u"吗"_s, 2);
    // Texts and times match the first log event for event, but the events were made separately and
    // have identifiers of their own. Looking alike is therefore not enough to pass as the same
    // log.
    Log other;
    other.source(u"你好"_s, 1);
    other.source(u"吗"_s, 2);
    other.source(u"？"_s, 3);
    // The second log is longer than the two events consumed, so its length gives no sign; the
    // mismatch lies in the events themselves.
    EXPECT_DEATH(
        {
            TranscriptReadModel::Fold fold;
            fold.advance(log.log());
            fold.advance(other.log());
        },
        "does not start with the events already consumed");
    // The other way round, the second log has two events where three were consumed, so it is too
    // short to start with them.
    EXPECT_DEATH(
        {
            TranscriptReadModel::Fold fold;
            fold.advance(other.log());
            fold.advance(log.log());
        },
        "does not start with the events already consumed");
}
#endif

} // namespace
