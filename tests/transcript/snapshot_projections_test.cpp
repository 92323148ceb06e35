/*
 * Checks what a snapshot turns into for display: paragraphs, caption blocks and one transcript row
 * per sentence. Helpers build sentences with times relative to one base moment and send them
 * through `paragraphs` and then `captionBlocks`, in that order because the second draws the result
 * of the first. The asked moment, also relative to the base, decides whether a sentence has passed
 * its ten-second settle window, and with it what is shown and what is reported as late. One case
 * reaches the blocks from an event log through the fold instead.
 */
#include "transcript/transcript_read_model.h"
#include "transcript/transcript_snapshot.h"

#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using O = TranslationOrigin;
using Block = CaptionGrouping::CaptionBlock;
using Config = TranslationRouter::Config;
using aurelin::testing::mic;
using aurelin::testing::sys;
// Base of the times below; the helpers take seconds relative to it. At this size a double still
// resolves about a tenth of a microsecond, far finer than the fractions tested here.
constexpr double snapshotProjectionsT0 = 787140000;

// Sentences share the first by default, which lets them join into one paragraph; the second marks
// a sentence from another utterance.
const UtteranceID firstUtterance = UtteranceID::make();
const UtteranceID secondUtterance = UtteranceID::make();

// A closed sentence that ended at t0 + endedAt.
Sentence snapshotProjectionsSentence(const QString& text, double endedAt = 0, CaptureChannel channel = sys,
                  UtteranceID utterance = firstUtterance)
{
    Sentence s;
    s.id = SentenceID::make();
    s.channel = channel;
    // Each sentence lasts one second. The first one's start, not its end, is the zero of the start
    // offsets.
    s.startedAt = Date{snapshotProjectionsT0 + endedAt - 1};
    s.endedAt = Date{snapshotProjectionsT0 + endedAt};
    s.text = text;
    s.utteranceIDs = {utterance};
    s.isClosed = true;
    return s;
}

Translation snapshotProjectionsTranslation(const QString& text, O origin, double at)
{
    return Translation{text, origin, Date{snapshotProjectionsT0 + at}};
}

SourceRevision snapshotProjectionsRevision(const QString& text, double at)
{
    // No character count, so the revision replaces the whole text.
    return SourceRevision{text, SourceRevisionOrigin::repaired, Date{snapshotProjectionsT0 + at}, std::nullopt};
}

TranscriptSnapshot snapshotOf(std::vector<Sentence> sentences)
{
    TranscriptSnapshot snapshot;
    snapshot.sentences = SnapshotList<Sentence>(QList<Sentence>(sentences.begin(), sentences.end()));
    return snapshot;
}

// The blocks of the whole snapshot: stored-recording style unless live.
std::vector<Block> blocks(const TranscriptSnapshot& snapshot, double now, bool translates = true, bool live = false,
                          bool labelsChannels = false)
{
    return snapshot.captionBlocks(snapshot.paragraphs(0), labelsChannels, translates, Config{}, live, Date{snapshotProjectionsT0 + now});
}

// For sentences that fall into one paragraph: they must share channel, language and utterance and
// stay within sixty characters together.
Block onlyBlock(std::vector<Sentence> sentences, double now, bool translates = true, bool live = false)
{
    const auto made = blocks(snapshotOf(std::move(sentences)), now, translates, live);
    EXPECT_EQ(made.size(), 1u);
    // EXPECT does not leave the function, so with no block made an empty one is returned instead
    // of reading `front()` of an empty vector.
    return made.empty() ? Block{} : made.front();
}

