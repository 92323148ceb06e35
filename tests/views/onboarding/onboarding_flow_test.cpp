/*
 * Tables of cases for the decisions behind the onboarding pages: which page follows, when moving
 * on is allowed, which input is asked for next, and what the buttons and the permissions block
 * say. The functions under test are static and get the whole situation as arguments, so the rows
 * do not depend on each other and no widget is built. The readiness states are a map that may lack
 * entries, and the tables treat a missing entry as something not known yet.
 */
#include "views/onboarding/onboarding_flow.h"
#include "views/onboarding/permissions_page.h"

#include "support/qstring_printer.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Page = OnboardingFlow::Page;
using Stage = OnboardingFlow::ScreenGrantStage;
using States = OnboardingFlow::States;
using Step = Readiness::Step;
using State = Readiness::State;

const QString material = QStringLiteral("【简历】\n十年开发经验");
// A space, a line break and an ideographic space: the string is not empty, yet it must count as no
// material.
const QString blankMaterial = QStringLiteral(" \n\u3000");

// Builds a states map from the key, the microphone and the system audio, in that order. An empty
// argument leaves its step out of the map, which is not the same as storing State::unknown; the
// tables use both forms to show that they lead to the same answer for the microphone.
States with(std::optional<State> key, std::optional<State> microphone, std::optional<State> systemAudio)
{
    States states;
    if (key) {
        states[Step::apiKey] = *key;
    }
    if (microphone) {
        states[Step::microphone] = *microphone;
    }
    if (systemAudio) {
        states[Step::systemAudio] = *systemAudio;
    }
    return states;
}

const States allSatisfied = with(State::satisfied, State::satisfied, State::satisfied);

TEST(OnboardingFlowTest, PagesStepForwardAndBackWithinTheirEnds)
{
    // The two ends map to themselves: previous of welcome is welcome and next of done is done, so
    // a step past either end changes nothing. The dots count the three pages in between.
    const std::tuple<Page, Page, Page, bool> cases[] = {
        // page, next, previous, counted by the dots
        {Page::welcome, Page::account, Page::welcome, false},
        {Page::account, Page::permissions, Page::welcome, true},
        {Page::permissions, Page::material, Page::account, true},
        {Page::material, Page::done, Page::permissions, true},
        {Page::done, Page::done, Page::material, false},
    };
    for (const auto& [page, next, previous, counted] : cases) {
        // The rows share the same check lines, so the trace is what tells in a failure message
        // which row broke.
        SCOPED_TRACE(toRaw(page).toStdString());
        EXPECT_EQ(OnboardingFlow::next(page), next);
        EXPECT_EQ(OnboardingFlow::previous(page), previous);
        EXPECT_EQ(OnboardingFlow::isCountedByDots(page), counted);
    }
}

TEST(OnboardingFlowTest, OnlyTheAccountPageWaitsForAKeyOrADraftThatIsNotBlank)
{
    // The account page is held back only when there is neither a stored key nor a draft with
    // something besides white space. The ideographic space counts as white space, and a draft with
    // blanks around it is accepted. With a stored key the draft may be empty, and the other pages
    // ignore both.
    const std::tuple<Page, bool, QString, bool> cases[] = {
        {Page::account, false, QString(), false},
        {Page::account, false, QStringLiteral("  \n\t\u3000"), false},
        {Page::account, false, QStringLiteral(" sk-abc "), true},
        {Page::account, true, QString(), true},
        {Page::welcome, false, QString(), true},
        {Page::permissions, false, QString(), true},
        {Page::material, false, QStringLiteral(" "), true},
        {Page::done, false, QString(), true},
    };
    for (const auto& [page, hasKey, draft, expected] : cases) {
        SCOPED_TRACE(toRaw(page).toStdString() + " draft \"" + draft.toStdString() + "\"");
        EXPECT_EQ(OnboardingFlow::primaryActionIsAvailable(page, hasKey, draft), expected);
    }
}

