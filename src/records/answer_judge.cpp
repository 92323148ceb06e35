/*
 * Holds the two fixed lists of questions and turns the probabilities that come back into a log
 * text or a pause decision. Answers are tied to questions by name alone, so the names looked up in
 * pauseAction() must stay equal to those in the lists. A name without an answer counts as no
 * evidence.
 */
#include "records/answer_judge.h"

#include "base/text.h"

#include <QStringList>

#include <charconv>
#include <optional>

namespace aurelin {
namespace {

// Shared so that the question has one wording in both lists; each list copies it when first built.
const ZorQuestion& theirTurn()
{
    static const ZorQuestion question{
        QStringLiteral("their_turn"),
        QStringLiteral("最后这一句是对方说的，不是我说的。"),
        QStringLiteral("说话的是我的谈话对象——提问的那个人。"),
        QStringLiteral("这句是我说的：我在念它刚建议给我的那一句、在回答对方、或者在跟旁边的人说话。"),
    };
    return question;
}

// A missing name must not read as 0, which would fall below blockBelow and stop the line.
std::optional<double> probability(const AnswerJudge::Probabilities& probabilities, const QString& name)
{
    const auto found = probabilities.find(name);
    return found == probabilities.end() ? std::nullopt : std::optional(found->second);
}

} // namespace

const std::vector<ZorQuestion>& AnswerJudge::onClose()
{
    static const std::vector<ZorQuestion> questions{
        theirTurn(),
        {
            QStringLiteral("wants_answer"),
            QStringLiteral("对方在等我回应最后这一句。"),
            QStringLiteral("他提出了问题、请求，或者一个明显在等我表态的说法。"),
            QStringLiteral("只是附和、口头语、被截断的片段，或者识别出来的噪声——没有人在等我回应它。"),
        },
        {
            QStringLiteral("question_is_clear"),
            QStringLiteral("从最近这几句里能确定对方到底在问什么。"),
            QStringLiteral("问题是完整的，我知道他要我回答哪一件事。"),
            QStringLiteral("只有片段、被打断、或者识别明显有误——照着这个作答会答非所问。"),
        },
    };
    return questions;
}

const std::vector<ZorQuestion>& AnswerJudge::onPause()
{
    static const std::vector<ZorQuestion> questions{
        theirTurn(),
        {
            QStringLiteral("finished_speaking"),
            QStringLiteral("对方这一句已经说完了，不是说到一半停顿。"),
            QStringLiteral("这句话本身是完整的——一个问题、一个说法、一个交代，后面不需要再补。"),
            QStringLiteral("他还在说：这只是半句、一个连接词之后的停顿、或者一个明显没讲完的开头。"),
        },
    };
    return questions;
}

QString AnswerJudge::reading(const Probabilities& probabilities, const std::vector<ZorQuestion>& asked)
{
    if (probabilities.empty()) {
        return QStringLiteral("没有拿到任何答案");
    }
    QStringList pieces;
    for (const ZorQuestion& question : asked) {
        // Unanswered questions are skipped. For 0.9 and 0.4 after a pause the text begins
        // "their_turn=0.90 · finished_speaking=0.40".
        if (const auto p = probability(probabilities, question.name)) {
            pieces.append(question.name + u'=' + text::formatFixed(*p, 2));
        }
    }
    return pieces.join(QStringLiteral(" · ")) + QStringLiteral("（低于 %1 才拦）").arg(text::formatFixed(blockBelow, 2));
}

AnswerJudge::PauseAction AnswerJudge::pauseAction(const Probabilities& probabilities)
{
    // Checked first, so a their_turn of 0.10 wins over a finished_speaking of 0.90. Exactly 0.15
    // does not block.
    if (const auto theirs = probability(probabilities, QStringLiteral("their_turn")); theirs && *theirs < blockBelow) {
        return PauseAction::notTheirTurn;
    }
    // 0.5 is enough; 0.49 or no answer leaves the timer running.
    if (const auto finished = probability(probabilities, QStringLiteral("finished_speaking")); finished && *finished >= 0.5) {
        return PauseAction::draftNow;
    }
    return PauseAction::keepTimer;
}

} // namespace aurelin
