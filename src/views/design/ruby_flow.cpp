/*
 * Breaks cells into rows greedily and turns the rows into a total size or into frames. rows() does
 * the breaking; sizeOf() and place() work on its result, so a caller that keeps the rows can skip
 * breaking them twice.
 */
#include "views/design/ruby_flow.h"

#include <algorithm>
#include <limits>

namespace aurelin {

std::vector<RubyFlow::Row> RubyFlow::rows(const std::vector<QSizeF>& cellSizes, double maxWidth, double spacing)
{
    std::vector<Row> result;
    if (cellSizes.empty()) {
        return result;
    }
    Row current;
    for (int i = 0; i < int(cellSizes.size()); ++i) {
        const QSizeF cell = cellSizes[std::size_t(i)];
        // Cells of 40, 40 and 40 with spacing 5 and a maximum of 90: the second makes 85 and
        // stays, the third would make 130 and opens a new row. The check for an empty row lets an
        // overwide cell in.
        if (!current.indices.empty() && current.width + spacing + cell.width() > maxWidth) {
            result.push_back(std::move(current));
            // Moving empties no numbers: width and height would carry over into the next row
            // without this reset.
            current = Row{};
        }
        current.width += cell.width() + (current.indices.empty() ? 0.0 : spacing);
        current.height = std::max(current.height, cell.height());
        current.indices.push_back(i);
    }
    result.push_back(std::move(current));
    return result;
}

QSizeF RubyFlow::sizeThatFits(const std::vector<QSizeF>& cellSizes, std::optional<double> proposedWidth) const
{
    const double maxWidth = proposedWidth.value_or(std::numeric_limits<double>::infinity());
    return sizeOf(rows(cellSizes, maxWidth, spacing));
}

QSizeF RubyFlow::sizeOf(const std::vector<Row>& rows) const
{
    if (rows.empty()) {
        return {0, 0};
    }
    double width = 0;
    double height = 0;
    for (const Row& row : rows) {
        width = std::max(width, row.width);
        height += row.height;
    }
    height += lineSpacing * double(rows.size() - 1);
    return {width, height};
}

std::vector<QRectF> RubyFlow::placeSubviews(const std::vector<QSizeF>& cellSizes, const QRectF& bounds) const
{
    return place(cellSizes, rows(cellSizes, bounds.width(), spacing), bounds.topLeft());
}

// The rows must come from the same cellSizes, as their indices are used on it unchecked. A cell 20
// high in a row of 30 is set 5 lower.
std::vector<QRectF> RubyFlow::place(const std::vector<QSizeF>& cellSizes, const std::vector<Row>& rows,
                                    const QPointF& topLeft) const
{
    std::vector<QRectF> frames(cellSizes.size());
    double y = topLeft.y();
    for (const Row& row : rows) {
        double x = topLeft.x();
        for (const int index : row.indices) {
            const QSizeF cell = cellSizes[std::size_t(index)];
            frames[std::size_t(index)] = QRectF(QPointF(x, y + (row.height - cell.height()) * 0.5), cell);
            x += cell.width() + spacing;
        }
        y += row.height + lineSpacing;
    }
    return frames;
}

} // namespace aurelin
