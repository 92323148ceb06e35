/*
 * Checks the lists of recently practised topics and materials, newest first, and how they are kept
 * in the settings store. Remembering an entry trims it, moves it to the front and cuts the list to
 * its limit. Loading prefers the stored history and turns to two older single-value keys if there
 * is none; the first save that changes something writes the history and removes those keys. The
 * store tests often load through a reopened store, so that they see what reached the file and not
 * what is held in memory.
 */
#include "records/coach_practice_history.h"

#include "base/json.h"
#include "support/temp_support.h"

#include <gtest/gtest.h>

using namespace aurelin;

namespace {

const QString historyKey = QStringLiteral("coach_practice_history");
const QString topicKey = QStringLiteral("coach_topic");
const QString materialKey = QStringLiteral("coach_material");

// Counts down with both ends included, the order in which a history lists entries remembered in
// rising order: 13 to 2 gives twelve entries.
QStringList numbered(const QString& stem, int from, int to)
{
    QStringList list;
    for (int i = from; i >= to; --i) {
        list << stem + QString::number(i);
    }
    return list;
}

TEST(CoachPracticeHistoryTest, RememberMovesToTheFrontWithinTheLimits)
{
    CoachPracticeHistory history;
    for (const auto* topic : {"餐厅预约", "旅行问路", "聊周末计划"}) {
        history.remember(QString::fromUtf8(topic), QString());
    }
    ASSERT_EQ(history.topics, (QStringList{"聊周末计划", "旅行问路", "餐厅预约"}));
    EXPECT_TRUE(history.materials.isEmpty());

    // Already held in third place, given with blanks around it: moved, not duplicated.
    history.remember(QStringLiteral(" 餐厅预约\n"), QStringLiteral("  "));
    EXPECT_EQ(history.topics, (QStringList{"餐厅预约", "聊周末计划", "旅行问路"}));
    EXPECT_TRUE(history.materials.isEmpty());

    // A canonically equal spelling counts as the same entry.
    history.remember(QStringLiteral("が"), QString());
    history.remember(QStringLiteral("か\u3099"), QString());
    EXPECT_EQ(history.topics.size(), 4);
    // QString compares code units here, so this shows that the newer spelling took the place of
    // the older one, although the two count as the same entry.
    EXPECT_EQ(history.topics.first(), QStringLiteral("か\u3099"));

    // Thirteen entries overrun both limits: topics keep the newest twelve, 13 down to 2, and
    // materials the newest eight, 13 down to 6.
    CoachPracticeHistory full;
    for (int i = 1; i <= 13; ++i) {
        full.remember(QStringLiteral("话题") + QString::number(i), QStringLiteral("材料") + QString::number(i));
    }
    EXPECT_EQ(full.topics, numbered(QStringLiteral("话题"), 13, 2));
    EXPECT_EQ(full.materials, numbered(QStringLiteral("材料"), 13, 6));
}

class CoachPracticeHistoryDefaultsTest : public ::testing::Test {
protected:
    void storeHistory(const QByteArray& json) { defaults.setData(historyKey, json); }

