/*
 * Checks which spoken lines deserve an answer: the ends are trimmed, then fillers, short lines and
 * lines in the wrong script are turned down. The set of fillers is checked on its own.
 */
#include "records/answer_worthiness.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

TEST(AnswerWorthinessTest, FillersScriptsAndLength)
{
    struct Case {
        const char* name;
        QString line;
        bool expected;
    };
    // More than three characters must remain after trimming. Composing matters: the decomposed
    // line has six code units and becomes a five-character filler only once composed. Blanks go
    // before punctuation, so a space uncovered by removing the full stop stays and the line no
    // longer equals a filler. Hangul rules a line out even beside kana.
    const Case cases[] = {
        {"filler after trimming punctuation", QStringLiteral("はい。"), false},
        {"Chinese filler with full-width punctuation", QStringLiteral(" 好的！\n"), false},
        {"filler spelled decomposed", QStringLiteral("そうて\u3099すね"), false},
        {"filler between punctuation on both sides", QStringLiteral("「なるほど」"), false},
        {"not a filler, five characters", QStringLiteral("そうですか"), true},
        {"two characters after trimming", QStringLiteral("本当？"), false},
        {"three characters", QStringLiteral("三点半"), false},
        {"four characters", QStringLiteral("三点半吗"), true},
        {"English question", QStringLiteral("What is your role in the project?"), false},
        {"Japanese with Hangul", QStringLiteral("これは안녕하세요ですか"), false},
        {"Japanese with a Hangul jamo", QStringLiteral("これは\u1100ですか"), false},
        {"uncovered space stays, no longer a filler", QStringLiteral("そうですね 。"), true},
        {"katakana phonetic extensions count", QStringLiteral("\u31F0\u31F1\u31F2\u31F3"), true},
        {"inner punctuation keeps a filler apart", QStringLiteral("はい、はい"), true},
        {"punctuation only", QStringLiteral("……？！"), false},
        {"blank", QStringLiteral(" \u3000\n"), false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerWorthiness::isWorthAnswering(c.line), c.expected) << c.name;
    }
}

TEST(AnswerWorthinessTest, FillerSet)
{
    // The count is exact, so adding or removing a filler means changing it here.
    EXPECT_EQ(AnswerWorthiness::fillers().size(), 27);
    EXPECT_TRUE(AnswerWorthiness::fillers().contains(QStringLiteral("好的好的")));
    EXPECT_FALSE(AnswerWorthiness::fillers().contains(QStringLiteral("ＯＫ")));
}

} // namespace
