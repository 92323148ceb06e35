/*
 * Checks two measures of how alike two texts are, both taken over filtered characters, not raw
 * UTF-16 units. Containment compares sets of adjacent character pairs, and edit similarity counts
 * single-character changes against the longer length.
 */
#include "records/text_similarity.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace aurelin;

namespace {

// Two texts and the measure expected of them.
struct PairCase {
    const char* name;
    QString a;
    QString b;
    double expected;
};

// The bar makes character boundaries visible, so a mark split from its letter would fail even if
// the concatenated text were the same.
QString joined(const std::vector<QString>& characters)
{
    return QStringList(characters.begin(), characters.end()).join(u'|');
}

TEST(TextSimilarityTest, FilteredCharactersKeepLettersDigitsAndKana)
{
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    const Case cases[] = {
        {"spaces, punctuation and symbols go", QStringLiteral("Ab 1、c！+$"), QStringLiteral("A|b|1|c")},
        {"katakana middle dot and long mark stay", QStringLiteral("コー・ヒー。"), QStringLiteral("コ|ー|・|ヒ|ー")},
        {"ideographs and the iteration mark stay", QStringLiteral("人々〇「会議」"), QStringLiteral("人|々|〇|会|議")},
        {"a combining mark stays with its letter", QStringLiteral("e\u0301 !"), QStringLiteral("\u00e9")},
        {"emoji and full-width space go", QStringLiteral("はい\u3000😀"), QStringLiteral("は|い")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(joined(TextSimilarity::filteredCharacters(c.text)), c.expected) << c.name;
    }
}

TEST(TextSimilarityTest, BigramsAndContainment)
{
    // Three equal pairs collapse into one set member, so repetition carries no weight.
    EXPECT_EQ(TextSimilarity::bigrams(QStringLiteral("ああああ")), (QSet<QString>{QStringLiteral("ああ")}));
    // Filtering comes before pairing, which is why 日 and は become neighbours across the comma.
    EXPECT_EQ(TextSimilarity::bigrams(QStringLiteral("今日、は")),
              (QSet<QString>{QStringLiteral("今日"), QStringLiteral("日は")}));
    EXPECT_TRUE(TextSimilarity::bigrams(QStringLiteral("猫。")).isEmpty());

    // The shared pairs are divided by the size of the smaller set: abcde and abxyz have four pairs
    // each and share ab, giving 1/4 = 0.25. With no pairs on one side the result is 0, not a
    // division by zero.
    const PairCase cases[] = {
        {"one character has no pair", QStringLiteral("猫"), QStringLiteral("猫が好き"), 0},
        {"empty text", QString(), QStringLiteral("猫が好き"), 0},
        {"contained in the longer text", QStringLiteral("猫が好き"), QStringLiteral("私は猫が好きです"), 1},
        {"half shared", QStringLiteral("abcde"), QStringLiteral("abxyz"), 0.25},
        {"canonically equal spellings share pairs", QStringLiteral("かがみ"), QStringLiteral("かか\u3099み"), 1},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TextSimilarity::containment(c.a, c.b), c.expected) << c.name;
    }
}

TEST(TextSimilarityTest, EditSimilarity)
{
    // The result is 1 minus distance over the longer filtered length: abcd to abxcd is one
    // insertion in five, 1 - 1/5 = 0.8. Two texts that filter to nothing count as equal. 𠮷 takes
    // two UTF-16 units but counts as one character, hence 1 - 1/2.
    const PairCase cases[] = {
        {"only punctuation and spaces differ", QStringLiteral("今日は、いい天気。"), QStringLiteral("今日は いい天気"), 1},
        {"empty against a letter", QString(), QStringLiteral("a"), 0},
        {"punctuation only on both sides", QStringLiteral("。！"), QStringLiteral("、？ "), 1},
        {"one substitution in four", QStringLiteral("会議室A"), QStringLiteral("会議室B"), 0.75},
        {"one insertion in five", QStringLiteral("abcd"), QStringLiteral("abxcd"), 0.8},
        {"nothing in common", QStringLiteral("abc"), QStringLiteral("xyz"), 0},
        {"case matters", QStringLiteral("AB"), QStringLiteral("ab"), 0},
        {"characters, not code units", QStringLiteral("𠮷野"), QStringLiteral("吉野"), 0.5},
    };
    for (const auto& c : cases) {
        EXPECT_DOUBLE_EQ(TextSimilarity::editSimilarity(c.a, c.b), c.expected) << c.name;
        EXPECT_DOUBLE_EQ(TextSimilarity::editSimilarity(c.b, c.a), c.expected) << c.name << " (swapped)";
    }
}

} // namespace