TEST(OnboardingFlowTest, ThePendingInputIsTheFirstNotSatisfiedMicrophoneFirst)
{
    // The microphone comes first even when both inputs are missing, as in the row with an empty
    // map. The state of the key plays no part: with both inputs satisfied and the key not asked
    // for, nothing is pending.
    const std::tuple<const char*, States, std::optional<Step>> cases[] = {
        {"nothing known yet", {}, Step::microphone},
        {"microphone refused", with(State::satisfied, State::denied, State::satisfied), Step::microphone},
        {"microphone unknown", with({}, State::unknown, {}), Step::microphone},
        {"microphone only", with({}, State::satisfied, {}), Step::systemAudio},
        {"computer's sound not found", with({}, State::satisfied, State::notAsked), Step::systemAudio},
        {"both, without a key", with(State::notAsked, State::satisfied, State::satisfied), std::nullopt},
        {"everything", allSatisfied, std::nullopt},
    };
    for (const auto& [name, states, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OnboardingFlow::pendingPermission(states), expected);
    }
}

TEST(OnboardingFlowTest, TheReCheckStartsAtTheFirstPageStillNeedingAttention)
{
    // The checks go in page order: key, then inputs, then material. With both the key and the
    // inputs missing the answer is the account page, and in the last row the missing sound wins
    // over the empty material. Blank material alone is enough to keep the flow from ending at
    // done.
    const std::tuple<const char*, States, QString, Page> cases[] = {
        {"everything and material", allSatisfied, material, Page::done},
        {"everything, blank material", allSatisfied, blankMaterial, Page::material},
        {"no key, inputs missing too", with(State::notAsked, State::denied, State::notAsked), material, Page::account},
        {"nothing known yet", {}, material, Page::account},
        {"key, microphone refused", with(State::satisfied, State::denied, State::satisfied), material,
         Page::permissions},
        {"key, no computer's sound", with(State::satisfied, State::satisfied, State::notAsked), QString(),
         Page::permissions},
    };
    for (const auto& [name, states, background, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OnboardingFlow::firstUnfinishedPage(states, background), expected);
    }
}

TEST(OnboardingFlowTest, TheSkipButtonShowsWhereMovingOnIsAChoice)
{
    const States pending = with(State::satisfied, State::satisfied, State::notAsked);
    const QString later = QStringLiteral("稍后再说");
    // An absent label means that no skip button is shown. The account page offers one only in a
    // re-check, so a first run has no way past the key there. On the permissions page a pending
    // input or a stage is enough by itself, which is why stillMissing keeps the button although
    // both inputs work. The material page has its own wording and offers it only while the
    // material is blank.
    const std::tuple<const char*, Page, States, Stage, bool, QString, std::optional<QString>> cases[] = {
        {"welcome", Page::welcome, {}, Stage::none, true, QString(), std::nullopt},
        {"first-run account", Page::account, {}, Stage::none, false, QString(), std::nullopt},
        {"re-check account", Page::account, allSatisfied, Stage::none, true, QString(), later},
        {"an input pending", Page::permissions, pending, Stage::none, false, QString(), later},
        {"a stage shown though both work", Page::permissions, allSatisfied, Stage::stillMissing, false, QString(),
         later},
        {"both work", Page::permissions, allSatisfied, Stage::none, true, QString(), std::nullopt},
        {"blank material", Page::material, allSatisfied, Stage::none, false, blankMaterial,
         QStringLiteral("暂时不用")},
        {"material present", Page::material, {}, Stage::none, false, material, std::nullopt},
        {"done", Page::done, {}, Stage::needsSettings, true, QString(), std::nullopt},
    };
    for (const auto& [name, page, states, stage, isRecheck, background, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OnboardingFlow::skipLabel(page, states, stage, isRecheck, background), expected);
    }
}

TEST(OnboardingFlowTest, ThePrimaryLabelFollowsThePageTheStageAndThePendingInput)
{
    // On the permissions page the stage outranks the states: stillMissing gives its own label even
    // with everything satisfied. Without a stage the pending input decides. A refused microphone
    // leads to the sound settings, while one not known yet, or a computer's sound not asked for,
    // leads to the plain 允许. On the account page a missing key entry reads like a key not asked
    // for.
    const std::tuple<const char*, Page, States, Stage, QString> cases[] = {
        {"welcome", Page::welcome, {}, Stage::none, QStringLiteral("开始设置")},
        {"account without a key", Page::account, with(State::notAsked, {}, {}), Stage::none,
         QStringLiteral("保存并继续")},
        {"account before the first refresh", Page::account, {}, Stage::none, QStringLiteral("保存并继续")},
        {"account with a key", Page::account, with(State::satisfied, {}, {}), Stage::none, QStringLiteral("继续")},
        {"still missing", Page::permissions, allSatisfied, Stage::stillMissing, QStringLiteral("再打开一次声音设置")},
        {"needs settings", Page::permissions, {}, Stage::needsSettings, QStringLiteral("我已设好，重新检查")},
        {"nothing pending", Page::permissions, allSatisfied, Stage::none, QStringLiteral("继续")},
        {"microphone refused", Page::permissions, with({}, State::denied, State::satisfied), Stage::none,
         QStringLiteral("打开声音设置")},
        {"microphone not known", Page::permissions, {}, Stage::none, QStringLiteral("允许")},
        {"computer's sound not found", Page::permissions, with({}, State::satisfied, State::notAsked), Stage::none,
         QStringLiteral("允许")},
        {"material", Page::material, {}, Stage::none, QStringLiteral("继续")},
        {"done", Page::done, {}, Stage::none, QStringLiteral("开始使用")},
    };
    for (const auto& [name, page, states, stage, expected] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(OnboardingFlow::primaryLabel(page, states, stage), expected);
    }
}

