/*
 * Pins the exact Chinese prompt text and card titles of the follow-up expansions of a suggested
 * line. Whole strings are compared, so a rewording, even of the Markdown asterisks, has to be made
 * here as well.
 */
#include "records/suggestion_expansion.h"

#include <gtest/gtest.h>

#include <QStringList>

using namespace aurelin;

namespace {

TEST(SuggestionExpansionTest, InstructionsQuoteTheTrimmedLine)
{
    // Blanks and the newline around the line are cut before it goes between the quote marks, while
    // its own full stop stays.
    EXPECT_EQ(instruction(SuggestionExpansion::shorter, QStringLiteral("  はい、三年です。 \n")),
              QStringLiteral("上一版回答是：「はい、三年です。」。这句太长了，念不下来。请用同样的意思重写成一句话，尽量短，"
                             "保留最关键的那一个信息。这是**重写**，我还没有说出口。"));
    EXPECT_EQ(instruction(SuggestionExpansion::continueOn, QStringLiteral("R")),
              QStringLiteral("我刚才已经把这句说出口了：「R」。现在请给出**接着往下说**的一到两句，不要重复也不要改写这句，"
                             "要在同一个方向上加一层：一个具体做法、一个数字、或者一个结论。keyPoints 写这次新增了什么信息。"));
    // The unclear-question follow-ups do not quote the line.
    const QString confirm = QStringLiteral(
        "我没有听清对方的问题。请给出一句复述我听到的那部分、并请对方确认的话（「〜ということでしょうか」这类），"
        "把 unclear 保持为 true。不要顺势编出一个回答。");
    EXPECT_EQ(instruction(SuggestionExpansion::confirmHeard, QStringLiteral("R")), confirm);
    EXPECT_EQ(instruction(SuggestionExpansion::confirmHeard, QString()), confirm);
}

TEST(SuggestionExpansionTest, TitlesLabelFollowUpCards)
{
    QStringList titles;
    // The loop follows allCases, so the joined string pins the enumerator order and raw names
    // together with the titles.
    for (const auto expansion : allCases<SuggestionExpansion>()) {
        titles.append(toRaw(expansion) + u'=' + title(expansion));
    }
    EXPECT_EQ(titles.join(u' '), QStringLiteral("continueOn=接着说下去 example=举个例子 shorter=短一点 politer=更客气 "
                                                "confirmHeard=复述确认 rephrase=请他换个说法 narrow=问具体哪方面"));
}

} // namespace
