#include "views/design/item_offsets.h"

#include <gtest/gtest.h>

#include <vector>

using namespace aurelin;

namespace {

std::vector<double> tops(const ItemOffsets& offsets)
{
    std::vector<double> result;
    for (int i = 0; i < offsets.count(); ++i) {
        result.push_back(offsets.top(i));
    }
    result.push_back(offsets.end());
    return result;
}

TEST(ItemOffsetsTest, TopsFollowInsertionsRemovalsAndNewHeightsWithSpacingOnlyBetweenItems)
{
    ItemOffsets offsets(20, 12);
    offsets.recompute();
    EXPECT_EQ(tops(offsets), (std::vector<double>{20}));
    EXPECT_EQ(offsets.indexAt(100), -1);

    offsets.insert(0, 2);
    offsets.setHeight(0, 100);
    offsets.setHeight(1, 50);
    offsets.recompute();
    EXPECT_EQ(tops(offsets), (std::vector<double>{20, 132, 182}));

    // Appended after a recompute: the former last item now ends with the spacing.
    offsets.insert(2, 1);
    offsets.setHeight(2, 10);
    offsets.recompute();
    EXPECT_EQ(tops(offsets), (std::vector<double>{20, 132, 194, 204}));

    // A height changed in the middle moves what follows, and nothing before it.
    EXPECT_TRUE(offsets.setHeight(1, 70));
    EXPECT_FALSE(offsets.setHeight(1, 70));
    offsets.recompute();
    EXPECT_EQ(tops(offsets), (std::vector<double>{20, 132, 214, 224}));

    // The last removed: the new last item loses its spacing.
    offsets.erase(2, 1);
    offsets.recompute();
    EXPECT_EQ(tops(offsets), (std::vector<double>{20, 132, 202}));

    struct Case {
        double y;
        int index;
    };
    for (const Case& c : {Case{0, 0}, Case{131.9, 0}, Case{132, 1}, Case{5000, 1}}) {
        EXPECT_EQ(offsets.indexAt(c.y), c.index) << c.y;
    }
}

} // namespace
