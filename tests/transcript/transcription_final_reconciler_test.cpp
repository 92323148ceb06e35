/*
 * Checks how TranscriptionFinalReconciler::revisions spreads a final text over the closed
 * sentences whose joined text it replaces. A call gets the previous text, the final text, the
 * sentences and a channel, and returns new texts by sentence id, an empty list if nothing changes,
 * or no value if the texts cannot be matched. The helpers build sentences with fresh ids, so
 * expectations name a sentence by its index and look the id up in the same list. Separate tests
 * cover the size limit and the reading of a SnapshotList.
 */
#include "transcript/transcription_final_reconciler.h"

#include "support/capture_channels.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <ostream>
#include <utility>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Revision = TranscriptionFinalReconciler::Revision;
using aurelin::testing::sys;
using aurelin::testing::mic;
constexpr double transcriptionFinalReconcilerT0 = 787140000;

// Each call makes a new id, so a test has to take the id from the very object it passed in. The
// times are the same for every sentence made here, which leaves the position in the list as the
// only order.
Sentence closed(const QString& text, CaptureChannel channel = sys)
{
    Sentence s;
    s.id = SentenceID::make();
    s.channel = channel;
    s.startedAt = Date{transcriptionFinalReconcilerT0};
    s.endedAt = Date{transcriptionFinalReconcilerT0 + 1};
    s.text = text;
    s.isClosed = true;
    return s;
}

// A sentence made from the translation stream while the source stream was lost.
Sentence translationOnly(const QString& translation)
{
    // The source text stays empty, so the sentence adds no characters to the text that previous is
    // matched with.
    Sentence s = closed(QString());
    s.translations = {Translation{translation, TranslationOrigin::streamed, Date{transcriptionFinalReconcilerT0 + 1}}};
    return s;
}

// Leaves the heard text in place and puts the revision on top. The two can differ, which lets a
// case show which of them is matched.
Sentence revised(const QString& text, const QString& revision)
{
    Sentence s = closed(text);
    s.revisions = {SourceRevision{revision, SourceRevisionOrigin::repaired, Date{transcriptionFinalReconcilerT0 + 2}, std::nullopt}};
    return s;
}

// count distinct ideographs starting at U+4E00 + from.
QString ideographs(int from, int count)
{
    // Distinct characters make the alignment unambiguous, and each is one UTF-16 unit, so lengths
    // and offsets in the string equal character counts.
    QString text;
    for (int i = from; i < from + count; ++i) {
        text += QChar(char16_t(0x4E00 + i));
    }
    return text;
}

// The ids differ from call to call. Each case keeps its own copy, and the expected ids are read
// from that copy.
std::vector<Sentence> twoSentences()
{
    return {closed(u"今日は晴れです。"_s), closed(u"明日は雨です。"_s)};
}

// Must stay the exact concatenation of twoSentences(), with nothing between the two texts.
const QString twoTexts = u"今日は晴れです。明日は雨です。"_s;
// Twenty different characters, so keeping the first 6 or 7 means keeping exactly 30 or 35 percent
// of the sentence.
const QString twenty = u"一二三四五六七八九十甲乙丙丁戊己庚辛壬癸"_s;
// Differs from snowLater in one character, so the second sentence is matched almost whole while
// the first loses most of its text.
const QString rainLater = u"明日はたぶん雨が降るでしょう。"_s;
const QString snowLater = u"明日はたぶん雪が降るでしょう。"_s;

