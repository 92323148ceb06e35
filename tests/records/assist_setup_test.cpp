/*
 * Checks that a choice of stance, length and pace survives a trip through the settings store, and
 * that stance and length become the Chinese instruction text. Loading treats the three keys
 * separately, so an unknown value falls back to its own default without touching the others. The
 * store tests work on a settings file in a temporary folder; the guidance tests need no store.
 */
#include "records/assist_setup.h"

#include "base/user_defaults.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace aurelin;

namespace {

class AssistSetupTest : public ::testing::Test {
protected:
    // Must be declared before the store, whose file path is taken from it.
    QTemporaryDir dir;
    UserDefaults defaults{dir.filePath(QStringLiteral("defaults.json"))};
};

TEST_F(AssistSetupTest, EmptyDefaultsLoadTheFirstCases)
{
    EXPECT_EQ(AssistSetup::loadFromDefaults(defaults),
              (AssistSetup{AssistSetup::Stance::interview, AssistSetup::Length::one, AssistSetup::Pace::fast}));
}

TEST_F(AssistSetupTest, SavedSetupsLoadBackFromAFreshStore)
{
    for (const auto stance : allCases<AssistSetup::Stance>()) {
        for (const auto length : allCases<AssistSetup::Length>()) {
            for (const auto pace : allCases<AssistSetup::Pace>()) {
                const AssistSetup setup{stance, length, pace};
                setup.saveToDefaults(defaults);
                // A second store reads the same file next, so the write has to be finished by
                // then.
                defaults.waitForPendingWrites();
                EXPECT_EQ(AssistSetup::loadFromDefaults(UserDefaults(defaults.path())), setup);
            }
        }
    }
    // The loops leave their last combination stored, so these strings pin the stored spelling of
    // the last case of each enum.
    EXPECT_EQ(defaults.string(QStringLiteral("assist_stance")), QStringLiteral("casual"));
    EXPECT_EQ(defaults.string(QStringLiteral("assist_length")), QStringLiteral("few"));
    EXPECT_EQ(defaults.string(QStringLiteral("assist_pace")), QStringLiteral("considered"));
}

TEST_F(AssistSetupTest, UnknownStoredValuesFallBackKeyByKey)
{
    // Matching is exact, so a capital letter is enough to make a value unknown, and a number under
    // the pace key is not taken as an index.
    defaults.setString(QStringLiteral("assist_stance"), QStringLiteral("Negotiation"));
    defaults.setString(QStringLiteral("assist_length"), QStringLiteral("Few"));
    defaults.setInteger(QStringLiteral("assist_pace"), 1);
    EXPECT_EQ(AssistSetup::loadFromDefaults(defaults),
              (AssistSetup{AssistSetup::Stance::interview, AssistSetup::Length::one, AssistSetup::Pace::fast}));

    // The length key still holds the unknown "Few", so length stays at one while the two corrected
    // keys are read.
    defaults.setString(QStringLiteral("assist_stance"), QStringLiteral("briefing"));
    defaults.setString(QStringLiteral("assist_pace"), QStringLiteral("considered"));
    EXPECT_EQ(AssistSetup::loadFromDefaults(defaults),
              (AssistSetup{AssistSetup::Stance::briefing, AssistSetup::Length::one, AssistSetup::Pace::considered}));
}

TEST(AssistSetupGuidanceTest, StanceAndLengthMakeTheTextPaceDoesNot)
{
    const QString casualFew = QStringLiteral(
        "我需要用日语回应对方。\n"
        "场合是日常对话。语气自然，です・ます 体即可，不必过度敬语，\n"
        "答案短、像真人随口说的。\n"
        "回答两三句：先直接答，再用一两句资料里的事实支撑。\n"
        "用です・ます体，礼貌但不生硬。资料里没有的，就请对方再说一遍或说明我需要确认，\n"
        "不要猜、不要替我答应任何事。");
    using S = AssistSetup::Stance;
    using L = AssistSetup::Length;
    using P = AssistSetup::Pace;
    EXPECT_EQ((AssistSetup{S::casual, L::few, P::fast}).guidance(), casualFew);
    EXPECT_EQ((AssistSetup{S::casual, L::few, P::considered}).guidance(), casualFew);

    const QString interviewOne = AssistSetup{S::interview, L::one, P::fast}.guidance();
    EXPECT_TRUE(interviewOne.startsWith(QStringLiteral("我需要用日语回应对方。\n场合是面试，我是应聘者。")));
    // The expected piece spans both joins: the end of the stance text, the length sentence and the
    // start of the closing lines.
    EXPECT_TRUE(interviewOne.contains(QStringLiteral("那类问题就说我需要确认。\n回答只要一句，短到能立刻念出口，一次只说一件事。\n用です・ます体")));
}

TEST(AssistSetupGuidanceTest, BriefingTitleUsesTheJapaneseForm)
{
    // 説 (U+8AAC), not the simplified 说: the sheet shows the Japanese word.
    EXPECT_EQ(title(AssistSetup::Stance::briefing), QString::fromUcs4(U"\u8AAC明会"));
}

} // namespace
