/*
 * Checks how the practice settings become the Chinese prompt, which of them are stored, and how
 * titles are made for practice materials. The prompt joins one sentence group each for scene,
 * register and depth, then adds topic and material if they aren't blank. Saving leaves topic and
 * material out, and loading replaces each unknown value by its default alone. Text is compared
 * canonically and measured in characters, so the tests repeat a character that takes two code
 * units to tell this from counting units.
 */
#include "records/coach_setup.h"

#include "records/coach_practice_options.h"
#include "support/temp_support.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

using Mode = CoachSetup::Mode;
using Scene = CoachSetup::Scene;
using Register = CoachSetup::Register;
using Depth = CoachSetup::Depth;

// Sets the fields that shape the prompt and leaves mode, voice and readings at their defaults. The
// trailing underscore is needed because register is a C++ keyword.
CoachSetup setup(Scene scene, Register register_, Depth depth, QString topic = {}, QString material = {})
{
    CoachSetup s;
    s.scene = scene;
    s.register_ = register_;
    s.depth = depth;
    s.topic = std::move(topic);
    s.material = std::move(material);
    return s;
}

// "が" written as か + combining voiced mark: one character, two code units.
QString decomposedGa(qsizetype count)
{
    return QStringLiteral("か\u3099").repeated(count);
}

// The material block stands between these two texts, and its line breaks and dashes are part of
// the expected prompt. Both are left out when the material is blank.
const QString materialHead = QStringLiteral("\n我这次想练的材料（课文、单词表、或者一段对话都可能）：\n---\n");
const QString materialTail =
    QStringLiteral("\n---\n能用上就用上：出现在材料里的词和说法优先，我说错的地方如果材料里有正确的写法，按材料来。");

TEST(CoachSetupPromptTest, RendersTheSetupByteForByte)
{
    struct Case {
        const char* name;
        CoachSetup setup;
        QString expected;
    };
    // The texts are compared exactly, including the runs of blanks inside the longer depth texts,
    // so they must not be reflowed. Topic and material are trimmed before they are tested for
    // blankness, U+3000 included, and before the length is measured. The limit is 2000 characters:
    // the material of 2000 takes 4000 code units and passes whole, while 2001 is cut to 2000 with
    // an ellipsis added after them.
    const Case cases[] = {
        {"business, honorific, brief, padded topic, no material",
         setup(Scene::business, Register::honorific, Depth::brief, QStringLiteral("  面试自我介绍 \n")),
         QStringLiteral("场合是平级的商务洽谈，双方地位对等，可以提条件也可以委婉拒绝。"
                        "用尊敬语和谦让语（敬語），对方是需要抬高的一方。"
                        "只给说法，最多两句，不要解释为什么。我现在是在练顺嘴，不是在学新东西。"
                        "我想练的话题是「面试自我介绍」，请把话题保持在这上面。")},
        {"daily, plain, explained, blank topic and material",
         setup(Scene::daily, Register::plain, Depth::explained, QStringLiteral(" \n\u3000 "), QStringLiteral("\n\t ")),
         QStringLiteral("场合是朋友或熟悉的同事之间的日常对话，说话可以放松自然。"
                        "用普通体（タメ口），不要用です・ます。"
                        "给说法，再用一句话说清**为什么是这个说法**——助词、活用、敬语档位、                或者和我说的那个说法差在哪。两三句，不要展开成小课文。")},
        {"service, polite, thorough, topic and material of 2000 characters",
         setup(Scene::service, Register::polite, Depth::thorough, QStringLiteral("咖啡店点单"),
               QStringLiteral("\n  ") + decomposedGa(2000) + QStringLiteral(" \n")),
         QStringLiteral("场合是店里或街头的简短交流（点单、问路、购物），句子要短、直接、礼貌。"
                        "用です・ます体，礼貌但不过分生硬，不要堆敬语。"
                        "给说法，然后讲清楚：①为什么是这个说法（语法点或词的用法，用中文讲明白）；                ②这里的关键词单独拎出来，写清汉字和意思；③再给一个**同一个语法点**的其它例句，                或者一个近义说法以及它们的差别。可以分三四句，但每句都要短，像老师说话不像写讲义。"
                        "我想练的话题是「咖啡店点单」，请把话题保持在这上面。")
             + materialHead + decomposedGa(2000) + materialTail},
        {"interview, material of 2001 characters is cut to 2000 and an ellipsis",
         setup(Scene::interview, Register::polite, Depth::brief, {}, decomposedGa(2001)),
         QStringLiteral("场合是求职面试，我是应聘者，对方是面试官，说话要礼貌、完整、有条理。"
                        "用です・ます体，礼貌但不过分生硬，不要堆敬语。"
                        "只给说法，最多两句，不要解释为什么。我现在是在练顺嘴，不是在学新东西。")
             + materialHead + decomposedGa(2000) + QStringLiteral("…") + materialTail},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.setup.prompt(), c.expected) << c.name;
    }
}