TEST(TranscriptionFinalReconcilerTest, RevisesTheSentencesWhosePartOfTheFinalTextChanged)
{
    struct Case {
        const char* name;
        // Has to match the end of the channel's joined sentences, white space aside; a longer or
        // different text gives no result. It may begin inside a sentence: with "今日は晴れです。" against
        // "はい、 今日は晴れです。" the head "はい、 " is kept, space included, and only the rest is replaced.
        QString previous;
        QString final;
        std::vector<Sentence> sentences;
        // Decides what happens to a sentence that gets little or nothing of the final text. When
        // false, a sentence left empty voids the whole result. When true, it keeps its old text: 6
        // of 20 letters leave it alone, 7 of 20 revise it. Only when true are a lost final full
        // stop put back and texts with nothing in common rejected.
        bool preserveOmitted;
        std::optional<std::vector<std::pair<int, QString>>> expected; // sentence index, new text
    };
    // Matching ignores white space, but the new text is compared exactly. "今日は 晴れです。" is therefore
    // revised just to lose its space, and a space after the first sentence in the final text
    // becomes the end of that sentence.
    const Case cases[] = {
        {"a one-character correction", twoTexts, u"今日は晴れです。明日は雪です。"_s, twoSentences(), false,
         {{{1, u"明日は雪です。"_s}}}},
        {"the same text", twoTexts, twoTexts, twoSentences(), false, {{}}},
        {"white space only in previous", u"今日は晴れです。 明日は\n雨です。"_s, u"今日は晴れです。明日は雪です。"_s,
         twoSentences(), false, {{{1, u"明日は雪です。"_s}}}},
        {"white space only in a sentence", twoTexts, u"今日は晴れです。明日は雪です。"_s,
         {closed(u"今日は 晴れです。"_s), closed(u"明日は雨です。"_s)}, false,
         {{{0, u"今日は晴れです。"_s}, {1, u"明日は雪です。"_s}}}},
        {"white space ends a part", twoTexts, u"今日は晴れです。 明日は雨です。"_s, twoSentences(), false,
         {{{0, u"今日は晴れです。 "_s}}}},
        {"white space before the final text belongs to nobody", twoTexts, u"  今日は晴れです。明日は雨です。"_s,
         twoSentences(), false, {{}}},
        {"white space after it belongs to the last sentence", twoTexts, u"今日は晴れです。明日は雨です。\n"_s,
         twoSentences(), false, {{{1, u"明日は雨です。\n"_s}}}},
        {"a character inserted at a boundary goes to the sentence after it", twoTexts,
         u"今日は晴れです。で明日は雨です。"_s, twoSentences(), false, {{{1, u"で明日は雨です。"_s}}}},
        {"a character added at the end goes to the last sentence", twoTexts, twoTexts + u"ね"_s, twoSentences(),
         false, {{{1, u"明日は雨です。ね"_s}}}},
        {"one sentence given nothing", u"今日は晴れです。明日雨"_s, u"今日は晴れです。"_s,
         {closed(u"今日は晴れです。"_s), closed(u"明日雨"_s)}, false, std::nullopt},
        {"one sentence given nothing, omissions kept", u"今日は晴れです。明日雨"_s, u"今日は晴れです。"_s,
         {closed(u"今日は晴れです。"_s), closed(u"明日雨"_s)}, true, {{}}},
        {"6 of 20 letters kept: the sentence stays", twenty + rainLater, u"一二三四五六"_s + snowLater,
         {closed(twenty), closed(rainLater)}, true, {{{1, snowLater}}}},
        {"7 of 20 letters kept: revised", twenty + rainLater, u"一二三四五六七"_s + snowLater,
         {closed(twenty), closed(rainLater)}, true, {{{0, u"一二三四五六七"_s}, {1, snowLater}}}},
        {"a lost full stop comes back", twoTexts, u"今日は晴れです。明日は雪です"_s, twoSentences(), true,
         {{{1, u"明日は雪です。"_s}}}},
        {"not after a comma", twoTexts, u"今日は晴れです。明日は雪です，"_s, twoSentences(), true,
         {{{1, u"明日は雪です，"_s}}}},
        {"nor without omissions kept", twoTexts, u"今日は晴れです。明日は雪です"_s, twoSentences(), false,
         {{{1, u"明日は雪です"_s}}}},
        {"too far apart", ideographs(0, 10), ideographs(100, 10), {closed(ideographs(0, 10))}, true, std::nullopt},
        {"as far apart without omissions kept", ideographs(0, 10), ideographs(100, 10), {closed(ideographs(0, 10))},
         false, {{{0, ideographs(100, 10)}}}},
        {"previous longer than the sentences", u"前の文。"_s + twoTexts, twoTexts, twoSentences(), false, std::nullopt},
        {"sentences that do not end with previous", u"今日は晴れです。"_s, u"今日は雪です。"_s, twoSentences(), false,
         std::nullopt},
        {"blank previous", u" \n"_s, twoTexts, twoSentences(), false, std::nullopt},
        {"blank final", twoTexts, u"　"_s, twoSentences(), false, std::nullopt},
        {"the part before previous stays", u"今日は晴れです。"_s, u"今日は雪です。"_s,
         {closed(u"はい、 今日は晴れです。"_s)}, false, {{{0, u"はい、 今日は雪です。"_s}}}},
        {"the part before previous comes from the best text", u"今日は晴れです。"_s, u"今日は雪です。"_s,
         {revised(u"は、今日は晴れです。"_s, u"はい、今日は晴れです。"_s)}, false, {{{0, u"はい、今日は雪です。"_s}}}},
        {"a best text that no longer ends with previous", u"今日は晴れです。"_s, u"今日は雪です。"_s,
         {revised(u"はい、今日は晴れです。"_s, u"はい、本日は晴れです。"_s)}, false, std::nullopt},
        {"a translation-only sentence is neither revised nor counted", twoTexts, u"今日は晴れです。明日は雪です。"_s,
         {closed(u"今日は晴れです。"_s), translationOnly(u"今天天气很好。"_s), closed(u"明日は雨です。"_s)}, false,
         {{{2, u"明日は雪です。"_s}}}},
        {"the other channel's sentences are passed over", twoTexts, u"今日は晴れです。明日は雪です。"_s,
         {closed(u"今日は晴れです。"_s), closed(u"好的。"_s, mic), closed(u"明日は雨です。"_s)}, false,
         {{{2, u"明日は雪です。"_s}}}},
    };
    for (const Case& c : cases) {
        const auto result =
            TranscriptionFinalReconciler::revisions(c.previous, c.final, c.sentences, sys, c.preserveOmitted);
        if (!c.expected) {
            EXPECT_FALSE(result) << c.name;
            // There is no result to read in this case, so the comparisons below have to be
            // skipped.
            continue;
        }
        std::vector<Revision> expected;
        for (const auto& [index, text] : *c.expected) {
            // The index counts every sentence in the list, including those passed over. With a
            // translation-only or microphone sentence in the middle, the revised one is number 2.
            expected.push_back({c.sentences[size_t(index)].id, text});
        }
        ASSERT_TRUE(result) << c.name;
        EXPECT_EQ(result->size(), expected.size()) << c.name;
        // Stops at the shorter list, so a size mismatch is reported above without reading past an
        // end. The comparison also fixes the order: revisions come in the order of the sentences.
        for (size_t i = 0; i < std::min(result->size(), expected.size()); ++i) {
            EXPECT_EQ((*result)[i].id, expected[i].id) << c.name;
            EXPECT_EQ((*result)[i].text, expected[i].text) << c.name;
        }
    }
}