TEST(SnapshotProjectionsTest, ParagraphsOfOneChannelLanguageAndUtteranceUpToSixtyCharacters)
{
    const QString thirty = u"一"_s.repeated(30);
    struct Case {
        const char* name;
        std::vector<Sentence> sentences;
        std::vector<int> sizes;
    };
    // Sixty is inclusive: 30 + 30 joins, 30 + 31 splits. A sentence is not cut, so one of 70 forms
    // a paragraph alone. A single character joins in spite of another utterance or language, but
    // not across channels, and an empty text does not count as a single character.
    const Case cases[] = {
        {"30 and 30 characters", {snapshotProjectionsSentence(thirty), snapshotProjectionsSentence(thirty)}, {2}},
        {"30 and 31 characters", {snapshotProjectionsSentence(thirty), snapshotProjectionsSentence(thirty + u"二"_s)}, {1, 1}},
        {"one sentence longer than 60", {snapshotProjectionsSentence(u"一"_s.repeated(70)), snapshotProjectionsSentence(u"二"_s)}, {1, 1}},
        {"Japanese then Chinese", {snapshotProjectionsSentence(u"はい、そうです"_s), snapshotProjectionsSentence(u"好的"_s)}, {1, 1}},
        {"another utterance", {snapshotProjectionsSentence(u"好的"_s), snapshotProjectionsSentence(u"谢谢"_s, 0, sys, secondUtterance)}, {1, 1}},
        {"one character after another utterance joins",
         {snapshotProjectionsSentence(u"そうです"_s), snapshotProjectionsSentence(u"ね"_s, 0, sys, secondUtterance)}, {2}},
        {"one character of Chinese after Japanese joins", {snapshotProjectionsSentence(u"そうです"_s), snapshotProjectionsSentence(u"好"_s)}, {2}},
        {"the other channel, even one character", {snapshotProjectionsSentence(u"そうです"_s), snapshotProjectionsSentence(u"ね"_s, 0, mic)}, {1, 1}},
        {"an empty text after Chinese", {snapshotProjectionsSentence(u"好的"_s), snapshotProjectionsSentence(QString())}, {1, 1}},
        {"a sentence spanning the previous utterance",
         {snapshotProjectionsSentence(u"好的"_s), [] {
              Sentence s = snapshotProjectionsSentence(u"谢谢"_s, 0, sys, secondUtterance);
              // Its utterances are now the first and the second; sharing the first with the
              // sentence before it is enough to join.
              s.utteranceIDs.insert(s.utteranceIDs.begin(), firstUtterance);
              return s;
          }()},
         {2}},
    };
    for (const Case& c : cases) {
        // Only the group sizes are compared: {2} means the sentences joined, {1, 1} that they were
        // split.
        std::vector<int> sizes;
        for (const auto& paragraph : snapshotOf(c.sentences).paragraphs(0)) {
            sizes.push_back(int(paragraph.size()));
        }
        EXPECT_EQ(sizes, c.sizes) << c.name;
    }

    const TranscriptSnapshot three = snapshotOf({snapshotProjectionsSentence(u"好的"_s), snapshotProjectionsSentence(u"谢谢"_s), snapshotProjectionsSentence(u"再见"_s)});
    // The argument is the index of the first sentence to include: from 1 the paragraph starts at
    // the second sentence, and 3, the size of the list, gives none.
    const auto fromOne = three.paragraphs(1);
    ASSERT_EQ(fromOne.size(), 1u);
    EXPECT_EQ(fromOne[0].front().text, u"谢谢"_s);
    EXPECT_TRUE(three.paragraphs(3).empty());
    // Blocks come from the paragraphs passed in: without them there are none, though the snapshot
    // has three sentences.
    EXPECT_TRUE(three.captionBlocks({}, false, true, Config{}, true, Date{snapshotProjectionsT0}).empty());
}

