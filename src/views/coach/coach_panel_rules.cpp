/*
 * Turns session flags, the practice history and the coach setup into the coach panel's texts, lock
 * state and menu entries. Flags::of copies four booleans out of the view model, and contentLocked
 * and header decide from that copy alone. The menu builders pair each label with an action and a
 * value, and selectTopic returns the setup that a topic choice leads to.
 */
#include "views/coach/coach_panel_rules.h"

#include "base/text.h"
#include "records/coach_practice_options.h"
#include "session/core/translator_view_model.h"
#include "session/passes/transcript_passes.h"

namespace aurelin::coach_panel {

Flags Flags::of(const TranslatorViewModel& viewModel)
{
    Flags flags;
    flags.isStartingSession = viewModel.isStartingSession();
    flags.isFinishingLiveSession = viewModel.passes().isFinishingLiveSession();
    flags.isCoachSession = viewModel.isCoachSession();
    flags.isSessionActive = viewModel.isSessionActive();
    return flags;
}

bool contentLocked(const Flags& flags)
{
    // Starting locks in every case, finishing only outside a coach session. With
    // isFinishingLiveSession and isCoachSession both true and isStartingSession false the result
    // is false, so a running practice keeps its topic and material editable.
    return flags.isStartingSession || (flags.isFinishingLiveSession && !flags.isCoachSession);
}

Header header(const Flags& flags)
{
    // The lock is tested first because it can hold while a session is active: the title still
    // follows isSessionActive, but the status reports preparation instead of saying that edits
    // apply from the next turn.
    if (contentLocked(flags)) {
        return {flags.isSessionActive ? QStringLiteral("怎么教") : QStringLiteral("准备这次练习"),
                QStringLiteral("正在准备 / 收尾")};
    }
    if (flags.isSessionActive) {
        return {QStringLiteral("怎么教"), QStringLiteral("改完下一轮生效")};
    }
    return {QStringLiteral("准备这次练习"), QStringLiteral("选好就能开始")};
}

QString topicLabel(const QString& topic)
{
    return topic.isEmpty() ? QStringLiteral("随便聊") : topic;
}

QString materialLabel(const QString& material)
{
    return material.isEmpty() ? QStringLiteral("不使用材料") : CoachPracticeOptions::materialTitle(material);
}

QString lengthLine(QStringView material)
{
    if (material.isEmpty()) {
        return {};
    }
    const qsizetype count = text::length(material);
    QString line = QString::number(count) + QStringLiteral(" 字");
    // The comparison is strict: a material of exactly quotedMaterialLength characters shows only
    // its count.
    if (count > CoachSetup::quotedMaterialLength) {
        line += QStringLiteral(" · 每轮使用前 ") + QString::number(CoachSetup::quotedMaterialLength)
            + QStringLiteral(" 字");
    }
    return line;
}

QString depthNote(CoachSetup::Depth depth)
{
    switch (depth) {
    case CoachSetup::Depth::brief:
        return QStringLiteral("练顺嘴用，最快");
    case CoachSetup::Depth::explained:
        return QStringLiteral("带一句为什么");
    case CoachSetup::Depth::thorough:
        return QStringLiteral("语法、词、能顺带记的都说");
    }
    // Reached by a value without a case above. As the switch has no default label, compilers can
    // warn when a new depth is not handled.
    return {};
}

namespace {

MenuEntry item(QString label, MenuEntry::Action action, QString value = {})
{
    return {MenuEntry::Kind::item, std::move(label), action, std::move(value)};
}

MenuEntry section(QString label)
{
    return {MenuEntry::Kind::section, std::move(label), MenuEntry::Action::none, {}};
}

MenuEntry separator()
{
    return {MenuEntry::Kind::separator, {}, MenuEntry::Action::none, {}};
}

} // namespace

std::vector<MenuEntry> topicMenu(const CoachPracticeHistory& history)
{
    using Action = MenuEntry::Action;
    std::vector<MenuEntry> entries{item(QStringLiteral("随便聊（默认）"), Action::clear),
                                   section(QStringLiteral("常用话题"))};
    for (const CoachPracticeOptions::Topic& topic : CoachPracticeOptions::topics()) {
        entries.push_back(item(topic.text, Action::choose, topic.text));
    }
    if (!history.topics.isEmpty()) {
        entries.push_back(section(QStringLiteral("最近话题")));
        for (const QString& topic : history.topics) {
            // Only the label is cut: a recent topic of 60 characters shows its first 40, while
            // value carries all 60, so choosing it brings back the full text.
            entries.push_back(item(text::prefix(topic, recentTopicLabelLength), Action::choose, topic));
        }
    }
    entries.push_back(separator());
    entries.push_back(item(QStringLiteral("自己填写 / 修改…"), Action::edit));
    return entries;
}

std::vector<MenuEntry> materialMenu(const CoachPracticeHistory& history)
{
    using Action = MenuEntry::Action;
    std::vector<MenuEntry> entries{item(QStringLiteral("不使用材料（默认）"), Action::clear),
                                   section(QStringLiteral("常用材料"))};
    for (const CoachPracticeOptions::Material& material : CoachPracticeOptions::materials()) {
        entries.push_back(item(material.title, Action::choose, material.text));
    }
    if (!history.materials.isEmpty()) {
        entries.push_back(section(QStringLiteral("最近材料")));
        for (const QString& material : history.materials) {
            // The title serves as the label only; value holds the whole material.
            entries.push_back(item(CoachPracticeOptions::materialTitle(material), Action::choose, material));
        }
    }
    entries.push_back(separator());
    entries.push_back(item(QStringLiteral("粘贴 / 编辑材料…"), Action::edit));
    return entries;
}

CoachSetup selectTopic(CoachSetup setup, const QString& text)
{
    setup.topic = text;
    // A text that matches no built-in topic leaves the scene as it was. Only the text is compared,
    // so a recent topic that equals a built-in one sets the scene too.
    for (const CoachPracticeOptions::Topic& topic : CoachPracticeOptions::topics()) {
        if (topic.text == text) {
            setup.scene = topic.scene;
            break;
        }
    }
    return setup;
}

} // namespace aurelin::coach_panel