TEST(TranscriptionFinalReconcilerTest, AlignsUpTo1024CharactersWithoutWhiteSpace)
{
    // 32 sentences of 32 characters: 1024 in all; the final text changes one of them.
    std::vector<Sentence> sentences;
    QString previous;
    for (int i = 0; i < 32; ++i) {
        // Sentence i holds characters i * 32 to i * 32 + 31, so no character occurs twice in the
        // 1024.
        sentences.push_back(closed(ideographs(i * 32, 32)));
        previous += sentences.back().text;
    }
    QString final = previous;
    // Replaces by value, which hits exactly one place because the characters are distinct. It is
    // offset 7 of sentence 5, and "好" lies outside the range used for the others.
    final.replace(ideographs(5 * 32 + 7, 1), u"好"_s);
    // Previous with 1025 characters must still equal the joined sentences. Without this extra
    // sentence the call would fail for a mismatch and prove nothing about the limit.
    std::vector<Sentence> longer = sentences;
    longer.push_back(closed(u"的"_s));

    struct Case {
        const char* name;
        QString previous;
        QString final;
        const std::vector<Sentence>* sentences;
        bool aligned;
    };
    // The limit holds for each side by itself: one character too many in either text is enough to
    // get no result.
    const Case cases[] = {
        {"1024 and 1024", previous, final, &sentences, true},
        {"1025 in previous", previous + u"的"_s, final, &longer, false},
        {"1025 in final", previous, final + u"的"_s, &sentences, false},
    };
    for (const Case& c : cases) {
        const auto result = TranscriptionFinalReconciler::revisions(c.previous, c.final, *c.sentences, sys, true);
        ASSERT_EQ(result.has_value(), c.aligned) << c.name;
        if (result) {
            ASSERT_EQ(result->size(), 1u);
            EXPECT_EQ((*result)[0].id, sentences[5].id);
            EXPECT_EQ((*result)[0].text, QString(ideographs(5 * 32, 32)).replace(7, 1, u"好"_s));
        }
    }
}

// A snapshot's list is read in place, an open sentence of the other channel inserted into it included.
TEST(TranscriptionFinalReconcilerTest, ASnapshotListGivesWhatTheFlatListGives)
{
    const std::vector<Sentence> flat{closed(u"今日は晴れです。"_s), closed(u"はい。"_s, mic), closed(u"明日は雨です。"_s)};
    // The list is built without the microphone sentence, which is then inserted between the other
    // two. Order and ids end up the same as in the flat vector, so the results can be compared
    // directly.
    SnapshotList<Sentence> listed(QList<Sentence>{flat[0], flat[2]});
    listed.insert(1, flat[1]);
    // Makes sure that the list really holds an inserted element; otherwise the test would not
    // cover reading across one.
    ASSERT_EQ(listed.insertedPositions(), std::vector<qsizetype>{1});

    const QString final = u"今日は晴れです。明日は雪です。"_s;
    const auto fromList = TranscriptionFinalReconciler::revisions(twoTexts, final, listed, sys, true);
    ASSERT_TRUE(fromList);
    EXPECT_EQ(fromList, TranscriptionFinalReconciler::revisions(twoTexts, final, flat, sys, true));
    ASSERT_EQ(fromList->size(), 1u);
    EXPECT_EQ((*fromList)[0], (Revision{flat[2].id, u"明日は雪です。"_s}));
    // The failing path has to work on a snapshot list too: a previous text that matches none of
    // its sentences gives no result.
    EXPECT_FALSE(TranscriptionFinalReconciler::revisions(u"まったく別の文"_s, final, listed, sys, true));
}

} // namespace