TEST(SnapshotProjectionsTest, PendingSourceNamesTheUntranslatedPartOfATranslatedBlock)
{
    Sentence first = snapshotProjectionsSentence(u"今日は"_s);
    first.translations = {snapshotProjectionsTranslation(u"今天"_s, O::refined, 0)};
    Sentence second = snapshotProjectionsSentence(u"いい天気ですね"_s);
    second.isClosed = false; // still open: it is pending all the same

    // The two sentences share one block: the source joins both texts, the translation has only the
    // first one's, and the pending part is what the second adds.
    const Block block = onlyBlock({first, second}, 1);
    EXPECT_EQ(block.source, u"今日はいい天気ですね"_s);
    EXPECT_EQ(block.translation, u"今天"_s);
    EXPECT_EQ(block.pendingSource, u"いい天気ですね"_s);
    EXPECT_FALSE(block.isAwaitingTranslation); // the open sentence does not make it awaiting

    // The user's own Chinese goes into Japanese even when the captions do not translate, yet
    // without translations nothing is named pending.
    Sentence own = snapshotProjectionsSentence(u"我们开始吧"_s);
    own.translations = {snapshotProjectionsTranslation(u"始めましょう"_s, O::reverseToJapanese, 0)};
    const Sentence ownUntranslated = snapshotProjectionsSentence(u"好的谢谢"_s);
    EXPECT_EQ(onlyBlock({own, ownUntranslated}, 1).pendingSource, u"好的谢谢"_s);
    EXPECT_EQ(onlyBlock({own, ownUntranslated}, 1, false).pendingSource, std::nullopt);

    // Even a provisional translation takes the sentence out of the pending part, although the
    // sentence is still open.
    second.translations = {snapshotProjectionsTranslation(u"天气真好"_s, O::provisional, 0)};
    EXPECT_EQ(onlyBlock({first, second}, 1).pendingSource, std::nullopt);

    // Nothing translated yet: nothing is pending apart, the whole block is awaiting.
    Sentence untranslated = first;
    untranslated.translations.clear();
    const Block waiting = onlyBlock({untranslated}, 1);
    EXPECT_EQ(waiting.pendingSource, std::nullopt);
    EXPECT_TRUE(waiting.isAwaitingTranslation);
    EXPECT_EQ(waiting.translation, std::nullopt);
}

