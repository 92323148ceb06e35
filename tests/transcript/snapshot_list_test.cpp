/*
 * Runs a SnapshotList side by side with a plain QList: the same inserts go into both, and after
 * each one contents and order must match. The helper reads the list by index and also compares
 * that with `toList`, so a difference between the two ways of reading shows up in either test.
 */
#include "transcript/snapshot_list.h"

#include <gtest/gtest.h>

#include <random>

using namespace aurelin;

namespace {

QList<int> elements(const SnapshotList<int>& list)
{
    QList<int> byIndex;
    for (qsizetype i = 0; i < list.size(); ++i) {
        byIndex.append(list[i]);
    }
    EXPECT_EQ(list.toList(), byIndex); // iteration and indexing agree
    return byIndex;
}

TEST(SnapshotListTest, InsertsIntoASharedListBehaveLikeInsertsIntoAPlainList)
{
    std::mt19937 random(5);
    for (int round = 0; round < 50; ++round) {
        QList<int> shared;
        for (int i = int(random() % 6); i > 0; --i) {
            shared.append(int(random() % 100));
        }
        SnapshotList<int> list(shared);
        QList<int> model = shared;
        // More inserts than the list keeps apart, so that it also folds them in.
        for (int i = int(random() % 12); i > 0; --i) {
            // Positions run from 0 to the current size, so inserts at the end and into an empty
            // list can occur too.
            const qsizetype position = qsizetype(random() % quint32(model.size() + 1));
            const int value = 1000 + i;
            list.insert(position, value);
            model.insert(position, value);
            ASSERT_EQ(elements(list), model) << "round " << round;
        }
        EXPECT_EQ(list.size(), model.size());
        EXPECT_EQ(list, SnapshotList<int>(model));
        if (!model.isEmpty()) {
            EXPECT_EQ(list.front(), model.front());
            EXPECT_EQ(list.back(), model.back());
        }
    }
}

TEST(SnapshotListTest, CopiesAreIndependent)
{
    SnapshotList<int> original{1, 2, 3};
    original.insert(1, 9);
    SnapshotList<int> copy = original;
    copy.insert(0, 7);
    // Index 2 counts the earlier inserts: the copy is 7, 1, 9, 2, 3 by now, so its 9 becomes 5 and
    // the original keeps its own 9.
    copy.mutableAt(2) = 5;
    EXPECT_EQ(elements(original), (QList<int>{1, 9, 2, 3}));
    EXPECT_EQ(elements(copy), (QList<int>{7, 1, 5, 2, 3}));
    EXPECT_NE(original, copy);
    EXPECT_TRUE(SnapshotList<int>().empty());
}

} // namespace
