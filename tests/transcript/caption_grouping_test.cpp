/*
 * Checks how transcript text is told apart by language and cut into pieces, with one table of
 * cases per CaptionGrouping function. Stored rows go through blocks for captions and through
 * sentences for export, while splitSentences cuts a single string. The helpers build rows and
 * expected blocks, and each loop compares whole results, so order and count matter as well as
 * text.
 */
#include "transcript/caption_grouping.h"

#include <gtest/gtest.h>

#include <QString>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;

namespace {

using Block = CaptionGrouping::CaptionBlock;

// Each row gets a fresh id, so a sentence can be traced to the row it began with. Rows that give
// no time all start at 1000, which puts their export offsets at 0.
TranscriptSegment row(const QString& source, const QString& translation,
                      std::optional<CaptureChannel> channel = std::nullopt, double startedAt = 1000)
{
    TranscriptSegment r;
    r.id = QUuid::createUuid();
    r.channel = channel;
    r.startedAt = Date{startedAt};
    r.sourceText = source;
    r.translatedText = translation;
    return r;
}

Block block(std::optional<QString> source, std::optional<QString> translation,
            std::optional<CaptureChannel> channel = std::nullopt)
{
    Block b;
    b.source = std::move(source);
    b.translation = std::move(translation);
    b.channel = channel;
    // The flag is set on every expected block, including those that already have a translation.
    b.isAwaitingTranslation = true;
    return b;
}

QString repeated(const char* character, int count)
{
    // The text is decoded before it is repeated, so a character made of several code units stays
    // whole in each copy.
    return QString::fromUtf8(character).repeated(count);
}

TEST(CaptionGroupingTest, LanguageTests)
{
    struct Case {
        QStringView text;
        bool chinese;
        bool japanese;
    };
    // Ideographs alone count as Chinese, even in a Japanese place name; one kana makes the text
    // Japanese instead, and Hangul beside ideographs makes it neither. U+31F0 is a small katakana
    // outside the main kana block and U+3400 the first ideograph of Extension A, so both checks
    // must reach beyond the basic ranges.
    const Case cases[] = {
        {u"你好", true, false},
        {u"東京です", false, true},
        {u"東京", true, false},
        {u"서울 北京", false, false},
        {u"OK。", false, false},
        {u"", false, false},
        {u"カード", false, true},
        {u"\u31F0", false, true},
        {u"\u3400", true, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptionGrouping::looksChinese(c.text), c.chinese) << c.text.toString().toStdString();
        EXPECT_EQ(CaptionGrouping::looksJapanese(c.text), c.japanese) << c.text.toString().toStdString();
    }
}

TEST(CaptionGroupingTest, BlocksFromStoredRows)
{
    const auto mic = CaptureChannel::microphone;
    const auto sys = CaptureChannel::system;
    struct Case {
        const char* name;
        std::vector<TranscriptSegment> rows;
        std::vector<Block> expected;
    };
    // Row texts are joined as they stand and trimmed only at the block's ends, so a blank row
    // between two others leaves its space inside. The length is checked after a row is added: 55 +
    // 1 = 56 characters cuts before the third row, while 54 + 1 = 55 lets one more row in and cuts
    // then. The thumbs-up with a skin tone is four UTF-16 units but one character, so 55 of them
    // and an x still make one block.
    const Case cases[] = {
        {"cut at the ender, then at the end",
         {row(u"你好。"_s, u"こんにちは。"_s), row(u"谢谢"_s, u"ありがとう"_s)},
         {block(u"你好。"_s, u"こんにちは。"_s), block(u"谢谢"_s, u"ありがとう"_s)}},
        {"rows without enders join",
         {row(u"我们"_s, u"私たち"_s), row(u"开始吧"_s, u"始めよう"_s)},
         {block(u"我们开始吧"_s, u"私たち始めよう"_s)}},
        {"an ender of the translation cuts",
         {row(u"你好"_s, u"こんにちは。"_s), row(u"谢谢"_s, {})},
         {block(u"你好"_s, u"こんにちは。"_s), block(u"谢谢"_s, std::nullopt)}},
        {"white space after the ender is trimmed",
         {row(u" 你好。 \n"_s, {}), row(u"谢谢"_s, {})},
         {block(u"你好。"_s, std::nullopt), block(u"谢谢"_s, std::nullopt)}},
        {"an ASCII full stop does not cut",
         {row(u"Hello."_s, {}), row(u"World"_s, {})},
         {block(u"Hello.World"_s, std::nullopt)}},
        {"a change of channel cuts",
         {row(u"你好"_s, {}, mic), row(u"はい"_s, u"是"_s, sys), row(u"好的"_s, {}, sys)},
         {block(u"你好"_s, std::nullopt, mic), block(u"はい好的"_s, u"是"_s, sys)}},
        {"a row without channel after one with a channel cuts",
         {row(u"你好"_s, {}, mic), row(u"谢谢"_s, {})},
         {block(u"你好"_s, std::nullopt, mic), block(u"谢谢"_s, std::nullopt)}},
        {"a blank row alone makes no block", {row(u"  "_s, u"\n"_s)}, {}},
        {"a blank row between others joins", {row(u"你好"_s, {}), row(u" "_s, {}), row(u"。"_s, {})},
         {block(u"你好 。"_s, std::nullopt)}},
        {"translation only", {row({}, u"今天天气很好"_s)}, {block(std::nullopt, u"今天天气很好"_s)}},
        {"no rows", {}, {}},
        {"cut once the source reaches 56 characters",
         {row(repeated("字", 55), {}), row(u"尾"_s, {}), row(u"次"_s, {})},
         {block(repeated("字", 55) + u"尾"_s, std::nullopt), block(u"次"_s, std::nullopt)}},
        {"55 characters do not cut",
         {row(repeated("字", 54), {}), row(u"尾"_s, {}), row(u"次"_s, {}), row(u"后"_s, {})},
         {block(repeated("字", 54) + u"尾次"_s, std::nullopt), block(u"后"_s, std::nullopt)}},
        {"the length counts characters, not code units",
         {row(repeated("👍🏽", 55), {}), row(u"x"_s, {})}, {block(repeated("👍🏽", 55) + u"x"_s, std::nullopt)}},
    };
    for (const auto& c : cases) {
        // The length cut in the cases, 56 characters, is twice the 28 passed here; changing this
        // argument means working out those cases again.
        EXPECT_EQ(CaptionGrouping::blocks(c.rows, 28), c.expected) << c.name;
    }
}

TEST(CaptionGroupingTest, ExportSentencesFromStoredRows)
{
    struct Expected {
        // Row ids are random, so a case names the row by index and the loop below looks up its id.
        // The index is 1 when the first row was dropped.
        int firstRow; // index of the row whose id the sentence takes
        QString source;
        QString translation;
        // Counted from the reference, or without one from the first row's start, even if that row
        // is dropped: rows at 1000 and 1001.5 give the surviving sentence 1.5. A row at 995
        // against a reference of 1000 would give -5 and is raised to 0.
        double startOffset;
    };
    struct Case {
        const char* name;
        std::vector<TranscriptSegment> rows;
        std::optional<Date> reference;
        std::vector<Expected> expected;
    };
    // When a row has a translation, its ending decides instead of the source's: "Hello" has no
    // ender, so the sentence runs on past the Chinese full stop until "thanks!" closes it. A soft
    // break needs more than 23 characters with the comma itself counted, so 23 + 1 = 24 cuts and
    // 22 + 1 = 23 does not. Text left at the end without an ender still becomes a sentence.
    const Case cases[] = {
        {"a lone ender joins the sentence before it",
         {row(u"我们开始吧。"_s, {}, {}, 1000), row(u"。"_s, {}, {}, 1002)}, std::nullopt,
         {{0, u"我们开始吧。。"_s, {}, 0}}},
        {"a first row that is only an ender is dropped",
         {row(u"。"_s, {}, {}, 1000), row(u"你好。"_s, u"こんにちは。"_s, {}, 1001.5)}, std::nullopt,
         {{1, u"你好。"_s, u"こんにちは。"_s, 1.5}}},
        {"the translation decides when there is one",
         {row(u"你好。"_s, u"Hello"_s, {}, 1000), row(u"谢谢"_s, u" thanks!"_s, {}, 1003),
          row(u"再见"_s, u"Bye!"_s, {}, 1005)},
         std::nullopt, {{0, u"你好。谢谢"_s, u"Hello thanks!"_s, 0}, {2, u"再见"_s, u"Bye!"_s, 5}}},
        {"offsets from the reference, raised to 0",
         {row(u"早。"_s, {}, {}, 995), row(u"好。"_s, {}, {}, 1004)}, Date{1000},
         {{0, u"早。"_s, {}, 0}, {1, u"好。"_s, {}, 4}}},
        {"a soft break cuts after more than 23 characters",
         {row(repeated("字", 23) + u"，"_s, {}), row(u"尾"_s, {})}, std::nullopt,
         {{0, repeated("字", 23) + u"，"_s, {}, 0}, {1, u"尾"_s, {}, 0}}},
        {"a soft break at 23 characters does not cut",
         {row(repeated("字", 22) + u"、"_s, {}), row(u"尾"_s, {})}, std::nullopt,
         {{0, repeated("字", 22) + u"、尾"_s, {}, 0}}},
        {"blank rows make nothing", {row(u" "_s, u"  "_s), row(u"\n"_s, {})}, std::nullopt, {}},
        {"no rows", {}, Date{1000}, {}},
    };
    for (const auto& c : cases) {
        std::vector<CaptionSentence> expected;
        for (const Expected& e : c.expected) {
            expected.push_back({c.rows[size_t(e.firstRow)].id, e.source, e.translation, e.startOffset});
        }
        EXPECT_EQ(CaptionGrouping::sentences(c.rows, c.reference), expected) << c.name;
    }
}

TEST(CaptionGroupingTest, SplitSentences)
{
    struct Case {
        const char* name;
        QString text;
        QStringList expected;
    };
    // A comma or semicolon cuts from position 28 on, counted at the mark itself: 27 characters and
    // the mark cut, 26 and the mark do not. The case at position 20 has 30 characters in all and
    // stays whole, so the total length does not count. After an ender, brackets, further enders
    // and symbols stay with the sentence until a letter or ideograph begins the next one; a piece
    // with no such content before the first sentence is dropped.
    const Case cases[] = {
        {"two enders", u"你好。谢谢！"_s, {u"你好。"_s, u"谢谢！"_s}},
        {"ASCII enders", u"Really? Yes!"_s, {u"Really?"_s, u"Yes!"_s}},
        {"an ASCII full stop is no ender", u"Hello. World"_s, {u"Hello. World"_s}},
        {"comma at position 29 cuts", repeated("字", 28) + u"，尾"_s, {repeated("字", 28) + u"，"_s, u"尾"_s}},
        {"comma at position 28 cuts", repeated("字", 27) + u";尾"_s, {repeated("字", 27) + u";"_s, u"尾"_s}},
        {"comma at position 27 does not", repeated("字", 26) + u"、尾"_s, {repeated("字", 26) + u"、尾"_s}},
        {"comma at position 20 does not", repeated("字", 19) + u"，"_s + repeated("字", 10),
         {repeated("字", 19) + u"，"_s + repeated("字", 10)}},
        {"a closing bracket joins the sentence", u"好。」"_s, {u"好。」"_s}},
        {"ender and bracket join", u"好。。」"_s, {u"好。。」"_s}},
        {"spaces are dropped", u"好。  "_s, {u"好。"_s}},
        {"an arrow is no content", u"好。→"_s, {u"好。→"_s}},
        {"a letter is content", u"好。a"_s, {u"好。"_s, u"a"_s}},
        {"an ideograph is content", u"好。一"_s, {u"好。"_s, u"一"_s}},
        {"nothing before a lone bracket", u"」。你好。"_s, {u"你好。"_s}},
        {"empty", QString(), {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CaptionGrouping::splitSentences(c.text), c.expected) << c.name;
    }
}

} // namespace
