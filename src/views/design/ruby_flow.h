#pragma once

#include <QRectF>
#include <QSizeF>

#include <optional>
#include <vector>

namespace aurelin {

// Sets cells of fixed sizes side by side and wraps them into left-aligned rows: the flow of
// furigana cells. Pure functions of the cells' sizes; whoever holds the cells measures them.
struct RubyFlow {
    // One line of cells.
    struct Row {
        std::vector<int> indices; // positions of the row's cells, ascending
        double width = 0;         // the cells' widths plus spacing between neighbours
        double height = 0;        // the tallest cell

        friend bool operator==(const Row&, const Row&) = default;
    };

    double spacing = 0;     // between two cells of a row
    double lineSpacing = 0; // between two rows

    // The cells broken into rows no wider than maxWidth (infinity keeps one row). A row may be
    // filled exactly to maxWidth; a cell wider than maxWidth sits alone on its own row.
    [[nodiscard]] static std::vector<Row> rows(const std::vector<QSizeF>& cellSizes, double maxWidth,
                                               double spacing);

    // The size the cells need for a proposed width; no width means an unbounded one.
    [[nodiscard]] QSizeF sizeThatFits(const std::vector<QSizeF>& cellSizes,
                                      std::optional<double> proposedWidth) const;
    // sizeThatFits of rows already broken.
    [[nodiscard]] QSizeF sizeOf(const std::vector<Row>& rows) const;

    // Each cell's frame within bounds, in cell order: rows from the top, left-aligned, a cell
    // lower than its row centred vertically in it.
    [[nodiscard]] std::vector<QRectF> placeSubviews(const std::vector<QSizeF>& cellSizes,
                                                    const QRectF& bounds) const;
    // placeSubviews with the rows already broken for bounds' width.
    [[nodiscard]] std::vector<QRectF> place(const std::vector<QSizeF>& cellSizes, const std::vector<Row>& rows,
                                            const QPointF& topLeft) const;
};

} // namespace aurelin
