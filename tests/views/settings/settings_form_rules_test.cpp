/*
 * Checks the decisions behind the settings form: which sections show, how they are grouped, when
 * key rows and check buttons change, and what the engine section says. The rules are called as
 * plain functions with flags, statuses or numbers, so no form is built and no key is sent
 * anywhere. Nearly all tests are tables of inputs with expected results, and section visibility is
 * the one place where a state object is filled first.
 */
#include "views/design/symbols.h"
#include "views/settings/engine_sections.h"
#include "views/settings/key_check.h"
#include "views/settings/key_sections.h"
#include "views/settings/settings_form.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;
using namespace Qt::Literals::StringLiterals;
using Section = SettingsForm::Section;
using Status = InputDiagnosticsReport::Status;

namespace {

TEST(SettingsFormRulesTest, ASectionShowsWhileItsGroupIsOpenAndSomethingFillsIt)
{
    struct Case {
        bool optional;
        bool preferences;
        bool advanced;
        Section section;
        bool hasContent;
        bool shown;
    };
    // The first three flags open the optional, preferences and advanced groups. Getting started
    // and more settings show even with all three closed; the other sections follow the flag of
    // their own group, so an open neighbour doesn't help.
    const Case cases[] = {
        {false, false, false, Section::gettingStarted, true, true},
        {false, false, false, Section::moreSettings, true, true},
        {false, false, false, Section::optionalServices, true, false},
        {true, false, false, Section::optionalServices, true, true},
        {true, false, false, Section::debug, true, false},
        {false, false, true, Section::debug, true, true},
        {false, false, true, Section::backgroundPasses, true, true},
        {false, true, false, Section::backgroundPasses, true, false},
        {false, true, false, Section::teacherVoice, true, true},
        {false, false, true, Section::teacherVoice, true, false},
        // A section nobody has filled yet never shows, whatever its group.
        {false, false, true, Section::models, false, false},
        {true, true, true, Section::captions, false, false},
        {false, false, false, Section::gettingStarted, false, false},
    };
    for (const Case& c : cases) {
        // A fresh state for each row keeps the flags of one case out of the next.
        SettingsSheetState state;
        state.setShowingOptionalServices(c.optional);
        state.setShowingPreferences(c.preferences);
        state.setShowingAdvanced(c.advanced);
        EXPECT_EQ(SettingsForm::isShown(c.section, c.hasContent, state), c.shown)
            << SettingsForm::info(c.section).title.toStdString() << " " << c.optional << c.preferences << c.advanced;
    }
}

TEST(SettingsFormRulesTest, TheSectionTableInterleavesTheTwoLowerGroups)
{
    QStringList advanced;
    QStringList preferences;
    // The cast relies on the section values running from 0 to sectionCount - 1 without gaps.
    for (std::size_t i = 0; i < SettingsForm::sectionCount; ++i) {
        const auto& info = SettingsForm::info(Section(i));
        if (info.group == SettingsForm::Group::advanced) {
            // Titles are collected in table order, so the comparison below fixes both the members
            // of a group and their order. Sections of other groups are skipped.
            advanced << info.title;
        } else if (info.group == SettingsForm::Group::preferences) {
            preferences << info.title;
        }
    }
    EXPECT_EQ(advanced, (QStringList{u"模型"_s, u"本地模型"_s, u"现在谁在干什么"_s, u"后台管线"_s, u"同传引擎"_s,
                                     u"费用估算"_s, u"调试"_s}));
    EXPECT_EQ(preferences, (QStringList{u"外观"_s, u"字幕"_s, u"老师的声音"_s, u"记录命名"_s}));
    EXPECT_EQ(SettingsForm::info(Section::optionalServices).title, u"可选服务 · 不填也能开始"_s);
}

TEST(SettingsFormRulesTest, HeaderChevronAndHintFollowTheGroup)
{
    // The chevron and the hint both tell what a click would do next: an open group points up and
    // offers to collapse.
    EXPECT_EQ(CategoryButton::chevronSymbol(true), u"chevron.up"_s);
    EXPECT_EQ(CategoryButton::chevronSymbol(false), u"chevron.down"_s);
    EXPECT_EQ(CategoryButton::expansionHint(true), u"收起"_s);
    EXPECT_EQ(CategoryButton::expansionHint(false), u"展开"_s);
    // Every symbol the form draws is installed.
    for (const QString& symbol : {u"chevron.up"_s, u"chevron.down"_s, u"key.fill"_s}) {
        EXPECT_FALSE(Symbols::sourceFile(symbol).isEmpty()) << symbol.toStdString();
    }
}

TEST(SettingsFormRulesTest, KeyRowShowsTheStoredDisplayOnlyForAStoredKeyNobodyTypedInto)
{
    struct Case {
        bool stored;
        QSet<QString> entered;
        bool display;
    };
    const QString title = u"Google Key"_s;
    // Entered holds the titles of rows somebody typed into. Typing into another row changes
    // nothing, while this row's own title hides the stored display; without a stored key there is
    // nothing to display either way.
    const Case cases[] = {
        {true, {}, true},
        {true, {u"OpenAI Key"_s}, true},
        {true, {title}, false},
        {false, {}, false},
        {false, {title}, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(KeyRow::showsStoredDisplay(c.stored, c.entered, title), c.display) << c.stored << c.entered.size();
    }
}

TEST(SettingsFormRulesTest, TheCheckButtonsFollowTheChecks)
{
    EXPECT_EQ(KeyRules::checkButtonText(true), u"验证中…"_s);
    EXPECT_EQ(KeyRules::checkButtonText(false), u"验证 Key"_s);
    // The button needs a key and no check in progress. Checking without a key is listed too, so
    // that neither condition can be dropped unnoticed.
    const struct {
        bool hasKey;
        bool checking;
        bool enabled;
    } checks[] = {{true, false, true}, {true, true, false}, {false, false, false}, {false, true, false}};
    for (const auto& c : checks) {
        EXPECT_EQ(KeyRules::checkButtonEnabled(c.hasKey, c.checking), c.enabled) << c.hasKey << c.checking;
    }

    // Only a running check changes the text and blocks the button. After a failed result it is
    // enabled again, so the user can retry.
    const struct {
        Status status;
        QString text;
        bool enabled;
    } inputs[] = {{Status::unchecked, u"检查声音输入"_s, true},
                  {Status::checking, u"检查中"_s, false},
                  {Status::available, u"检查声音输入"_s, true},
                  {Status::unavailable, u"检查声音输入"_s, true}};
    for (const auto& c : inputs) {
        EXPECT_EQ(KeyRules::inputCheckButtonText(c.status), c.text);
        EXPECT_EQ(KeyRules::inputCheckButtonEnabled(c.status), c.enabled);
    }
    EXPECT_FALSE(KeyRules::speechVendorPickerEnabled(false));
    EXPECT_TRUE(KeyRules::speechVendorPickerEnabled(true));

    // Success stays in the quiet secondary colour and failure turns orange, in either appearance.
    for (const Appearance appearance : {Appearance::light, Appearance::dark}) {
        const LabelColors labels = LabelColors::of(appearance);
        EXPECT_EQ(KeyRules::resultColour(true, labels), labels.secondary);
        EXPECT_EQ(KeyRules::resultColour(false, labels), labels.orange);
    }
}

TEST(SettingsFormRulesTest, KeyCheckTextsByStatus)
{
    // Only 200, 401 and 403 have a text of their own. Other values get the general one with the
    // number put in, including 204, although HTTP counts it as a success, and -1, which isn't an
    // HTTP status at all.
    const std::pair<int, QString> cases[] = {
        {200, u"Key 可用；具体模型权限会在使用时检查。"_s},
        {401, u"Key 未通过验证，请检查是否复制完整。"_s},
        {403, u"Key 已收到，但此账号无权访问该接口。"_s},
        {500, u"暂时无法验证（HTTP 500），请稍后再试。"_s},
        {-1, u"暂时无法验证（HTTP -1），请稍后再试。"_s},
        {204, u"暂时无法验证（HTTP 204），请稍后再试。"_s},
        {429, u"暂时无法验证（HTTP 429），请稍后再试。"_s},
    };
    for (const auto& [status, text] : cases) {
        EXPECT_EQ(keyCheckText(status), text) << status;
    }
    // A failed connection has no status to report, so it has its own text.
    EXPECT_EQ(keyCheckNetworkFailureText(), u"网络连接失败，Key 尚未验证。"_s);
}

TEST(SettingsFormRulesTest, ChunkLengthStepsAndTexts)
{
    // A step is a tenth of a second, rounded to the nearest and held between 5 and 80. So 0.84
    // gives 8 and 0.86 gives 9, 2.25 is 22.5 steps and rounds up to 23, 0.3 is raised from 3 to 5,
    // and 12.0 is cut from 120 to 80.
    const struct {
        double seconds;
        int steps;
        QString text;
    } cases[] = {
        {0.5, 5, u"0.5 秒"_s},  {0.8, 8, u"0.8 秒"_s},   {8.0, 80, u"8.0 秒"_s}, {0.84, 8, u"0.8 秒"_s},
        {0.86, 9, u"0.9 秒"_s}, {2.25, 23, u"2.3 秒"_s}, {0.3, 5, u"0.5 秒"_s},  {12.0, 80, u"8.0 秒"_s},
    };
    for (const auto& c : cases) {
        const int steps = EngineRules::chunkSteps(c.seconds);
        EXPECT_EQ(steps, c.steps) << c.seconds;
        // The text is made from the steps and not from the input, so it shows the limited value:
        // 12.0 reads as 8.0 seconds. One decimal is kept even for whole seconds.
        EXPECT_EQ(EngineRules::chunkText(EngineRules::chunkSeconds(steps)), c.text) << c.seconds;
    }
    // Compared as doubles with a few units of rounding allowed, since 0.9 has no exact binary
    // form.
    EXPECT_DOUBLE_EQ(EngineRules::chunkSeconds(9), 0.9);
    EXPECT_EQ(EngineRules::chunkText(0.8), u"0.8 秒"_s);
}

TEST(SettingsFormRulesTest, EngineExplanationAndFallbackNote)
{
    EXPECT_EQ(EngineRules::explanation(LiveInterpretationEngine::realtimeTranslation),
              u"通过 OpenAI Realtime 持续接收增量字幕，优先降低首个译文延迟。"_s);
    EXPECT_EQ(EngineRules::explanation(LiveInterpretationEngine::chunkedFallback),
              u"使用短音频切片转写/翻译，适合 Realtime 不可用时排查。"_s);
    // The note about the fallback goes with the realtime engine and disappears once the fallback
    // itself is chosen.
    EXPECT_TRUE(EngineRules::showsFallbackNote(LiveInterpretationEngine::realtimeTranslation));
    EXPECT_FALSE(EngineRules::showsFallbackNote(LiveInterpretationEngine::chunkedFallback));
}

} // namespace
