/*
 * Checks the flow layout that breaks cells into rows, measures the result and places each cell.
 * RubyFlow::rows does the breaking from cell sizes, a maximum width and the spacing; sizeThatFits
 * and placeSubviews are checked against the same breaking rule. All of it is arithmetic on sizes,
 * so no widget is needed.
 */
#include "views/design/ruby_flow.h"

#include <gtest/gtest.h>

#include <limits>

using namespace aurelin;

namespace {

// No sum of widths exceeds infinity, so everything stays in one row.
constexpr double unbounded = std::numeric_limits<double>::infinity();

// Keeps only the cell indices, so the cases on breaking need not spell out widths and heights.
std::vector<std::vector<int>> indicesOf(const std::vector<RubyFlow::Row>& rows)
{
    std::vector<std::vector<int>> result;
    for (const RubyFlow::Row& row : rows) {
        result.push_back(row.indices);
    }
    return result;
}

} // namespace

TEST(RubyFlowTest, BreaksCellsIntoRowsWithAStrictComparison)
{
    struct Case {
        const char* name;
        std::vector<QSizeF> cells;
        double maxWidth;
        double spacing;
        std::vector<std::vector<int>> rows;
    };
    const std::vector<QSizeF> thirties{{30, 10}, {30, 10}, {30, 10}};
    // A row breaks only when the next cell would pass the limit: 30 + 30 fits 60 but not 59.9, and
    // 30 + 4 + 30 fits 64 but not 63.9. A cell wider than the limit gets a row of its own, with no
    // empty row before it.
    const Case cases[] = {
        {"a row filled exactly to the width", thirties, 60, 0, {{0, 1}, {2}}},
        {"a hair narrower", thirties, 59.9, 0, {{0}, {1}, {2}}},
        {"spacing counts between neighbours", thirties, 64, 4, {{0, 1}, {2}}},
        {"spacing that no longer fits", thirties, 63.9, 4, {{0}, {1}, {2}}},
        {"an unbounded width", thirties, unbounded, 0, {{0, 1, 2}}},
        {"a cell wider than the width sits alone", {{10, 5}, {80, 5}, {10, 5}}, 50, 0, {{0}, {1}, {2}}},
        {"a wide first cell, then the rest", {{80, 5}, {10, 5}, {10, 5}}, 50, 0, {{0}, {1, 2}}},
        {"no cells", {}, 60, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(indicesOf(RubyFlow::rows(c.cells, c.maxWidth, c.spacing)), c.rows);
    }
}

TEST(RubyFlowTest, RowsCarryTheirWidthAndTallestCell)
{
    // 30 + 3 + 20 = 53 fits into 55, while 3 + 40 more would not. The row's width has no spacing
    // after its last cell.
    const auto rows = RubyFlow::rows({{30, 10}, {20, 25}, {40, 12}}, 55, 3);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0], (RubyFlow::Row{{0, 1}, 53, 25}));
    EXPECT_EQ(rows[1], (RubyFlow::Row{{2}, 40, 12}));
}

TEST(RubyFlowTest, SizeThatFits)
{
    // The first value is the spacing between cells, the second the spacing between rows.
    const RubyFlow flow{0, 2};
    struct Case {
        const char* name;
        std::vector<QSizeF> cells;
        std::optional<double> width;
        QSizeF size;
    };
    // Two rows give 20 + 2 + 20 = 42. Without a width all cells share one row, 30 + 25 + 10 = 65
    // wide, and a cell of 90 widens the result beyond the 50 offered.
    const Case cases[] = {
        {"two rows 20 high", {{30, 20}, {30, 20}, {30, 20}}, 60, {60, 42}},
        {"no width keeps one row by the tallest", {{30, 20}, {25, 28}, {10, 4}}, std::nullopt, {65, 28}},
        {"no cells", {}, 100, {0, 0}},
        {"no cells and no width", {}, std::nullopt, {0, 0}},
        {"an overflowing cell widens the result", {{10, 20}, {90, 20}}, 50, {90, 42}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(flow.sizeThatFits(c.cells, c.width), c.size);
    }
}

TEST(RubyFlowTest, PlacesRowsLeftAlignedAndCentresALowerCellInItsRow)
{
    const RubyFlow flow{4, 2};
    const std::vector<QSizeF> cells{{30, 20}, {30, 10}, {30, 20}};
    // The first two cells fill the width of 64 exactly, 30 + 4 + 30, so the third moves to the
    // next row. The frames are offset by the rectangle's corner (5, 7).
    const std::vector<QRectF> frames = flow.placeSubviews(cells, QRectF(5, 7, 64, 100));
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(frames[0], QRectF(5, 7, 30, 20));
    // x is 5 + 30 + 4 = 39, and y is 7 plus half of the spare 10, which is 12.
    EXPECT_EQ(frames[1], QRectF(39, 12, 30, 10)) << "centred in a row 20 high";
    // y is 7 + 20 + 2 = 29.
    EXPECT_EQ(frames[2], QRectF(5, 29, 30, 20)) << "the next row below 2 of line spacing";
}