    aurelin::testing::TempSupport support;
    // A reference to the store that support owns, so support has to be declared first.
    UserDefaults& defaults = support.defaults();
};

TEST_F(CoachPracticeHistoryDefaultsTest, LoadsTheStoredHistoryOrTheOlderKeys)
{
    struct Case {
        const char* name;
        std::optional<QByteArray> stored;
        std::optional<QString> olderTopic;
        std::optional<QString> olderMaterial;
        CoachPracticeHistory expected;
    };
    // What decides is whether a history is stored, not whether it can be read. An unreadable one
    // therefore loads as empty and the older keys stay unused, even when they hold good values. A
    // history counts as unreadable as a whole if a list is missing or holds something other than
    // text.
    const Case cases[] = {
        {"nothing stored", std::nullopt, std::nullopt, std::nullopt, {}},
        {"stored history", QByteArray(R"({"topics":["咖啡店点单","聊周末计划"],"materials":[]})"), std::nullopt,
         std::nullopt, {{"咖啡店点单", "聊周末计划"}, {}}},
        {"stored history wins over the older keys", QByteArray(R"({"topics":[],"materials":["a"]})"),
         QStringLiteral("旅行问路"), std::nullopt, {{}, {"a"}}},
        {"unreadable history ignores the older keys", QByteArray("{not json"), QStringLiteral("旅行问路"),
         QStringLiteral("材料"), {}},
        {"a history without materials is unreadable", QByteArray(R"({"topics":["a"]})"), QStringLiteral("b"),
         std::nullopt, {}},
        {"a history with a number in a list is unreadable", QByteArray(R"({"topics":["a",1],"materials":[]})"),
         std::nullopt, std::nullopt, {}},
        {"older topic, trimmed", std::nullopt, QStringLiteral("  旅行问路 \n"), std::nullopt, {{"旅行问路"}, {}}},
        {"older topic and material", std::nullopt, QStringLiteral("餐厅预约"), QStringLiteral(" 予約したい "),
         {{"餐厅预约"}, {"予約したい"}}},
        {"blank older values add nothing", std::nullopt, QStringLiteral(" "), QString(), {}},
    };
    for (const auto& c : cases) {
        // The cases share one store, so a key left by the case before would change which source is
        // loaded.
        for (const auto& key : {historyKey, topicKey, materialKey}) {
            defaults.remove(key);
        }
        if (c.stored) {
            storeHistory(*c.stored);
        }
        if (c.olderTopic) {
            defaults.setString(topicKey, *c.olderTopic);
        }
        if (c.olderMaterial) {
            defaults.setString(materialKey, *c.olderMaterial);
        }
        EXPECT_EQ(CoachPracticeHistory::loadFromDefaults(support.reopenDefaults()), c.expected) << c.name;
    }
}

TEST_F(CoachPracticeHistoryDefaultsTest, OlderKeysAreTakenOverAndDroppedByTheFirstWrite)
{
    defaults.setString(topicKey, QStringLiteral("旅行问路"));
    defaults.setString(materialKey, QStringLiteral("点单常用表达"));

    // Loading puts the older topic and material into the lists, so the topic remembered next lands
    // in front of the older one and nothing is lost when the save drops the two keys.
    CoachPracticeHistory history = CoachPracticeHistory::loadFromDefaults(defaults);
    history.remember(QStringLiteral("咖啡店点单"), QString());
    history.saveToDefaults(defaults);

    const UserDefaults reopened = support.reopenDefaults();
    EXPECT_FALSE(reopened.contains(topicKey));
    EXPECT_FALSE(reopened.contains(materialKey));
    // The writer puts the keys in alphabetical order, so materials comes before topics.
    EXPECT_EQ(reopened.data(historyKey),
              QByteArray(R"({"materials":["点单常用表达"],"topics":["咖啡店点单","旅行问路"]})"));
    EXPECT_EQ(CoachPracticeHistory::loadFromDefaults(reopened), history);
}

TEST_F(CoachPracticeHistoryDefaultsTest, AnEqualSaveWritesNothingAndKeepsTheOlderKeys)
{
    storeHistory(QByteArray(R"({"topics":["咖啡店点单"],"materials":[]})"));
    defaults.setString(topicKey, QStringLiteral("旅行问路"));
    defaults.setString(materialKey, QStringLiteral("材料"));

    // Equal to what is stored, so the save returns without writing and does not get as far as
    // removing the older keys.
    const CoachPracticeHistory equal{{"咖啡店点单"}, {}};
    equal.saveToDefaults(defaults);
    UserDefaults reopened = support.reopenDefaults();
    EXPECT_EQ(reopened.string(topicKey), QStringLiteral("旅行问路"));
    EXPECT_EQ(reopened.string(materialKey), QStringLiteral("材料"));

    // A different order is a different history.
    const CoachPracticeHistory reordered{{"咖啡店点单", "餐厅预约"}, {}};
    reordered.saveToDefaults(reopened);
    EXPECT_FALSE(reopened.contains(topicKey));
    EXPECT_FALSE(reopened.contains(materialKey));
    // This second store has writes of its own under way, which must be in the file before another
    // store reads it.
    reopened.waitForPendingWrites();
    EXPECT_EQ(CoachPracticeHistory::loadFromDefaults(support.reopenDefaults()), reordered);
}

TEST_F(CoachPracticeHistoryDefaultsTest, AnUnreadableStoredHistoryIsReplaced)
{
    // An array is no readable history. It would load as empty and so equal the history saved
    // below, yet the save must still write: the comparison that skips a write counts just for a
    // stored history that can be read.
    storeHistory(QByteArray("[]"));
    const CoachPracticeHistory empty;
    empty.saveToDefaults(defaults);
    EXPECT_EQ(defaults.data(historyKey), QByteArray(R"({"materials":[],"topics":[]})"));
}

} // namespace
