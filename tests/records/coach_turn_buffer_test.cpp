/*
 * Feeds sentences with explicit times into a CoachTurnBuffer and checks what it keeps. Each
 * append() trims its sentence, stores it and moves the time of the last append, while the first
 * stored sentence also fixes the start. text() joins what was stored, and equality covers
 * sentences and times alike.
 */
#include "records/coach_turn_buffer.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const Date t0{100.0};
const Date t1{200.0};
const Date t2{205.5};

TEST(CoachTurnBufferTest, BlankSentencesChangeNothing)
{
    CoachTurnBuffer buffer;
    EXPECT_EQ(buffer.text(), std::nullopt);
    EXPECT_EQ(buffer.startedAt, std::nullopt);
    EXPECT_EQ(buffer.lastAppendedAt, std::nullopt);

    // A blank first sentence must leave both times unset, or the turn would start before anything
    // was said. U+3000 is the ideographic space, which counts as whitespace here too.
    for (QStringView blank : {u"", u"  \n\t", u"\u3000\r\n"}) {
        buffer.append(blank, t1);
        EXPECT_EQ(buffer, CoachTurnBuffer{}) << "first sentence blank";
    }
    buffer.append(u"はい。", t1);
    const CoachTurnBuffer before = buffer;
    // The time differs from t1 on purpose: a blank that only moved lastAppendedAt would still
    // break the equality with the copy.
    buffer.append(u" \n", t2);
    EXPECT_EQ(buffer, before) << "later sentence blank";
}

TEST(CoachTurnBufferTest, CollectsTrimmedSentencesWithTheTimesAsPassed)
{
    CoachTurnBuffer buffer;
    buffer.append(u"今日は暑いですね。", t1);
    buffer.append(u"\u3000 明日も暑いでしょう。\n", t2);
    EXPECT_EQ(buffer.sentences, (std::vector<QString>{QStringLiteral("今日は暑いですね。"), QStringLiteral("明日も暑いでしょう。")}));
    EXPECT_EQ(buffer.startedAt, t1);
    EXPECT_EQ(buffer.lastAppendedAt, t2);
    // Japanese sentences too are joined with one space.
    EXPECT_EQ(buffer.text(), QStringLiteral("今日は暑いですね。 明日も暑いでしょう。"));

    // An earlier time is taken as given; the same sentence again stands twice.
    buffer.append(u"明日も暑いでしょう。", t0);
    EXPECT_EQ(buffer.startedAt, t1);
    EXPECT_EQ(buffer.lastAppendedAt, t0);
    EXPECT_EQ(buffer.text(), QStringLiteral("今日は暑いですね。 明日も暑いでしょう。 明日も暑いでしょう。"));
}

TEST(CoachTurnBufferTest, EqualityComparesEveryFieldAndTextsCanonically)
{
    CoachTurnBuffer composed;
    composed.append(u"\u30AC", t1); // ガ
    CoachTurnBuffer decomposed;
    decomposed.append(u"\u30AB\u3099", t1); // カ + combining voiced mark
    // Plain QString comparison goes by code units and would call these two spellings different.
    EXPECT_EQ(composed, decomposed);

    CoachTurnBuffer later;
    later.append(u"\u30AC", t2);
    EXPECT_NE(composed, later);
}

} // namespace
