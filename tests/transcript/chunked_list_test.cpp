#include "transcript/chunked_list.h"

#include <gtest/gtest.h>

#include <random>

using namespace aurelin;

namespace {

QList<int> listOf(const ChunkedList<int>& list)
{
    return QList<int>(list.begin(), list.end());
}

// Inserts anywhere and changes in place across many chunks, against a plain list; copies taken
// along the way keep what they held while the list goes on changing.
TEST(ChunkedListTest, InsertsAndChangesMatchAPlainListAndLeaveCopiesAlone)
{
    std::mt19937 random(7);
    ChunkedList<int> list;
    QList<int> expected;
    std::vector<std::pair<ChunkedList<int>, QList<int>>> copies;
    for (int step = 0; step < 600; ++step) {
        const auto pick = [&](qsizetype high) { return std::uniform_int_distribution<qsizetype>(0, high)(random); };
        if (step % 5 == 4 && !expected.isEmpty()) {
            const qsizetype at = pick(expected.size() - 1);
            list.mutableAt(at) = -step;
            expected[at] = -step;
        } else {
            // Mostly near the end, as closes are; now and then far back.
            const qsizetype at = pick(3) == 0 ? pick(expected.size()) : expected.size() - std::min(expected.size(), pick(2));
            list.insert(at, step);
            expected.insert(at, step);
        }
        ASSERT_EQ(list.size(), expected.size());
        if (step % 37 == 0) {
            copies.emplace_back(list, expected);
        }
    }
    EXPECT_EQ(listOf(list), expected);
    for (const auto& [copy, held] : copies) {
        EXPECT_EQ(listOf(copy), held);
    }
    EXPECT_EQ(listOf(ChunkedList<int>(expected)), expected);
}

} // namespace
