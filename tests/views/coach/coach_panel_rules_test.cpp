/*
 * Checks the functions behind the texts, menus and lock state of the coach setup panel, using
 * values only and no widgets. The tests cover the length line for practice material, the header
 * and lock derived from session flags, the labels and entries of the topic and material menus, and
 * the effect of choosing a topic. Built-in topics and materials are read from
 * CoachPracticeOptions, so the expected menu sizes and positions follow that list. A few cases
 * still name particular built-in titles and depend on those entries existing.
 */
#include "views/coach/coach_panel_rules.h"

#include "records/coach_practice_options.h"
#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace aurelin::coach_panel;

namespace {

using CoachPanelRulesKind = MenuEntry::Kind;
using Action = MenuEntry::Action;
using Scene = CoachSetup::Scene;

// Takes a string as the piece because an emoji can need more than one QChar, which the fill
// constructor of QString cannot repeat. Zero times gives an empty string.
QString repeated(const QString& piece, int times)
{
    QString text;
    for (int i = 0; i < times; ++i) {
        text += piece;
    }
    return text;
}

// Looks up a built-in material by its exact title. An unknown title marks the test as failed but
// lets it continue with an empty text.
QString materialText(const QString& title)
{
    for (const CoachPracticeOptions::Material& material : CoachPracticeOptions::materials()) {
        if (material.title == title) {
            return material.text;
        }
    }
    ADD_FAILURE() << "no built-in material " << title.toStdString();
    return {};
}

TEST(CoachPanelRulesTest, LengthLineCountsCharactersAsStoredAndNamesTheQuotedPart)
{
    // A family emoji of four people joined by zero-width joiners is one character.
    const QString family = QStringLiteral("\U0001F468\u200D\U0001F469\u200D\U0001F467\u200D\U0001F466");
    // The limit is 2000 characters as a reader sees them, and the extra note starts at 2001. The
    // text of 1999 characters plus the family has 2010 units but still counts as 2000. A letter
    // with a combining accent and a CR LF pair count as one character each.
    const struct {
        QString material;
        QString line;
    } cases[] = {
        {QString(), QString()},
        {QStringLiteral("a"), QStringLiteral("1 字")},
        {QString(2000, QLatin1Char('a')), QStringLiteral("2000 字")},
        {QString(2001, QLatin1Char('a')), QStringLiteral("2001 字 · 每轮使用前 2000 字")},
        {QStringLiteral("   \n "), QStringLiteral("5 字")}, // not trimmed
        {repeated(QStringLiteral("語"), 1999) + family, QStringLiteral("2000 字")},
        {repeated(QStringLiteral("語"), 2000) + family, QStringLiteral("2001 字 · 每轮使用前 2000 字")},
        {QStringLiteral("e\u0301"), QStringLiteral("1 字")},
        {QStringLiteral("\r\n"), QStringLiteral("1 字")},
    };
    for (const auto& c : cases) {
        // The size in the message is in UTF-16 units, so it can be larger than the number in the
        // expected line.
        EXPECT_EQ(lengthLine(c.material), c.line) << c.material.size();
    }
}

TEST(CoachPanelRulesTest, LockAndHeaderFollowTheSessionFlags)
{
    // The first flag locks the panel in each row that sets it. The second locks it only in the
    // last row, where the fourth is clear, and not in the push-to-talk row, where it is set. The
    // fourth flag alone picks the title. The subtitle follows the lock first, and an unlocked
    // panel then shows one text for idle and another for a running session.
    const struct {
        const char* what;
        Flags flags;
        bool locked;
        Header header;
    } cases[] = {
        {"idle", {}, false, {QStringLiteral("准备这次练习"), QStringLiteral("选好就能开始")}},
        {"starting", {true, false, false, false}, true, {QStringLiteral("准备这次练习"), QStringLiteral("正在准备 / 收尾")}},
        {"resuming a running session", {true, false, false, true}, true,
         {QStringLiteral("怎么教"), QStringLiteral("正在准备 / 收尾")}},
        {"starting a coach session", {true, false, true, true}, true,
         {QStringLiteral("怎么教"), QStringLiteral("正在准备 / 收尾")}},
        {"a live session runs", {false, false, false, true}, false,
         {QStringLiteral("怎么教"), QStringLiteral("改完下一轮生效")}},
        {"push-to-talk practice holds its recording", {false, true, true, true}, false,
         {QStringLiteral("怎么教"), QStringLiteral("改完下一轮生效")}},
        {"a recording is finished after its session", {false, true, false, false}, true,
         {QStringLiteral("准备这次练习"), QStringLiteral("正在准备 / 收尾")}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(contentLocked(c.flags), c.locked) << c.what;
        EXPECT_EQ(header(c.flags), c.header) << c.what;
    }
}

TEST(CoachPanelRulesTest, MenuLabelsNameTheEmptyChoiceAndShowEverythingElseAsItIs)
{
    // Thirty characters, so the cut to 28 in the material label can be seen.
    const QString line = QStringLiteral("一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十");
    const struct {
        QString topic;
        QString label;
    } topics[] = {
        {QString(), QStringLiteral("随便聊")},
        {QStringLiteral("  "), QStringLiteral("  ")},
        {QStringLiteral("面试自我介绍"), QStringLiteral("面试自我介绍")},
    };
    for (const auto& c : topics) {
        EXPECT_EQ(topicLabel(c.topic), c.label);
    }
    // A text equal to a built-in material is shown by its title. Other text is shown by its first
    // line that is not empty, so leading line breaks are skipped, and the line is cut at 28
    // characters.
    const struct {
        QString material;
        QString label;
    } materials[] = {
        {QString(), QStringLiteral("不使用材料")},
        {materialText(QStringLiteral("预约常用表达")), QStringLiteral("预约常用表达")},
        {QStringLiteral("\n\r\n") + line + QStringLiteral("\n第二行"), line.left(28)},
        {QStringLiteral("短\n第二行"), QStringLiteral("短")},
    };
    for (const auto& c : materials) {
        EXPECT_EQ(materialLabel(c.material), c.label);
    }
}

TEST(CoachPanelRulesTest, MenusHoldTheDefaultTheBuiltInsTheRecentsAndTheFreeTextItem)
{
    // Without history: the default item, the built-in section, a separator, the free-text item.
    const std::vector<MenuEntry> topics = topicMenu({});
    // The four extra entries are the default item, the section heading, the separator and the
    // free-text item. Built-in entries therefore start at index 2.
    ASSERT_EQ(topics.size(), CoachPracticeOptions::topics().size() + 4);
    EXPECT_EQ(topics.front(), (MenuEntry{CoachPanelRulesKind::item, QStringLiteral("随便聊（默认）"), Action::clear, {}}));
    EXPECT_EQ(topics[1], (MenuEntry{CoachPanelRulesKind::section, QStringLiteral("常用话题"), Action::none, {}}));
    for (std::size_t i = 0; i < CoachPracticeOptions::topics().size(); ++i) {
        const QString& text = CoachPracticeOptions::topics()[i].text;
        EXPECT_EQ(topics[2 + i], (MenuEntry{CoachPanelRulesKind::item, text, Action::choose, text}));
    }
    EXPECT_EQ(topics[topics.size() - 2].kind, CoachPanelRulesKind::separator);
    EXPECT_EQ(topics.back(), (MenuEntry{CoachPanelRulesKind::item, QStringLiteral("自己填写 / 修改…"), Action::edit, {}}));

    const std::vector<MenuEntry> materials = materialMenu({});
    ASSERT_EQ(materials.size(), CoachPracticeOptions::materials().size() + 4);
    EXPECT_EQ(materials.front(), (MenuEntry{CoachPanelRulesKind::item, QStringLiteral("不使用材料（默认）"), Action::clear, {}}));
    EXPECT_EQ(materials[1], (MenuEntry{CoachPanelRulesKind::section, QStringLiteral("常用材料"), Action::none, {}}));
    for (std::size_t i = 0; i < CoachPracticeOptions::materials().size(); ++i) {
        const auto& material = CoachPracticeOptions::materials()[i];
        // The title is what the menu shows, but choosing the entry delivers the full text. For
        // topics, label and value are the same string.
        EXPECT_EQ(materials[2 + i], (MenuEntry{CoachPanelRulesKind::item, material.title, Action::choose, material.text}));
    }
    EXPECT_EQ(materials[materials.size() - 2].kind, CoachPanelRulesKind::separator);
    EXPECT_EQ(materials.back(), (MenuEntry{CoachPanelRulesKind::item, QStringLiteral("粘贴 / 编辑材料…"), Action::edit, {}}));

    // With history: a recent section after the built-ins, in stored order; a long topic is
    // labelled by its first 40 characters and chosen whole.
    const QString longTopic = repeated(QStringLiteral("話"), 59) + QStringLiteral("\U0001F600");
    CoachPracticeHistory history;
    history.topics = {longTopic, QStringLiteral("咖啡店点单")};
    history.materials = {QStringLiteral("\n\n自己的材料\n第二行")};
    const std::vector<MenuEntry> recentTopics = topicMenu(history);
    // The index just after the built-ins, where the recent section begins. Its heading, two
    // topics, the separator and the free-text item make up the five entries from there on.
    const std::size_t at = 2 + CoachPracticeOptions::topics().size();
    ASSERT_EQ(recentTopics.size(), at + 5);
    EXPECT_EQ(recentTopics[at], (MenuEntry{CoachPanelRulesKind::section, QStringLiteral("最近话题"), Action::none, {}}));
    EXPECT_EQ(recentTopics[at + 1], (MenuEntry{CoachPanelRulesKind::item, longTopic.left(40), Action::choose, longTopic}));
    EXPECT_EQ(recentTopics[at + 2],
              (MenuEntry{CoachPanelRulesKind::item, QStringLiteral("咖啡店点单"), Action::choose, QStringLiteral("咖啡店点单")}));
    EXPECT_EQ(recentTopics[at + 3].kind, CoachPanelRulesKind::separator);
    EXPECT_EQ(recentTopics[at + 4].action, Action::edit);

    const std::vector<MenuEntry> recentMaterials = materialMenu(history);
    const std::size_t from = 2 + CoachPracticeOptions::materials().size();
    // One recent material instead of two topics, so there are four entries after the built-ins.
    ASSERT_EQ(recentMaterials.size(), from + 4);
    EXPECT_EQ(recentMaterials[from], (MenuEntry{CoachPanelRulesKind::section, QStringLiteral("最近材料"), Action::none, {}}));
    // The label skips the leading blank lines, while the chosen value is the stored text with
    // those lines kept.
    EXPECT_EQ(recentMaterials[from + 1],
              (MenuEntry{CoachPanelRulesKind::item, QStringLiteral("自己的材料"), Action::choose, history.materials.front()}));
}

TEST(CoachPanelRulesTest, ChoosingATopicTakesTheSceneOfTheBuiltInTopicOfExactlyThatText)
{
    const struct {
        QString topic;
        Scene scene;
    } cases[] = {
        {QStringLiteral("面试自我介绍"), Scene::interview},
        {QStringLiteral("咖啡店点单"), Scene::service},
        {QStringLiteral("工作进度沟通"), Scene::business},
        {QStringLiteral("面试自我介绍 "), Scene::business}, // not exactly: the scene stays
        {QStringLiteral("在居酒屋点菜"), Scene::business},
        {QString(), Scene::business},
    };
    for (const auto& c : cases) {
        CoachSetup setup;
        // Starting from business makes an unmatched topic visible: the scene must come back as it
        // was and not fall to a default.
        setup.scene = Scene::business;
        setup.material = QStringLiteral("材料");
        // The topic is stored as given, including a trailing space, even when it matches no
        // built-in entry. The material must pass through unchanged.
        const CoachSetup chosen = selectTopic(setup, c.topic);
        EXPECT_EQ(chosen.topic, c.topic);
        EXPECT_EQ(chosen.scene, c.scene) << c.topic.toStdString();
        EXPECT_EQ(chosen.material, setup.material);
    }
}

} // namespace