TEST(SnapshotProjectionsTest, AwaitingProvisionalAndFailedBlocks)
{
    Sentence provisional = snapshotProjectionsSentence(u"こんにちは"_s);
    provisional.translations = {snapshotProjectionsTranslation(u"你好"_s, O::provisional, 0)};
    Sentence failed = snapshotProjectionsSentence(u"さようなら"_s);
    failed.translationFailure = u"超时"_s;
    Sentence untranslated = snapshotProjectionsSentence(u"またね"_s);
    const Sentence ownChinese = snapshotProjectionsSentence(u"好的谢谢"_s); // would go into Japanese
    struct Case {
        const char* name;
        std::vector<Sentence> sentences;
        bool live;
        bool awaiting;
        bool isProvisional;
        std::optional<QString> failure;
        bool translates = true;
        bool routingTranslates = true; // the translates argument stands in for it
    };
    // An untranslated or only provisionally translated sentence makes the block awaiting. A failed
    // one does not by itself, and its failure is still given beside an untranslated sentence. The
    // provisional mark is set for the live block but not for the stored one. Without translating,
    // awaiting, provisional and failure are off, even with the three kinds of sentence together.
    const Case cases[] = {
        {"only provisional, live", {provisional}, true, true, true, std::nullopt},
        {"only provisional, stored", {provisional}, false, true, false, std::nullopt},
        {"failed", {failed}, true, false, false, u"超时"_s},
        {"failed beside an untranslated sentence", {failed, untranslated}, true, true, false, u"超时"_s},
        {"not translating", {provisional, failed, untranslated}, true, false, false, std::nullopt, false},
        {"not translating the user's own Chinese", {ownChinese}, true, false, false, std::nullopt, false},
        {"translating while the routing does not", {untranslated}, false, true, false, std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        Config routing;
        // The two switches are set apart here: with the argument on and the routing's own switch
        // off the block is still awaiting, so the argument decides.
        routing.translates = c.routingTranslates;
        const TranscriptSnapshot snapshot = snapshotOf(c.sentences);
        const auto made = snapshot.captionBlocks(snapshot.paragraphs(0), false, c.translates, routing, c.live, Date{snapshotProjectionsT0 + 1});
        // ASSERT rather than EXPECT, as `front()` below needs a block.
        ASSERT_EQ(made.size(), 1u) << c.name;
        const Block& block = made.front();
        EXPECT_EQ(block.isAwaitingTranslation, c.awaiting) << c.name;
        EXPECT_EQ(block.isProvisional, c.isProvisional) << c.name;
        EXPECT_EQ(block.translationFailure, c.failure) << c.name;
    }
}

TEST(SnapshotProjectionsTest, LateCorrectionsAfterTheSettleWindow)
{
    struct Case {
        const char* name;
        double revisedAt; // seconds after the sentence ended
        std::optional<QString> lateCorrection;
        QString source;
    };
    // The blocks are asked for at 20, well past 10. A revision from 12 leaves the caption at the
    // frozen text and is handed over apart; those from 8 and 10 go into the caption, and then
    // there is nothing late to report.
    const Case cases[] = {
        {"12 s after the end", 12, u"今日は"_s, u"こんにちは"_s},
        {"8 s after the end: the caption follows it", 8, std::nullopt, u"今日は"_s},
        {"exactly at the settle moment: made by it", 10, std::nullopt, u"今日は"_s},
    };
    for (const Case& c : cases) {
        Sentence s = snapshotProjectionsSentence(u"こんにちは"_s);
        s.translations = {snapshotProjectionsTranslation(u"你好"_s, O::refined, 1)};
        s.revisions = {snapshotProjectionsRevision(u"今日は"_s, c.revisedAt)};
        const Block block = onlyBlock({s}, 20);
        EXPECT_EQ(block.lateCorrection, c.lateCorrection) << c.name;
        EXPECT_EQ(block.source, c.source) << c.name;
        // Before the sentence settles nothing is late.
        EXPECT_EQ(onlyBlock({s}, 9.9).lateCorrection, std::nullopt) << c.name;
        // Without translations late corrections are still given.
        EXPECT_EQ(onlyBlock({s}, 20, false).lateCorrection, c.lateCorrection) << c.name;
    }
}

TEST(SnapshotProjectionsTest, LateTranslationsAfterTheSettleWindow)
{
    struct Case {
        const char* name;
        std::vector<Translation> translations;
        double now;
        bool translates;
        std::optional<QString> shown;
        std::optional<QString> late;
    };
    const Translation streamed = snapshotProjectionsTranslation(u"天气很好"_s, O::streamed, 0);
    const Translation provisional = snapshotProjectionsTranslation(u"天气好"_s, O::provisional, 1);
    const Translation early = snapshotProjectionsTranslation(u"天气不错"_s, O::refined, 1);
    const Translation late = snapshotProjectionsTranslation(u"天气真好"_s, O::refined, 12);
    // The refined translation from 12 is late only beside one that settled as real, streamed or
    // refined. A provisional one gives way to it, and where it is the only one it is simply shown.
    // At 9 the sentence has not settled, so the translation dated 12 is shown already: the asked
    // moment decides settling and does not filter translations.
    const Case cases[] = {
        {"after a streamed one", {streamed, late}, 20, true, u"天气很好"_s, u"天气真好"_s},
        {"after a refined one", {early, late}, 20, true, u"天气不错"_s, u"天气真好"_s},
        {"after a provisional one it replaces it", {provisional, late}, 20, true, u"天气真好"_s, std::nullopt},
        {"the only translation", {late}, 20, true, u"天气真好"_s, std::nullopt},
        {"before settling", {streamed, late}, 9, true, u"天气真好"_s, std::nullopt},
        {"not translating", {streamed, late}, 20, false, std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        Sentence s = snapshotProjectionsSentence(u"いい天気"_s);
        s.translations = c.translations;
        const Block block = onlyBlock({s}, c.now, c.translates);
        EXPECT_EQ(block.translation, c.shown) << c.name;
        EXPECT_EQ(block.lateTranslation, c.late) << c.name;
    }

    // Through the fold a sentence built from the translation stream loses its streamed text to
    // the first translation filed for it, so a late refined translation is simply shown.
    TranscriptEventLog log;
    // Appends one event and returns its id, so that later events can refer to it.
    const auto add = [&](double at, TranscriptEvent::Payload payload) {
        log.events.append(TranscriptEvent::make(Date{snapshotProjectionsT0 + at}, sys, std::move(payload)));
        return log.events.constLast().id;
    };
    using P = TranscriptEvent::Payload;
    add(-2, P::sourceStreamLost());
    // The id of the delta event doubles as the id of the sentence it opens; the close and the
    // translation below name the sentence by it.
    const SentenceID id{add(-1, P::streamedTranslationDelta(u"天气很好。"_s))};
    add(0, P::sentenceClosed(id, BoundaryReason::punctuation));
    // Twelve seconds after the end is past the settle window. A sentence that still had its
    // streamed text would go on showing that and report this one as late, as in the first case
    // above.
    add(12, P::sentenceTranslated(id, u"天气真好。"_s, O::refined));
    TranscriptReadModel::Fold fold;
    fold.advance(log);
    const auto folded = blocks(fold.snapshot(), 20);
    ASSERT_EQ(folded.size(), 1u);
    // The sentence had no source text, so the block has no source at all rather than an empty one.
    EXPECT_EQ(folded[0].source, std::nullopt);
    EXPECT_EQ(folded[0].translation, u"天气真好。"_s);
    EXPECT_EQ(folded[0].lateTranslation, std::nullopt);
}

TEST(SnapshotProjectionsTest, ReadingsAreShownOnlyWhileTheyAnnotateTheShownJapanese)
{
    Sentence annotated = snapshotProjectionsSentence(u"東京に行く"_s);
    annotated.furigana = u"東京(とうきょう)に行(い)く"_s;
    Sentence stale = snapshotProjectionsSentence(u"大阪に行く"_s);
    // Without the bracketed readings this is 京都に行く, not the sentence's 大阪に行く, so it does not
    // annotate the shown text.
    stale.furigana = u"京都(きょうと)に行(い)く"_s;
    Sentence chinese = snapshotProjectionsSentence(u"我去东京"_s, 0);
    chinese.translations = {snapshotProjectionsTranslation(u"東京へ行きます"_s, O::reverseToJapanese, 0)};

    // Both kinds in one block: the annotated sentence brings its readings, the stale one falls
    // back to its plain text, so the line still covers the whole source.
    EXPECT_EQ(onlyBlock({annotated, stale}, 1).furigana, u"東京(とうきょう)に行(い)く大阪に行く"_s);
    // Chinese source: its Japanese translation is the line, shown plain when not annotated.
    chinese.furigana = u"北京(ぺきん)"_s;
    EXPECT_EQ(blocks(snapshotOf({chinese}), 1)[0].furigana, u"東京へ行きます"_s);
    chinese.furigana = u"東京(とうきょう)へ行(い)きます"_s;
    EXPECT_EQ(blocks(snapshotOf({chinese}), 1)[0].furigana, u"東京(とうきょう)へ行(い)きます"_s);
    // With no reading anywhere in a Japanese block there is no reading line, not a plain copy of
    // the source.
    annotated.furigana.reset();
    EXPECT_EQ(onlyBlock({annotated}, 1).furigana, std::nullopt);
}

TEST(SnapshotProjectionsTest, ChannelLabelsAndStartOffsets)
{
    // Starts lie one second before the ends: -1, 1.5 and 3 relative to the base. Measured from the
    // first start that gives offsets 0, 2.5 and 4. The channel changes each time, hence three
    // blocks.
    const TranscriptSnapshot snapshot =
        snapshotOf({snapshotProjectionsSentence(u"はい"_s, 0, sys), snapshotProjectionsSentence(u"好的"_s, 2.5, mic), snapshotProjectionsSentence(u"どうも"_s, 4, sys)});
    const auto labelled = blocks(snapshot, 5, true, true, true);
    ASSERT_EQ(labelled.size(), 3u);
    EXPECT_EQ(labelled[0].channel, sys);
    EXPECT_EQ(labelled[1].channel, mic);
    EXPECT_EQ(labelled[0].startOffset, 0.0);
    EXPECT_EQ(labelled[1].startOffset, 2.5);
    EXPECT_EQ(labelled[2].sentenceIDs, std::vector{snapshot.sentences[2].id});
    // Blocks of a later part still count from the transcript's first sentence.
    const auto tail = snapshot.captionBlocks(snapshot.paragraphs(2), false, true, Config{}, true, Date{snapshotProjectionsT0 + 5});
    EXPECT_EQ(tail[0].startOffset, 4.0);
    // Labels are off in this call, so the channel is left out although the sentence has one.
    EXPECT_EQ(tail[0].channel, std::nullopt);
}

TEST(SnapshotProjectionsTest, TranscriptRowsOnePerSentence)
{
    Sentence closed = snapshotProjectionsSentence(u"こんにちは"_s);
    closed.startedAt = Date{snapshotProjectionsT0};
    closed.endedAt = Date{snapshotProjectionsT0 + 1.2345};
    closed.revisions = {snapshotProjectionsRevision(u"今日は"_s, 1)};
    // The provisional translation is the newer one, yet the row takes the refined text.
    closed.translations = {snapshotProjectionsTranslation(u"你好"_s, O::refined, 1), snapshotProjectionsTranslation(u"你"_s, O::provisional, 2)};
    Sentence open = snapshotProjectionsSentence(u"元気"_s, 3, mic);
    open.isClosed = false;
    const auto rows = snapshotOf({closed, open}).transcriptSegments(true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].id, closed.id.raw);
    // Sequence numbers count from 1, unlike the index of the sentence.
    EXPECT_EQ(rows[0].sequence, 1);
    EXPECT_EQ(rows[0].channel, sys);
    EXPECT_EQ(rows[0].sourceText, u"今日は"_s);
    EXPECT_EQ(rows[0].translatedText, u"你好"_s);
    EXPECT_EQ(rows[0].status, TranscriptSegment::SegmentStatus::complete);
    EXPECT_EQ(rows[0].finalLatencyMilliseconds, 1234);
    EXPECT_EQ(rows[0].firstVisibleLatencyMilliseconds, std::nullopt);
    EXPECT_EQ(rows[1].sequence, 2);
    // An open sentence gives a provisional row: no final latency, and an empty string rather than
    // no value for the missing translation.
    EXPECT_EQ(rows[1].translatedText, QString());
    EXPECT_EQ(rows[1].status, TranscriptSegment::SegmentStatus::provisional);
    EXPECT_EQ(rows[1].finalLatencyMilliseconds, std::nullopt);
    EXPECT_EQ(snapshotOf({closed}).transcriptSegments(false)[0].channel, std::nullopt);

    struct Case {
        double started;
        double ended;
        qint64 milliseconds;
    };
    // The latency is end minus start in whole milliseconds, cut and not rounded: 1234.5 gives 1234
    // and 0.4 gives 0. An end before the start, here by a second, gives 0 instead of a negative
    // number.
    const Case latencies[] = {{snapshotProjectionsT0, snapshotProjectionsT0 + 1.2345, 1234}, {snapshotProjectionsT0, snapshotProjectionsT0 + 2.5, 2500}, {snapshotProjectionsT0, snapshotProjectionsT0 + 0.0004, 0}, {snapshotProjectionsT0 + 1, snapshotProjectionsT0, 0}};
    for (const Case& c : latencies) {
        Sentence s = snapshotProjectionsSentence(u"はい"_s);
        s.startedAt = Date{c.started};
        s.endedAt = Date{c.ended};
        EXPECT_EQ(snapshotOf({s}).transcriptSegments(false)[0].finalLatencyMilliseconds, c.milliseconds)
            << c.ended - c.started;
    }
}

} // namespace
