#include "records/suggestion_expansion.h"

#include "base/text.h"

namespace aurelin {

QString title(SuggestionExpansion expansion)
{
    switch (expansion) {
    case SuggestionExpansion::continueOn: return QStringLiteral("接着说下去");
    case SuggestionExpansion::example: return QStringLiteral("举个例子");
    case SuggestionExpansion::shorter: return QStringLiteral("短一点");
    case SuggestionExpansion::politer: return QStringLiteral("更客气");
    case SuggestionExpansion::confirmHeard: return QStringLiteral("复述确认");
    case SuggestionExpansion::rephrase: return QStringLiteral("请他换个说法");
    case SuggestionExpansion::narrow: return QStringLiteral("问具体哪方面");
    }
    return {};
}

QString instruction(SuggestionExpansion expansion, QStringView currentReply)
{
    const QString reply = text::trimmed(currentReply);
    // Continuing and exemplifying build on a line already said; shortening and polishing
    // rewrite one not yet said.
    const QString said = QStringLiteral("我刚才已经把这句说出口了：「") + reply;
    const QString previous = QStringLiteral("上一版回答是：「") + reply;
    switch (expansion) {
    case SuggestionExpansion::continueOn:
        return said
            + QStringLiteral(R"(」。现在请给出**接着往下说**的一到两句，不要重复也不要改写这句，要在同一个方向上加一层：)"
                             R"(一个具体做法、一个数字、或者一个结论。keyPoints 写这次新增了什么信息。)");
    case SuggestionExpansion::example:
        return said
            + QStringLiteral(R"(」。现在请从我的资料里挑一个真实的例子（项目、职责、数字、结果），用一到两句把它讲出来，)"
                             R"(作为上一句的支撑。资料里没有相符的例子就直说没有，不要编。)");
    case SuggestionExpansion::shorter:
        return previous
            + QStringLiteral(R"(」。这句太长了，念不下来。请用同样的意思重写成一句话，尽量短，保留最关键的那一个信息。)"
                             R"(这是**重写**，我还没有说出口。)");
    case SuggestionExpansion::politer:
        return previous
            + QStringLiteral(R"(」。请用更礼貌、更正式的说法重写同一个意思（面试场合的敬语分寸），不要增加新的内容。)"
                             R"(这是**重写**，我还没有说出口。)");
    case SuggestionExpansion::confirmHeard:
        return QStringLiteral(R"(我没有听清对方的问题。请给出一句复述我听到的那部分、并请对方确认的话（「〜ということでしょうか」这类），)"
                              R"(把 unclear 保持为 true。不要顺势编出一个回答。)");
    case SuggestionExpansion::rephrase:
        return QStringLiteral(R"(我没有听清对方的问题，而且请他重复过一次了。请给出一句请他**换个说法**或者说得慢一点的话，)"
                              R"(语气要自然不失礼，把 unclear 保持为 true。)");
    case SuggestionExpansion::narrow:
        return QStringLiteral(R"(我听出了对方在问什么话题，但不确定他具体想问哪一面。请给出一句把范围问窄的话)"
                              R"(（例如问是想了解技术细节还是团队协作），把 unclear 保持为 true。)");
    }
    return {};
}

} // namespace aurelin
