/*
 * Pins down the questions asked about a line of conversation, the text that reports their answers,
 * and the action taken at a pause. Answers are probabilities keyed by question name, and any of
 * them may be absent. The question lists fix the order of the report, while the pause action
 * depends on just two of the names.
 */
#include "records/answer_judge.h"

#include <gtest/gtest.h>

#include <QStringList>

#include <limits>

using namespace aurelin;

namespace {

using Action = AnswerJudge::PauseAction;

// Keeps the order of the list, so comparing the result checks the order of the questions as well
// as their names.
QStringList names(const std::vector<ZorQuestion>& questions)
{
    QStringList list;
    for (const auto& q : questions) {
        list.append(q.name);
    }
    return list;
}

TEST(AnswerJudgeTest, QuestionLists)
{
    EXPECT_EQ(names(AnswerJudge::onClose()), (QStringList{"their_turn", "wants_answer", "question_is_clear"}));
    EXPECT_EQ(names(AnswerJudge::onPause()), (QStringList{"their_turn", "finished_speaking"}));
    // Both lists open with the same question, wording included, so a change to it has to reach
    // both.
    EXPECT_EQ(AnswerJudge::onClose().front(), AnswerJudge::onPause().front());

    const ZorQuestion& finished = AnswerJudge::onPause().back();
    EXPECT_EQ(finished.instructions, QStringLiteral("对方这一句已经说完了，不是说到一半停顿。"));
    EXPECT_EQ(finished.trueCriterion, QStringLiteral("这句话本身是完整的——一个问题、一个说法、一个交代，后面不需要再补。"));
    EXPECT_EQ(finished.falseCriterion,
              QStringLiteral("他还在说：这只是半句、一个连接词之后的停顿、或者一个明显没讲完的开头。"));
    const ZorQuestion& theirs = AnswerJudge::onClose().front();
    EXPECT_EQ(theirs.falseCriterion,
              QStringLiteral("这句是我说的：我在念它刚建议给我的那一句、在回答对方、或者在跟旁边的人说话。"));
}

TEST(AnswerJudgeTest, Reading)
{
    struct Case {
        const char* name;
        AnswerJudge::Probabilities probabilities;
        std::vector<ZorQuestion> asked;
        QString expected;
    };
    // The order comes from the questions asked, not from the answers. The closing note is left out
    // only when there are no answers whatever; answers to other questions still bring it. 0.125
    // and 0.625 are exact in binary, so they are true ties and go to the even digit, 0.12 and
    // 0.62.
    const Case cases[] = {
        {"no answer at all", {}, AnswerJudge::onClose(), QStringLiteral("没有拿到任何答案")},
        {"answers in the order asked, unanswered left out",
         {{"question_is_clear", 0.12}, {"their_turn", 0.93}},
         AnswerJudge::onClose(),
         QStringLiteral("their_turn=0.93 · question_is_clear=0.12（低于 0.15 才拦）")},
        {"none of the asked names answered", {{"other", 0.5}}, AnswerJudge::onPause(),
         QStringLiteral("（低于 0.15 才拦）")},
        {"two decimals, rounded", {{"their_turn", 1.0}, {"finished_speaking", 0.006}},
         AnswerJudge::onPause(),
         QStringLiteral("their_turn=1.00 · finished_speaking=0.01（低于 0.15 才拦）")},
        {"an exact tie rounds to even", {{"their_turn", 0.125}, {"finished_speaking", 0.625}},
         AnswerJudge::onPause(),
         QStringLiteral("their_turn=0.12 · finished_speaking=0.62（低于 0.15 才拦）")},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerJudge::reading(c.probabilities, c.asked), c.expected) << c.name;
    }
}

TEST(AnswerJudgeTest, PauseAction)
{
    struct Case {
        const char* name;
        AnswerJudge::Probabilities probabilities;
        Action expected;
    };
    // A turn probability below its limit is decided first and outweighs the other answer. Both
    // limits are inclusive: 0.15 passes and 0.50 drafts. A missing turn answer does not block, but
    // a missing finished answer keeps the timer. No number compares as below nothing, so that case
    // falls through to finished at 0.1, which is too low.
    const Case cases[] = {
        {"not theirs, whatever finished says", {{"their_turn", 0.10}, {"finished_speaking", 0.90}}, Action::notTheirTurn},
        {"both at their limits", {{"their_turn", 0.15}, {"finished_speaking", 0.50}}, Action::draftNow},
        {"finished just below a half", {{"their_turn", 0.9}, {"finished_speaking", 0.4999}}, Action::keepTimer},
        {"their turn alone", {{"their_turn", 0.20}}, Action::keepTimer},
        {"finished alone", {{"finished_speaking", 0.7}}, Action::draftNow},
        {"empty map", {}, Action::keepTimer},
        {"not a number decides nothing",
         {{"their_turn", std::numeric_limits<double>::quiet_NaN()}, {"finished_speaking", 0.1}},
         Action::keepTimer},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(AnswerJudge::pauseAction(c.probabilities), c.expected) << c.name;
    }
    EXPECT_EQ(toRaw(Action::notTheirTurn), QStringLiteral("notTheirTurn"));
}

} // namespace