TEST(CoachSetupPromptTest, TurnTakingAndVoiceDoNotChangeThePrompt)
{
    CoachSetup a = setup(Scene::daily, Register::polite, Depth::explained, QStringLiteral("聊周末计划"));
    CoachSetup b = a;
    b.mode = Mode::manual;
    b.speaksAloud = false;
    b.wantsReadings = false;
    EXPECT_EQ(a.prompt(), b.prompt());
    // The prompts agree although the setups differ, so equal prompts can't stand in for equal
    // setups.
    EXPECT_NE(a, b);
}

class CoachSetupDefaultsTest : public ::testing::Test {
protected:
    aurelin::testing::TempSupport support;
    // Refers to the store inside support, which therefore has to be declared first.
    UserDefaults& defaults = support.defaults();
};

TEST_F(CoachSetupDefaultsTest, NothingStoredGivesTheFirstLaunchSetup)
{
    const CoachSetup loaded = CoachSetup::loadFromDefaults(defaults);
    EXPECT_EQ(loaded.mode, Mode::automatic);
    EXPECT_EQ(loaded.scene, Scene::daily);
    EXPECT_EQ(loaded.register_, Register::polite);
    EXPECT_TRUE(loaded.speaksAloud);
    EXPECT_TRUE(loaded.wantsReadings);
    EXPECT_EQ(loaded.depth, Depth::explained);
    EXPECT_TRUE(loaded.topic.isEmpty());
    EXPECT_TRUE(loaded.material.isEmpty());
    // Ties loading from an empty store to the default constructor: a default changed in just one
    // of the two places fails here.
    EXPECT_EQ(loaded, CoachSetup{});
}

TEST_F(CoachSetupDefaultsTest, SavedChoicesLoadBackWithoutTopicAndMaterial)
{
    // Each stored field is given a value other than its default. A key that was not saved would
    // load as the default and show up in the comparison.
    CoachSetup saved = setup(Scene::service, Register::honorific, Depth::thorough, QStringLiteral("旅行问路"),
                             QStringLiteral("予約したいのですが。"));
    saved.mode = Mode::manual;
    saved.speaksAloud = false;
    saved.wantsReadings = false;
    saved.saveToDefaults(defaults);

    const UserDefaults reopened = support.reopenDefaults();
    // Topic and material are cleared because the save leaves them out; the checks at the end
    // confirm that their keys were not written.
    CoachSetup expected = saved;
    expected.topic.clear();
    expected.material.clear();
    EXPECT_EQ(CoachSetup::loadFromDefaults(reopened), expected);
    EXPECT_EQ(reopened.string(QStringLiteral("coach_mode")), QStringLiteral("manual"));
    EXPECT_EQ(reopened.string(QStringLiteral("coach_scene")), QStringLiteral("service"));
    EXPECT_EQ(reopened.string(QStringLiteral("coach_register")), QStringLiteral("honorific"));
    EXPECT_EQ(reopened.boolValue(QStringLiteral("coach_readings")), false);
    EXPECT_EQ(reopened.boolValue(QStringLiteral("coach_aloud")), false);
    EXPECT_EQ(reopened.string(QStringLiteral("coach_depth")), QStringLiteral("thorough"));
    EXPECT_FALSE(reopened.contains(QStringLiteral("coach_topic")));
    EXPECT_FALSE(reopened.contains(QStringLiteral("coach_material")));
}

