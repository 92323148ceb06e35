/*
 * Turns the user's choices for a conversation into the Chinese instruction text for the answers,
 * stores them in the user defaults and supplies their display texts. guidance() assembles the
 * instructions from a paragraph chosen by stance and a rule chosen by length.
 */
#include "records/assist_setup.h"

#include "base/user_defaults.h"

namespace aurelin {
namespace {

// Saving and loading share these keys; renaming one makes choices already stored under it fall
// back to the default.
const QString stanceKey = QStringLiteral("assist_stance");
const QString lengthKey = QStringLiteral("assist_length");
const QString paceKey = QStringLiteral("assist_pace");

QString stanceParagraph(AssistSetup::Stance stance)
{
    // The paragraphs speak as the user, in the first person, to match the sentences guidance()
    // puts around them. Line breaks inside the raw strings are part of the text, so indenting the
    // continuation lines would put spaces into it.
    switch (stance) {
    case AssistSetup::Stance::interview:
        return QStringLiteral(R"(场合是面试，我是应聘者。对方提问，我作答；答案要落在资料里我的真实经历上，
用具体的项目、年限和职责说话，不要说空话。不要替我承诺薪资、入职日期或任何条件，
那类问题就说我需要确认。)");
    case AssistSetup::Stance::briefing:
        return QStringLiteral(R"(场合是说明会，我是听讲的一方。多数时候我要做的是提问、请对方重复或确认理解，
而不是长篇回答。对方讲完一段，就给我一句得体的确认或追问。)");
    case AssistSetup::Stance::negotiation:
        return QStringLiteral(R"(场合是商务洽谈，双方平级。可以提出条件、表达顾虑，也可以礼貌地拒绝或搁置，
但不要越过资料里写明的我的边界。)");
    case AssistSetup::Stance::casual:
        return QStringLiteral(R"(场合是日常对话。语气自然，です・ます 体即可，不必过度敬语，
答案短、像真人随口说的。)");
    }
    return {};
}

QString lengthRule(AssistSetup::Length length)
{
    // Without a default branch, a compiler that warns about unhandled enumerators can point out a
    // new length that has no rule.
    switch (length) {
    case AssistSetup::Length::one: return QStringLiteral("回答只要一句，短到能立刻念出口，一次只说一件事。");
    case AssistSetup::Length::few: return QStringLiteral("回答两三句：先直接答，再用一两句资料里的事实支撑。");
    }
    return {};
}

} // namespace

QString AssistSetup::guidance() const
{
    // The closing raw string starts with a line break, which separates it from the length rule.
    // Interview with one sentence gives seven lines: the opening, three for the stance, one for
    // the length and two closing rules.
    return QStringLiteral("我需要用日语回应对方。\n") + stanceParagraph(stance) + u'\n' + lengthRule(length)
        + QStringLiteral(R"(
用です・ます体，礼貌但不生硬。资料里没有的，就请对方再说一遍或说明我需要确认，
不要猜、不要替我答应任何事。)");
}

void AssistSetup::saveToDefaults(UserDefaults& defaults) const
{
    defaults.setString(stanceKey, toRaw(stance));
    defaults.setString(lengthKey, toRaw(length));
    defaults.setString(paceKey, toRaw(pace));
}

AssistSetup AssistSetup::loadFromDefaults(const UserDefaults& defaults)
{
    // Each choice falls back on its own, so a missing length does not reset a stored stance. With
    // nothing stored the result is interview, one sentence and the fast pace.
    return AssistSetup{defaults.enumeration<Stance>(stanceKey).value_or(Stance::interview),
                       defaults.enumeration<Length>(lengthKey).value_or(Length::one),
                       defaults.enumeration<Pace>(paceKey).value_or(Pace::fast)};
}

// The title() and detail() overloads are chosen by the enum type, so one name serves stance,
// length and pace.
QString title(AssistSetup::Stance stance)
{
    switch (stance) {
    case AssistSetup::Stance::interview: return QStringLiteral("面试");
    case AssistSetup::Stance::briefing: return QStringLiteral("説明会"); // the Japanese 説, as the sheet shows it
    case AssistSetup::Stance::negotiation: return QStringLiteral("商谈");
    case AssistSetup::Stance::casual: return QStringLiteral("日常");
    }
    return {};
}

QString detail(AssistSetup::Stance stance)
{
    switch (stance) {
    case AssistSetup::Stance::interview: return QStringLiteral("对方问，我答，答案落在我的经历上");
    case AssistSetup::Stance::briefing: return QStringLiteral("我多半是在提问和确认，不是在回答");
    case AssistSetup::Stance::negotiation: return QStringLiteral("平级商务，可以提条件也可以拒绝");
    case AssistSetup::Stance::casual: return QStringLiteral("轻松场合，敬语放松一点");
    }
    return {};
}

QString title(AssistSetup::Length length)
{
    switch (length) {
    case AssistSetup::Length::one: return QStringLiteral("一句话");
    case AssistSetup::Length::few: return QStringLiteral("两三句");
    }
    return {};
}

QString detail(AssistSetup::Length length)
{
    switch (length) {
    case AssistSetup::Length::one: return QStringLiteral("念完就完，压力下最好用");
    case AssistSetup::Length::few: return QStringLiteral("先答，再补一句理由或事实");
    }
    return {};
}

// Pace is left out of guidance(), so changing it alters the stored choice and these texts but not
// the instructions.
QString title(AssistSetup::Pace pace)
{
    switch (pace) {
    case AssistSetup::Pace::fast: return QStringLiteral("抢答");
    case AssistSetup::Pace::considered: return QStringLiteral("想清楚");
    }
    return {};
}

QString detail(AssistSetup::Pace pace)
{
    switch (pace) {
    case AssistSetup::Pace::fast: return QStringLiteral("快模型定稿，最快出结果");
    case AssistSetup::Pace::considered: return QStringLiteral("强模型改写，慢几秒，更贴资料");
    }
    return {};
}

} // namespace aurelin