TEST(PermissionsPageTest, TheFirstRowThatHoldsChoosesTheBlock)
{
    using Tint = PermissionsPage::Tint;
    // The order of the rules matters: both stages win over the states, then a refused microphone,
    // a microphone not known yet, the computer's sound, and last the case where both work. The
    // counter shows only in rows 4 to 6, where an input is pending and no stage is set.
    const std::tuple<const char*, States, Stage, int, Tint, QString, bool> cases[] = {
        {"needs settings whatever the states", allSatisfied, Stage::needsSettings, 1, Tint::warning,
         QStringLiteral("到声音设置里选好输出"), false},
        {"still missing", {}, Stage::stillMissing, 3, Tint::warning, QStringLiteral("还是没有找到电脑声音"), false},
        {"microphone refused", with({}, State::denied, {}), Stage::none, 4, Tint::warning,
         QStringLiteral("允许使用麦克风"), true},
        {"nothing known yet", {}, Stage::none, 5, Tint::accent, QStringLiteral("允许使用麦克风"), true},
        {"microphone unknown", with({}, State::unknown, State::satisfied), Stage::none, 5, Tint::accent,
         QStringLiteral("允许使用麦克风"), true},
        {"computer's sound pending", with(State::notAsked, State::satisfied, State::notAsked), Stage::none, 6,
         Tint::accent, QStringLiteral("允许收录电脑里的声音"), true},
        {"both, whatever the key", with(State::notAsked, State::satisfied, State::satisfied), Stage::none, 7,
         Tint::positive, QStringLiteral("权限都开好了"), false},
    };
    for (const auto& [name, states, stage, row, tint, title, counter] : cases) {
        SCOPED_TRACE(name);
        const PermissionsPage::Block block = PermissionsPage::block(states, stage);
        // The row number tells apart rules that share a title. Rows 4 and 5 both read 允许使用麦克风 and
        // differ in their tint.
        EXPECT_EQ(block.row, row);
        EXPECT_EQ(block.tint, tint);
        EXPECT_EQ(block.title, title);
        EXPECT_EQ(block.showsCounter, counter);
    }
    // The reasons are checked for two situations only: with both inputs working the line joins the
    // names of the two, and for a refused microphone it tells the user where to choose one.
    EXPECT_EQ(PermissionsPage::block(allSatisfied, Stage::none).reason,
              QStringLiteral("允许使用麦克风、允许收录电脑里的声音"));
    EXPECT_EQ(PermissionsPage::block(with({}, State::denied, {}), Stage::none).reason,
              QStringLiteral("声音服务器没有给出可用的麦克风。到「声音设置 → 输入设备」里选好它，确认它没有被静音。"));
}

TEST(PermissionsPageTest, TheCounterCountsTheSatisfiedInputsOfTwo)
{
    // Only satisfied inputs count. In the second row the key and the computer's sound are
    // satisfied and the microphone is refused, which makes 1 and not 2, because the key is left
    // out. An empty map gives 0 and the total stays 2.
    const std::pair<States, QString> cases[] = {
        {{}, QStringLiteral("0 / 2")},
        {with(State::satisfied, State::denied, State::satisfied), QStringLiteral("1 / 2")},
        {with(State::notAsked, State::satisfied, State::notAsked), QStringLiteral("1 / 2")},
        {allSatisfied, QStringLiteral("2 / 2")},
    };
    for (const auto& [states, expected] : cases) {
        EXPECT_EQ(PermissionsPage::counter(states), expected);
    }
}

} // namespace
