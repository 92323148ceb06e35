/*
 * Pins down the character error rate: edits needed to turn one text into the other, divided by the
 * length of the reference, after both are folded to a comparable form. The first test walks
 * through what folding removes or unifies and where no rate exists. The second finds the size
 * limits from both sides, with texts built so that the distance is known without computing it.
 */
#include "revalidation/scoring/revalidation_accuracy.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

// count characters cycling through a mix of kanji, kana and hanzi.
QString mixedText(int count)
{
    // Because the text cycles from the same start, a shorter result is a prefix of a longer one,
    // which makes their distance the plain difference in length.
    static const QString alphabet = QStringLiteral("東京の会议では翻译が必要です我们明天再讨论吧ありがとう");
    QString text;
    text.reserve(count);
    for (int i = 0; i < count; ++i) {
        text += alphabet[i % alphabet.size()];
    }
    return text;
}

TEST(RevalidationAccuracyTest, ComparesFoldedCharacters)
{
    struct Case {
        const char* name;
        QString candidate;
        QString reference;
        std::optional<double> expected;
    };
    // The divisor is the reference's length, so a rate may pass 1.0: four extra characters over
    // three give 4/3. In the script case 东 and 塔 are replaced and ワ and ー are missing, four edits
    // over five.
    const Case cases[] = {
        {"empty reference", QStringLiteral("abc"), QString(), std::nullopt},
        {"reference of punctuation and spaces", QStringLiteral("abc"), QStringLiteral("、。！？ \u3000\n「」…"), std::nullopt},
        {"empty candidate", QString(), QStringLiteral("abc"), 1.0},
        {"width and case", QStringLiteral("ＡＢＣ１２３"), QStringLiteral("abc123"), 0.0},
        {"spaces, punctuation and line breaks", QStringLiteral("今日は、いい天気です。\n明日も！"),
         QStringLiteral("今日は いい天気です\r\n明日も"), 0.0},
        {"three insertions over three", QStringLiteral("abcdef"), QStringLiteral("abc"), 1.0},
        {"four insertions over three", QStringLiteral("abcdefg"), QStringLiteral("abc"), 4.0 / 3.0},
        {"half-width katakana", QStringLiteral("ｶﾞｯｺｳﾍ ｲｷﾏｽ"), QStringLiteral("ガッコウヘイキマス"), 0.0},
        {"one character missing", QStringLiteral("東京タワ"), QStringLiteral("東京タワー"), 1.0 / 5.0},
        {"another script is another character", QStringLiteral("东京塔"), QStringLiteral("東京タワー"), 4.0 / 5.0},
        {"canonically equal forms", QStringLiteral("cafe\u0301"), QStringLiteral("caf\u00E9"), 0.0},
        {"a joined emoji is a symbol", QStringLiteral("はい👨‍👩‍👧"), QStringLiteral("はい"), 0.0},
        {"dotted capital I", QStringLiteral("\u0130"), QStringLiteral("i\u0307"), 0.0},
    };
    for (const Case& c : cases) {
        const std::optional<double> rate = RevalidationAccuracy::characterErrorRate(c.candidate, c.reference);
        ASSERT_EQ(rate.has_value(), c.expected.has_value()) << c.name;
        if (rate) {
            EXPECT_DOUBLE_EQ(*rate, *c.expected) << c.name;
        }
    }
}

TEST(RevalidationAccuracyTest, LimitsAreCountedAfterFolding)
{
    const QString reference = mixedText(30'000);
    // 30,000 × 1,000 pairs is the most that is compared. Every candidate character is one
    // the reference has at that place, so the distance is the 29,000 missing ones.
    const std::optional<double> atLimit = RevalidationAccuracy::characterErrorRate(mixedText(1'000), reference);
    ASSERT_TRUE(atLimit.has_value());
    EXPECT_DOUBLE_EQ(*atLimit, 29'000.0 / 30'000.0);
    // One more candidate character makes 30,030,000 pairs, over the limit of 30,000,000, and the
    // result is no rate rather than an estimate.
    EXPECT_EQ(RevalidationAccuracy::characterErrorRate(mixedText(1'001), reference), std::nullopt);

    // Punctuation does not count toward the limits: 6,000 × 6,000 pairs would be too many.
    const QString padded = mixedText(1'000) + QString(5'000, u'。');
    EXPECT_DOUBLE_EQ(*RevalidationAccuracy::characterErrorRate(padded, mixedText(6'000)), 5'000.0 / 6'000.0);

    // Only 30,001 pairs here, so it is the length of one text that is refused, on either side.
    EXPECT_EQ(RevalidationAccuracy::characterErrorRate(mixedText(30'001), QStringLiteral("東")), std::nullopt);
    EXPECT_EQ(RevalidationAccuracy::characterErrorRate(QStringLiteral("東"), mixedText(30'001)), std::nullopt);
    // Exactly 30,000 characters are still accepted: one replacement and 29,999 surplus characters
    // over a reference of one.
    EXPECT_DOUBLE_EQ(*RevalidationAccuracy::characterErrorRate(QString(30'000, u'あ'), QStringLiteral("東")), 30'000.0);
}

} // namespace