TEST_F(CoachSetupDefaultsTest, UnknownValuesFallBackKeyByKey)
{
    // Names must match exactly, capitals included, and an empty name is unknown too. The two
    // switches are stored here as text, which isn't read as a boolean, so "false" and "no" both
    // leave them at true.
    defaults.setString(QStringLiteral("coach_mode"), QStringLiteral("Manual"));
    defaults.setString(QStringLiteral("coach_scene"), QStringLiteral("office"));
    defaults.setString(QStringLiteral("coach_register"), QStringLiteral("keigo"));
    defaults.setString(QStringLiteral("coach_readings"), QStringLiteral("false"));
    defaults.setString(QStringLiteral("coach_aloud"), QStringLiteral("no"));
    defaults.setString(QStringLiteral("coach_depth"), QString());
    EXPECT_EQ(CoachSetup::loadFromDefaults(defaults), CoachSetup{});

    // Three keys now hold usable values and the rest keep their unknown ones. The text "false"
    // under the readings key still counts for nothing, so wantsReadings stays true.
    defaults.setString(QStringLiteral("coach_register"), QStringLiteral("plain"));
    defaults.setString(QStringLiteral("coach_depth"), QStringLiteral("brief"));
    defaults.setBool(QStringLiteral("coach_aloud"), false);
    const CoachSetup loaded = CoachSetup::loadFromDefaults(defaults);
    EXPECT_EQ(loaded.register_, Register::plain);
    EXPECT_EQ(loaded.depth, Depth::brief);
    EXPECT_FALSE(loaded.speaksAloud);
    EXPECT_TRUE(loaded.wantsReadings);
}

TEST(CoachSetupEqualityTest, TextsCompareCanonically)
{
    // One code unit on this side and two on the other, yet the same character, so a comparison of
    // code units would call them different.
    CoachSetup a;
    a.topic = QStringLiteral("が");
    CoachSetup b;
    b.topic = decomposedGa(1);
    EXPECT_EQ(a, b);
    b.material = QStringLiteral("x");
    EXPECT_NE(a, b);
}

TEST(CoachPracticeOptionsTest, MaterialTitle)
{
    const auto& reservation = CoachPracticeOptions::materials()[1];
    // Longer than the title limit of 28 characters: the expected title is two full tens and the
    // first eight of the next.
    const QString fortyCharacters = QStringLiteral("一二三四五六七八九十").repeated(4);
    struct Case {
        const char* name;
        QString text;
        QString expected;
    };
    // A built-in material gives its own title, also when its text is in decomposed form. For other
    // text the first line that isn't empty is cut to 28 characters, without trimming its blanks.
    // Besides the line feed, U+0085, U+2028 and U+2029 end a line. Thirty characters of two code
    // units each are cut to 28 characters, 56 units, so no character is split.
    const Case cases[] = {
        {"a built-in material", reservation.text, QStringLiteral("预约常用表达")},
        {"a built-in material in decomposed form", reservation.text.normalized(QString::NormalizationForm_D),
         QStringLiteral("预约常用表达")},
        {"empty lines before a long first line", QStringLiteral("\n\r\n\u2028") + fortyCharacters + QStringLiteral("\n下一行"),
         QStringLiteral("一二三四五六七八九十").repeated(2) + QStringLiteral("一二三四五六七八")},
        {"the first line is not trimmed", QStringLiteral("\u0085  短标题 \u2029正文"), QStringLiteral("  短标题 ")},
        {"characters, not code units", decomposedGa(30), decomposedGa(28)},
        {"only line breaks: the text itself", QStringLiteral("\n\v\f"), QStringLiteral("\n\v\f")},
        {"empty", QString(), QString()},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(CoachPracticeOptions::materialTitle(c.text), c.expected) << c.name;
    }
}

TEST(CoachPracticeOptionsTest, BuiltInMaterialsAreATitleAndFourPhraseLines)
{
    ASSERT_EQ(CoachPracticeOptions::materials().size(), 3u);
    // The title is also the first line of the text, and each of the four lines after it has a
    // full-width colon. A new material has to keep this form.
    for (const auto& material : CoachPracticeOptions::materials()) {
        const QStringList lines = material.text.split(u'\n');
        // An assertion that stops the test, as the lines are indexed below.
        ASSERT_EQ(lines.size(), 5) << qPrintable(material.title);
        EXPECT_EQ(lines.first(), material.title);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            EXPECT_TRUE(lines[i].contains(u'：')) << qPrintable(lines[i]);
        }
    }
    ASSERT_EQ(CoachPracticeOptions::topics().size(), 6u);
    EXPECT_EQ(CoachPracticeOptions::topics()[4],
              (CoachPracticeOptions::Topic{QStringLiteral("面试自我介绍"), Scene::interview}));
}

} // namespace
